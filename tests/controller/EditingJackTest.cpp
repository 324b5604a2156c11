// Edits of a running engine heard for real: a JACK server (dummy backend), a JACK client
// of the test that feeds the program's inputs and records its outputs, and the
// project's plugins. Bypass, compensation and sidechain changes act at once through the
// running graph outside rehearsal mode; a plugin moved in rehearsal mode keeps what was
// changed on it while it ran.
#include "ControllerTestSupport.h"
#include "JackLoop.h"
#include "controller/HostController.h"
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
constexpr int block = 256;

class JackEditing : public ::testing::Test
{
protected:
    explicit JackEditing (int inputs = 2) : jack ({ .inputs = inputs, .outputs = 2 }), loop (inputs, 2), deviceInputs (inputs) {}

    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        ASSERT_TRUE (loop.open()) << loop.error();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", deviceInputs, 2 });
    }

    void TearDown() override { controller_test::release (controller); }

    void startAndConnect()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_TRUE (loop.connect()) << loop.error();
        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
    }

    bool recordUntil (int frames)
    {
        return runMessageLoopUntil ([this, frames] { return loop.recordedFrames() >= frames; });
    }

    // Whether the block of recorded frames ending at end shows the output as gain times
    // the input delayed by delay frames (within 1e-4).
    bool blockMatches (int output, int input, int delay, float gain, int end) const
    {
        const auto& out = loop.recorded (output);
        const auto& in = loop.recordedInput (input);
        for (int i = end - block; i < end; ++i)
            if (i - delay < 0 || std::abs (out[(size_t) i] - gain * in[(size_t) (i - delay)]) >= 1.0e-4f)
                return false;
        return true;
    }

    // The blocks ending in (from, to] that do not match.
    int mismatches (int output, int input, int delay, float gain, int from, int to) const
    {
        int wrong = 0;
        for (int end = from + block; end <= to; end += block)
            wrong += blockMatches (output, input, delay, gain, end) ? 0 : 1;
        return wrong;
    }

    static juce::MemoryBlock stateWith (const juce::String& bundle, const juce::String& parameter, float value)
    {
        auto instance = controller_test::makeInstance (testPlugin (bundle));
        EXPECT_TRUE (controller_test::setParameter (*instance, parameter, value));
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return state;
    }

    // Frames recorded before an edit acts: the cycle under way, and the one after.
    static constexpr int settleFrames = 2 * block;
    static constexpr int stretch = 24000;   // half a second per stretch

    JackServer jack;
    testing_support::TempHome home;
    JackLoop loop;
    const int deviceInputs;
    std::unique_ptr<HostController> controller;
};

class JackSidechainEditing : public JackEditing
{
protected:
    JackSidechainEditing() : JackEditing (6) {}
};
}

// Guards against a bypass that waits for a rebuild, glitches the strip beyond the block
// it comes in, or makes new instances or another routing.
TEST_F (JackEditing, PluginAndChannelBypassActAtOnceOnTheRunningGraph)
{
    route (controller->channels[0], 0, 0);
    const int id = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));
    controller->channels[0].slots[0].state = stateWith ("TenvoraTestGain", "Gain", 0.25f);   // gain 0.5
    startAndConnect();
    ASSERT_FALSE (controller->rehearsalMode());
    auto* instance = controller->findInstance (id);
    const auto signature = controller->runningSignature();

    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    const int pluginBypassAt = loop.recordedFrames();
    controller->setPluginBypass (0, id, true);
    ASSERT_TRUE (recordUntil (pluginBypassAt + stretch));
    const int restoredAt = loop.recordedFrames();
    controller->setPluginBypass (0, id, false);
    ASSERT_TRUE (recordUntil (restoredAt + stretch));
    const int channelBypassAt = loop.recordedFrames();
    controller->setChannelBypass (0, true);
    ASSERT_TRUE (recordUntil (channelBypassAt + stretch));
    const int end = loop.recordedFrames();

    const int spoilt = loop.spoiltBlocksAllowed();
    const int wrong = mismatches (0, 0, 0, 0.5f, block, pluginBypassAt - block)
                    + mismatches (0, 0, 0, 1.0f, pluginBypassAt + settleFrames, restoredAt - block)
                    + mismatches (0, 0, 0, 0.5f, restoredAt + settleFrames, channelBypassAt - block)
                    + mismatches (0, 0, 0, 1.0f, channelBypassAt + settleFrames, end - block);
    EXPECT_LE (wrong, spoilt) << loop.xrunsWhileRecording() << " xruns";

    EXPECT_EQ (controller->findInstance (id), instance);
    EXPECT_EQ (controller->runningSignature(), signature);
    EXPECT_EQ (countLogLines ("Rehearsal:"), 0);
}

// Guards against compensation left as it was when the slowest strip's plugin is
// bypassed: the other strip must come forward to stay in time.
TEST_F (JackEditing, BypassingTheSlowestPluginRealignsTheOtherStrip)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestDelay"));   // 64 samples
    const int longId = controller_test::addPlugin (controller->channels[1], testPlugin ("TenvoraTestDelay"));
    controller->channels[1].slots[0].state = stateWith ("TenvoraTestDelay", "Latency", controller_test::delayLatencyValue (1024));
    controller->setDelayCompensation (true);
    startAndConnect();
    auto* graph = controller->routingEngine().installedGraph();
    ASSERT_TRUE (runMessageLoopUntil ([graph] { return graph->strips[0]->delay.load() == 960; }));

    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    const int bypassAt = loop.recordedFrames();
    controller->setPluginBypass (1, longId, true);
    ASSERT_TRUE (recordUntil (bypassAt + stretch));
    const int end = loop.recordedFrames();

    // Before: both strips 1024 samples late. After: the 64-sample strip alone sets the
    // time, and the bypassed strip is held back to it. Each delay line needs its own
    // length to refill after the change.
    const int refill = settleFrames + 1024;
    const int spoilt = loop.spoiltBlocksAllowed();
    const int wrong = mismatches (0, 0, 1024, 1.0f, 2048, bypassAt - block) + mismatches (1, 1, 1024, 1.0f, 2048, bypassAt - block)
                    + mismatches (0, 0, 64, 1.0f, bypassAt + refill, end - block) + mismatches (1, 1, 64, 1.0f, bypassAt + refill, end - block);
    EXPECT_LE (wrong, spoilt) << loop.xrunsWhileRecording() << " xruns";
    EXPECT_TRUE (controller->isSlowestChannel (0));
}

// Guards against a sidechain switch between two mono inputs that waits for a start (or
// says it does), and one onto a plugin without a compiled sidechain that claims to act.
TEST_F (JackSidechainEditing, AMonoSidechainMovesToAnotherInputAtOnce)
{
    // Strip 0: the sidechain plugin with its main signal silenced, so the output is its
    // sidechain; strip 1: the same plugin compiled without a sidechain.
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    const int id = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestSidechain"));
    const int without = controller_test::addPlugin (controller->channels[1], testPlugin ("TenvoraTestSidechain"));
    auto& slot = controller->channels[0].slots[0];
    slot.state = stateWith ("TenvoraTestSidechain", "Main", 0.0f);
    slot.sidechainCapable = true;
    slot.sidechainInput = 3;
    controller->channels[1].slots[0].sidechainCapable = true;
    startAndConnect();
    ASSERT_EQ (controller->routingEngine().installedGraph()->findSlot (id)->sidechainChannels.load(), 1);

    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    const int switchAt = loop.recordedFrames();
    controller->setSidechainInput (0, id, 5, false);
    EXPECT_EQ (controller->noticeMessage, juce::String());
    ASSERT_TRUE (recordUntil (switchAt + stretch));
    const int end = loop.recordedFrames();

    const int spoilt = loop.spoiltBlocksAllowed();
    const int wrong = mismatches (0, 3, 0, 1.0f, block, switchAt - block) + mismatches (0, 5, 0, 1.0f, switchAt + settleFrames, end - block);
    EXPECT_LE (wrong, spoilt) << loop.xrunsWhileRecording() << " xruns";

    controller->setSidechainInput (1, without, 2, false);
    EXPECT_EQ (controller->noticeMessage, "The sidechain takes effect at the next Start.");
    EXPECT_EQ (controller->channels[1].slots[0].sidechainInput, 2);
}

// Guards against a move in rehearsal mode that takes the slot's saved state and so
// loses what was changed on the running plugin since the last capture.
TEST_F (JackEditing, APluginMovedInRehearsalModeKeepsItsRunningSettings)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    const int id = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));   // gain 1
    startAndConnect();
    controller->setRehearsalMode (true);

    auto* running = controller->findInstance (id);
    ASSERT_NE (running, nullptr);
    ASSERT_TRUE (controller_test::setParameter (*running, "Gain", 0.25f));   // gain 0.5
    ASSERT_TRUE (controller->channels[0].slots[0].state.isEmpty());

    const int doneBefore = countLogLines ("Rehearsal: the graph was put together again");
    ASSERT_TRUE (controller->movePlugin (0, id, 1, 0, false, false));
    const int movedId = controller->channels[1].slots[0].id;
    ASSERT_TRUE (runMessageLoopUntil ([doneBefore] { return countLogLines ("Rehearsal: the graph was put together again") > doneBefore; }));

    auto* moved = controller->findInstance (movedId);
    ASSERT_NE (moved, nullptr);
    EXPECT_FLOAT_EQ (controller_test::parameterValue (*moved, "Gain").value_or (-1.0f), 0.25f);

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    EXPECT_LE (mismatches (1, 1, 0, 0.5f, block, stretch - block), loop.spoiltBlocksAllowed()) << loop.xrunsWhileRecording() << " xruns";
    EXPECT_LE (mismatches (0, 0, 0, 1.0f, block, stretch - block), loop.spoiltBlocksAllowed()) << loop.xrunsWhileRecording() << " xruns";
}
