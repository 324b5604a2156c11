// The engine with other threads at work: the hold handshake while a device thread
// calls back, device restarts on the device's thread while the message thread installs
// graphs and deletes workers, and strips spread over the workers against the same
// graph run serially, on the project's VST3 test plugins.
#include "EngineRig.h"
#include "EngineTestSupport.h"
#include "ProbeProcessor.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

using engine_test::DeviceBuffers;
using engine_test::EngineRig;
using engine_test::ManualDevice;
using engine_test::probeGraph;
using engine_test::probeOf;
using testing_support::runMessageLoopUntil;

namespace
{
constexpr double rate = 48000.0;

// A device thread that calls the engine back every ~200 us with a constant input of 1
// and keeps what came out.
class CallingThread
{
public:
    CallingThread (RoutingEngine& e, int blockSize) : engine (e), block (blockSize)
    {
        thread = std::thread ([this]
        {
            DeviceBuffers buffers (2, 2, block);
            buffers.fillInputs (1.0f);
            while (! quit.load())
            {
                buffers.call (engine, block);
                float peak = 0.0f;
                for (int i = 0; i < block; ++i)
                    peak = std::max (peak, std::abs (buffers.outputs[0][(size_t) i]));
                if (peak > 0.0f)
                    ++audible;
                lastPeak = peak;
                lastSample = buffers.outputs[0][(size_t) block - 1];
                ++calls;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    }

    ~CallingThread() { stop(); }

    void stop()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }

    bool waitForCalls (int more)
    {
        const int target = calls.load() + more;
        return runMessageLoopUntil ([&] { return calls.load() >= target; });
    }

    std::atomic<int> calls { 0 }, audible { 0 };
    std::atomic<float> lastPeak { 0.0f }, lastSample { 0.0f };

private:
    RoutingEngine& engine;
    const int block;
    std::atomic<bool> quit { false };
    std::thread thread;
};
}

TEST (HoldConcurrency, TheMessageThreadHoldsSwapsAndFadesInWhileTheDeviceCallsBack)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    // The fade-out and hold waits run on a clock twenty times slower than the real one:
    // here the device answers, and a loaded machine must not make the waits run out
    // (what happens when they do is the next test's).
    engine.waitClock.milliseconds = [] { return juce::Time::getMillisecondCounter() / 20; };
    engine.setGraph (probeGraph (2, 256, rate, 0.5f));
    ManualDevice device (rate, 256);
    engine.audioDeviceAboutToStart (&device);

    CallingThread device_ (engine, 256);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.fadeState.load() == RoutingEngine::steady; }));
    ASSERT_TRUE (device_.waitForCalls (2));
    EXPECT_FLOAT_EQ (device_.lastSample.load(), 0.5f);

    float gain = 0.5f;
    for (int round = 0; round < 6; ++round)
    {
        auto* running = engine.installedGraph();
        ASSERT_TRUE (engine.holdAudioThread()) << "round " << round;

        // Held: nothing comes out and the graph is not touched.
        const int audibleBefore = device_.audible.load();
        const int processedBefore = probeOf (*running, 0).blocksProcessed();
        ASSERT_TRUE (device_.waitForCalls (5));
        EXPECT_EQ (device_.audible.load(), audibleBefore) << "round " << round;
        EXPECT_EQ (probeOf (*running, 0).blocksProcessed(), processedBefore) << "round " << round;

        gain *= 0.5f;
        std::unique_ptr<RoutingGraph> old;
        engine.swapGraph (old, probeGraph (2, 256, rate, gain));
        EXPECT_EQ (old.get(), running);
        engine.startFadeIn (RoutingEngine::swapFadeInSeconds);

        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.fadeState.load() == RoutingEngine::steady; }));
        ASSERT_TRUE (device_.waitForCalls (2));
        EXPECT_FLOAT_EQ (device_.lastSample.load(), gain) << "round " << round;
        old.reset();   // retired: nobody runs it any more
    }

    // Fading out before a stop, while the device still calls back.
    engine.fadeOutAndWait();
    EXPECT_EQ (engine.fadeState.load(), RoutingEngine::silent);
    ASSERT_TRUE (device_.waitForCalls (2));
    EXPECT_EQ (device_.lastPeak.load(), 0.0f);
    device_.stop();
}

TEST (HoldConcurrency, AHoldRequestedWhileTheDeviceStallsIsWithdrawnAndTheChangeDropped)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    engine.setGraph (probeGraph (1, 256, rate));
    engine.waitClock.sleepOneMs = [] { std::this_thread::sleep_for (std::chrono::microseconds (50)); };
    std::atomic<juce::uint32> fakeMs { 0 };
    engine.waitClock.milliseconds = [&] { return fakeMs.fetch_add (1); };

    // No callbacks at all: both waits run out.
    EXPECT_FALSE (engine.holdAudioThread());
    EXPECT_FALSE (engine.holdRequested.load());

    // Callbacks arrive again: the output rises back.
    CallingThread device_ (engine, 256);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.fadeState.load() == RoutingEngine::steady; }));
    ASSERT_TRUE (device_.waitForCalls (2));
    EXPECT_FLOAT_EQ (device_.lastSample.load(), 1.0f);
}

//==============================================================================
TEST (DeviceRestartConcurrency, ARestartOnTheDeviceThreadNeverRacesTheMessageThreadOverWorkersOrGraph)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    engine.physicalCores = 4;
    engine.setGraph (probeGraph (4, 256, rate));
    ManualDevice device (rate, 256);

    std::atomic<bool> quit { false };
    std::atomic<int> restarts { 0 };
    std::thread deviceThread ([&]
    {
        while (! quit.load())
        {
            engine.audioDeviceAboutToStart (&device);
            ++restarts;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    for (int round = 0; round < 40; ++round)
    {
        const int workers = engine.workerCount();
        EXPECT_TRUE (workers == 0 || workers == 3) << workers;
        switch (round % 4)
        {
            case 0: engine.setGraph (probeGraph (4, 256, rate)); break;
            case 1: engine.clearWorkers(); break;
            case 2: EXPECT_NE (engine.takeGraph(), nullptr); break;
            default: engine.setGraph (probeGraph (4, 256, rate)); break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    quit = true;
    deviceThread.join();

    EXPECT_GT (restarts.load(), 0);
    engine.audioDeviceAboutToStart (&device);
    EXPECT_EQ (engine.workerCount(), 3);
    runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_TRUE (rig.listener.calls.isEmpty()) << "restarts at the graph's own format report nothing";
}

//==============================================================================
namespace
{
// Eight strips over the test plugins: gains on mono and stereo strips, a strip with
// latency and delay compensation, a strip feeding the next, and sidechains from another
// strip's plugin and from a device input.
std::unique_ptr<RoutingGraph> pluginGraph()
{
    using engine_test::addSlot;
    using engine_test::deviceRoute;
    using engine_test::makeDelayPlugin;
    using engine_test::makeGainPlugin;
    using engine_test::makeSidechainPlugin;

    auto graph = std::make_unique<RoutingGraph>();
    int slotId = 1;
    addSlot (graph->addStrip (deviceRoute (0, 0, false, 0, false)), slotId++, makeGainPlugin (0.8f));
    auto& stereo = graph->addStrip (deviceRoute (1, 0, true, 0, true));
    addSlot (stereo, slotId++, makeGainPlugin (1.3f));
    addSlot (stereo, slotId++, makeGainPlugin (0.6f));
    addSlot (graph->addStrip (deviceRoute (2, 2, false, 1, false)), slotId++, makeDelayPlugin (64));
    addSlot (graph->addStrip (deviceRoute (3, 3, false, 2, false)), slotId++, makeGainPlugin (1.7f));

    auto parentRoute = deviceRoute (4, 1, false, 0, false);
    parentRoute.toDeviceOutput = false;
    parentRoute.feedsNext = true;
    addSlot (graph->addStrip (parentRoute), slotId++, makeGainPlugin (0.5f));
    auto childRoute = deviceRoute (5, 0, false, 3, false);
    childRoute.fromAbove = true;
    addSlot (graph->addStrip (childRoute), slotId++, makeGainPlugin (1.9f));

    auto& fromStrip = graph->addStrip (deviceRoute (6, 2, true, 2, true));
    addSlot (fromStrip, 20, makeSidechainPlugin (0.7f, 0.4f));
    auto& fromInput = graph->addStrip (deviceRoute (7, 3, false, 1, false));
    addSlot (fromInput, 21, makeSidechainPlugin (0.5f, 0.9f));

    graph->linkChainedStrips();
    graph->prepare (rate, 256);
    graph->prepareDelayLines();

    auto* fromOtherStrip = graph->findSlot (20);
    fromOtherStrip->sidechainSource = -2;
    EXPECT_TRUE (graph->connectSidechain (20, 2));   // strip 1's first gain
    graph->prepareBuffers();
    graph->findSlot (21)->sidechainSource = 0;
    EXPECT_TRUE (engine_test::waitForLatency (*graph->findSlot (4)->instance, 64));
    return graph;
}

std::vector<std::vector<float>> play (RoutingEngine& engine, int callbacks, int numSamples,
                                      engine_test::HelpSwitcher* switcher = nullptr)
{
    std::vector<std::vector<float>> out (4);
    std::thread audio ([&]
    {
        DeviceBuffers buffers (4, 4, numSamples);
        for (int k = 0; k < callbacks; ++k)
        {
            buffers.fillInputsWithPattern (k);
            buffers.call (engine, numSamples);
            if (switcher != nullptr)
                switcher->afterCallback();
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert (out[c].end(), buffers.outputs[c].begin(), buffers.outputs[c].end());
        }
    });
    audio.join();
    return out;
}
}

// In parallel, with the workers helping in every pass or starting and stopping by
// turns, the output must be the serial output sample for sample: a strip run twice, left
// out or run while another thread still reads its buffers would show.
TEST (ParallelStripsConcurrency, TheWorkersGiveTheSerialOutputSampleForSample)
{
    struct Run
    {
        EngineRig rig;
        std::atomic<int> offAudioThread { 0 };
        std::vector<std::vector<float>> out;
    };
    Run serial, parallel, switching;
    ManualDevice device (rate, 256);
    engine_test::HelpSwitcher switcher (*switching.rig.engine, 15);

    for (auto* run : { &serial, &parallel, &switching })
    {
        auto& engine = *run->rig.engine;
        engine.parallel = run != &serial;
        engine.physicalCores = 6;
        engine.delayCompensation = true;
        engine.setGraph (pluginGraph());
        ASSERT_FALSE (engine.roomExceeded);
        ASSERT_EQ (engine.installedGraph()->strips[0]->delay.load(), 64) << "compensation holds the other strips back";
        if (run == &parallel)
            engine.workers.policy = StripWorkers::Policy::alwaysHelp;

        auto inner = engine.workers.job;
        engine.workers.job = [inner, run] (int i)
        {
            if (juce::Thread::getCurrentThread() != nullptr)   // a strip worker is a juce::Thread
                ++run->offAudioThread;
            inner (i);
        };
        engine.audioDeviceAboutToStart (&device);
    }
    ASSERT_EQ (serial.rig.engine->workerCount(), 0);
    for (auto* run : { &parallel, &switching })
    {
        ASSERT_EQ (run->rig.engine->workerCount(), 5);
        EXPECT_EQ (run->rig.engine->workersTakingPart(), std::nullopt) << "before the first callback";
        // Threads that have not started yet cannot take a strip.
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            for (int n = 0; n < 5; ++n)
                if (run->rig.engine->workers.worker (n)->rank() < 0)
                    return false;
            return true;
        }));
    }

    // Whole device blocks, then blocks of two sub-blocks each; every engine gets the same
    // rounds, and the rounds go on until the workers have taken strips (a loaded machine
    // may keep them off a CPU for a while).
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + testing_support::patientMs;
    for (int round = 0; round < 2 || ((parallel.offAudioThread.load() == 0 || switching.offAudioThread.load() == 0)
                                      && juce::Time::getMillisecondCounterHiRes() < giveUp);
         ++round)
    {
        const int numSamples = round % 2 == 0 ? 256 : 512;
        serial.out = play (*serial.rig.engine, 120, numSamples);
        parallel.out = play (*parallel.rig.engine, 120, numSamples);
        switching.out = play (*switching.rig.engine, 120, numSamples, &switcher);
        for (size_t c = 0; c < 4; ++c)
        {
            ASSERT_EQ (serial.out[c].size(), parallel.out[c].size());
            ASSERT_EQ (serial.out[c].size(), switching.out[c].size());
            float peak = 0.0f;
            for (size_t i = 0; i < serial.out[c].size(); ++i)
            {
                ASSERT_EQ (parallel.out[c][i], serial.out[c][i]) << "output " << c << " sample " << i << ", blocks of " << numSamples
                                                                 << ", round " << round;
                ASSERT_EQ (switching.out[c][i], serial.out[c][i]) << "help coming and going: output " << c << " sample " << i
                                                                  << ", blocks of " << numSamples << ", round " << round;
                peak = std::max (peak, std::abs (serial.out[c][i]));
            }
            EXPECT_GT (peak, 0.01f) << "output " << c << " carries no signal";
        }
    }
    EXPECT_EQ (serial.offAudioThread.load(), 0);
    EXPECT_GT (parallel.offAudioThread.load(), 0) << "the workers never took a strip";
    EXPECT_GT (switching.offAudioThread.load(), 0) << "the workers never took a strip while helping by turns";
    EXPECT_GE (switcher.turns, 6) << "the workers did not start and stop helping by turns";
    // What the start's log line counts: every worker runs at the audio thread's scheduling.
    EXPECT_EQ (parallel.rig.engine->workersTakingPart(), 5);
    EXPECT_EQ (serial.rig.engine->workersTakingPart(), 0);
}
