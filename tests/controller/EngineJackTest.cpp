// The engine's whole lifecycle on a real JACK server (dummy backend) with the
// project's VST3 test plugins: a JACK client of the test feeds the program's input
// ports with a known signal and records its output ports, frame by frame.
#include "ControllerTestSupport.h"
#include "JackLoop.h"
#include "controller/HostController.h"
#include "platform/ProcessPriority.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

using controller_test::countLogLines;
using controller_test::JackLoop;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::JackServer;
using testing_support::runMessageLoopUntil;

namespace
{
// The blocks of 256 frames each check looks at: the last ones recorded, well past any fade.
constexpr int checkedBlocks = 128;

class JackEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        ASSERT_TRUE (loop.open()) << loop.error();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 4, 6 });
    }

    void TearDown() override { controller_test::release (controller); }

    // Starts, waits until the engine runs and puts the test's clients around it.
    void start()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_TRUE (loop.connect()) << loop.error();
    }

    // Records a stretch once the engine's fade-in is over, pumping the message loop
    // meanwhile (the controller's timer keeps working).
    void record (int frames = 40000)
    {
        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
        loop.startRecording();
        ASSERT_TRUE (runMessageLoopUntil ([this, frames] { return loop.recordedFrames() >= frames; }));
    }

    // Whether every one of the last blocks of 256 recorded frames shows the output as
    // gain times the input delayed by delay frames (within 1e-4), but for the few that
    // each xrun the server reported may spoil. A glitch the server did not report fails,
    // and so does a wrong gain or delay (it matches no block).
    ::testing::AssertionResult matches (int output, int input, int delay, float gain) const
    {
        const auto& out = loop.recorded (output);
        const auto& in = loop.recordedInput (input);
        const int end = loop.recordedFrames();
        int bad = 0, lastBad = -1;
        float worstOfAll = 0.0f;
        for (int b = 0; b < checkedBlocks; ++b)
        {
            float worst = 0.0f;
            for (int i = end - (b + 1) * 256; i < end - b * 256; ++i)
                worst = juce::jmax (worst, std::abs (out[(size_t) i] - gain * in[(size_t) (i - delay)]));
            if (worst >= 1.0e-4f)
            {
                ++bad;
                lastBad = b;
                worstOfAll = juce::jmax (worstOfAll, worst);
            }
        }
        if (bad <= loop.spoiltBlocksAllowed())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << bad << " of " << checkedBlocks << " blocks differ (the earliest "
                                             << lastBad << " blocks before the end, by up to " << worstOfAll << "); "
                                             << loop.xrunsWhileRecording() << " xruns allow " << loop.spoiltBlocksAllowed();
    }

    // Of the last blocks in which both outputs carry signal: how many there are, and in
    // how many the two are the same sample for sample. Both come from one callback, so
    // aligned strips agree in every such block.
    std::pair<int, int> alignedBlocks (int first, int second, int blocks = checkedBlocks) const
    {
        const auto& a = loop.recorded (first);
        const auto& b = loop.recorded (second);
        const int end = loop.recordedFrames();
        int withSignal = 0, agreeing = 0;
        for (int k = 0; k < blocks; ++k)
        {
            float worst = 0.0f, peakA = 0.0f, peakB = 0.0f;
            for (int i = end - (k + 1) * 256; i < end - k * 256; ++i)
            {
                worst = juce::jmax (worst, std::abs (a[(size_t) i] - b[(size_t) i]));
                peakA = juce::jmax (peakA, std::abs (a[(size_t) i]));
                peakB = juce::jmax (peakB, std::abs (b[(size_t) i]));
            }
            if (peakA > 0.1f && peakB > 0.1f)
            {
                ++withSignal;
                agreeing += worst < 1.0e-6f ? 1 : 0;
            }
        }
        return { withSignal, agreeing };
    }

    // Whether the running graph holds each strip back by the delay given, in strip
    // order: what delay compensation sets once the controller's latency watch has seen
    // every plugin's latency (a VST3 plugin reports a latency its state chose through
    // the message loop, some time after it was made).
    bool stripDelaysAre (std::initializer_list<int> delays) const
    {
        const auto* graph = controller->routingEngine().installedGraph();
        if (graph == nullptr || graph->strips.size() != delays.size())
            return false;
        size_t s = 0;
        for (const int delay : delays)
            if (graph->strips[s++]->delay.load() != delay)
                return false;
        return true;
    }

    // Every checked block carries signal on both outputs and the two agree, but for
    // the few each reported xrun may spoil.
    void expectAligned (int first, int second) const
    {
        const auto [withSignal, agreeing] = alignedBlocks (first, second);
        const int allowed = loop.spoiltBlocksAllowed();
        EXPECT_GE (withSignal, checkedBlocks - allowed) << loop.xrunsWhileRecording() << " xruns";
        EXPECT_GE (agreeing, withSignal - allowed) << loop.xrunsWhileRecording() << " xruns";
    }

    float peakOf (int output, int frames = 8192) const
    {
        const auto& recorded = loop.recorded (output);
        const int end = loop.recordedFrames();
        float peak = 0.0f;
        for (int i = end - frames; i < end; ++i)
            peak = juce::jmax (peak, std::abs (recorded[(size_t) i]));
        return peak;
    }

    int addPlugin (int channel, const PluginComponent& plugin)
    {
        return controller_test::addPlugin (controller->channels[(size_t) channel], plugin);
    }

    JackServer jack { { .inputs = 4, .outputs = 6 } };
    testing_support::TempHome home;
    JackLoop loop { 2, 3 };
    std::unique_ptr<HostController> controller;
};
}

// Guards against a start-to-stop run that glitches, plays the wrong gain, leaves the
// priority raised or the meters standing.
TEST_F (JackEngine, AGainStripRunsFromStartToStop)
{
    route (controller->channels[0], 0, 0);
    const int slotId = addPlugin (0, testPlugin ("TenvoraTestGain"));
    {
        auto instance = controller_test::makeInstance (testPlugin ("TenvoraTestGain"));
        ASSERT_TRUE (controller_test::setParameter (*instance, "Gain", 0.25f));   // gain 0.5
        controller->channels[0].slots[0].state = controller_test::stateOf (*instance);
    }

    start();
    EXPECT_EQ (countLogLines ("Opening \"system\": 4 in / 6 out @ 48000 Hz, buffer 256 - ok"), 1);
    // JUCE's JACK device counts a port as active once the server reports it connected,
    // which can lag behind the open on a busy machine; the line gives what it counted.
    EXPECT_EQ (countLogLines ("Starting on \"system\" - " + juce::String (controller->openedInputs()) + " in / "
                              + juce::String (controller->openedOutputs()) + " out @ 48000 Hz, buffer 256, 1 active strips, 1 plugins"),
               1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"system\" - channels in parallel on 1 threads") == 1; }));
    // Raised while it plays, where the system allows it (and said so when not).
    EXPECT_TRUE (ProcessPriority::isRaised() || countLogLines ("The system did not allow a higher process priority") == 1);

    record();
    EXPECT_TRUE (matches (0, 0, 0, 0.5f));
    EXPECT_EQ (peakOf (1), 0.0f);   // nothing routed there

    // Meters and load figures move.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->dspLoad() > 0.0; }));
    controller->updateMeterDisplay();
    const auto& meters = controller->meterDisplay()[0].meters;
    EXPECT_GT (meters[LevelStore::inputLeft].peak, 0.3f);
    EXPECT_GT (meters[LevelStore::outputLeft].peak, 0.15f);
    EXPECT_LT (meters[LevelStore::outputLeft].peak, 0.26f);
    EXPECT_NE (controller->findInstance (slotId), nullptr);

    controller->captureStateAndTearDown();
    EXPECT_EQ (countLogLines ("Engine stopped"), 1);
    EXPECT_FALSE (controller->running());
    EXPECT_FALSE (ProcessPriority::isRaised());
    EXPECT_TRUE (controller->updateMeterDisplay());   // the cleared meters are repainted once
    for (const auto& entry : controller->meterDisplay())
        for (const auto& meter : entry.meters)
            EXPECT_EQ (meter.peak, 0.0f);
    EXPECT_EQ (controller->findInstance (slotId), nullptr);
    EXPECT_EQ (controller->routingEngine().installedGraph(), nullptr);
}

namespace
{
enum class Move { none, withinItsStrip, toAnotherStrip };

class SettingsSurviveARestart : public JackEngine, public ::testing::WithParamInterface<Move> {};
}

// Guards against a stop that loses a parameter changed while running, also for a plugin moved meanwhile.
TEST_P (SettingsSurviveARestart, AParameterChangedWhileRunningIsTakenIntoTheNextStart)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    addPlugin (0, testPlugin ("TenvoraTestDelay"));
    const int gainId = addPlugin (0, testPlugin ("TenvoraTestGain"));

    start();
    auto* running = controller->findInstance (gainId);
    ASSERT_NE (running, nullptr);
    ASSERT_TRUE (controller_test::setParameter (*running, "Gain", 0.75f));   // gain 1.5
    record();
    ASSERT_TRUE (matches (0, 0, 64, 1.5f));   // the plugin has taken it

    controller->captureStateAndTearDown();

    auto& strip = controller->channels[0];
    int movedId = gainId;
    int output = 0;
    if (GetParam() == Move::withinItsStrip)
    {
        ASSERT_TRUE (strip.moveSlot (1, 0));   // the gain now runs before the delay
    }
    else if (GetParam() == Move::toAnotherStrip)
    {
        // As moving a plugin to another channel does: a new slot that takes the saved state.
        PluginSlot moved (strip.slots[1].plugin);
        moved.state = strip.slots[1].state;
        movedId = moved.id;
        controller->channels[1].slots[0] = std::move (moved);
        strip.setSlotPlugin (std::nullopt, 1);
        output = 1;
    }

    start();
    auto* again = controller->findInstance (movedId);
    ASSERT_NE (again, nullptr);
    EXPECT_FLOAT_EQ (controller_test::parameterValue (*again, "Gain").value_or (-1.0f), 0.75f);
    record();
    const int delay = GetParam() == Move::toAnotherStrip ? 0 : 64;
    EXPECT_TRUE (matches (output, output, delay, 1.5f));
}

INSTANTIATE_TEST_SUITE_P (Moves, SettingsSurviveARestart,
                          ::testing::Values (Move::none, Move::withinItsStrip, Move::toAnotherStrip),
                          [] (const auto& testCase)
                          {
                              switch (testCase.param)
                              {
                                  case Move::none: return std::string ("SameSlot");
                                  case Move::withinItsStrip: return std::string ("MovedWithinItsStrip");
                                  case Move::toAnotherStrip: return std::string ("MovedToAnotherStrip");
                              }
                              return std::string();
                          });

// Guards against compensation that misaligns strips, and parallel strips that change the sound or its alignment.
TEST_F (JackEngine, CompensationAndParallelStripsSwitchedWhileRunning)
{
    // Two strips from the same input: one 64 samples late, the other 1024.
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 0, 1);
    addPlugin (0, testPlugin ("TenvoraTestDelay"));
    addPlugin (1, testPlugin ("TenvoraTestDelay"));
    {
        auto instance = controller_test::makeInstance (testPlugin ("TenvoraTestDelay"));
        ASSERT_TRUE (controller_test::setParameter (*instance, "Latency", controller_test::delayLatencyValue (1024)));
        controller->channels[1].slots[0].state = controller_test::stateOf (*instance);
    }

    start();
    const int threads = juce::jmin (2, juce::jmax (juce::SystemStats::getNumPhysicalCpus(), 1));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"system\" - channels in parallel on " + juce::String (threads) + " threads") == 1; }));
    record();
    EXPECT_TRUE (matches (0, 0, 64, 1.0f));
    EXPECT_TRUE (matches (1, 0, 1024, 1.0f));
    EXPECT_EQ (alignedBlocks (0, 1).second, 0);   // not yet compensated

    // Compensation holds the faster strip back, without a restart.
    controller->setDelayCompensation (true);
    EXPECT_TRUE (controller->engineInfo()->delayCompensation);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return stripDelaysAre ({ 1024 - 64, 0 }); }));
    record();
    EXPECT_TRUE (matches (0, 0, 1024, 1.0f));
    EXPECT_TRUE (matches (1, 0, 1024, 1.0f));
    expectAligned (0, 1);
    EXPECT_EQ (countLogLines ("Starting on"), 1);

    // Parallel strips off restarts the engine; the strips stay aligned.
    controller->setParallelStrips (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); }));
    ASSERT_TRUE (loop.connect()) << loop.error();
    EXPECT_EQ (countLogLines ("Starting on"), 2);
    EXPECT_EQ (countLogLines ("Engine started on \"system\" - channels one after another on the audio thread"), 1);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return stripDelaysAre ({ 1024 - 64, 0 }); }));
    record();
    EXPECT_TRUE (matches (0, 0, 1024, 1.0f));
    EXPECT_TRUE (matches (1, 0, 1024, 1.0f));
    expectAligned (0, 1);

    controller->setParallelStrips (true);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"system\" - channels in parallel on " + juce::String (threads) + " threads") == 2; }));
}
