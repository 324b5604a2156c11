// The engine's device callback driven by hand: sub-blocks, mixing, fades, the hold,
// the load statistics, and what it does and reports when the device starts, stops and
// fails.
#include "EngineRig.h"
#include "EngineTestSupport.h"
#include "ProbeProcessor.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using engine_test::addSlot;
using engine_test::DeviceBuffers;
using engine_test::deviceRoute;
using engine_test::EngineRig;
using engine_test::ManualDevice;
using engine_test::probeGraph;
using engine_test::probeOf;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
// The sample positions in the fade tests follow from this rate: 0.25 s is 12000 samples, 0.03 s is
// 1440 and 20 ms is 960.
constexpr double rate = 48000.0;

// Takes the half-open range from..to and gives 0 for an empty one. The caller keeps to within the
// vector.
float maxAbs (const std::vector<float>& samples, int from, int to)
{
    float m = 0.0f;
    for (int i = from; i < to; ++i)
        m = std::max (m, std::abs (samples[(size_t) i]));
    return m;
}

// Plays blocks of numSamples into a constant input of 1 until total samples have gone
// through; returns the first output channel, sample by sample.
std::vector<float> playConstant (RoutingEngine& engine, int numSamples, int total, std::vector<int>* statesAfter = nullptr)
{
    // One set of buffers serves all the blocks. Whole blocks are played, so a total that is not a
    // multiple of numSamples is rounded up and the result is longer than total.
    DeviceBuffers buffers (2, 2, numSamples);
    buffers.fillInputs (1.0f);
    std::vector<float> out;
    for (int done = 0; done < total; done += numSamples)
    {
        buffers.call (engine, numSamples);
        out.insert (out.end(), buffers.outputs[0].begin(), buffers.outputs[0].begin() + numSamples);
        // Read after the callback has returned, so entry k is the state once samples k *
        // numSamples to (k + 1) * numSamples - 1 are out.
        if (statesAfter != nullptr)
            statesAfter->push_back (engine.fadeState.load());
    }
    return out;
}
}

//==============================================================================
struct SubBlockCase
{
    const char* name;
    int numSamples;
    int maxBlockSize;
    int subBlocks;
    // What is left for the last sub-block: 300 samples at a largest block of 256 leave 44. When
    // the division is even it is a full block.
    int lastLength;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const SubBlockCase& c, std::ostream* os) { *os << c.name; }

class SubBlocks : public ::testing::TestWithParam<SubBlockCase> {};

TEST_P (SubBlocks, ACallbackIsCutIntoSubBlocksOfTheLargestBlock)
{
    const auto& c = GetParam();
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, c.maxBlockSize, rate, 0.5f));
    auto& probe = probeOf (*rig.engine->installedGraph(), 0);
    // The parity is compared with its value before the call, so the test does not depend on where
    // a new engine starts.
    const int parityBefore = rig.engine->context.tapParity;

    DeviceBuffers buffers (2, 2, c.numSamples);
    buffers.fillInputs (1.0f);
    buffers.call (*rig.engine, c.numSamples);

    EXPECT_EQ (probe.blocksProcessed(), c.subBlocks);
    EXPECT_EQ (probe.lastNumSamples(), c.lastLength);
    // Two or four flips cancel out, so of these cases only the single sub-block of 128 ends on the
    // other parity.
    EXPECT_EQ (rig.engine->context.tapParity, parityBefore ^ (c.subBlocks & 1)) << "the parity flips once per sub-block";
    EXPECT_EQ (rig.engine->context.length, c.lastLength);
    // Every sub-block lands at its own offset: the whole device block carries the signal.
    for (int i = 0; i < c.numSamples; ++i)
        ASSERT_FLOAT_EQ (buffers.outputs[0][(size_t) i], 0.5f) << "sample " << i;
    // No strip goes to output 1, so it must come out silent rather than carry a copy of output 0.
    EXPECT_EQ (maxAbs (buffers.outputs[1], 0, c.numSamples), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (RoutingEngine, SubBlocks,
                          ::testing::Values (SubBlockCase { "TwiceTheLargestBlock", 512, 256, 2, 256 },
                                             SubBlockCase { "ALargestBlockAndARest", 300, 256, 2, 44 },
                                             SubBlockCase { "SmallerThanTheLargestBlock", 128, 256, 1, 128 },
                                             SubBlockCase { "ManySmallSubBlocks", 256, 64, 4, 64 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Output 0 should carry strips 0 and 1: 0.5 * 1 + 2 * 0.25 = 1. Strip 2's route also names output
// 0, so if its signal of 3 leaked there the sum would be 4. Output 1 carries strip 3 alone, which
// hears strip 2: 1 * 3 * 0.25 = 0.75.
TEST (RoutingEngine, StripsOnTheSameOutputAreSummedAndAStripFeedingTheNextNeverReachesTheOutputs)
{
    EngineRig rig;
    auto graph = std::make_unique<RoutingGraph>();

    ProbeProcessor::Options mono { 1, 1, 0, 0, 0.5f };
    addSlot (graph->addStrip (deviceRoute (0, 0, false, 0, false)), 1, std::make_unique<ProbeProcessor> (mono));
    mono.gain = 2.0f;
    addSlot (graph->addStrip (deviceRoute (1, 1, false, 0, false)), 2, std::make_unique<ProbeProcessor> (mono));

    // Strip 2 takes device input 0 and feeds strip 3, which goes to output 1.
    auto parentRoute = deviceRoute (2, 0, false, 0, false);
    // Both flags change together with fromAbove on the next strip: the parent leaves the device
    // mix and the child reads the parent instead of its own input channel.
    parentRoute.toDeviceOutput = false;
    parentRoute.feedsNext = true;
    mono.gain = 3.0f;
    addSlot (graph->addStrip (parentRoute), 3, std::make_unique<ProbeProcessor> (mono));
    auto childRoute = deviceRoute (3, 0, false, 1, false);
    childRoute.fromAbove = true;
    mono.gain = 0.25f;
    addSlot (graph->addStrip (childRoute), 4, std::make_unique<ProbeProcessor> (mono));

    graph->linkChainedStrips();
    graph->prepare (rate, 256);
    graph->prepareDelayLines();
    rig.engine->setGraph (std::move (graph));
    EXPECT_EQ (rig.engine->installedGraph()->order, (std::vector<int> { 0, 1, 2 })) << "the child runs with its parent";

    DeviceBuffers buffers (2, 2, 256);
    // The two inputs have different levels, so a strip reading the wrong channel would change the
    // sums below.
    std::fill (buffers.inputs[0].begin(), buffers.inputs[0].end(), 1.0f);
    std::fill (buffers.inputs[1].begin(), buffers.inputs[1].end(), 0.25f);
    buffers.call (*rig.engine, 256);

    EXPECT_FLOAT_EQ (buffers.outputs[0][0], 0.5f * 1.0f + 2.0f * 0.25f);
    EXPECT_FLOAT_EQ (buffers.outputs[0][255], 1.0f);
    EXPECT_FLOAT_EQ (buffers.outputs[1][0], 3.0f * 0.25f);

    // Metering: each strip's output meter holds its own level, the parent's included.
    EXPECT_FLOAT_EQ (rig.levels.take (LevelStore::outputLeft, 2).peak, 3.0f);
    EXPECT_FLOAT_EQ (rig.levels.take (LevelStore::outputLeft, 3).peak, 0.75f);
    // The input meter shows the level before the strip's plugin: 0.25 from device input 1, not the
    // 0.5 that the gain of 2 makes of it.
    EXPECT_FLOAT_EQ (rig.levels.take (LevelStore::inputLeft, 1).peak, 0.25f);
}

// JUCE may hand over null pointers for channels that are not active. Strip 1 names output 1, which
// is null here, so reading or writing it without a check would crash the test.
TEST (RoutingEngine, ChannelsTheDeviceDoesNotGiveAreLeftAlone)
{
    EngineRig rig;
    rig.engine->setGraph (probeGraph (2, 256, rate, 1.0f, 2, 4));   // strip 1 goes to output 1

    // The output starts at 7 as stale content. Strip 0 adds 1, so an engine that mixed without
    // clearing first would give 8.
    std::vector<float> in (256, 1.0f), out0 (256, 7.0f);
    const float* inputs[] = { in.data(), nullptr };
    float* outputs[] = { out0.data(), nullptr };
    rig.engine->audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, 256, {});

    EXPECT_FLOAT_EQ (out0[0], 1.0f) << "the output was cleared before the mix";
}

//==============================================================================
TEST (RoutingEngine, WithoutAGraphTheOutputIsSilentAndAFadeOutEndsAtOnce)
{
    EngineRig rig;
    DeviceBuffers buffers (2, 2, 64);
    // Stale content again: the callback has to write zeros itself even though there is nothing to
    // play.
    std::fill (buffers.outputs[0].begin(), buffers.outputs[0].end(), 5.0f);
    // With no graph there is no signal to ramp down, so the callback must go straight to silent.
    // Otherwise a thread waiting for the fade-out would sit through its whole time-out.
    rig.engine->fadeState = RoutingEngine::fadingOut;

    buffers.call (*rig.engine, 64);

    EXPECT_EQ (maxAbs (buffers.outputs[0], 0, 64), 0.0f);
    EXPECT_EQ (rig.engine->fadeState.load(), RoutingEngine::silent);
}

// The ramp covers 0.25 * 48000 = 12000 samples, running on across callback borders. The state may
// turn steady only in the callback where the gain reaches 1, which is why the states are checked
// on both sides of that callback.
TEST (RoutingEngine, TheFadeInAfterAStartTakesAQuarterSecondAndTurnsSteadyInTheCallbackThatReachesFullGain)
{
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, 256, rate));
    ManualDevice device (rate, 256);
    // The start itself only sets the fade up; the gain moves in the callbacks that follow.
    rig.engine->audioDeviceAboutToStart (&device);
    EXPECT_EQ (rig.engine->fadeState.load(), RoutingEngine::fadingIn);
    EXPECT_EQ (rig.engine->fadeGain.load(), 0.0f);
    EXPECT_EQ (rig.engine->fadeInSeconds.load(), 0.25);

    std::vector<int> states;
    // 50 callbacks make 12800 samples, enough to pass the end of the ramp and hear some steady
    // output after it.
    const auto out = playConstant (*rig.engine, 256, 256 * 50, &states);

    // A straight ramp of 1/12000 per sample from 0.
    EXPECT_EQ (out[0], 0.0f);
    for (int i : { 1, 1000, 6000, 11000 })
        EXPECT_NEAR (out[(size_t) i], i / 12000.0f, 1.0e-4f) << "sample " << i;

    // Stays at -1 if full gain is never reached, which the check below then reports.
    int firstFull = -1;
    for (size_t i = 0; i < out.size() && firstFull < 0; ++i)
        if (out[i] >= 1.0f)
            firstFull = (int) i;
    EXPECT_NEAR (firstFull, 12000, 4) << "give or take the rounding of the float step";

    // Sample 12000 lies in callback 46 (11776 .. 12031).
    const int callbackReachingOne = firstFull / 256;
    EXPECT_EQ (callbackReachingOne, 46);
    EXPECT_EQ (states[(size_t) callbackReachingOne - 1], RoutingEngine::fadingIn);
    EXPECT_EQ (states[(size_t) callbackReachingOne], RoutingEngine::steady);
    // Exactly 1, not nearly: the gain is set to its end value when the ramp is done, so the
    // rounding of the steps does not stay in the output.
    EXPECT_EQ (rig.engine->fadeGain.load(), 1.0f);
    EXPECT_FLOAT_EQ (out.back(), 1.0f);
}

// 20 ms is 960 samples, so the gain is about one half at sample 480. The eight callbacks play 2048
// samples, more than twice the fade, to show that it does not come back by itself.
TEST (RoutingEngine, TheFadeOutTakesTwentyMillisecondsAndStaysSilent)
{
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, 256, rate));
    rig.engine->fadeState = RoutingEngine::fadingOut;   // what fadeOutAndWait does first

    std::vector<int> states;
    const auto out = playConstant (*rig.engine, 256, 256 * 8, &states);

    EXPECT_FLOAT_EQ (out[0], 1.0f);
    EXPECT_NEAR (out[480], 0.5f, 1.0e-3f);
    EXPECT_EQ (out[961], 0.0f);
    // 960 samples: the gain reaches 0 within the fourth callback (768 .. 1023).
    EXPECT_EQ (states[2], RoutingEngine::fadingOut);
    // This is the state fadeOutAndWait waits for. It comes at the end of the callback in which the
    // gain ran out, not one callback later.
    EXPECT_EQ (states[3], RoutingEngine::silent);
    EXPECT_LT (out[960], 1.0e-6f) << "give or take the rounding of the float step";
    EXPECT_EQ (maxAbs (out, 961, (int) out.size()), 0.0f) << "silent stays silent";
}

// 0.03 * 48000 = 1440 samples, so sample 720 is at one half and the ramp ends in callback 5, as 5
// * 256 = 1280 and 6 * 256 = 1536.
TEST (RoutingEngine, AFadeInAfterASwapTakesThirtyMilliseconds)
{
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, 256, rate));
    rig.engine->startFadeIn (RoutingEngine::swapFadeInSeconds);

    std::vector<int> states;
    const auto out = playConstant (*rig.engine, 256, 256 * 8, &states);

    EXPECT_EQ (out[0], 0.0f);
    EXPECT_NEAR (out[720], 0.5f, 1.0e-3f);
    // One sample past the nominal end, to leave room for the rounding of the step.
    EXPECT_FLOAT_EQ (out[1441], 1.0f);
    EXPECT_EQ (states[4], RoutingEngine::fadingIn);   // 1024 .. 1279
    EXPECT_EQ (states[5], RoutingEngine::steady);     // 1280 .. 1535 reaches 1440
}

// A held callback must leave alone everything the message thread may change meanwhile: graph,
// meters, parity and callback count. The fade gain is still 1 at the end, so the silence comes
// from the hold and not from a fade.
TEST (RoutingEngine, WhileHeldEveryCallbackIsSilentAndTouchesNothing)
{
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, 256, rate));
    auto& probe = probeOf (*rig.engine->installedGraph(), 0);
    DeviceBuffers buffers (2, 2, 256);
    buffers.fillInputs (1.0f);
    buffers.call (*rig.engine, 256);
    // Drops the level of the callback just played, so a peak found later could only come from a
    // held one.
    rig.levels.clear();
    const int parity = rig.engine->context.tapParity;
    const int count = rig.engine->callbackCount;

    // Set directly instead of through holdAudioThread, which would wait for an answer from
    // callbacks that this same thread has yet to make.
    rig.engine->holdRequested = true;
    for (int i = 0; i < 5; ++i)
    {
        // Filled again for each round, so that zeros left by the previous callback cannot pass for
        // silence written by this one.
        std::fill (buffers.outputs[0].begin(), buffers.outputs[0].end(), 3.0f);
        buffers.call (*rig.engine, 256);
        EXPECT_EQ (maxAbs (buffers.outputs[0], 0, 256), 0.0f);
    }

    EXPECT_TRUE (rig.engine->holdAcknowledged.load());
    // The one block is from the callback before the hold.
    EXPECT_EQ (probe.blocksProcessed(), 1);
    EXPECT_EQ (rig.engine->context.tapParity, parity);
    EXPECT_EQ (rig.engine->callbackCount, count);
    EXPECT_EQ (rig.levels.take (LevelStore::inputLeft, 0).peak, 0.0f);
    EXPECT_EQ (rig.engine->fadeGain.load(), 1.0f);
}

//==============================================================================
// The message thread's waits on a clock of the test's: no real sleeping.
class HoldWaits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reading the clock does not move it; only sleeping does. A wait must therefore sleep
        // between its reads or it would never end here, and the number of sleeps is exactly the
        // number of milliseconds waited.
        rig.engine->waitClock.milliseconds = [this] { return now; };
        rig.engine->waitClock.sleepOneMs = [this] { ++now; ++sleeps; };
    }

    EngineRig rig;
    juce::uint32 now = 1000;
    int sleeps = 0;
};

// Nobody calls back, so the fade-out wait and then the hold wait run their full length. The
// request has to be withdrawn afterwards: if it stayed set, the next callback would acknowledge a
// hold nobody waits for and the output would stay silent.
TEST_F (HoldWaits, WithoutCallbacksTheHoldGivesUpAfterTheFadeOutAndHoldTimeOutsAndFadesBackIn)
{
    rig.engine->setGraph (probeGraph (1, 256, rate));
    // A gain part of the way down, as after a device that stalled during a fade-out. Starting
    // again from 0 would make an audible jump.
    rig.engine->fadeGain = 0.6f;

    EXPECT_FALSE (rig.engine->holdAudioThread());

    EXPECT_EQ (sleeps, RoutingEngine::fadeOutWaitMs + RoutingEngine::holdWaitMs);
    EXPECT_FALSE (rig.engine->holdRequested.load());
    EXPECT_EQ (rig.engine->fadeState.load(), RoutingEngine::fadingIn);
    EXPECT_EQ (rig.engine->fadeInSeconds.load(), RoutingEngine::swapFadeInSeconds);
    EXPECT_EQ (rig.engine->fadeGain.load(), 0.6f) << "the gain rises again from where it is";

    // The next callback fades in from 0.6 over 0.03 s.
    DeviceBuffers buffers (2, 2, 256);
    buffers.fillInputs (1.0f);
    buffers.call (*rig.engine, 256);
    EXPECT_NEAR (buffers.outputs[0][0], 0.6f, 1.0e-6f);
    // A full fade-in is 1440 samples, so 100 samples add about 0.069 and the gain is near 0.669.
    EXPECT_NEAR (buffers.outputs[0][100], 0.6f + 100.0f / 1440.0f, 1.0e-4f);
}

// fadeOutAndWait leaves the state at fadingOut after its time-out and does not raise the output
// again; that part belongs to holdAudioThread.
TEST_F (HoldWaits, AFadeOutThatNeverEndsIsGivenUpAfter150Milliseconds)
{
    rig.engine->fadeOutAndWait();
    EXPECT_EQ (sleeps, RoutingEngine::fadeOutWaitMs);
    EXPECT_EQ (rig.engine->fadeState.load(), RoutingEngine::fadingOut);
}

// A leftover true would end the hold wait at once and let the caller swap the graph under a
// running callback. The full count of sleeps shows that the old answer was cleared before the
// wait.
TEST_F (HoldWaits, AnAcknowledgementFromBeforeTheRequestNeverCounts)
{
    rig.engine->holdAcknowledged = true;
    EXPECT_FALSE (rig.engine->holdAudioThread());
    EXPECT_EQ (sleeps, RoutingEngine::fadeOutWaitMs + RoutingEngine::holdWaitMs);
}

TEST_F (HoldWaits, TheAnswersEndTheWaitsAndAFadeInReleasesTheHold)
{
    // Stands in for the audio thread, one step per millisecond slept.
    rig.engine->waitClock.sleepOneMs = [this]
    {
        ++now;
        ++sleeps;
        auto& engine = *rig.engine;
        // Each answer depends on what the engine has asked for so far. The first sleep ends the
        // fade-out, and the hold is requested only after that, so it is acknowledged in the second
        // sleep. Were both asked for at once, one sleep would do.
        if (engine.fadeState.load() == RoutingEngine::fadingOut)
            engine.fadeState = RoutingEngine::silent;
        if (engine.holdRequested.load())
            engine.holdAcknowledged = true;
    };

    EXPECT_TRUE (rig.engine->holdAudioThread());
    EXPECT_EQ (sleeps, 2);
    // A successful hold stays in force after the call returns, giving the caller time to swap the
    // graph. It lasts until startFadeIn.
    EXPECT_TRUE (rig.engine->holdRequested.load());

    // Unlike the fade after a failed hold, this one starts from 0. Both hold flags go down with
    // it, so the next hold begins without an old acknowledgement.
    rig.engine->startFadeIn (RoutingEngine::swapFadeInSeconds);
    EXPECT_FALSE (rig.engine->holdRequested.load());
    EXPECT_FALSE (rig.engine->holdAcknowledged.load());
    EXPECT_EQ (rig.engine->fadeGain.load(), 0.0f);
    EXPECT_EQ (rig.engine->fadeInSeconds.load(), RoutingEngine::swapFadeInSeconds);
    EXPECT_EQ (rig.engine->fadeState.load(), RoutingEngine::fadingIn);
}

//==============================================================================
namespace
{
// The performance counter the statistics read, in microseconds, stepped by the test.
std::atomic<std::int64_t> fakeNow { 1 };
std::atomic<std::int64_t> fakeStep { 0 };   // added by every read after it

// fetch_add returns the value before the step. The first read in a callback gives its start and
// the second gives start plus step, so the callback seems to take exactly the step. A third read
// in between would add another step and upset the expected loads. The function has no access to
// the fixture, so its state is in the two atomics above.
std::int64_t fakeCounter() noexcept
{
    return fakeNow.fetch_add (fakeStep.load());
}
}

// Runs the engine on a counter the test sets, so loads and gaps are exact numbers and do not
// depend on the machine.
class LoadStatistics : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fakeNow = 1;
        fakeStep = 0;
        rig.engine->performanceCounter = &fakeCounter;
        // One count is one microsecond, which lets the tests give times in microseconds directly.
        rig.engine->counterFrequency = 1000000;
        rig.engine->setGraph (probeGraph (1, 256, rate));
        buffers.fillInputs (0.1f);
    }

    // A callback that starts at startMicros and takes elapsedMicros.
    void callAt (juce::int64 startMicros, juce::int64 elapsedMicros)
    {
        fakeNow = startMicros;
        fakeStep = elapsedMicros;
        buffers.call (*rig.engine, 256);
    }

    // Brings the engine to the point where it starts to measure. Each callback is one sub-block of
    // 256, so the loop runs one callback per settling block.
    void settle()
    {
        for (int i = 0; i < RoutingGraph::initialSettleBlocks; ++i)
            callAt (1000 + i * 5333, 10);
        ASSERT_TRUE (rig.engine->settled.load());
        ASSERT_EQ (rig.engine->loadAverage.load(), 0.0) << "settling callbacks are not measured";
        // Zero stands for no measured callback yet, so the first one after this has no interval to
        // be judged by.
        ASSERT_EQ (rig.engine->lastCallbackStart.load(), 0);
    }

    EngineRig rig;
    DeviceBuffers buffers { 2, 2, 256 };
    const double blockMicros = 256.0 / rate * 1.0e6;   // 5333.3
};

// Each callback takes 4000 of 5333 microseconds, a load of 0.75 that would show in the peak if it
// were counted. The callback that completes the settling is not measured either.
TEST_F (LoadStatistics, TheFirstSixteenSubBlocksOfNewPluginsAreNotMeasured)
{
    for (int i = 0; i < RoutingGraph::initialSettleBlocks - 1; ++i)
    {
        callAt (1000 + i * 5333, 4000);
        EXPECT_FALSE (rig.engine->settled.load()) << "callback " << i;
    }
    callAt (200000, 4000);
    EXPECT_TRUE (rig.engine->settled.load());
    EXPECT_EQ (rig.engine->loadPeak.load(), 0.0);
}

// The average moves a tenth of the way to each new load, while the peak keeps the highest. Loads
// of 0.1875 and 0.5625 give averages of 0.01875 and then 0.9 * 0.01875 + 0.05625 = 0.073125.
TEST_F (LoadStatistics, LoadAverageAndPeakFollowTheTimeEachCallbackTakes)
{
    settle();
    callAt (1000000, 1000);
    const double first = 1000.0 / blockMicros;
    EXPECT_NEAR (rig.engine->loadAverage.load(), 0.1 * first, 1.0e-9);
    EXPECT_NEAR (rig.engine->loadPeak.load(), first, 1.0e-9);
    EXPECT_EQ (rig.engine->lateCount.load(), 0) << "a first measured callback is never late by its interval";
    EXPECT_EQ (rig.engine->lastCallbackStart.load(), 1000000);

    callAt (1005333, 3000);
    const double second = 3000.0 / blockMicros;
    EXPECT_NEAR (rig.engine->loadAverage.load(), 0.9 * 0.1 * first + 0.1 * second, 1.0e-9);
    EXPECT_NEAR (rig.engine->loadPeak.load(), second, 1.0e-9);
    EXPECT_EQ (rig.engine->overlongCount.load(), 0);
    EXPECT_EQ (rig.engine->lateCount.load(), 0);
}

struct LatenessCase
{
    const char* name;
    juce::int64 elapsedMicros;
    juce::int64 intervalMicros;
    // Extra time before a long callback counts as late. It does not change what counts as
    // overlong.
    double slackSeconds;
    int late;
    int overlong;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const LatenessCase& c, std::ostream* os) { *os << c.name; }

// Takes the clock and settle from LoadStatistics and adds the case parameter.
class Lateness : public LoadStatistics, public ::testing::WithParamInterface<LatenessCase> {};

TEST_P (Lateness, ACallbackIsLateWhenItRunsPastItsBlockAndSlackOrComesAfterAGap)
{
    const auto& c = GetParam();
    rig.engine->lateSlack = c.slackSeconds;
    settle();
    // A short callback whose start is kept, so that the next one has an interval to be measured
    // against.
    callAt (1000000, 100);
    callAt (1000000 + c.intervalMicros, c.elapsedMicros);
    EXPECT_EQ (rig.engine->lateCount.load(), c.late);
    EXPECT_EQ (rig.engine->overlongCount.load(), c.overlong);
}

// A block lasts 5333.3 microseconds, so 6000 is overlong in any case, but with 2 ms of slack it is
// late only past 7333.3, which 7400 is. Three blocks are 16000 microseconds: a gap of 16001 is
// late and 15990 is not. A callback that is both long and after a gap adds one to the late count,
// not two.
INSTANTIATE_TEST_SUITE_P (RoutingEngine, Lateness,
                          ::testing::Values (LatenessCase { "OnTime", 2000, 5333, 0.0, 0, 0 },
                                             LatenessCase { "LongerThanItsBlock", 6000, 5333, 0.0, 1, 1 },
                                             LatenessCase { "LongerThanItsBlockWithinTheSlack", 6000, 5333, 0.002, 0, 1 },
                                             LatenessCase { "PastTheSlack", 7400, 5333, 0.002, 1, 1 },
                                             LatenessCase { "AfterAGapOfThreeBlocks", 100, 16001, 0.0, 1, 0 },
                                             LatenessCase { "AfterAGapJustShortOfThreeBlocks", 100, 15990, 0.0, 0, 0 },
                                             LatenessCase { "LateAndAfterAGapCountsOnce", 6000, 20000, 0.0, 1, 1 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// The values set first are what an earlier graph could have left behind. If they survived, the new
// graph would show the old one's load and late callbacks, and its plugins would be measured
// without settling.
TEST (RoutingEngine, InstallingAGraphStartsItsStatisticsAndCompensationAfresh)
{
    EngineRig rig;
    rig.engine->loadAverage = 0.5;
    rig.engine->loadPeak = 0.9;
    rig.engine->lateCount = 3;
    rig.engine->overlongCount = 2;
    rig.engine->settled = true;
    rig.engine->lastCallbackStart = 77;
    rig.engine->callbackCount = 9;
    rig.engine->delayCompensation = true;

    auto graph = probeGraph (3, 256, rate);
    // An empty order would run no strips, so setGraph has to fill it in itself.
    graph->order.clear();
    rig.engine->setGraph (std::move (graph));

    EXPECT_EQ (rig.engine->installedGraph()->order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (rig.engine->loadAverage.load(), 0.0);
    EXPECT_EQ (rig.engine->loadPeak.load(), 0.0);
    EXPECT_EQ (rig.engine->lateCount.load(), 0);
    EXPECT_EQ (rig.engine->overlongCount.load(), 0);
    EXPECT_FALSE (rig.engine->settled.load());
    EXPECT_EQ (rig.engine->lastCallbackStart.load(), 0);
    EXPECT_EQ (rig.engine->callbackCount, 0);
    EXPECT_FALSE (rig.engine->roomExceeded);
}

// Strips are handed out in falling order of cost, so a dear one is not left for last when threads
// share the work. The order is renewed once in 16 callbacks.
TEST (RoutingEngine, EverySixteenthCallbackHandsTheDearestStripsOutFirst)
{
    EngineRig rig;
    rig.engine->setGraph (probeGraph (4, 64, rate));
    auto& graph = *rig.engine->installedGraph();
    DeviceBuffers buffers (2, 2, 64);

    // Brings the count to one short of the sort.
    for (int i = 0; i < 15; ++i)
        buffers.call (*rig.engine, 64);
    // Costs as measured, then fixed for the sort: strip 2 the dearest, 1 and 3 equal.
    const double costs[] = { 0.01, 0.3, 0.5, 0.3 };
    // Written after the 15 callbacks, because measured costs would otherwise take the place of
    // these.
    for (int s = 0; s < 4; ++s)
        graph.strips[(size_t) s]->cost = costs[s];

    // The sort runs at the start of the 16th callback, before the strips are measured again.
    std::vector<int> orderSeen;
    // The job's argument is a position in the order, not a strip number. This replacement runs no
    // strip and only notes which one would have run; there are no workers here, so it is called on
    // one thread.
    rig.engine->workers.job = [&] (int i) { orderSeen.push_back (graph.order[(size_t) i]); };
    buffers.call (*rig.engine, 64);
    EXPECT_EQ (orderSeen, (std::vector<int> { 2, 1, 3, 0 })) << "equal costs keep their order";
}

//==============================================================================
TEST (RoutingEngine, AStartOnTheMessageThreadAtTheGraphsFormatOnlyFadesIn)
{
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, 256, rate));
    // Left over from an earlier stop. The start has to clear it, or the next unexpected stop would
    // go unreported.
    rig.engine->stopAnnounced = true;
    ManualDevice device (rate, 128);   // a smaller block fits the graph

    rig.engine->audioDeviceAboutToStart (&device);
    // A wrong report would be posted, not made at once, so the message loop needs time to deliver
    // it before its absence means anything.
    runMessageLoopFor (20);

    EXPECT_FALSE (rig.engine->stopAnnounced.load());
    EXPECT_EQ (rig.engine->installedGraph()->maxBlockSize, 256);
    EXPECT_TRUE (rig.listener.calls.isEmpty()) << rig.listener.calls.joinIntoString (", ");
}

struct RestartCase
{
    const char* name;
    double rate;
    int block;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const RestartCase& c, std::ostream* os) { *os << c.name; }

class DeviceRestart : public ::testing::TestWithParam<RestartCase> {};

// The graph is already prepared again when the call returns, and the checks right below rely on
// that. The report comes later through the message loop, so it has to be waited for.
TEST_P (DeviceRestart, OnTheMessageThreadTheGraphIsPreparedAgainAndTheRestartReported)
{
    const auto& c = GetParam();
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, 256, rate));
    ManualDevice device (c.rate, c.block);

    rig.engine->audioDeviceAboutToStart (&device);

    EXPECT_EQ (rig.engine->installedGraph()->sampleRate, c.rate);
    EXPECT_EQ (rig.engine->installedGraph()->maxBlockSize, c.block);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.listener.calls.isEmpty(); }));
    EXPECT_EQ (rig.listener.calls, juce::StringArray ("restarted " + juce::String (c.rate) + " " + juce::String (c.block)));

    // And it plays at the new block size.
    DeviceBuffers buffers (2, 2, c.block);
    buffers.fillInputs (1.0f);
    buffers.call (*rig.engine, c.block);
    EXPECT_EQ (probeOf (*rig.engine->installedGraph(), 0).lastNumSamples(), c.block);
}

// Plugins may not be prepared on this thread, so the engine sets the graph's largest block to 0
// and leaves the rest as it was. Callbacks then have no block to cut and give silence.
TEST_P (DeviceRestart, OnAnotherThreadTheEngineFallsSilentAndReportsAFailure)
{
    const auto& c = GetParam();
    EngineRig rig;
    rig.engine->setGraph (probeGraph (1, 256, rate));
    ManualDevice device (c.rate, c.block);

    std::thread deviceThread ([&] { rig.engine->audioDeviceAboutToStart (&device); });
    // Joined before the graph is read, so the checks do not race the start.
    deviceThread.join();

    EXPECT_EQ (rig.engine->installedGraph()->maxBlockSize, 0);
    EXPECT_EQ (rig.engine->installedGraph()->sampleRate, rate) << "plugins are prepared only on the message thread";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.listener.calls.isEmpty(); }));
    EXPECT_EQ (rig.listener.calls, juce::StringArray ("failed The audio device restarted at a new sample rate."));

    DeviceBuffers buffers (2, 2, c.block);
    buffers.fillInputs (1.0f);
    for (int i = 0; i < 3; ++i)
        buffers.call (*rig.engine, c.block);
    // The output is silent and, as the next check shows, the plugin was never called: it has not
    // been prepared for the new format.
    EXPECT_EQ (maxAbs (buffers.outputs[0], 0, c.block), 0.0f);
    EXPECT_EQ (probeOf (*rig.engine->installedGraph(), 0).blocksProcessed(), 0);
}

// Each case breaks one condition: the first changes the rate at the same block size, the second
// keeps the rate and goes past the largest block.
INSTANTIATE_TEST_SUITE_P (RoutingEngine, DeviceRestart,
                          ::testing::Values (RestartCase { "AtAnotherRate", 44100.0, 256 },
                                             RestartCase { "WithALargerBlock", 48000.0, 512 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (RoutingEngine, AStartWithoutAGraphOnlySetsTheFade)
{
    EngineRig rig;
    ManualDevice device (44100.0, 512);
    // Both fade values are set to something a start does not use, so the checks below show that
    // the start wrote them.
    rig.engine->fadeGain = 1.0f;
    rig.engine->fadeInSeconds = 0.03;
    rig.engine->audioDeviceAboutToStart (&device);
    runMessageLoopFor (20);

    EXPECT_EQ (rig.engine->fadeState.load(), RoutingEngine::fadingIn);
    EXPECT_EQ (rig.engine->fadeGain.load(), 0.0f);
    EXPECT_EQ (rig.engine->fadeInSeconds.load(), 0.25);
    EXPECT_EQ (rig.engine->workerCount(), 0);
    EXPECT_TRUE (rig.listener.calls.isEmpty());
}

//==============================================================================
struct WorkerCountCase
{
    const char* name;
    int strips;
    int cores;
    bool parallel;
    int workers;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const WorkerCountCase& c, std::ostream* os) { *os << c.name; }

class EngineWorkers : public ::testing::TestWithParam<WorkerCountCase> {};

// The thread that calls back takes strips too, so the count is the smaller of strips and cores,
// less one, and never below 0.
TEST_P (EngineWorkers, ADeviceStartMakesOneWorkerFewerThanStripsOrCores)
{
    const auto& c = GetParam();
    EngineRig rig;
    rig.engine->physicalCores = c.cores;
    rig.engine->parallel = c.parallel;
    rig.engine->setGraph (probeGraph (c.strips, 256, rate));
    ManualDevice device (rate, 256);

    rig.engine->audioDeviceAboutToStart (&device);
    EXPECT_EQ (rig.engine->workerCount(), c.workers);
    for (int n = 0; n < c.workers; ++n)
        EXPECT_EQ (rig.engine->workers.worker (n)->getThreadName(), "TENVORA strip worker " + juce::String (n + 1));

    // The next start makes them again; installing a graph or taking it deletes them.
    rig.engine->audioDeviceAboutToStart (&device);
    EXPECT_EQ (rig.engine->workerCount(), c.workers);
    // Workers run the strips of the installed graph, so they have to be gone before that graph is
    // replaced or handed back.
    rig.engine->setGraph (probeGraph (c.strips, 256, rate));
    EXPECT_EQ (rig.engine->workerCount(), 0);
    rig.engine->audioDeviceAboutToStart (&device);
    EXPECT_EQ (rig.engine->workerCount(), c.workers);
    EXPECT_NE (rig.engine->takeGraph(), nullptr);
    EXPECT_EQ (rig.engine->workerCount(), 0);
    EXPECT_EQ (rig.engine->installedGraph(), nullptr);
}

// 10 strips on 4 cores give 3 workers, and 24 on 15 give 14. A core count of 0 would come to -1
// and must give 0.
INSTANTIATE_TEST_SUITE_P (RoutingEngine, EngineWorkers,
                          ::testing::Values (WorkerCountCase { "OneStrip", 1, 8, true, 0 },
                                             WorkerCountCase { "ParallelOff", 24, 8, false, 0 },
                                             WorkerCountCase { "TenStripsOnFourCores", 10, 4, true, 3 },
                                             WorkerCountCase { "TwoStripsOnOneCore", 2, 1, true, 0 },
                                             WorkerCountCase { "ThreeStripsOnManyCores", 3, 15, true, 2 },
                                             WorkerCountCase { "NoCoreCountReported", 5, 0, true, 0 },
                                             WorkerCountCase { "TwentyFourStripsOnFifteenCores", 24, 15, true, 14 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (EngineEvents, AStopNobodyAnnouncedIsReportedAndAnAnnouncedOneIsNotAndUsesTheAnnouncementUp)
{
    EngineRig rig;
    rig.engine->audioDeviceStopped();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.listener.calls.size() == 1; }));
    EXPECT_EQ (rig.listener.calls[0], "stopped");

    // An announcement covers one stop. The third stop below is reported again because the second
    // used it up.
    rig.engine->stopAnnounced = true;
    rig.engine->audioDeviceStopped();
    EXPECT_FALSE (rig.engine->stopAnnounced.load());
    runMessageLoopFor (30);
    EXPECT_EQ (rig.listener.calls.size(), 1) << "an announced stop posts nothing";

    rig.engine->audioDeviceStopped();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.listener.calls.size() == 2; }));
    EXPECT_EQ (rig.listener.calls[1], "stopped");
}

TEST (EngineEvents, ErrorsFromTheDeviceThreadArriveOnTheMessageThreadInOrder)
{
    EngineRig rig;
    std::atomic<bool> onMessageThread { true };
    // The rig's own listener does not look at the thread it is called on, so this one does. It
    // adds the bare message to the rig's list.
    struct Checking final : RoutingEngine::Listener
    {
        explicit Checking (EngineRig& r, std::atomic<bool>& flag) : rig (r), ok (flag) {}
        void engineDeviceRestarted (double, int) override {}
        void engineDeviceStoppedUnexpectedly() override {}
        void engineDeviceFailed (const juce::String& message) override
        {
            if (! juce::MessageManager::existsAndIsCurrentThread())
                ok = false;
            rig.listener.calls.add (message);
        }
        EngineRig& rig;
        std::atomic<bool>& ok;
    } checking (rig, onMessageThread);

    // A second engine, since the rig's reports to the rig's listener. It is declared after
    // checking and so destroyed before it.
    RoutingEngine engine (rig.levels, checking);
    std::thread device ([&] {
        engine.audioDeviceError ("first");
        engine.audioDeviceError ("second");
    });
    // Both errors are queued before the message loop runs, so their order in the list is the order
    // of posting.
    device.join();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.listener.calls.size() == 2; }));
    EXPECT_EQ (rig.listener.calls, juce::StringArray ("first", "second"));
    EXPECT_TRUE (onMessageThread.load());
}

TEST (EngineEvents, AnEventStillQueuedWhenTheEngineIsDestroyedRunsNothing)
{
    EngineRig rig;
    rig.engine->audioDeviceError ("during shutdown");
    rig.engine->audioDeviceStopped();
    // A copy taken before the engine goes, so the flag can still be read afterwards. Queued events
    // depend on the same flag to find out that the engine no longer exists.
    const auto token = rig.engine->alive;
    rig.engine.reset();
    EXPECT_FALSE (token->load());

    // Gives both queued events the chance to run; they must neither touch the engine nor call the
    // listener.
    runMessageLoopFor (50);
    EXPECT_TRUE (rig.listener.calls.isEmpty()) << rig.listener.calls.joinIntoString (", ");
}
