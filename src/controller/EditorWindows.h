#pragma once

#include "controller/ControllerTypes.h"
#include "controller/EditorWindow.h"
#include "controller/MidiInputs.h"
#include "model/ChannelStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <vector>

// The plugin editor windows the controller keeps: at most one per slot id, made through
// the application's window factory. A window is deleted only when a new one replaces
// it for the same slot id, when its slot no longer runs the instance it shows (closeStale),
// and when the engine is torn down or the controller goes (closeAll); the window's own
// close button only hides it, and the next open shows the same window again.
//
// Every window gets three records of callbacks for its bar (sidechain, tempo, MIDI and
// learn). They capture this object, the slot id and, for sidechain and tempo, the
// channel, never a slot: each call looks the slot up again, and a slot that has gone
// answers false or the empty text and its clicks do nothing.
//
// Message thread only.
class EditorWindows
{
public:
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        // The slot's running instance; null while none.
        virtual juce::AudioPluginInstance* findInstance (int slotId) const = 0;
        // Set to false when the controller goes: a menu still open then does nothing.
        virtual const AliveToken& aliveToken() const = 0;

        virtual juce::String describeSidechain (const PluginSlot& slot) const = 0;
        virtual void showSidechainMenu (int channel, int slotId, juce::Component& anchor) = 0;

        // "ProLink", the name of the connected MIDI input with that identifier, or
        // the words for an input that is not there.
        virtual juce::String tempoSourceLabel (const juce::String& source) const = 0;
        virtual std::vector<MidiInputs::Device> midiInputs() const = 0;
        virtual void setPluginTempoSource (int channel, int slotId, const juce::String& source) = 0;
        virtual void setPluginTempoRatio (int channel, int slotId, double ratio) = 0;

        virtual juce::String midiStatusText (const PluginSlot& slot) const = 0;
        virtual void showMidiMenu (int slotId, juce::Component& anchor) = 0;
        virtual int learnSlotId() const = 0;
        virtual int learnState() const = 0;
        virtual void toggleParameterLearn (int slotId) = 0;
    };

    explicit EditorWindows (Context& context);
    // Deletes every window.
    ~EditorWindows();

    // Opens or shows again the slot's window; nothing when the slot has no running
    // instance, the channel holds no slot with the id, or no window factory is set.
    void open (int channel, int slotId);
    // Deletes the windows whose slot no longer runs the instance they show.
    void closeStale();
    // Deletes every window, each window's frame and editor before the window.
    void closeAll();
    // Retitles the channel's windows (the label, or the plugin's name).
    void updateTitles (int channel);
    // Rebuilds the control bar of every window.
    void refreshBars();
    // Brings every window to the touchscreen-friendly mode given; windows opened later
    // take it when they are shown.
    void applyTouchscreenMode (bool on);
    // The slot's window exists and is visible.
    bool isShowing (int slotId) const;
    // The slot's window, null while none.
    const EditorWindow* windowFor (int slotId) const;
    int windowCount() const noexcept { return (int) windows.size(); }

    // Around a rebuild that makes some plugins again: remember where the visible
    // windows of those slots are, and after the swap (once the stale windows have gone)
    // open the remembered slots that still exist again at their places.
    void noteShowing (const std::vector<int>& slotIds);
    void reopenNoted();

    // What the bar's callbacks answer for a slot (the slot looked up as they do).
    juce::String tempoText (int channel, int slotId) const;
    // The "Tempo from" menu; each item carries its action. Empty when the slot is gone.
    juce::PopupMenu tempoMenu (int channel, int slotId);
    juce::String learnText (int slotId) const;
    bool learning (int slotId) const;

    // The three records a new window of the slot gets.
    EditorWindow::SidechainControl sidechainControl (int channel, int slotId);
    EditorWindow::SidechainControl tempoControl (int channel, int slotId);
    EditorWindow::MidiControl midiControl (int slotId);

    // The tempo text of a slot: its ratio label, or its source label and the short
    // ratio (none at 1:1); sourceLabel is what the tempo source is called.
    static juce::String tempoTextFor (const PluginSlot& slot, const juce::String& sourceLabel);

private:
    const PluginSlot* slotIn (int channel, int slotId) const;
    const PluginSlot* slotAnywhere (int slotId) const;

    Context& context;
    std::map<int, std::unique_ptr<EditorWindow>> windows;
    bool touchscreen = false;
    std::vector<std::pair<int, juce::Point<int>>> noted;

    JUCE_DECLARE_NON_COPYABLE (EditorWindows)
};
