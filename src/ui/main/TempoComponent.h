#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

// The tempo box in the main window's top bar: the tempo the plugins follow, with its
// "BPM" caption, bright while an outside source sets it (the console, or a MIDI clock
// that ticked within the last second) and faint otherwise. A press taps the tempo and
// the box's outline flashes for 120 ms when the tap was taken; a right press opens the
// menu of where the tempo comes from and which MIDI message taps it.
class TempoComponent : public juce::Component,
                       public juce::SettableTooltipClient,
                       public juce::ChangeListener,
                       public juce::Timer
{
public:
    static constexpr int flashMs = 120;

    explicit TempoComponent (HostController& host);
    ~TempoComponent() override;

    // Wide enough for "888" and its caption.
    static int getPreferredWidth();
    // The console is connected, or a MIDI clock tick came less than a second ago.
    bool liveExternalTempo() const;
    bool isFlashing() const noexcept { return flashing; }
    // The tempo as the box writes it: whole beats per minute, a half to the even neighbour.
    static juce::String tempoText (double bpm);

    // The "Tempo from" menu, shown next to the box.
    void showSourceMenu();
    // The menu as showSourceMenu shows it.
    juce::PopupMenu buildSourceMenu();

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

private:
    HostController& host;
    bool flashing = false;
    int lastTapCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoComponent)
};
