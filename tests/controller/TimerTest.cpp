// The controller's 100 ms timer while the engine runs: load statistics and dropout
// counting, the reset once the engine has settled, and the plugin-latency watch. The
// device is a scripted one whose missed-deadline count the test sets; the timer is
// called directly, one tick per call.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using controller_test::logMessages;
using controller_test::route;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
class RunningTimer : public ::testing::Test
{
protected:
    void startOn (double rate)
    {
        ScriptedDevice box;
        box.name = "Box";
        box.sampleRates = { rate };
        box.xruns = xruns;
        std::vector<ScriptedDevice> devices { box };
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("Scripted", std::move (devices)));
        controller.selectedDevice = DeviceEntry { "Scripted:Box", "Box", 2, 2 };
        controller.sampleRate = rate;
        route (controller.channels[0], 0, 0);
        route (controller.channels[1], 1, 1);
        controller.startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller.starting; }));
        ASSERT_TRUE (controller.running) << controller.errorMessage;
    }

    void tick() { static_cast<juce::Timer&> (controller).timerCallback(); }

    juce::String lastStatisticsLine() const
    {
        juce::String found;
        for (const auto& m : logMessages())
            if (m.startsWith ("Core Audio reports "))
                found = m;
        return found;
    }

    std::shared_ptr<std::atomic<int>> xruns = std::make_shared<std::atomic<int>> (0);
    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    HostController controller;
};
}

TEST_F (RunningTimer, MissedDeadlinesWhileSettlingAreLoggedButNotCounted)
{
    startOn (48000.0);
    controller.engineStartTime = HostController::nowSeconds() - 2.0;
    controller.meterDisplay[0].meters[LevelStore::outputLeft].peak = 0.5f;
    controller.engine.loadAverage = 0.424;
    controller.engine.loadPeak = 0.9;
    xruns->store (2);

    tick();
    EXPECT_EQ (lastStatisticsLine(),
               "Core Audio reports 2 missed deadline(s) - DSP 42% (worst block 90%), signal 0.500, engine saw 0 late "
               "(0 blocks over their time since the last line), buffer 256, running for 2.0 s - not counted: still settling");
    EXPECT_EQ (controller.dropouts, 0);
    EXPECT_DOUBLE_EQ (controller.dspLoad, 0.424);
    EXPECT_DOUBLE_EQ (controller.worstBlockLoad, 0.9);

    tick();   // no new missed deadlines: no new line
    EXPECT_EQ (countLogLines ("Core Audio reports "), 1);
}

TEST_F (RunningTimer, MissedDeadlinesWithNothingPlayingAreNotCounted)
{
    startOn (48000.0);
    controller.engineStartTime = HostController::nowSeconds() - 10.0;
    controller.engine.lateCount = 1;
    tick();
    controller.engine.lateCount = 2;
    xruns->store (1);
    tick();
    EXPECT_TRUE (lastStatisticsLine().endsWith (" - not counted: nothing was playing")) << lastStatisticsLine();
    EXPECT_EQ (controller.dropouts, 0);
}

TEST_F (RunningTimer, MissedDeadlinesThatTheEngineSawNothingOfAreNotCounted)
{
    startOn (48000.0);
    controller.engineStartTime = HostController::nowSeconds() - 10.0;
    controller.meterDisplay[1].meters[LevelStore::inputRight].peak = 0.01f;
    xruns->store (3);
    tick();
    EXPECT_TRUE (lastStatisticsLine().endsWith (" - not counted: the engine saw nothing late")) << lastStatisticsLine();
    EXPECT_EQ (controller.dropouts, 0);
}

TEST_F (RunningTimer, LateBlocksThatKeepComingCountAsDropoutsWithTheMissedDeadlines)
{
    startOn (48000.0);
    controller.engineStartTime = HostController::nowSeconds() - 10.0;
    controller.meterDisplay[0].meters[LevelStore::outputLeft].peak = 0.5f;
    controller.engine.overlongCount = 4;

    // A first late block opens the window and is not kept; the next, within 0.5 s, is.
    controller.engine.lateCount = 1;
    tick();
    EXPECT_EQ (controller.lateRecent, 0);
    controller.engine.lateCount = 2;
    xruns->store (3);
    tick();

    EXPECT_TRUE (lastStatisticsLine().contains ("engine saw 1 late (4 blocks over their time since the last line)"))
        << lastStatisticsLine();
    EXPECT_TRUE (lastStatisticsLine().endsWith (" - counted 1")) << lastStatisticsLine();
    EXPECT_EQ (controller.dropouts, 1);
    EXPECT_TRUE (controller.dropoutRecent);
    EXPECT_EQ (controller.lateRecent, 0);
    EXPECT_EQ (controller.overTimeAtLine, 4);

    // The indicator falls back on the first tick more than 1.5 s after the dropout.
    controller.lastDropoutTime = HostController::nowSeconds() - 1.4;
    tick();
    EXPECT_TRUE (controller.dropoutRecent);
    controller.lastDropoutTime = HostController::nowSeconds() - 1.6;
    tick();
    EXPECT_FALSE (controller.dropoutRecent);
}

TEST_F (RunningTimer, TheFirstSettledBlockStartsTheStatisticsAfresh)
{
    startOn (48000.0);
    ASSERT_EQ (controller.statisticsResetPending, 1.0);
    controller.dirty = true;
    controller.parametersTouched = true;
    controller.dropouts = 5;
    controller.engine.lateCount = 7;
    controller.levels.raise (LevelStore::outputLeft, 0, 0.7f, 0.5f);
    xruns->store (9);

    tick();   // not settled yet
    EXPECT_EQ (controller.statisticsResetPending, 1.0);
    EXPECT_TRUE (controller.dirty.load());

    controller.engine.settled = true;
    tick();
    EXPECT_EQ (controller.statisticsResetPending, 0.0);
    EXPECT_FALSE (controller.dirty.load());
    EXPECT_FALSE (controller.parametersTouched.load());
    EXPECT_GT (controller.dirtyGraceUntil, HostController::nowSeconds());
    EXPECT_EQ (controller.dropouts, 0);
    EXPECT_EQ (controller.engine.lateCount.load(), 0);
    EXPECT_EQ (controller.lastXrunCount, 9);
    EXPECT_EQ (controller.levels.take (LevelStore::outputLeft, 0).peak, 0.0f);
}

TEST_F (RunningTimer, APluginLatencyPastTheCompensationRoomIsNoticedOncePerStart)
{
    // At 8 kHz the delay lines have room for a quarter of a second: 2000 samples.
    controller.setDelayCompensation (true);
    const auto delay = controller_test::testPlugin ("TenvoraTestDelay");
    controller.channels[0].slots[0].plugin = delay;
    startOn (8000.0);
    const int slotId = controller.channels[0].slots[0].id;
    ASSERT_EQ (controller.engine.installedGraph()->delayRoom(), 2000);

    const auto chooseLatency = [&] (int latency)
    {
        auto source = controller_test::makeInstance (delay);
        controller_test::setParameter (*source, "Latency", controller_test::delayLatencyValue (latency));
        juce::MemoryBlock state;
        source->getStateInformation (state);
        auto* running = controller.findInstance (slotId);
        ASSERT_NE (running, nullptr);
        running->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return running->getLatencySamples() == latency; }));
    };

    const juce::String notice = "A plugin's latency has grown past what delay compensation has room for. Stop and start the engine to make room.";

    chooseLatency (2048);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller.noticeMessage == notice; }));
    EXPECT_EQ (controller.engine.installedGraph()->strips[1]->delay.load(), 2000);   // held back as far as there is room
    EXPECT_NEAR (controller.engineInfo->pluginLatency, 2048.0 / 8000.0, 1.0e-9);

    controller.noticeMessage.clear();
    chooseLatency (1024);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller.engine.installedGraph()->strips[1]->delay.load() == 1024; }));
    chooseLatency (2048);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller.engine.installedGraph()->strips[1]->delay.load() == 2000; }));
    EXPECT_TRUE (controller.noticeMessage.isEmpty());

    // A new start makes room and may tell again.
    controller.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.running; }));
    EXPECT_FALSE (controller.latencyNoticeShown);
}
