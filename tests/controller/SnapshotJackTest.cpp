// Snapshots heard for real: a JACK server (dummy backend), a JACK client of the test
// that feeds the program's inputs and records its outputs, and the project's gain
// plugin on two strips, the second excluded from snapshots. A recall puts the stored
// settings into the running plugins and the stored bypass into the running graph, at
// once and without a rebuild; a recall while the engine is stopped or starting does
// nothing; a store while stopped takes the slots' saved states.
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
using controller_test::parameterValue;
using controller_test::route;
using controller_test::setParameter;
using controller_test::testPlugin;
using testing_support::JackServer;
using testing_support::runMessageLoopUntil;

namespace
{
constexpr int block = 256;

// The gain plugin's normalised values used here: 0.25 is a gain of 0.5, 0.75 one of 1.5.
constexpr float halfGain = 0.25f;
constexpr float raisedGain = 0.75f;

class JackSnapshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        ASSERT_TRUE (loop.open()) << loop.error();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });

        const auto halfState = stateWith (halfGain);
        for (int c = 0; c < 2; ++c)
        {
            route (controller->channels[(size_t) c], c, c);
            ids[c] = controller_test::addPlugin (controller->channels[(size_t) c], testPlugin ("TenvoraTestGain"));
            controller->channels[(size_t) c].slots[0].state = halfState;
        }
        controller->setExcludedFromSnapshots (1, true);
    }

    void TearDown() override { controller_test::release (controller); }

    void startAndConnect()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_TRUE (loop.connect()) << loop.error();
        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
        ASSERT_NE (instance (0), nullptr);
        ASSERT_NE (instance (1), nullptr);
    }

    juce::AudioPluginInstance* instance (int channel) const { return controller->findInstance (ids[channel]); }

    float gain (int channel) const { return parameterValue (*instance (channel), "Gain").value_or (-1.0f); }

    void turn (int channel, float normalised) { ASSERT_TRUE (setParameter (*instance (channel), "Gain", normalised)); }

    bool recordUntil (int frames)
    {
        return runMessageLoopUntil ([this, frames] { return loop.recordedFrames() >= frames; });
    }

    // Whether the block of recorded frames ending at end shows the output as gain times
    // the input (within 1e-4).
    bool blockMatches (int channel, float factor, int end) const
    {
        const auto& out = loop.recorded (channel);
        const auto& in = loop.recordedInput (channel);
        for (int i = end - block; i < end; ++i)
            if (std::abs (out[(size_t) i] - factor * in[(size_t) i]) >= 1.0e-4f)
                return false;
        return true;
    }

    // The blocks ending in (from, to] that do not match.
    int mismatches (int channel, float factor, int from, int to) const
    {
        int wrong = 0;
        for (int end = from + block; end <= to; end += block)
            wrong += blockMatches (channel, factor, end) ? 0 : 1;
        return wrong;
    }

    // Records a stretch from now on; where it began.
    int recordStretch()
    {
        const int from = loop.recordedFrames();
        EXPECT_TRUE (recordUntil (from + stretch));
        return from;
    }

    static juce::MemoryBlock stateWith (float normalised)
    {
        auto made = controller_test::makeInstance (testPlugin ("TenvoraTestGain"));
        EXPECT_TRUE (setParameter (*made, "Gain", normalised));
        juce::MemoryBlock state;
        made->getStateInformation (state);
        return state;
    }

    // Frames recorded before an edit acts: the cycle under way, and the one after.
    static constexpr int settleFrames = 2 * block;
    static constexpr int stretch = 24000;   // half a second per stretch

    JackServer jack { { .inputs = 2, .outputs = 2 } };
    testing_support::TempHome home;
    JackLoop loop { 2, 2 };
    int ids[2] {};
    std::unique_ptr<HostController> controller;
};
}

// Guards against a recall that does not reach the running plugin (only its saved
// state), brings the value back only nearly, or touches a strip excluded from snapshots.
TEST_F (JackSnapshots, ARecallBringsTheGainBackExactlyAndLeavesTheExcludedStrip)
{
    // The running plugin, not the slot's saved state, has the gain of 0.5 that is stored.
    controller->channels[0].slots[0].state = stateWith (raisedGain);
    startAndConnect();
    turn (0, halfGain);
    const auto signature = controller->runningSignature();
    auto* const graph = controller->routingEngine().installedGraph();

    controller->storeSnapshot (7, false);
    const auto* stored = controller->placeAt (7);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->name, "Snapshot 8");
    ASSERT_EQ (stored->channels.size(), 24u);
    ASSERT_EQ (stored->channels[0].size(), 1u);
    EXPECT_EQ (stored->channels[0][0].key, pluginKey (*controller->channels[0].slots[0].plugin));
    EXPECT_TRUE (stored->channels[1].empty());
    EXPECT_EQ (controller->currentPlace(), 7);

    turn (0, raisedGain);
    turn (1, raisedGain);

    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    const int recallAt = loop.recordedFrames();
    controller->recallSnapshot (7);
    EXPECT_EQ (gain (0), halfGain);
    EXPECT_EQ (gain (1), raisedGain);
    EXPECT_EQ (controller->channels[0].slots[0].state, stored->channels[0][0].state.block());
    EXPECT_EQ (controller->currentPlace(), 7);
    ASSERT_TRUE (recordUntil (recallAt + stretch));
    const int end = loop.recordedFrames();

    const int wrong = mismatches (0, 1.5f, settleFrames, recallAt - block) + mismatches (0, 0.5f, recallAt + settleFrames, end - block)
                    + mismatches (1, 1.5f, settleFrames, end - block);
    EXPECT_LE (wrong, loop.spoiltBlocksAllowed()) << loop.xrunsWhileRecording() << " xruns";

    // Storing again keeps the place's name, notes and trigger.
    controller->renameSnapshot (7, "Verse");
    controller->setSnapshotNotes (7, "quiet");
    controller->setSnapshotTrigger (7, MidiTrigger::fromString ("note:1:60"));
    turn (0, raisedGain);
    controller->storeSnapshot (7, false);
    stored = controller->placeAt (7);
    EXPECT_EQ (stored->name, "Verse");
    EXPECT_EQ (stored->notes, "quiet");
    EXPECT_EQ (stored->midi, "note:1:60");

    // A strip excluded after the store is left alone by the recall all the same.
    controller->setExcludedFromSnapshots (1, false);
    controller->storeSnapshot (9, false);
    ASSERT_EQ (controller->placeAt (9)->channels[1].size(), 1u);
    controller->setExcludedFromSnapshots (1, true);
    turn (0, halfGain);
    turn (1, halfGain);
    controller->recallSnapshot (9);
    EXPECT_EQ (gain (0), raisedGain);
    EXPECT_EQ (gain (1), halfGain);

    EXPECT_EQ (controller->runningSignature(), signature);
    EXPECT_EQ (controller->routingEngine().installedGraph(), graph);
    EXPECT_EQ (countLogLines ("Rehearsal:"), 0);
}

// Guards against a stored bypass that waits for a rebuild, is not heard, or makes new
// instances or another routing.
TEST_F (JackSnapshots, AStoredBypassActsOnTheAudioWithoutARebuild)
{
    startAndConnect();
    const auto signature = controller->runningSignature();
    auto* const graph = controller->routingEngine().installedGraph();
    auto* const running = instance (0);

    controller->setPluginBypass (0, ids[0], true);
    controller->storeSnapshot (2, false);
    controller->setPluginBypass (0, ids[0], false);
    controller->storeSnapshot (3, false);
    ASSERT_TRUE (controller->placeAt (2)->channels[0][0].bypass.value_or (false));
    ASSERT_FALSE (controller->placeAt (3)->channels[0][0].bypass.value_or (true));

    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    const int bypassAt = loop.recordedFrames();
    controller->recallSnapshot (2);
    EXPECT_TRUE (controller->channels[0].slots[0].bypass);
    ASSERT_TRUE (recordUntil (bypassAt + stretch));
    const int backAt = loop.recordedFrames();
    controller->recallSnapshot (3);
    EXPECT_FALSE (controller->channels[0].slots[0].bypass);
    ASSERT_TRUE (recordUntil (backAt + stretch));
    const int end = loop.recordedFrames();

    const int wrong = mismatches (0, 0.5f, settleFrames, bypassAt - block) + mismatches (0, 1.0f, bypassAt + settleFrames, backAt - block)
                    + mismatches (0, 0.5f, backAt + settleFrames, end - block) + mismatches (1, 0.5f, settleFrames, end - block);
    EXPECT_LE (wrong, loop.spoiltBlocksAllowed()) << loop.xrunsWhileRecording() << " xruns";

    EXPECT_EQ (instance (0), running);
    EXPECT_EQ (controller->runningSignature(), signature);
    EXPECT_EQ (controller->routingEngine().installedGraph(), graph);
    EXPECT_EQ (countLogLines ("Rehearsal:"), 0);
}

// Guards against a recall that changes the saved states while nothing runs, or
// while a start makes the plugins from them.
TEST_F (JackSnapshots, ARecallWhileStoppedOrStartingChangesNothing)
{
    startAndConnect();
    controller->storeSnapshot (1, false);   // gain 0.5
    turn (0, raisedGain);
    controller->storeSnapshot (2, false);   // gain 1.5, the current place

    controller->captureStateAndTearDown();
    ASSERT_FALSE (controller->running());
    const auto saved = controller->channels[0].slots[0].state;
    controller->recallSnapshot (1);
    EXPECT_EQ (controller->channels[0].slots[0].state, saved);
    EXPECT_EQ (controller->currentPlace(), 2);

    controller->startEngine (false);
    ASSERT_TRUE (controller->starting());
    controller->recallSnapshot (1);
    EXPECT_EQ (controller->channels[0].slots[0].state, saved);
    EXPECT_EQ (controller->currentPlace(), 2);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
    ASSERT_TRUE (controller->running()) << controller->errorMessage;
    ASSERT_TRUE (loop.connect()) << loop.error();   // the new device client's ports
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
    EXPECT_EQ (gain (0), raisedGain);

    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    EXPECT_LE (mismatches (0, 1.5f, block, stretch - block), loop.spoiltBlocksAllowed()) << loop.xrunsWhileRecording() << " xruns";
}

// Guards against a store while stopped that is refused when asked for, stores nothing
// or empty states, or is made without being asked for.
TEST_F (JackSnapshots, AStoreWhileStoppedTakesTheSavedStates)
{
    controller->storeSnapshot (4, false);
    EXPECT_EQ (controller->placeAt (4), nullptr);
    EXPECT_EQ (controller->currentPlace(), -1);

    controller->storeSnapshot (4, true);
    const auto* stored = controller->placeAt (4);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->name, "Snapshot 5");
    ASSERT_EQ (stored->channels[0].size(), 1u);
    EXPECT_EQ (stored->channels[0][0].state.block(), controller->channels[0].slots[0].state);
    EXPECT_EQ (stored->channels[0][0].bypass, std::optional<bool> (false));
    EXPECT_TRUE (stored->channels[1].empty());
    EXPECT_EQ (controller->currentPlace(), 4);

    // What was stored is the gain of 0.5, heard once recalled on the running plugin.
    startAndConnect();
    turn (0, raisedGain);
    controller->recallSnapshot (4);
    EXPECT_EQ (gain (0), halfGain);
    loop.startRecording();
    ASSERT_TRUE (recordUntil (stretch));
    EXPECT_LE (mismatches (0, 0.5f, block, stretch - block), loop.spoiltBlocksAllowed()) << loop.xrunsWhileRecording() << " xruns";
}
