// Device scans, the device choice, disconnection and reconnection, and the stop and
// recovery after device failures, on a scripted device type named like the
// exclusive ALSA type.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using controller_test::route;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
ScriptedDevice scripted (const juce::String& name, int inputs = 2, int outputs = 2)
{
    ScriptedDevice d;
    d.name = name;
    d.inputs = inputs;
    d.outputs = outputs;
    d.currentSampleRate = 48000.0;
    return d;
}

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

class DeviceRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("ALSA", std::vector { scripted ("Box") }),
                                                   ScopedDeviceType::Where::front);
        controller = std::make_unique<HostController>();
        route (controller->channels[0], 0, 0);
    }

    void TearDown() override
    {
        // Background jobs (device scans, buffer-size probes) and delayed calls carry the
        // controller's alive token until they are done, and they use the scripted type:
        // it may go only once none is left, however long a loaded machine takes.
        const auto alive = controller->aliveToken;
        controller.reset();
        runMessageLoopUntil ([&alive] { return alive.use_count() == 1; });
    }

    bool scan()
    {
        bool done = false;
        controller->refreshDevicesThen ([&done] { done = true; });
        return runMessageLoopUntil ([&done] { return done; });
    }

    void startOnBox()
    {
        ASSERT_TRUE (scan());
        ASSERT_TRUE (controller->selectedDevice.has_value());
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting; }));
        ASSERT_TRUE (controller->running) << controller->errorMessage;
    }

    void unplug() { (*type)->setScript ({}); }
    void plugIn() { (*type)->setScript ({ scripted ("Box") }); }

    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> controller;
};
}

//==============================================================================
TEST_F (DeviceRig, ThreeRequestsDuringABlockedScanGiveExactlyOneMoreScanThenEveryContinuationInOrder)
{
    controller->wantedDeviceId = juce::String ("ALSA:Elsewhere");   // no choice, so no buffer-size probe scans
    (*type)->holdNextConstruction ("Box");
    juce::StringArray ran;
    controller->refreshDevicesThen ([&ran] { ran.add ("first"); });
    ASSERT_TRUE ((*type)->waitForHeldConstruction (5000));

    controller->refreshDevicesThen ([&ran] { ran.add ("second"); });
    controller->refreshDevicesThen ({});
    controller->refreshDevicesThen ([&ran] { ran.add ("third"); });
    EXPECT_TRUE (controller->deviceScanAgain);
    const int scansBefore = (*type)->scans();

    (*type)->releaseHeldConstruction();
    ASSERT_TRUE (runMessageLoopUntil ([&ran] { return ran.size() == 3; }));
    runMessageLoopFor (300);

    EXPECT_EQ ((*type)->scans() - scansBefore, 1);   // the blocked one had scanned already
    EXPECT_EQ (ran.joinIntoString (","), "first,second,third");
    EXPECT_FALSE (controller->deviceScanRunning);
    EXPECT_FALSE (controller->deviceScanAgain);
}

TEST_F (DeviceRig, TheFirstListedDeviceIsChosenWhenNothingIsRememberedAndAutoRoutingFollowsItsCounts)
{
    type.reset();
    type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                               std::make_unique<ScriptedDeviceType> ("ALSA", std::vector { scripted ("Wide", 3, 5) }),
                                               ScopedDeviceType::Where::front);
    controller->autoRouting = true;
    controller->channels[7].inputFromAbove = true;
    ASSERT_TRUE (scan());

    ASSERT_TRUE (controller->selectedDevice.has_value());
    EXPECT_EQ (controller->selectedDevice->id, "ALSA:Wide");
    EXPECT_EQ (controller->wantedDeviceId.value_or (""), "ALSA:Wide");
    EXPECT_EQ (countLogLines ("Device list changed: 0 -> "), 1);
    for (int i = 0; i < HostController::numChannels; ++i)
    {
        const auto& channel = controller->channels[(size_t) i];
        EXPECT_EQ (channel.inputChannel, i < 3 ? std::optional<int> (i) : std::nullopt) << i;
        EXPECT_EQ (channel.outputChannel, i < 5 ? std::optional<int> (i) : std::nullopt) << i;
        EXPECT_FALSE (channel.inputFromAbove);
    }

    // The buffer sizes the chosen device offers arrive from their own probe.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->supportedBufferRange.has_value(); }));
    EXPECT_EQ (*controller->supportedBufferRange, std::make_pair (64, 512));
    EXPECT_EQ (countLogLines ("Buffer sizes the device offers: 64 - 512"), 1);
}

TEST_F (DeviceRig, ChoosingNoDeviceWithAutoRoutingStopsButKeepsTheRouting)
{
    startOnBox();
    controller->autoRouting = true;
    controller->channels[3].inputChannel = 1;

    controller->selectDevice (std::nullopt);

    EXPECT_FALSE (controller->running);
    EXPECT_FALSE (controller->selectedDevice.has_value());
    EXPECT_FALSE (controller->wantedDeviceId.has_value());
    EXPECT_EQ (controller->channels[0].inputChannel, std::optional<int> (0));
    EXPECT_EQ (controller->channels[0].outputChannel, std::optional<int> (0));
    EXPECT_EQ (controller->channels[3].inputChannel, std::optional<int> (1));
}

TEST_F (DeviceRig, UnpluggingThePlayingDeviceStopsItAndPluggingItBackSelectsItWithoutStarting)
{
    startOnBox();

    unplug();
    ASSERT_TRUE (scan());
    EXPECT_FALSE (controller->running);
    EXPECT_FALSE (controller->selectedDevice.has_value());
    EXPECT_EQ (controller->errorMessage, utf8 ("“Box” was disconnected - playback was stopped."));
    EXPECT_EQ (countLogLines ("Selected device \"Box\" (uid ALSA:Box) is missing from a device list of "), 1);
    EXPECT_EQ (controller->wantedDeviceId.value_or (""), "ALSA:Box");
    EXPECT_FALSE (controller->supportedBufferRange.has_value());

    plugIn();
    ASSERT_TRUE (scan());
    ASSERT_TRUE (controller->selectedDevice.has_value());
    EXPECT_EQ (controller->selectedDevice->id, "ALSA:Box");
    EXPECT_FALSE (controller->running);
    EXPECT_FALSE (controller->starting);
    EXPECT_TRUE (controller->errorMessage.isEmpty());
}

TEST_F (DeviceRig, UnpluggingTheChosenDeviceWhileStoppedOnlySaysSo)
{
    ASSERT_TRUE (scan());
    unplug();
    ASSERT_TRUE (scan());
    EXPECT_EQ (controller->errorMessage, utf8 ("“Box” was disconnected."));
    EXPECT_EQ (countLogLines ("Engine stopped"), 0);
}

TEST_F (DeviceRig, AnotherDeviceComingWhilePlayingIsLoggedAndPlaybackGoesOn)
{
    startOnBox();
    (*type)->setScript ({ scripted ("Box"), scripted ("Other") });
    ASSERT_TRUE (scan());
    EXPECT_TRUE (controller->running);
    EXPECT_EQ (controller->selectedDevice->id, "ALSA:Box");
    EXPECT_GE (countLogLines ("Device list changed: "), 2);
}

//==============================================================================
TEST_F (DeviceRig, ADeviceThatStopsAndResumesWithin300MsTriggersNothing)
{
    startOnBox();
    controller->engine.audioDeviceStopped();   // unannounced, but the device still plays
    runMessageLoopFor (600);
    EXPECT_TRUE (controller->running);
    EXPECT_EQ (countLogLines ("Device failure while running"), 0);
}

TEST_F (DeviceRig, AFailureWhileRunningStopsAndRestartsOnTheSameDevice)
{
    startOnBox();
    controller->engine.audioDeviceError ("driver reset");

    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running; }));
    EXPECT_EQ (countLogLines ("Device failure while running (driver reset) - stopping"), 1);
    EXPECT_EQ (controller->noticeMessage, utf8 ("The audio device reconfigured itself - restarting playback…"));

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running; }));
    EXPECT_EQ (countLogLines ("Recovery attempt 1: restarting on \"Box\""), 1);
    EXPECT_EQ (controller->restartTimes.size(), 1u);   // kept by the recovery's start
}

TEST_F (DeviceRig, StopPressedWhileARestartIsScheduledCancelsIt)
{
    startOnBox();
    controller->engine.audioDeviceError ("driver reset");
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running; }));

    controller->captureStateAndTearDown();
    runMessageLoopFor (1000);
    EXPECT_FALSE (controller->running);
    EXPECT_EQ (countLogLines ("Recovery attempt"), 0);
}

TEST_F (DeviceRig, ADeviceUnpluggedDuringTheRecoveryDelayAbandonsTheRecovery)
{
    startOnBox();
    controller->engine.audioDeviceError ("driver reset");
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running; }));
    unplug();

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Recovery abandoned - the device is no longer present") == 1; }));
    EXPECT_FALSE (controller->running);
    EXPECT_EQ (controller->errorMessage, utf8 ("“Box” was disconnected."));
}

TEST_F (DeviceRig, AFailureWithNoDeviceChosenAsksForAStart)
{
    startOnBox();
    controller->selectedDevice.reset();
    controller->engine.audioDeviceError ("gone");
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running; }));
    EXPECT_EQ (controller->errorMessage,
               "The audio device's configuration changed - playback was stopped. Press Start to rebuild the routing.");
    runMessageLoopFor (700);
    EXPECT_EQ (countLogLines ("Recovery attempt"), 0);
}

TEST_F (DeviceRig, ADeviceThatRestartedItselfAtAnotherRateIsFollowedWithANotice)
{
    startOnBox();
    controller->engine.post ([] (RoutingEngine::Listener& l) { l.engineDeviceRestarted (44100.0, 512); });
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->deviceBufferSize == 512; }));
    EXPECT_EQ (controller->deviceSampleRate, 44100.0);
    EXPECT_EQ (controller->engineInfo->bufferSize, 512);
    EXPECT_EQ (controller->noticeMessage, "The device switched to 44100 Hz - the routing now runs at that rate.");
    EXPECT_EQ (countLogLines ("Device restarted itself at 44100 Hz, buffer 512"), 1);
    EXPECT_EQ (controller->sampleRate, 48000.0);

    controller->noticeMessage.clear();
    controller->engine.post ([] (RoutingEngine::Listener& l) { l.engineDeviceRestarted (48000.0, 128); });
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->deviceBufferSize == 128; }));
    EXPECT_TRUE (controller->noticeMessage.isEmpty());
}

namespace
{
struct FailureSeries
{
    const char* name;
    double secondsApart;
    bool givesUp;
};

class RepeatedFailures : public DeviceRig, public ::testing::WithParamInterface<FailureSeries> {};

double fakeNow = 0.0;
}

TEST_P (RepeatedFailures, AreRestartedAtMostThreeTimesAMinute)
{
    fakeNow = 1000.0;
    controller->recoveryClock = [] { return fakeNow; };
    startOnBox();

    for (int failure = 1; failure <= 4; ++failure)
    {
        ASSERT_TRUE (controller->running) << failure;
        const auto began = juce::Time::getMillisecondCounterHiRes();
        controller->engine.audioDeviceError ("clock lost");
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running; }));

        const bool last = failure == 4;
        if (last && GetParam().givesUp)
            break;

        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running; })) << failure;
        // Restart n comes n x 500 ms after its failure (n counts the restarts in the window).
        const int expectedAttempt = GetParam().givesUp ? failure : 1;
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - began, expectedAttempt * 500.0 - 20.0) << failure;
        fakeNow += GetParam().secondsApart;
    }

    if (GetParam().givesUp)
    {
        runMessageLoopFor (1800);
        EXPECT_FALSE (controller->running);
        EXPECT_EQ (countLogLines ("Device failed 3x in quick succession - not restarting again"), 1);
        EXPECT_EQ (controller->errorMessage,
                   "The audio device kept reconfiguring itself, so playback was left stopped. Press Start to try again.");
        EXPECT_EQ (countLogLines ("Recovery attempt"), 3);
    }
    else
    {
        EXPECT_EQ (countLogLines ("Device failed"), 0);
        EXPECT_EQ (countLogLines ("Recovery attempt 1: "), 4);
    }
}

INSTANTIATE_TEST_SUITE_P (Recovery, RepeatedFailures,
                          ::testing::Values (FailureSeries { "TenSecondsApart", 10.0, true },
                                             FailureSeries { "SixtyOneSecondsApart", 61.0, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (DeviceRig, AHardwareChangeIsLookedAtOnlyOnceTheEngineHasStopped)
{
    startOnBox();
    controller->rescanDue = HostController::nowSeconds() - 1.0;
    runMessageLoopFor (300);
    EXPECT_EQ (countLogLines ("The system reported a change in audio hardware"), 0);

    controller->captureStateAndTearDown();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("The system reported a change in audio hardware - looking at the device list again") == 1; }));
    EXPECT_EQ (controller->rescanDue, 0.0);
}

TEST_F (DeviceRig, ADeviceWhoseChannelCountsChangedStaysChosenWithTheNewCounts)
{
    ASSERT_TRUE (scan());
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->supportedBufferRange.has_value(); }));
    auto wider = scripted ("Box", 8, 8);
    wider.bufferSizes = { 32, 1024 };
    (*type)->setScript ({ wider });
    ASSERT_TRUE (scan());

    ASSERT_TRUE (controller->selectedDevice.has_value());
    EXPECT_EQ (controller->selectedDevice->inputChannels, 8);
    EXPECT_EQ (controller->selectedDevice->outputChannels, 8);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->supportedBufferRange == std::make_pair (32, 1024); }));
}

TEST_F (DeviceRig, ChoosingAnotherDeviceWhilePlayingStartsOnIt)
{
    (*type)->setScript ({ scripted ("Box"), scripted ("Other") });
    startOnBox();
    controller->selectDevice (DeviceEntry { "ALSA:Other", "Other", 2, 2 });
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running && ! controller->starting; }));
    EXPECT_EQ (controller->openDeviceId, "ALSA:Other");
    EXPECT_EQ (controller->wantedDeviceName.value_or (""), "Other");
}
