#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// A window that shows one running plugin's editor with a control bar above it, as the
// controller sees it. The controller may not know the views, so it holds its editor
// windows through this interface and makes them through the factory below, which the
// application fills at start-up with the real window. The window knows nothing of
// channels, slots, sidechains or MIDI: it gets three records of callbacks and only asks
// them whether to show a control, what text to show and what to do on a click.
//
// Message thread only.
class EditorWindow
{
public:
    // The sidechain button's callbacks; the tempo button gets a second record of the
    // same type. Moved into the window, never copied there.
    struct SidechainControl
    {
        // The control shows only when this is set and returns true.
        std::function<bool()> isAvailable;
        // The button's value text; when unset the button keeps its text.
        std::function<juce::String()> getText;
        // Takes the pressed button, which anchors the menu the callback opens.
        std::function<void (juce::Component&)> onClick;
    };

    // The MIDI and Learn buttons' callbacks.
    struct MidiControl
    {
        // The MIDI button's text; while unset the bar shows neither MIDI nor Learn.
        std::function<juce::String()> getText;
        // Takes the MIDI button as the menu's anchor.
        std::function<void (juce::Component&)> onClick;
        // The Learn button shows only when getText is set and this returns true.
        std::function<bool()> isLearnAvailable;
        std::function<juce::String()> getLearnText;
        // True while this plugin is the one being learned: the bar highlights Learn.
        std::function<bool()> isLearning;
        std::function<void()> onLearnClick;
    };

    // Deletes the bar's frame, then the plugin's editor, then the window itself.
    virtual ~EditorWindow() = default;

    // The processor whose editor the window shows (compared with the running instance).
    virtual const juce::AudioProcessor& shownProcessor() const = 0;
    // Visible (not hidden by its close button) and on the desktop.
    virtual bool windowVisible() const = 0;
    virtual bool windowOnDesktop() const = 0;
    // Rebuilds the control bar from the callbacks; outside touchscreen-friendly mode a
    // bar that changed height resizes a window on the desktop to fit.
    virtual void refreshBar() = 0;
    // Brings the window to the touchscreen-friendly mode given and records it.
    virtual void applyTouchscreenMode (bool touchscreenFriendly) = 0;
    // Puts the window on the desktop if it is not there, takes the mode given, makes
    // it visible and brings it to the front with keyboard focus.
    virtual void showWindow (bool touchscreenFriendly) = 0;
    // The window's title (its component name); setting it repaints the title area.
    virtual juce::String windowTitle() const = 0;
    virtual void setWindowTitle (const juce::String& title) = 0;
    // The window's top-left corner on the screen, and moving it there keeping its size.
    virtual juce::Point<int> windowPosition() const = 0;
    virtual void moveWindowTo (juce::Point<int> topLeft) = 0;

    // Makes a window for the processor with the title and the three records (sidechain,
    // tempo, MIDI), on the desktop but not yet visible.
    using Factory = std::function<std::unique_ptr<EditorWindow> (juce::AudioProcessor& plugin, const juce::String& title,
                                                                 SidechainControl sidechain, SidechainControl tempo,
                                                                 MidiControl midi)>;

    // The process-wide factory: the application fills it at start-up; while it is empty
    // no editor window opens.
    static void setFactory (Factory factory) { factoryStore() = std::move (factory); }
    static const Factory& factory() { return factoryStore(); }

private:
    static Factory& factoryStore()
    {
        static Factory store;
        return store;
    }
};
