// The rehearsal rebuild on a scripted device whose audio thread the test drives
// itself: which instances are kept and which are made, the swap while the audio
// thread is held, what the output shows across it, and the changes that are dropped.
#include "ControllerTestSupport.h"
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
    explicit DrivenAudioThread (RoutingEngine& e) : engine (e)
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
            engine.audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, block, {});
            recorded.insert (recorded.end(), out0.begin(), out0.end());
            ++done;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    static constexpr int maxBlocks = 40000;
    RoutingEngine& engine;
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
        controller->selectedDevice = DeviceEntry { "ALSA:Box", "Box", 2, 2 };
    }

    void TearDown() override
    {
        audio.reset();
        controller.reset();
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
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting; }));
        ASSERT_TRUE (controller->running) << controller->errorMessage;
        controller->setRehearsalMode (true);
        runMessageLoopFor (300);
        ASSERT_EQ (countLogLines ("Rehearsal: putting"), 0);
    }

    std::vector<juce::AudioPluginInstance*> instancesOf (const std::vector<int>& slotIds) const
    {
        std::vector<juce::AudioPluginInstance*> found;
        auto* graph = controller->engine.installedGraph();
        for (int id : slotIds)
        {
            auto* slot = graph != nullptr ? graph->findSlot (id) : nullptr;
            found.push_back (slot != nullptr ? slot->instance.get() : nullptr);
        }
        return found;
    }

    // The message thread's waits run on a counter that every "sleep" moves on by 1 ms.
    void useInstantWaits()
    {
        controller->engine.waitClock.milliseconds = [this] { return waitedMs.load(); };
        controller->engine.waitClock.sleepOneMs = [this] { ++waitedMs; };
    }

    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> controller;
    std::unique_ptr<DrivenAudioThread> audio;
    std::vector<int> ids;
    std::atomic<juce::uint32> waitedMs { 0 };
};
}

TEST_F (Rehearsal, AddingAPluginMakesOnlyThatOneAndKeepsTheOthersRunningWithTheirState)
{
    startFiveStrips();
    audio = std::make_unique<DrivenAudioThread> (controller->engine);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return audio->blocks() > 200; }));

    const auto before = instancesOf (ids);
    auto* oldGraph = controller->engine.installedGraph();
    const int added = addPlugin (2, testPlugin ("TenvoraTestGain"));
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 5 active strips, 1 of 6 plugins to make"), 1);
    const int blocksAtSwap = audio->blocks();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return audio->blocks() > blocksAtSwap + 200; }));
    audio->stop();

    EXPECT_NE (controller->engine.installedGraph(), oldGraph);
    EXPECT_EQ (instancesOf (ids), before);   // the same objects
    EXPECT_NE (instancesOf ({ added })[0], nullptr);
    EXPECT_EQ (controller->retiredGraphs.size(), 1u);
    EXPECT_EQ (controller->runningSignature,
               controller->routingSignature (planRoutes (controller->routeRequests(), 2, 2)));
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

TEST_F (Rehearsal, EditsThatKeepTheRoutingSignatureRebuildNothing)
{
    startFiveStrips();
    const auto before = instancesOf (ids);
    auto* graph = controller->engine.installedGraph();

    controller->channels[1].setLabel ("Vox");
    controller->channels[2].slots[0].bypass = true;
    controller->channels[3].slots[0].state.replaceAll ("x", 1);
    controller->channels[4].compensated = false;
    controller->notifyChange (true);
    runMessageLoopFor (600);

    EXPECT_EQ (countLogLines ("Rehearsal: "), 0);
    EXPECT_EQ (controller->engine.installedGraph(), graph);
    EXPECT_EQ (instancesOf (ids), before);
    EXPECT_EQ (controller->pendingBuild, nullptr);
}

TEST_F (Rehearsal, AHoldThatIsNeverAcknowledgedDropsTheChangeAndKeepsTheOldGraph)
{
    startFiveStrips();
    useInstantWaits();   // the scripted device never calls back
    auto* graph = controller->engine.installedGraph();
    const auto signature = controller->runningSignature;
    const auto before = instancesOf (ids);

    addPlugin (1, testPlugin ("TenvoraTestGain"));
    controller->notifyChange (true);

    const juce::String message = "The audio device did not answer, so the change was not made.";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Rehearsal: the change was not made - " + message) == 1; }));
    EXPECT_EQ (controller->errorMessage, message);
    EXPECT_EQ (controller->engine.installedGraph(), graph);
    EXPECT_EQ (instancesOf (ids), before);
    EXPECT_EQ (controller->runningSignature, signature);
    EXPECT_EQ (controller->pendingBuild, nullptr);
    EXPECT_TRUE (controller->running);
    EXPECT_GE (waitedMs.load(), (juce::uint32) (RoutingEngine::fadeOutWaitMs + RoutingEngine::holdWaitMs));
    EXPECT_FALSE (controller->engine.holdRequested.load());
    EXPECT_EQ (controller->engine.fadeState.load(), (int) RoutingEngine::fadingIn);
}

TEST_F (Rehearsal, APluginThatCannotBeMadeLeavesTheRunningGraphAndAsksWhatToDo)
{
    startFiveStrips();
    auto* graph = controller->engine.installedGraph();

    auto missing = testPlugin ("TenvoraTestGain");
    missing.identifier = home.home().getChildFile ("Gone.vst3").getFullPathName();
    missing.name = "Gone";
    const int slotId = addPlugin (3, missing);
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the change was not made - ") == 1; }));
    ASSERT_TRUE (controller->pendingLoadFailure.has_value());
    EXPECT_EQ (controller->pendingLoadFailure->slotId, slotId);
    EXPECT_EQ (controller->pendingLoadFailure->channel, 3);
    EXPECT_FALSE (controller->pendingLoadFailure->whenChosen);
    EXPECT_EQ (countLogLines ("Plugin \"Gone\" failed to load on channel 4: "), 1);
    EXPECT_EQ (controller->engine.installedGraph(), graph);
    EXPECT_TRUE (controller->running);
    EXPECT_EQ (controller->pendingBuild, nullptr);
}

TEST_F (Rehearsal, AChannelTheDeviceWasNotOpenedWithWaitsForTheNextStart)
{
    startFiveStrips();
    controller->selectedDevice = DeviceEntry { "ALSA:Box", "Box", 4, 4 };   // as listed after reconfiguring
    route (controller->channels[6], 3, 3);
    controller->notifyChange (true);

    const juce::String notice = "A channel the device was not opened with can only be used after the next Stop and Start.";
    EXPECT_TRUE (runMessageLoopUntil ([this, &notice] { return controller->noticeMessage == notice; })) << controller->noticeMessage;
    EXPECT_EQ (countLogLines ("Rehearsal: putting"), 0);
}

TEST_F (Rehearsal, AStripWhoseWidthChangesGetsItsPluginsMadeAgainFromTheirCurrentSettings)
{
    startFiveStrips();
    audio = std::make_unique<DrivenAudioThread> (controller->engine);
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

TEST_F (Rehearsal, RoutingEveryStripOffSwapsInAnEmptyGraphAndTheOutputIsSilent)
{
    startFiveStrips();
    audio = std::make_unique<DrivenAudioThread> (controller->engine);
    for (auto& channel : controller->channels)
        channel.outputChannel.reset();
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 0 active strips, 0 of 0 plugins to make"), 1);
    const int swappedAt = audio->blocks();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return audio->blocks() > swappedAt + 50; }));
    audio->stop();

    EXPECT_TRUE (controller->engine.installedGraph()->strips.empty());
    const auto& out = audio->recorded;
    for (size_t i = out.size() - 40 * block; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_TRUE (controller->running);
}

TEST_F (Rehearsal, ASidechainFromAKeptPluginIsWiredToItsRunningInstance)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 0, 1);
    const int sourceId = addPlugin (0, testPlugin ("TenvoraTestGain"));
    const int consumerId = addPlugin (1, testPlugin ("TenvoraTestSidechain"));
    controller->startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting; }));
    ASSERT_TRUE (controller->running) << controller->errorMessage;
    controller->setRehearsalMode (true);
    audio = std::make_unique<DrivenAudioThread> (controller->engine);
    auto* source = controller->findInstance (sourceId);
    ASSERT_EQ (controller->engine.installedGraph()->findSlot (sourceId)->taps, nullptr);

    // Taking the sidechain from the gain plugin asks for a sidechain bus: the consumer
    // is made again, the source is kept and gets its taps.
    controller->channels[1].slots[0].sidechainSource = sourceId;
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 2 active strips, 1 of 2 plugins to make"), 1);
    const int swappedAt = audio->blocks();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return audio->blocks() > swappedAt + 20; }));
    audio->stop();

    auto* graph = controller->engine.installedGraph();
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
