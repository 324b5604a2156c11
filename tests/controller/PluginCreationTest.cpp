// Creating the session's plugins for a start, one at a time through JUCE's
// asynchronous creation, on the project's VST3 test plugins; the device is a scripted
// one (it starts and plays but never calls back), so every step can be watched.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

using controller_test::countLogLines;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
class PluginCreation : public ::testing::Test
{
protected:
    PluginCreation()
    {
        ScriptedDevice box;
        box.name = "Box";
        box.inputs = 8;
        box.outputs = 8;
        box.sampleRates = { 48000.0 };
        std::vector<ScriptedDevice> devices { box };
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("Scripted", std::move (devices)));
        controller.selectDevice (DeviceEntry { "Scripted:Box", "Box", 8, 8 });
    }

    ~PluginCreation() override { controller_test::release (owned); }

    bool startAndWait()
    {
        controller.startEngine (false);
        return runMessageLoopUntil ([this] { return ! controller.starting(); }) && controller.running();
    }

    // The graph slots of the installed graph, strips in order, slots in order.
    std::vector<const RoutingGraph::Slot*> graphSlots() const
    {
        std::vector<const RoutingGraph::Slot*> slots;
        if (const auto* graph = controller.routingEngine().installedGraph())
            for (const auto& strip : graph->strips)
                for (const auto& slot : strip->slots)
                    slots.push_back (&slot);
        return slots;
    }

    PluginComponent gain = testPlugin ("TenvoraTestGain");
    PluginComponent delay = testPlugin ("TenvoraTestDelay");
    PluginComponent sidechain = testPlugin ("TenvoraTestSidechain");
    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> owned = std::make_unique<HostController>();
    HostController& controller = *owned;
};
}

// Guards against instances made for the wrong slot, rate or width, without their saved
// state or slot settings, or live slots that do not learn what their instances are.
TEST_F (PluginCreation, EachPluginIsMadeForItsSlotAndTheGraphPreparedWithItsState)
{
    auto& first = controller.channels[0];
    route (first, 0, 0);
    first.slots[0].plugin = gain;
    first.appendPlugin (delay);
    auto& third = controller.channels[2];
    route (third, 2, 2, true);
    third.slots[0].plugin = gain;
    third.slots[0].bypass = true;
    third.slots[0].tempoRatio = 0.5;

    // A saved gain setting that the new instance must take in.
    {
        auto instance = controller_test::makeInstance (gain);
        ASSERT_TRUE (controller_test::setParameter (*instance, "Gain", 0.125f));
        first.slots[0].state = controller_test::stateOf (*instance);
    }

    ASSERT_TRUE (startAndWait());
    EXPECT_EQ (countLogLines ("Starting on \"Box\" - 8 in / 8 out @ 48000 Hz, buffer 256, 2 active strips, 3 plugins"), 1);
    // The scripted device never calls back, so its strip worker never takes part in a
    // pass: the line counts the audio thread alone.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"Box\" - channels in parallel on ") == 1; }));
    EXPECT_EQ (countLogLines ("Engine started on \"Box\" - channels in parallel on 1 threads"), 1);

    const auto slots = graphSlots();
    ASSERT_EQ (slots.size(), 3u);
    const int ids[] = { first.slots[0].id, first.slots[1].id, third.slots[0].id };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (slots[i]->slotId, ids[i]);
        ASSERT_NE (slots[i]->instance, nullptr);
        EXPECT_EQ (slots[i]->instance->getSampleRate(), 48000.0);
        EXPECT_EQ (slots[i]->instance->getPlayHead(), slots[i]->playHead.get());
        EXPECT_EQ (controller.findInstance (ids[i]), slots[i]->instance.get());
    }
    EXPECT_EQ (slots[0]->mainInputs, 1);
    EXPECT_EQ (slots[2]->mainInputs, 2);
    EXPECT_TRUE (slots[2]->bypass.load());
    EXPECT_EQ (slots[2]->playHead->tempoRatio.load(), 0.5);
    EXPECT_FLOAT_EQ (controller_test::parameterValue (*slots[0]->instance, "Gain").value_or (-1.0f), 0.125f);

    // The live slots learn what the instances are.
    EXPECT_EQ (first.slots[0].probedInputs, 1);
    EXPECT_EQ (first.slots[0].probedOutputs, 1);
    EXPECT_EQ (third.slots[0].probedInputs, 2);
    EXPECT_GE (first.slots[1].probedLatency, 0);
    EXPECT_FALSE (first.slots[0].sidechainCapable);
}

// Guards against a start without plugins that waits for a creation that never comes.
TEST_F (PluginCreation, ABuildWithoutPluginsFinishesAtOnce)
{
    route (controller.channels[0], 0, 0);
    controller.startEngine (false);
    EXPECT_TRUE (controller.running());
    EXPECT_FALSE (controller.starting());
}

// Guards against a start that counts as running, or installs its graph, before its last plugin exists.
TEST_F (PluginCreation, TheStartIsStartingUntilTheLastPluginExists)
{
    route (controller.channels[0], 0, 0);
    controller.channels[0].slots[0].plugin = gain;
    controller.startEngine (false);
    EXPECT_TRUE (controller.starting());
    EXPECT_FALSE (controller.running());
    EXPECT_TRUE (controller.isEditLocked());
    EXPECT_EQ (controller.routingEngine().installedGraph(), nullptr);
    EXPECT_EQ (controller.findInstance (controller.channels[0].slots[0].id), nullptr);

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.running(); }));
    EXPECT_FALSE (controller.starting());
    EXPECT_EQ (graphSlots().size(), 1u);
}

// Guards against an Audio Unit entry that is tried as a VST3, or a failed start that keeps its device.
TEST_F (PluginCreation, AnAudioUnitEntryEndsTheStartWithTheQuestion)
{
    route (controller.channels[3], 0, 0);
    controller.channels[3].slots[0].plugin = controller_test::audioUnit ("Old Reverb");

    controller.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.pendingLoadFailure().has_value(); }));

    EXPECT_EQ (countLogLines ("Plugin \"Old Reverb\" is an Audio Unit, which this build does not host"), 1);
    EXPECT_EQ (controller.pendingLoadFailure()->channel, 3);
    EXPECT_EQ (controller.pendingLoadFailure()->slotId, controller.channels[3].slots[0].id);
    EXPECT_EQ (controller.pendingLoadFailure()->pluginName, "Old Reverb");
    EXPECT_EQ (controller.pendingLoadFailure()->message,
               "This is an Audio Unit. This build hosts VST3 plugins - choose the VST3 version of it, if there is one.");
    EXPECT_FALSE (controller.pendingLoadFailure()->whenChosen);
    EXPECT_FALSE (controller.running());
    EXPECT_FALSE (controller.starting());
    EXPECT_EQ ((*type)->liveDevices(), 0);
}

// Guards against a plugin that will not load leaving a half-made start, or its removal not starting again.
TEST_F (PluginCreation, APluginThatWillNotLoadEndsTheStartWithItsError)
{
    route (controller.channels[1], 0, 0);
    PluginComponent missing = gain;
    missing.identifier = home.home().getChildFile ("Gone.vst3").getFullPathName();
    missing.name = "Gone";
    controller.channels[1].slots[0].plugin = missing;

    controller.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.pendingLoadFailure().has_value(); }));

    EXPECT_EQ (countLogLines ("Plugin \"Gone\" failed to load on channel 2: "), 1);
    EXPECT_FALSE (controller.pendingLoadFailure()->message.isEmpty());
    EXPECT_FALSE (controller.running());
    EXPECT_EQ ((*type)->liveDevices(), 0);

    // Taking the plugin out starts again, now without it.
    controller.removeFailedPlugin();
    EXPECT_TRUE (controller.channels[1].slots[0].isEmpty());
    EXPECT_TRUE (controller.running());
}

// Guards against sidechain buses switched on wrongly, unlogged, or live slots that keep
// a sidechain their plugin cannot take.
TEST_F (PluginCreation, SidechainOutcomesAreLoggedAndTheSlotLearnsWhetherItHasOne)
{
    auto& ch = controller.channels;
    route (ch[0], 0, 0);
    ch[0].slots[0].plugin = sidechain;
    ch[0].slots[0].sidechainInput = 2;
    ch[0].slots[0].sidechainStereo = true;

    route (ch[1], 1, 1);
    ch[1].slots[0].plugin = sidechain;
    ch[1].slots[0].sidechainSource = ch[0].slots[0].id;

    // A gain has no sidechain bus: one that counted as capable loses the mark and the
    // sidechain, one that never counted keeps its settings.
    route (ch[2], 2, 2);
    ch[2].slots[0].plugin = gain;
    ch[2].slots[0].sidechainCapable = true;
    ch[2].slots[0].sidechainInput = 4;
    route (ch[3], 3, 3);
    ch[3].slots[0].plugin = gain;
    ch[3].slots[0].sidechainInput = 5;

    ASSERT_TRUE (startAndWait());

    EXPECT_EQ (countLogLines ("Sidechain of \"Tenvora Test Sidechain\" on channel 1: input 3 into 2 channel(s)"), 1);
    EXPECT_EQ (countLogLines ("Sidechain of \"Tenvora Test Sidechain\" on channel 2: another plugin's output into 2 channel(s)"), 1);
    EXPECT_EQ (countLogLines ("Sidechain of \"Tenvora Test Gain\" on channel 3: the plugin would not switch it on"), 1);
    EXPECT_EQ (countLogLines ("Sidechain of \"Tenvora Test Gain\" on channel 4: the plugin would not switch it on"), 1);

    EXPECT_TRUE (ch[0].slots[0].sidechainCapable);
    EXPECT_TRUE (ch[1].slots[0].sidechainCapable);
    EXPECT_FALSE (ch[2].slots[0].sidechainCapable);
    EXPECT_EQ (ch[2].slots[0].sidechainInput, -1);
    EXPECT_FALSE (ch[3].slots[0].sidechainCapable);
    EXPECT_EQ (ch[3].slots[0].sidechainInput, 5);

    // The graph follows the live settings: input 3, and the taps of the first plugin.
    auto* graph = controller.routingEngine().installedGraph();
    ASSERT_NE (graph, nullptr);
    auto* fromInput = graph->findSlot (ch[0].slots[0].id);
    auto* fromPlugin = graph->findSlot (ch[1].slots[0].id);
    EXPECT_EQ (fromInput->sidechainSource.load(), 2);
    EXPECT_EQ (fromInput->sidechainChannels.load(), 2);
    EXPECT_EQ (fromPlugin->sidechainSource.load(), -2);
    ASSERT_NE (fromInput->taps, nullptr);
    EXPECT_EQ (fromPlugin->tapSource, fromInput->taps.get());
}

// Guards against a creation that lands in the wrong slot after the chain changed under it.
TEST_F (PluginCreation, ASlotRemovedWhileItsPluginIsMadeStillGetsItsInstance)
{
    auto& channel = controller.channels[0];
    route (channel, 0, 0);
    channel.slots[0].plugin = gain;
    channel.appendPlugin (delay);
    const int removedId = channel.slots[0].id;

    controller.startEngine (false);
    ASSERT_TRUE (controller.starting());
    channel.setSlotPlugin (std::nullopt, 0);   // the slot goes; the delay moves up
    ASSERT_EQ (channel.indexOfSlot (removedId), -1);

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.running(); }));
    const auto slots = graphSlots();
    ASSERT_EQ (slots.size(), 2u);
    EXPECT_EQ (slots[0]->slotId, removedId);
    EXPECT_NE (slots[0]->instance, nullptr);
    EXPECT_EQ (controller.findInstance (removedId), nullptr);
    EXPECT_NE (controller.findInstance (channel.slots[0].id), nullptr);
}

// Guards against a late creation that revives a stopped start, or a stop that keeps its device.
TEST_F (PluginCreation, AStopWhileAPluginIsMadeLeavesNothingRunning)
{
    route (controller.channels[0], 0, 0);
    controller.channels[0].slots[0].plugin = gain;
    controller.channels[0].appendPlugin (delay);

    controller.startEngine (false);
    ASSERT_TRUE (controller.starting());
    controller.captureStateAndTearDown();

    runMessageLoopFor (500);   // the outstanding creation completes and is dropped
    EXPECT_FALSE (controller.running());
    EXPECT_FALSE (controller.starting());
    EXPECT_EQ (controller.routingEngine().installedGraph(), nullptr);
    EXPECT_EQ (controller.retiredGraphCount(), 0);
    EXPECT_EQ ((*type)->liveDevices(), 0);
    EXPECT_EQ (countLogLines ("Engine started"), 0);
    EXPECT_EQ (countLogLines ("Engine stopped"), 0);   // nothing was running
    EXPECT_EQ (controller.findInstance (controller.channels[0].slots[0].id), nullptr);
}

// Guards against a start overtaken by a newer one still installing its graph or
// finishing: its late creation callbacks find a newer generation and do nothing.
TEST_F (PluginCreation, ASecondStartWhileTheFirstMakesPluginsInstallsExactlyOneGraph)
{
    route (controller.channels[0], 0, 0);
    controller.channels[0].slots[0].plugin = gain;
    controller.channels[0].appendPlugin (delay);
    route (controller.channels[1], 1, 1);
    controller.channels[1].slots[0].plugin = sidechain;

    controller.startEngine (false);
    ASSERT_TRUE (controller.starting());
    controller.startEngine (false);
    ASSERT_TRUE (controller.starting());

    // The first start's creation was posted before the second's: it completes first,
    // and is dropped.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.running(); }));

    EXPECT_EQ (countLogLines ("Starting on \"Box\""), 2);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"Box\"") == 1; }));
    EXPECT_EQ (graphSlots().size(), 3u);
    EXPECT_EQ (controller.retiredGraphCount(), 0);   // the first start never installed one
    EXPECT_EQ ((*type)->liveDevices(), 1);
    EXPECT_TRUE (controller.running());
}

// Guards against a rehearsal rebuild that swaps its graph in after rehearsal mode was
// switched off while its plugin was being made: the finished build is dropped, the
// running graph stays, and the live slot has still learnt what its instance is.
TEST_F (PluginCreation, ARehearsalBuildFinishedAfterRehearsalModeWentOffIsDropped)
{
    route (controller.channels[0], 0, 0);
    controller.channels[0].slots[0].plugin = gain;
    controller.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.running(); }));
    const auto* running = controller.routingEngine().installedGraph();
    controller.setRehearsalMode (true);

    auto& channel = controller.channels[1];
    route (channel, 1, 1);
    channel.slots[0].plugin = gain;
    channel.slots[0].probedInputs = -1;
    controller.notifyChange (true);

    // The rebuild begins at the timer step after its time, without the loop running its
    // posted creation yet; then rehearsal mode goes off.
    while (HostController::nowSeconds() < controller.rehearsalRebuildDue())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    controller_test::tick (controller);
    ASSERT_EQ (countLogLines ("Rehearsal: putting the graph together again - 2 active strips, 1 of 2 plugins to make"), 1);
    controller.setRehearsalMode (false);

    // The build's end follows the creation in the same call.
    ASSERT_TRUE (runMessageLoopUntil ([&channel] { return channel.slots[0].probedInputs == 1; }));
    EXPECT_EQ (channel.slots[0].probedLatency, 0);
    EXPECT_EQ (controller.routingEngine().installedGraph(), running);
    EXPECT_EQ (controller.findInstance (channel.slots[0].id), nullptr);
    EXPECT_EQ (controller.retiredGraphCount(), 0);
    EXPECT_EQ (countLogLines ("Rehearsal: the graph was put together again"), 0);
    EXPECT_EQ (countLogLines ("Rehearsal: the change was not made"), 0);
    EXPECT_TRUE (controller.running());
}
