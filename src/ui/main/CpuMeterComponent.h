#pragma once

#include "ui/kit/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class HostController;

// The load display in the main window's top bar, in one row: the machine's CPU load,
// the engine's DSP load with a mark for its worst block, whether the strips run in
// parallel ("P/P"), the dropout light and count, and a small button that resets the
// count and the worst reading. It keeps nothing of its own: every figure is read from
// the load monitor and the controller when it paints.
class CpuMeterComponent : public juce::Component,
                          public juce::SettableTooltipClient,
                          public juce::ChangeListener,
                          public juce::Timer
{
public:
    // The machine's load as the application's load monitor gives it: the broadcaster
    // that tells of every new sample, and the per-core loads in percent.
    struct LoadSource
    {
        juce::ChangeBroadcaster* broadcaster = nullptr;
        std::function<std::vector<double>()> coreLoads;
    };

    // What the row shows, read from the monitor and the controller at paint time.
    struct Reading
    {
        double cpu = 0.0;          // the mean core load, a fraction
        bool running = false;
        double dsp = 0.0;          // the engine's average share of the block time; 0 when stopped
        double worst = 0.0;        // its worst block; 0 when stopped
        bool parallel = false;     // running: workers exist; stopped: the parallel setting
        bool freshDropout = false;
        int dropouts = 0;
    };

    explicit CpuMeterComponent (HostController& host);
    ~CpuMeterComponent() override;

    // Listens to the load monitor from now on (and no longer to an earlier one).
    void setLoadSource (LoadSource source);

    // The row's width at the current language: the labels, the slots and the button.
    static int getPreferredWidth();
    // The mean of the per-core loads as a fraction; 0 without any.
    double cpuLoad() const;
    // Whether the strips run (or will run) on several threads.
    bool parallel() const;

    Reading read() const;
    // The row for a reading, in a component of that size.
    static void paintReading (juce::Graphics& g, int width, int height, const Reading& reading);

    // A bar of value v with a mark at m, both fractions; nothing of the mark at 0.
    static void drawBar (juce::Graphics& g, juce::Rectangle<float> r, double v, double m);
    // The font of the dropout count and its label.
    static juce::Font countFont();

    SymbolButton& getResetButton() noexcept { return resetButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

private:
    void updateResetButton();

    HostController& host;
    LoadSource load;
    SymbolButton resetButton { "arrow.counterclockwise", 13.0f, false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CpuMeterComponent)
};
