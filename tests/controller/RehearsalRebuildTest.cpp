// The rehearsal rebuild on a scripted device whose audio thread the test drives
// itself (it calls the callback the device plays to): which instances are kept and
// which are made, the swap while the audio thread is held, what the output shows
// across it, the changes that are dropped, plugins moved and replaced in rehearsal
// mode, and what a stop keeps of a replaced plugin.
#include "ControllerTestSupport.h"
#include "controller/GraphCompiler.h"
#include "controller/HostController.h"
#include "engine/RoutePlanner.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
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
constexpr int block = 256;

// Calls the engine as a device's audio thread would, one block of 256 frames about
// every millisecond, with a constant 0.5 on every input, and keeps what output 0 got.
class DrivenAudioThread
{
public:
    explicit DrivenAudioThread (juce::AudioIODeviceCallback& c) : callback (c)
    {
        recorded.reserve ((size_t) maxBlocks * block);
        thread = std::thread ([this] { run(); });
    }

    ~DrivenAudioThread() { stop(); }

    void stop()
    {
        keepGoing = false;
        if (thread.joinable())
            thread.join();
    }

    int blocks() const noexcept { return done.load(); }

    std::vector<float> recorded;

private:
    void run()
    {
        std::vector<float> in0 (block, 0.5f), in1 (block, 0.5f), out0 (block), out1 (block);
        const float* inputs[] = { in0.data(), in1.data() };
        float* outputs[] = { out0.data(), out1.data() };
        while (keepGoing && done.load() < maxBlocks)
        {
            callback.audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, block, {});
            recorded.insert (recorded.end(), out0.begin(), out0.end());
            ++done;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    static constexpr int maxBlocks = 40000;
    juce::AudioIODeviceCallback& callback;
    std::atomic<bool> keepGoing { true };
    std::atomic<int> done { 0 };
    std::thread thread;
};

class Rehearsal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScriptedDevice box;
        box.name = "Box";
        box.inputs = 2;
        box.outputs = 2;
        box.currentSampleRate = 48000.0;
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("ALSA", std::vector { box }),
                                                   ScopedDeviceType::Where::front);
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "ALSA:Box", "Box", 2, 2 });
    }

    void TearDown() override
    {
        audio.reset();
        controller_test::release (controller);
    }

    // The scripted device's audio thread, calling what the device plays to.
    void driveTheAudio()
    {
        auto* callback = (*type)->callbackOf ("Box");
        ASSERT_NE (callback, nullptr);
        audio = std::make_unique<DrivenAudioThread> (*callback);
    }

    void startWithRehearsal()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        controller->setRehearsalMode (true);
    }

    juce::String signatureOfTheStrips() const
    {
        return GraphCompiler::routingSignature (controller->channels, planRoutes (GraphCompiler::routeRequests (controller->channels), 2, 2));
    }

    int addPlugin (int channel, const PluginComponent& plugin)
    {
        return controller_test::addPlugin (controller->channels[(size_t) channel], plugin);
    }

    // Five strips on output 0 with one plugin each: a delay of 64 samples on the first,
    // gains on the others. Started in rehearsal mode with its first rebuild looked at.
    void startFiveStrips()
    {
        for (int c = 0; c < 5; ++c)
        {
            route (controller->channels[(size_t) c], 0, c == 0 ? 0 : 1);
            ids.push_back (addPlugin (c, testPlugin (c == 0 ? "TenvoraTestDelay" : "TenvoraTestGain")));
        }
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        controller->setRehearsalMode (true);
        runMessageLoopFor (300);
        ASSERT_EQ (countLogLines ("Rehearsal: putting"), 0);
    }

    std::vector<juce::AudioPluginInstance*> instancesOf (const std::vector<int>& slotIds) const
    {
        std::vector<juce::AudioPluginInstance*> found;
        auto* graph = controller->routingEngine().installedGraph();
        for (int id : slotIds)
        {
            auto* slot = graph != nullptr ? graph->findSlot (id) : nullptr;
            found.push_back (slot != nullptr ? slot->instance.get() : nullptr);
        }
        return found;
    }

    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> controller;
    std::unique_ptr<DrivenAudioThread> audio;
    std::vector<int> ids;
};
}

// Guards against a rebuild that makes again what it could keep, loses the kept
// instances' inner state, or glitches the output beyond the fade gap.
TEST_F (Rehearsal, AddingAPluginMakesOnlyThatOneAndKeepsTheOthersRunningWithTheirState)
{
    startFiveStrips();
    driveTheAudio();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return audio->blocks() > 200; }));

    const auto before = instancesOf (ids);
    auto* oldGraph = controller->routingEngine().installedGraph();
    const int added = addPlugin (2, testPlugin ("TenvoraTestGain"));
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 5 active strips, 1 of 6 plugins to make"), 1);
    const int blocksAtSwap = audio->blocks();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return audio->blocks() > blocksAtSwap + 200; }));
    audio->stop();

    EXPECT_NE (controller->routingEngine().installedGraph(), oldGraph);
    EXPECT_EQ (instancesOf (ids), before);   // the same objects
    EXPECT_NE (instancesOf ({ added })[0], nullptr);
    EXPECT_EQ (controller->retiredGraphCount(), 1);
    EXPECT_EQ (controller->runningSignature(), signatureOfTheStrips());
    EXPECT_TRUE (controller->errorMessage.isEmpty());

    // Output 0 carries the delay strip: 0.5 delayed by 64 samples, then silence while
    // the audio thread was held, then a fade-in. The delay line kept what it had before
    // the hold: the first samples after the gap already carry signal, which a new
    // instance (64 samples of silence first) would not.
    const auto& out = audio->recorded;
    const size_t settled = (size_t) 100 * block;
    size_t gapStart = 0, gapEnd = 0;
    for (size_t i = settled; i < out.size(); ++i)
    {
        if (gapStart == 0 && out[i] == 0.0f)
            gapStart = i;
        if (gapStart != 0 && out[i] != 0.0f)
        {
            gapEnd = i;
            break;
        }
    }
    ASSERT_GT (gapStart, 0u);
    ASSERT_GT (gapEnd, gapStart);
    // The fade-in starts from a gain of 0 at the first sample of a block.
    EXPECT_LE (gapEnd % block, 1u) << "the signal comes back at the start of a block, not 64 samples later";
    for (size_t i = settled; i < gapStart; ++i)
        ASSERT_LE (out[i], 0.5f + 1.0e-6f);
    // Fade-out: the 0.02 s before the gap; the rest before it is the steady signal.
    for (size_t i = settled; i + 2 * 960 < gapStart; ++i)
        ASSERT_NEAR (out[i], 0.5f, 1.0e-6f) << i;
    // After the fade-in of 0.03 s (1440 samples) the steady signal again, to the end.
    for (size_t i = gapEnd + 1440 + block; i < out.size(); ++i)
        ASSERT_NEAR (out[i], 0.5f, 1.0e-6f) << i;
    // Rising through the fade-in without a gap of its own.
    for (size_t i = gapEnd; i < gapEnd + 64; ++i)
        ASSERT_GT (out[i], 0.0f) << i;
}

// Guards against a rebuild for edits that the running graph takes directly.
TEST_F (Rehearsal, EditsThatKeepTheRoutingSignatureRebuildNothing)
{
    startFiveStrips();
    const auto before = instancesOf (ids);
    auto* graph = controller->routingEngine().installedGraph();

    controller->channels[1].setLabel ("Vox");
    controller->channels[2].slots[0].bypass = true;
    controller->channels[3].slots[0].state = SharedBlock ("x", 1);
    controller->channels[4].compensated = false;
    controller->notifyChange (true);
    runMessageLoopFor (600);

    EXPECT_EQ (countLogLines ("Rehearsal: "), 0);
    EXPECT_EQ (controller->routingEngine().installedGraph(), graph);
    EXPECT_EQ (instancesOf (ids), before);
    EXPECT_EQ (controller->retiredGraphCount(), 0);
}

// Guards against a swap without the audio thread's answer, or a change that is kept
// half made: the old graph plays on and fades back in.
TEST_F (Rehearsal, AHoldThatIsNeverAcknowledgedDropsTheChangeAndKeepsTheOldGraph)
{
    startFiveStrips();   // the scripted device never calls back by itself
    auto* graph = controller->routingEngine().installedGraph();
    const auto signature = controller->runningSignature();
    const auto before = instancesOf (ids);

    addPlugin (1, testPlugin ("TenvoraTestGain"));
    const double editedAt = HostController::nowSeconds();
    controller->notifyChange (true);

    const juce::String message = "The audio device did not answer, so the change was not made.";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Rehearsal: the change was not made - " + message) == 1; }));
    // The rebuild came 0.3 s after the edit, then the fade-out's wait and the hold's.
    EXPECT_GE (HostController::nowSeconds() - editedAt,
               0.3 + (RoutingEngine::fadeOutWaitMs + RoutingEngine::holdWaitMs - 2) / 1000.0);
    EXPECT_EQ (controller->errorMessage, message);
    EXPECT_EQ (controller->routingEngine().installedGraph(), graph);
    EXPECT_EQ (instancesOf (ids), before);
    EXPECT_EQ (controller->runningSignature(), signature);
    EXPECT_EQ (controller->retiredGraphCount(), 0);
    EXPECT_TRUE (controller->running());
    EXPECT_FALSE (controller->routingEngine().holdRequested.load());
    EXPECT_EQ (controller->routingEngine().fadeState.load(), (int) RoutingEngine::fadingIn);
}

// Guards against a plugin that cannot be made taking the running graph down, or going unasked.
TEST_F (Rehearsal, APluginThatCannotBeMadeLeavesTheRunningGraphAndAsksWhatToDo)
{
    startFiveStrips();
    auto* graph = controller->routingEngine().installedGraph();

    auto missing = testPlugin ("TenvoraTestGain");
    missing.identifier = home.home().getChildFile ("Gone.vst3").getFullPathName();
    missing.name = "Gone";
    const int slotId = addPlugin (3, missing);
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the change was not made - ") == 1; }));
    ASSERT_TRUE (controller->pendingLoadFailure().has_value());
    EXPECT_EQ (controller->pendingLoadFailure()->slotId, slotId);
    EXPECT_EQ (controller->pendingLoadFailure()->channel, 3);
    EXPECT_FALSE (controller->pendingLoadFailure()->whenChosen);
    EXPECT_EQ (countLogLines ("Plugin \"Gone\" failed to load on channel 4: "), 1);
    EXPECT_EQ (controller->routingEngine().installedGraph(), graph);
    EXPECT_TRUE (controller->running());
    EXPECT_EQ (controller->retiredGraphCount(), 0);
}

// Guards against a rebuild routing to a channel the open device does not carry, or doing so silently.
TEST_F (Rehearsal, AChannelTheDeviceWasNotOpenedWithWaitsForTheNextStart)
{
    // A device listed with 4 inputs and outputs that opens only with what the strips use.
    ScriptedDevice narrow;
    narrow.name = "Box";
    narrow.inputs = narrow.outputs = 4;
    narrow.acceptedInputs = narrow.acceptedOutputs = 2;
    narrow.currentSampleRate = 48000.0;
    (*type)->setScript ({ narrow });
    controller->selectDevice (DeviceEntry { "ALSA:Box", "Box", 4, 4 });
    startFiveStrips();
    ASSERT_EQ (controller->openedInputs(), 1);
    ASSERT_EQ (controller->openedOutputs(), 2);

    route (controller->channels[6], 3, 3);
    controller->notifyChange (true);

    const juce::String notice = "A channel the device was not opened with can only be used after the next Stop and Start.";
    EXPECT_TRUE (runMessageLoopUntil ([this, &notice] { return controller->noticeMessage == notice; })) << controller->noticeMessage;
    EXPECT_EQ (countLogLines ("Rehearsal: putting"), 0);
}

// Guards against an instance kept for a strip whose width changed, or made again from
// its saved state instead of its current one.
TEST_F (Rehearsal, AStripWhoseWidthChangesGetsItsPluginsMadeAgainFromTheirCurrentSettings)
{
    startFiveStrips();
    driveTheAudio();
    auto* running = controller->findInstance (ids[1]);
    ASSERT_NE (running, nullptr);
    ASSERT_TRUE (controller_test::setParameter (*running, "Gain", 0.25f));
    const auto before = instancesOf (ids);

    controller->channels[1].inputStereo = true;
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 5 active strips, 1 of 5 plugins to make"), 1);
    audio->stop();

    const auto after = instancesOf (ids);
    ASSERT_NE (after[1], nullptr);
    EXPECT_NE (after[1], before[1]);
    EXPECT_FLOAT_EQ (controller_test::parameterValue (*after[1], "Gain").value_or (-1.0f), 0.25f);
    EXPECT_EQ (after[1]->getTotalNumInputChannels(), 2);
    for (size_t i : { 0u, 2u, 3u, 4u })
        EXPECT_EQ (after[i], before[i]) << i;
}

// Guards against an empty plan that keeps the old graph playing.
TEST_F (Rehearsal, RoutingEveryStripOffSwapsInAnEmptyGraphAndTheOutputIsSilent)
{
    startFiveStrips();
    driveTheAudio();
    for (auto& channel : controller->channels)
        channel.outputChannel.reset();
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 0 active strips, 0 of 0 plugins to make"), 1);
    const int swappedAt = audio->blocks();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return audio->blocks() > swappedAt + 50; }));
    audio->stop();

    EXPECT_TRUE (controller->routingEngine().installedGraph()->strips.empty());
    const auto& out = audio->recorded;
    for (size_t i = out.size() - 40 * block; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_TRUE (controller->running());
}

// Guards against a kept sidechain source left without taps, or its consumer wired to a stale one.
TEST_F (Rehearsal, ASidechainFromAKeptPluginIsWiredToItsRunningInstance)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 0, 1);
    const int sourceId = addPlugin (0, testPlugin ("TenvoraTestGain"));
    const int consumerId = addPlugin (1, testPlugin ("TenvoraTestSidechain"));
    controller->startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
    ASSERT_TRUE (controller->running()) << controller->errorMessage;
    controller->setRehearsalMode (true);
    driveTheAudio();
    auto* source = controller->findInstance (sourceId);
    ASSERT_EQ (controller->routingEngine().installedGraph()->findSlot (sourceId)->taps, nullptr);

    // Taking the sidechain from the gain plugin asks for a sidechain bus: the consumer
    // is made again, the source is kept and gets its taps.
    controller->channels[1].slots[0].sidechainSource = sourceId;
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 2 active strips, 1 of 2 plugins to make"), 1);
    const int swappedAt = audio->blocks();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return audio->blocks() > swappedAt + 20; }));
    audio->stop();

    auto* graph = controller->routingEngine().installedGraph();
    auto* sourceSlot = graph->findSlot (sourceId);
    auto* consumerSlot = graph->findSlot (consumerId);
    ASSERT_NE (sourceSlot, nullptr);
    ASSERT_NE (consumerSlot, nullptr);
    EXPECT_EQ (sourceSlot->instance.get(), source);
    ASSERT_NE (sourceSlot->taps, nullptr);
    EXPECT_EQ (consumerSlot->tapSource, sourceSlot->taps.get());
    EXPECT_EQ (consumerSlot->sidechainSource.load(), -2);
    EXPECT_EQ (consumerSlot->sidechainChannels.load(), 2);
}

// Guards against moves that keep the wrong instance: a plugin moved within its strip
// keeps its slot id and its running instance; one moved to another strip gets a new
// slot, which the running graph does not know, so a new instance is made for it (from
// the settings the move carried), and the old one goes with the old graph.
TEST_F (Rehearsal, AMoveWithinAStripKeepsItsInstanceAndAMoveToAnotherStripMakesANewOne)
{
    auto& first = controller->channels[0];
    auto& second = controller->channels[1];
    route (first, 0, 0);
    route (second, 0, 1);
    const int a = addPlugin (0, testPlugin ("TenvoraTestGain"));
    const int b = addPlugin (0, testPlugin ("TenvoraTestGain"));
    const int c = addPlugin (1, testPlugin ("TenvoraTestGain"));
    startWithRehearsal();
    driveTheAudio();
    ASSERT_TRUE (controller_test::setParameter (*controller->findInstance (a), "Gain", 0.25f));
    const auto before = instancesOf ({ a, b, c });

    // Within its strip: the same slots, in another order.
    ASSERT_TRUE (first.moveSlot (1, 0));
    controller->notifyChange (true);
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 2 active strips, 0 of 3 plugins to make"), 1);
    EXPECT_EQ (instancesOf ({ a, b, c }), before);
    EXPECT_EQ (controller->routingEngine().installedGraph()->strips[0]->slots[0].slotId, b);

    // To the other strip: a new slot with the plugin and its current settings, as the
    // move does; the first strip's slot goes.
    PluginSlot moved (first.slots[1].plugin);
    moved.state = controller_test::stateOf (*controller->findInstance (a));
    const int movedId = moved.id;
    ASSERT_NE (movedId, a);
    ASSERT_TRUE (second.insertSlot (std::move (moved), 0));
    first.setSlotPlugin (std::nullopt, 1);
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 2; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 2 active strips, 1 of 3 plugins to make"), 1);
    audio->stop();

    auto* graph = controller->routingEngine().installedGraph();
    EXPECT_EQ (graph->findSlot (a), nullptr);
    auto* made = controller->findInstance (movedId);
    ASSERT_NE (made, nullptr);
    EXPECT_NE (made, before[0]);
    EXPECT_FLOAT_EQ (controller_test::parameterValue (*made, "Gain").value_or (-1.0f), 0.25f);
    EXPECT_EQ (controller->findInstance (b), before[1]);
    EXPECT_EQ (controller->findInstance (c), before[2]);
    EXPECT_EQ (controller->runningSignature(), signatureOfTheStrips());
}

// Guards against a stop that copies a running instance's state into a slot whose plugin
// was replaced meanwhile (the live slot keeps its id, so only the plugin tells them
// apart): the slot keeps the new plugin's saved state, both when the stop comes before
// the rebuild and after a rebuild the device did not answer; an unchanged slot still
// gets its running plugin's state.
TEST_F (Rehearsal, StopAfterAPluginWasReplacedKeepsTheNewPluginsState)
{
    const auto gain = testPlugin ("TenvoraTestGain");
    const auto delay = testPlugin ("TenvoraTestDelay");
    juce::MemoryBlock delayState;
    {
        auto instance = controller_test::makeInstance (delay);
        ASSERT_TRUE (controller_test::setParameter (*instance, "Latency", controller_test::delayLatencyValue (480)));
        instance->getStateInformation (delayState);
    }

    for (const bool afterADroppedRebuild : { false, true })
    {
        SCOPED_TRACE (afterADroppedRebuild ? "after a rebuild the device did not answer" : "before the rebuild");
        auto& replaced = controller->channels[0];
        auto& kept = controller->channels[1];
        replaced.resetSlots();
        kept.resetSlots();
        route (replaced, 0, 0);
        route (kept, 1, 1);
        const int replacedId = addPlugin (0, gain);
        const int keptId = addPlugin (1, gain);
        startWithRehearsal();
        ASSERT_TRUE (controller_test::setParameter (*controller->findInstance (replacedId), "Gain", 0.75f));
        ASSERT_TRUE (controller_test::setParameter (*controller->findInstance (keptId), "Gain", 0.125f));

        // The delay takes the slot's place with a saved state of its own.
        replaced.setSlotPlugin (delay, 0);
        replaced.slots[0].state = delayState;
        ASSERT_EQ (replaced.slots[0].id, replacedId);
        controller->notifyChange (true);
        if (afterADroppedRebuild)
        {
            ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the change was not made - ") == 1; }));
        }

        controller->captureStateAndTearDown();

        EXPECT_EQ (replaced.slots[0].state, delayState);
        auto fresh = controller_test::makeInstance (gain);
        fresh->setStateInformation (kept.slots[0].state.getData(), (int) kept.slots[0].state.getSize());
        EXPECT_FLOAT_EQ (controller_test::parameterValue (*fresh, "Gain").value_or (-1.0f), 0.125f);
    }
}

// Guards against the rehearsal rebuild sizing its delay lines by another rule than a
// start: a plugin reporting 2^30 samples brought in while running is compensated up to
// ten seconds of audio, the strips keep playing and the log names it.
TEST_F (Rehearsal, APluginWithAnAbsurdLatencyBroughtInIsCappedAsAtAStart)
{
    controller->setDelayCompensation (true);
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    addPlugin (1, testPlugin ("TenvoraTestGain"));
    startWithRehearsal();
    driveTheAudio();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return audio->blocks() > 20; }));

    addPlugin (0, testPlugin ("TenvoraTestDelayHuge"));
    controller->notifyChange (true);
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") > 0; }));

    EXPECT_TRUE (controller->running());
    const auto* graph = controller->routingEngine().installedGraph();
    ASSERT_NE (graph, nullptr);
    ASSERT_EQ (graph->strips.size(), 2u);
    for (const auto& strip : graph->strips)
        EXPECT_EQ (strip->delayLine.capacity(), 480001);
    EXPECT_TRUE (graph->strips[0]->slowest.load());
    EXPECT_EQ (graph->strips[1]->delay.load(), 480000);
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Delay\" on channel 1 reports a latency of 1073741824 samples, more than 10 s"), 1);

    const int blocksThen = audio->blocks();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return audio->blocks() > blocksThen + 20; }));
}
