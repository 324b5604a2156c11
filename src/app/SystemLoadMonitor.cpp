/*
 * Turns running counters into loads by comparing each timer tick with the one before. The
 * constructor takes the first process and clock readings, and each tick then works out the process
 * load, refreshes the core loads if a sample could be read, and sends the change message last, so
 * listeners find both figures updated.
 */
#include "app/SystemLoadMonitor.h"

#include "controller/HostController.h"
#include "platform/ProcessCpuTime.h"

SystemLoadMonitor::Sources SystemLoadMonitor::systemSources()
{
    return { [] { return processCpuSeconds(); },
             [] { return HostController::nowSeconds(); },
             [] { return ProcessorTimes::read(); } };
}

SystemLoadMonitor::SystemLoadMonitor() : SystemLoadMonitor (systemSources()) {}

SystemLoadMonitor::SystemLoadMonitor (Sources s, int intervalMs) : sources (std::move (s))
{
    lastCpuSeconds = sources.processCpuSeconds();
    lastTickSeconds = sources.clockSeconds();
    startTimer (intervalMs);
}

SystemLoadMonitor::~SystemLoadMonitor()
{
    stopTimer();
}

void SystemLoadMonitor::timerCallback()
{
    const double now = sources.clockSeconds();
    const double wall = now - lastTickSeconds;
    // Avoids dividing by zero; the earlier readings stay, so the next tick covers the whole span.
    if (wall <= 0.0)
        return;

    const double cpu = sources.processCpuSeconds();
    // 0.75 s of processor time within 0.5 s gives 150.
    const double load = juce::jmax (0.0, (cpu - lastCpuSeconds) / wall * 100.0);
    processLoad = load;
    peakLoad = juce::jmax (peakLoad, load);
    lastCpuSeconds = cpu;
    lastTickSeconds = now;

    // A failed read keeps the last core loads; the process figure above still counts.
    if (const auto samples = sources.sampleProcessors(); samples.has_value() && ! samples->empty())
        updateCoreLoads (*samples);

    sendChangeMessage();
}

void SystemLoadMonitor::updateCoreLoads (const std::vector<ProcessorSample>& samples)
{
    // Nothing to compare with on the first tick or after the processor count changed.
    if (samples.size() != previousSamples.size())
    {
        // The sample becomes the baseline and the loads read 0 until the next tick.
        previousSamples = samples;
        coreLoads.assign (samples.size(), 0.0);
        return;
    }

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& a = previousSamples[i];
        const auto& b = samples[i];
        // Unsigned 32-bit subtraction: a counter that wrapped still gives its true step.
        const double dUser = (std::uint32_t) (b.user - a.user);
        const double dKernel = (std::uint32_t) (b.kernelBusy - a.kernelBusy);
        const double dIdle = (std::uint32_t) (b.idle - a.idle);
        const double dReserved = (std::uint32_t) (b.reserved - a.reserved);
        // Reserved time counts as busy: steps of 20 user, 5 kernel, 5 reserved and 70 idle give 30
        // percent.
        const double busy = dUser + dKernel + dReserved;
        const double total = busy + dIdle;
        coreLoads[i] = total > 0.0 ? busy / total * 100.0 : 0.0;
    }
    previousSamples = samples;
}
