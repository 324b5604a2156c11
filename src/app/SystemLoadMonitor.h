#pragma once

#include "platform/ProcessorTimes.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>
#include <vector>

// Measures every 500 ms how much processor time the program uses and how busy each
// processor of the machine is, and tells its listeners (the CPU meter). Message
// thread only: the timer, the change message and the readers all run there.
class SystemLoadMonitor : public juce::ChangeBroadcaster,
                          public juce::Timer
{
public:
    using ProcessorSample = ProcessorTimes::Sample;

    // Where the figures come from; the product's readers unless a test sets others.
    struct Sources
    {
        std::function<double()> processCpuSeconds;                                  // the program's processor time
        std::function<double()> clockSeconds;                                       // wall clock, monotonic
        std::function<std::optional<std::vector<ProcessorSample>>()> sampleProcessors;   // nothing when the read fails
    };
    static Sources systemSources();

    SystemLoadMonitor();
    explicit SystemLoadMonitor (Sources sources, int intervalMs = 500);
    ~SystemLoadMonitor() override;

    // One measurement, ending with a change message (none when no time has passed).
    void timerCallback() override;

    // The program's processor time in the last interval over the interval's wall time,
    // x 100: above 100 when it keeps more than one core busy.
    double processLoad = 0.0;
    // The highest processLoad since construction.
    double peakLoad = 0.0;
    // One value per processor, 0 to 100: the share of the last interval it was busy.
    std::vector<double> coreLoads;

private:
    void updateCoreLoads (const std::vector<ProcessorSample>& samples);

    Sources sources;
    double lastCpuSeconds = 0.0;
    double lastTickSeconds = 0.0;
    std::vector<ProcessorSample> previousSamples;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemLoadMonitor)
};
