// The load monitor: the program's own processor share and each core's busy share
// from /proc/stat-formatted files, with the first tick, wrapped counters, a changed
// processor count and failed reads.
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "platform/ProcessCpuTime.h"
#include "platform/ProcessorTimes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <time.h>

namespace
{
// A /proc/stat the test writes before each tick; the clocks advance by hand.
struct Rig
{
    Rig()
    {
        stat = folder.path().getChildFile ("stat");
        sources.processCpuSeconds = [this] { return cpu; };
        sources.clockSeconds = [this] { return clock; };
        sources.sampleProcessors = [this] { return ProcessorTimes::read (stat.getFullPathName().toStdString()); };
    }
    void writeStat (const juce::String& text) { stat.replaceWithText (text); }
    testing_support::TempFolder folder;
    juce::File stat;
    double cpu = 10.0;
    double clock = 100.0;
    SystemLoadMonitor::Sources sources;
};

struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

juce::String statLine (int cpu, std::uint64_t user, std::uint64_t nice, std::uint64_t system, std::uint64_t idle,
                       std::uint64_t iowait, std::uint64_t irq, std::uint64_t softirq, std::uint64_t steal)
{
    return "cpu" + juce::String (cpu) + " " + juce::String (user) + " " + juce::String (nice) + " " + juce::String (system)
         + " " + juce::String (idle) + " " + juce::String (iowait) + " " + juce::String (irq) + " " + juce::String (softirq)
         + " " + juce::String (steal) + " 0 0\n";
}
}

// Guards against a load divided by the core count, taken in the wrong units or from
// the wrong clock: two threads that spin on two cores read near 200.
TEST (SystemLoadMonitor, twoBusyThreadsReadNearTwoHundred)
{
    SystemLoadMonitor monitor;
    monitor.stopTimer();   // ticks by hand, once, over the whole busy period

    std::atomic<bool> stop { false };
    std::atomic<double> spun[2] { 0.0, 0.0 };
    const double wallStart = HostController::nowSeconds();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back ([&, i] {
            const double start = threadCpuSeconds();
            volatile std::uint64_t sink = 0;
            while (! stop.load())
                sink = sink + 1;
            spun[i] = threadCpuSeconds() - start;
        });
    while (HostController::nowSeconds() - wallStart < 1.5)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    stop = true;
    for (auto& t : threads)
        t.join();
    monitor.timerCallback();
    const double wall = HostController::nowSeconds() - wallStart;

    // What the two threads got of the machine: the measurement must include it, and
    // the rest of this process (an idle message thread) adds little.
    const double threadsShare = (spun[0] + spun[1]) / wall * 100.0;
    EXPECT_GE (monitor.processLoad, threadsShare * 0.97);
    EXPECT_LE (monitor.processLoad, threadsShare + 50.0);
    // The nominal figure, when the machine gave the threads their two cores (a heavily
    // loaded machine may not; the bounds above still hold then).
    if (threadsShare >= 150.0)
    {
        EXPECT_GE (monitor.processLoad, 150.0);
        EXPECT_LE (monitor.processLoad, 250.0);
    }
    else
    {
        std::cout << "the threads got " << threadsShare << "% of a core: the 150-250 range was not checked\n";
    }
    EXPECT_EQ (monitor.peakLoad, monitor.processLoad);
}

// Guards against a peak that is lowered, a negative load, and a tick with no time
// passed that changes figures or notifies.
TEST (SystemLoadMonitor, peakKeepsTheHighestAndNoTimeMeansNoTick)
{
    Rig rig;
    rig.writeStat (statLine (0, 0, 0, 0, 0, 0, 0, 0, 0));
    SystemLoadMonitor monitor (rig.sources, 60000);
    ChangeCounter changes;
    monitor.addChangeListener (&changes);

    struct Step { double cpuStep, wallStep, load, peak; };
    const Step steps[] = { { 1.5, 1.0, 150.0, 150.0 }, { 0.25, 1.0, 25.0, 150.0 }, { -1.0, 1.0, 0.0, 150.0 } };
    for (const auto& s : steps)
    {
        rig.cpu += s.cpuStep;
        rig.clock += s.wallStep;
        monitor.timerCallback();
        monitor.dispatchPendingMessages();
        EXPECT_NEAR (monitor.processLoad, s.load, 1e-9);
        EXPECT_NEAR (monitor.peakLoad, s.peak, 1e-9);
    }
    EXPECT_EQ (changes.count, 3);

    rig.cpu += 5.0;   // the clock stands still
    monitor.timerCallback();
    monitor.dispatchPendingMessages();
    EXPECT_NEAR (monitor.processLoad, 0.0, 1e-9);
    EXPECT_EQ (changes.count, 3);
    monitor.removeChangeListener (&changes);
}

// Guards against core loads that count iowait as busy or steal as idle, differences
// that go wrong when a counter wraps past 2^32, and figures shown on the first tick or
// after the processor count changed, when there is nothing to compare with.
TEST (SystemLoadMonitor, coreSharesFromProcStat)
{
    Rig rig;
    const std::uint64_t nearWrap = 4294967290ull;   // 2^32 - 6
    rig.writeStat ("cpu  1 2 3 4 5 6 7 8 0 0\n"
                   + statLine (0, 100, 0, 0, 100, 0, 0, 0, 0)
                   + statLine (1, nearWrap, 0, 0, 500, 0, 0, 0, 0)
                   + statLine (2, 0, 0, 0, 0, 0, 0, 0, 0)
                   + statLine (3, 0, 0, 0, nearWrap, 0, 0, 0, 0)
                   + "intr 12345\n");
    SystemLoadMonitor monitor (rig.sources, 60000);
    rig.clock += 0.5;
    monitor.timerCallback();
    EXPECT_EQ (monitor.coreLoads, std::vector<double> (4, 0.0));

    // cpu0: busy 10+10+10+5+5+10 = 50 (user, nice, system, irq, softirq, steal),
    // idle 30+20 = 50 (idle, iowait). cpu1: its user counter wraps, 30 busy to 10 idle.
    // cpu2 never idles; cpu3 only idles, across its own wrap.
    rig.writeStat (statLine (0, 110, 10, 10, 130, 20, 5, 5, 10)
                   + statLine (1, nearWrap + 30, 0, 0, 510, 0, 0, 0, 0)
                   + statLine (2, 7, 0, 3, 0, 0, 0, 0, 0)
                   + statLine (3, 0, 0, 0, nearWrap + 20, 0, 0, 0, 0));
    rig.clock += 0.5;
    monitor.timerCallback();
    ASSERT_EQ (monitor.coreLoads.size(), 4u);
    EXPECT_NEAR (monitor.coreLoads[0], 50.0, 1e-9);
    EXPECT_NEAR (monitor.coreLoads[1], 75.0, 1e-9);
    EXPECT_NEAR (monitor.coreLoads[2], 100.0, 1e-9);
    EXPECT_NEAR (monitor.coreLoads[3], 0.0, 1e-9);

    // Two processors now: zeros again until the next tick.
    rig.writeStat (statLine (0, 200, 0, 0, 200, 0, 0, 0, 0) + statLine (1, 0, 0, 0, 0, 0, 0, 0, 0));
    rig.clock += 0.5;
    monitor.timerCallback();
    EXPECT_EQ (monitor.coreLoads, std::vector<double> (2, 0.0));
    rig.writeStat (statLine (0, 210, 0, 0, 230, 0, 0, 0, 0) + statLine (1, 0, 0, 0, 0, 0, 0, 0, 0));
    rig.clock += 0.5;
    monitor.timerCallback();
    EXPECT_NEAR (monitor.coreLoads[0], 25.0, 1e-9);
    EXPECT_NEAR (monitor.coreLoads[1], 0.0, 1e-9);   // no time counted at all
}

// Guards against a failed read that clears the core loads, stops the process figure
// or swallows the change message.
TEST (SystemLoadMonitor, unreadableStatKeepsTheCoreLoadsAndStillNotifies)
{
    Rig rig;
    rig.writeStat (statLine (0, 0, 0, 0, 0, 0, 0, 0, 0));
    SystemLoadMonitor monitor (rig.sources, 60000);
    ChangeCounter changes;
    monitor.addChangeListener (&changes);
    rig.clock += 0.5;
    monitor.timerCallback();
    monitor.dispatchPendingMessages();
    rig.writeStat (statLine (0, 30, 0, 0, 10, 0, 0, 0, 0));
    rig.clock += 0.5;
    monitor.timerCallback();
    monitor.dispatchPendingMessages();
    ASSERT_NEAR (monitor.coreLoads.at (0), 75.0, 1e-9);

    for (const juce::String broken : { "", "intr 1 2 3\n" })   // gone, then no processor lines
    {
        if (broken.isEmpty())
            rig.stat.deleteFile();
        else
            rig.writeStat (broken);
        rig.cpu += 0.25;
        rig.clock += 0.5;
        monitor.timerCallback();
        monitor.dispatchPendingMessages();   // change messages are merged until delivered
        EXPECT_NEAR (monitor.processLoad, 50.0, 1e-9);
        EXPECT_EQ (monitor.coreLoads, std::vector<double> { 75.0 });
    }
    EXPECT_EQ (changes.count, 4);
    monitor.removeChangeListener (&changes);

    // The comparison goes on from the last good reading.
    rig.writeStat (statLine (0, 40, 0, 0, 20, 0, 0, 0, 0));
    rig.clock += 0.5;
    monitor.timerCallback();
    EXPECT_NEAR (monitor.coreLoads.at (0), 50.0, 1e-9);
}

// Guards against a reader that misses this machine's processors or its own clock.
TEST (SystemLoadMonitor, readersSeeThisMachine)
{
    const auto samples = ProcessorTimes::read();
    ASSERT_TRUE (samples.has_value());
    EXPECT_EQ ((int) samples->size(), juce::SystemStats::getNumCpus());
    EXPECT_FALSE (ProcessorTimes::read ("/nonexistent/stat").has_value());
    const double before = processCpuSeconds();
    volatile double x = 0;
    for (int i = 0; i < 20000000; ++i)
        x = x + 1.0;
    EXPECT_GT (processCpuSeconds(), before);
}
