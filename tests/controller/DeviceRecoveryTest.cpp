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
        make ({});
    }

    // Background jobs (device scans, buffer-size probes) and delayed calls carry the
    // controller's alive token until they are done, and they use the scripted type: it
    // may go only once none is left.
    void TearDown() override { controller_test::release (controller); }

    void make (HostController::Options options)
    {
        controller_test::release (controller);
        controller = std::make_unique<HostController> (std::move (options));
        route (controller->channels[0], 0, 0);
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
        ASSERT_TRUE (controller->selectedDevice().has_value());
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
    }

    // The device fails as its driver reports it.
    void fail (const juce::String& reason) { ASSERT_TRUE ((*type)->reportError ("Box", reason)); }

    void unplug() { (*type)->setScript ({}); }
    void plugIn() { (*type)->setScript ({ scripted ("Box") }); }

    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> controller;
};
}

//==============================================================================
// Guards against a first launch that chooses nothing, or auto-routing beyond the device's channels.
TEST_F (DeviceRig, TheFirstListedDeviceIsChosenWhenNothingIsRememberedAndAutoRoutingFollowsItsCounts)
{
    type.reset();
    type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                               std::make_unique<ScriptedDeviceType> ("ALSA", std::vector { scripted ("Wide", 3, 5) }),
                                               ScopedDeviceType::Where::front);
    controller->setAutoRouting (true);
    controller->channels[7].inputFromAbove = true;
    ASSERT_TRUE (scan());

    ASSERT_TRUE (controller->selectedDevice().has_value());
    EXPECT_EQ (controller->selectedDevice()->id, "ALSA:Wide");
    EXPECT_EQ (controller->wantedDeviceId().value_or (""), "ALSA:Wide");
    EXPECT_EQ (countLogLines ("Device list changed: 0 -> "), 1);
    for (int i = 0; i < HostController::numChannels; ++i)
    {
        const auto& channel = controller->channels[(size_t) i];
        EXPECT_EQ (channel.inputChannel, i < 3 ? std::optional<int> (i) : std::nullopt) << i;
        EXPECT_EQ (channel.outputChannel, i < 5 ? std::optional<int> (i) : std::nullopt) << i;
        EXPECT_FALSE (channel.inputFromAbove);
    }

    // The buffer sizes the chosen device offers arrive from their own probe.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->supportedBufferRange().has_value(); }));
    EXPECT_EQ (*controller->supportedBufferRange(), std::make_pair (64, 512));
    EXPECT_EQ (countLogLines ("Buffer sizes the device offers: 64 - 512"), 1);
}

// Guards against choosing no device leaving the engine running, or auto-routing wiping the strips.
TEST_F (DeviceRig, ChoosingNoDeviceWithAutoRoutingStopsButKeepsTheRouting)
{
    startOnBox();
    controller->setAutoRouting (true);
    controller->channels[3].inputChannel = 1;

    controller->selectDevice (std::nullopt);

    EXPECT_FALSE (controller->running());
    EXPECT_FALSE (controller->selectedDevice().has_value());
    EXPECT_FALSE (controller->wantedDeviceId().has_value());
    EXPECT_EQ (controller->channels[0].inputChannel, std::optional<int> (0));
    EXPECT_EQ (controller->channels[0].outputChannel, std::optional<int> (0));
    EXPECT_EQ (controller->channels[3].inputChannel, std::optional<int> (1));
}

// Guards against playing on after the device went, forgetting it, or starting by itself when it comes back.
TEST_F (DeviceRig, UnpluggingThePlayingDeviceStopsItAndPluggingItBackSelectsItWithoutStarting)
{
    startOnBox();

    unplug();
    ASSERT_TRUE (scan());
    EXPECT_FALSE (controller->running());
    EXPECT_FALSE (controller->selectedDevice().has_value());
    EXPECT_EQ (controller->errorMessage, utf8 ("“Box” was disconnected - playback was stopped."));
    EXPECT_EQ (countLogLines ("Selected device \"Box\" (uid ALSA:Box) is missing from a device list of "), 1);
    EXPECT_EQ (controller->wantedDeviceId().value_or (""), "ALSA:Box");
    EXPECT_FALSE (controller->supportedBufferRange().has_value());

    plugIn();
    ASSERT_TRUE (scan());
    ASSERT_TRUE (controller->selectedDevice().has_value());
    EXPECT_EQ (controller->selectedDevice()->id, "ALSA:Box");
    EXPECT_FALSE (controller->running());
    EXPECT_FALSE (controller->starting());
    EXPECT_TRUE (controller->errorMessage.isEmpty());
}

// Guards against a disconnection while stopped that goes unsaid or stops anything.
TEST_F (DeviceRig, UnpluggingTheChosenDeviceWhileStoppedOnlySaysSo)
{
    ASSERT_TRUE (scan());
    unplug();
    ASSERT_TRUE (scan());
    EXPECT_EQ (controller->errorMessage, utf8 ("“Box” was disconnected."));
    EXPECT_EQ (countLogLines ("Engine stopped"), 0);
}

// Guards against another device coming in stopping the playing one.
TEST_F (DeviceRig, AnotherDeviceComingWhilePlayingIsLoggedAndPlaybackGoesOn)
{
    startOnBox();
    (*type)->setScript ({ scripted ("Box"), scripted ("Other") });
    ASSERT_TRUE (scan());
    EXPECT_TRUE (controller->running());
    EXPECT_EQ (controller->selectedDevice()->id, "ALSA:Box");
    EXPECT_GE (countLogLines ("Device list changed: "), 2);
}

//==============================================================================
// Guards against a short stop of the device being taken for a failure (the stop is
// confirmed only 300 ms after it was reported), and a lasting one being ignored.
TEST_F (DeviceRig, ADeviceThatStopsAndResumesWithin300MsTriggersNothing)
{
    startOnBox();
    ASSERT_TRUE ((*type)->stopPlaying ("Box"));

    // The driver plays again 100 ms later; the check comes 350 ms after that, later than
    // any confirmation of the stop can come (it was scheduled before the resume).
    struct Steps { bool resumed = false, checked = false; };
    auto steps = std::make_shared<Steps>();
    auto* scripted = &**type;
    juce::Timer::callAfterDelay (100, [steps, scripted]
    {
        steps->resumed = scripted->resumePlaying ("Box");
        juce::Timer::callAfterDelay (DeviceControl::stopConfirmMs + 50, [steps] { steps->checked = true; });
    });
    ASSERT_TRUE (runMessageLoopUntil ([steps] { return steps->checked; }));

    EXPECT_TRUE (steps->resumed);
    EXPECT_TRUE (controller->running());
    EXPECT_EQ (countLogLines ("Device failure while running"), 0);
}

// Guards against a device that stopped for good being left as if it played.
TEST_F (DeviceRig, ADeviceThatStaysStoppedIsAFailureAndIsRestarted)
{
    startOnBox();
    ASSERT_TRUE ((*type)->stopPlaying ("Box"));

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Device failure while running (the device stopped) - stopping") == 1; }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); }));
    EXPECT_EQ (countLogLines ("Recovery attempt 1: restarting on \"Box\""), 1);
}

// Guards against a failure that arrives while a start makes its plugins stopping that
// start or scheduling a recovery: the start goes on.
TEST_F (DeviceRig, AFailureReportedWhileTheEngineIsOnlyStartingIsIgnored)
{
    controller->channels[0].slots[0].plugin = controller_test::testPlugin ("TenvoraTestGain");
    startOnBox();

    // The driver reports an error just as the user starts again: the report reaches the
    // controller while the new start is still making its plugin.
    fail ("driver reset");
    controller->startEngine (false);
    ASSERT_TRUE (controller->starting());
    // And one handed to the controller directly while it is starting.
    controller->handleDeviceFailure ("clock lost");

    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
    EXPECT_TRUE (controller->running()) << controller->errorMessage;
    EXPECT_EQ (countLogLines ("Device failure while running"), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"Box\"") == 2; }));
    EXPECT_TRUE (controller->noticeMessage.isEmpty());
}

// Guards against a failure while running that stops without restarting, or restarts elsewhere.
TEST_F (DeviceRig, AFailureWhileRunningStopsAndRestartsOnTheSameDevice)
{
    startOnBox();
    fail ("driver reset");

    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running(); }));
    EXPECT_EQ (countLogLines ("Device failure while running (driver reset) - stopping"), 1);
    EXPECT_EQ (controller->noticeMessage, utf8 ("The audio device reconfigured itself - restarting playback…"));

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); }));
    EXPECT_EQ (countLogLines ("Recovery attempt 1: restarting on \"Box\""), 1);
    EXPECT_EQ (controller->selectedDevice()->id, "ALSA:Box");
    EXPECT_TRUE (SystemAudioDevices::isDeviceOpen ("ALSA:Box"));
}

// Guards against a recovery that restarts after the user pressed Stop (a teardown while
// idle moves the stop generation on).
TEST_F (DeviceRig, StopPressedWhileARestartIsScheduledCancelsIt)
{
    startOnBox();
    fail ("driver reset");
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running(); }));

    controller->captureStateAndTearDown();
    runMessageLoopFor (1000);
    EXPECT_FALSE (controller->running());
    EXPECT_EQ (countLogLines ("Recovery attempt"), 0);
}

// Guards against a recovery that starts on a device that is gone.
TEST_F (DeviceRig, ADeviceUnpluggedDuringTheRecoveryDelayAbandonsTheRecovery)
{
    startOnBox();
    fail ("driver reset");
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running(); }));
    unplug();

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Recovery abandoned - the device is no longer present") == 1; }));
    EXPECT_FALSE (controller->running());
    EXPECT_EQ (controller->errorMessage, utf8 ("“Box” was disconnected."));
}

// Guards against a device that restarted itself at another rate or size being left
// with stale figures, or a notice when only the size changed.
TEST_F (DeviceRig, ADeviceThatRestartedItselfAtAnotherRateIsFollowedWithANotice)
{
    startOnBox();
    ASSERT_TRUE ((*type)->restartAt ("Box", 44100.0, 512));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->deviceBufferSize() == 512; }));
    EXPECT_EQ (controller->deviceSampleRate(), 44100.0);
    EXPECT_EQ (controller->engineInfo()->bufferSize, 512);
    EXPECT_EQ (controller->noticeMessage, "The device switched to 44100 Hz - the routing now runs at that rate.");
    EXPECT_EQ (countLogLines ("Device restarted itself at 44100 Hz, buffer 512"), 1);
    EXPECT_EQ (controller->sampleRate(), 48000.0);

    // Back at the requested rate, another size: the figures follow, without a notice.
    controller->noticeMessage.clear();
    ASSERT_TRUE ((*type)->restartAt ("Box", 48000.0, 128));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->deviceBufferSize() == 128; }));
    EXPECT_EQ (controller->deviceSampleRate(), 48000.0);
    EXPECT_TRUE (controller->noticeMessage.isEmpty());
    EXPECT_TRUE (controller->running());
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

// Guards against restarts without limit, a limit that never forgets, or restarts
// sooner than their growing delays.
TEST_P (RepeatedFailures, AreRestartedAtMostThreeTimesAMinute)
{
    fakeNow = 1000.0;
    make ({ .recoveryClock = [] { return fakeNow; } });
    startOnBox();

    for (int failure = 1; failure <= 4; ++failure)
    {
        ASSERT_TRUE (controller->running()) << failure;
        const auto began = juce::Time::getMillisecondCounterHiRes();
        fail ("clock lost");
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->running(); }));

        const bool last = failure == 4;
        if (last && GetParam().givesUp)
            break;

        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); })) << failure;
        // Restart n comes n x 500 ms after its failure (n counts the restarts in the window).
        const int expectedAttempt = GetParam().givesUp ? failure : 1;
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - began, expectedAttempt * 500.0 - 20.0) << failure;
        fakeNow += GetParam().secondsApart;
    }

    if (GetParam().givesUp)
    {
        runMessageLoopFor (1800);
        EXPECT_FALSE (controller->running());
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

// Guards against a user's start that keeps counting the recovery's earlier restarts,
// so that a later series gives up too soon.
TEST_F (DeviceRig, AStartByTheUserForgetsTheRestartsCounted)
{
    fakeNow = 1000.0;
    make ({ .recoveryClock = [] { return fakeNow; } });
    startOnBox();
    fail ("clock lost");
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Recovery attempt 1: ") == 1; }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); }));

    controller->startEngine (false);   // the user's
    ASSERT_TRUE (controller->running());

    for (int failure = 1; failure <= 3; ++failure)
    {
        const int failuresBefore = countLogLines ("Device failure while running");
        fail ("clock lost");
        ASSERT_TRUE (runMessageLoopUntil ([failuresBefore] { return countLogLines ("Device failure while running") > failuresBefore; }))
            << failure;
        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); })) << failure;
    }
    EXPECT_EQ (countLogLines ("Recovery attempt 1: "), 2);
    EXPECT_EQ (countLogLines ("Recovery attempt 2: "), 1);
    EXPECT_EQ (countLogLines ("Recovery attempt 3: "), 1);
    EXPECT_EQ (countLogLines ("Device failed"), 0);
}

//==============================================================================
namespace
{
// The folders a controller's hardware watcher looks at: a stand-in for the sound
// device folder, where the test makes and removes entries as devices come and go, and
// an empty JACK socket folder.
struct WatchedFolders
{
    WatchedFolders()
    {
        sound.createDirectory();
        sockets.createDirectory();
    }

    SystemAudioDevices::WatchPaths paths() const { return { sound, sockets }; }

    // A device node appears, or the one there goes.
    void change()
    {
        const auto node = sound.getChildFile ("pcmC1D0p");
        if (node.existsAsFile())
            node.deleteFile();
        else
            node.create();
    }

    testing_support::TempFolder folder;
    juce::File sound = folder.path().getChildFile ("snd");
    juce::File sockets = folder.path().getChildFile ("shm");
};

const juce::String rescanLine = "The system reported a change in audio hardware - looking at the device list again";
}

// Guards against a rescan per hardware notification, or one timed from the first
// notification instead of the last: a burst of changes gives one rescan, 1.5 s after
// the last change.
TEST_F (DeviceRig, SeveralHardwareChangesGiveOneRescanOneAndAHalfSecondsAfterTheLast)
{
    WatchedFolders folders;
    make ({ .watchPaths = folders.paths() });
    const int scansBefore = (*type)->scans();

    // Ten changes 200 ms apart, longer in all than the rescan delay. A rescan is looked
    // for after every step of the message loop.
    std::vector<double> changedAt;
    double seenAt = 0.0;
    int changesBeforeSeen = 0;
    const auto watch = [&]
    {
        if (seenAt == 0.0 && countLogLines (rescanLine) > 0)
        {
            seenAt = HostController::nowSeconds();
            changesBeforeSeen = (int) changedAt.size();
        }
    };
    for (int i = 0; i < 10; ++i)
    {
        folders.change();
        changedAt.push_back (HostController::nowSeconds());
        const double until = changedAt.back() + 0.2;
        runMessageLoopUntil ([&] { watch(); return HostController::nowSeconds() >= until; });
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { watch(); return seenAt > 0.0; }));

    // Not before 1.5 s after the change before the last one it came after (that one's
    // notification has surely arrived; the last one's may still be on its way).
    ASSERT_GE (changesBeforeSeen, 2);
    EXPECT_GE (seenAt, changedAt[(size_t) changesBeforeSeen - 2] + DeviceControl::rescanDelay) << changesBeforeSeen;

    // The rescan scans the devices once, and nothing else follows.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (*type)->scans() > scansBefore; }));
    EXPECT_EQ (countLogLines (rescanLine), 1);
}

// Guards against a rescan while the engine runs (it waits until the engine has stopped).
TEST_F (DeviceRig, AHardwareChangeIsLookedAtOnlyOnceTheEngineHasStopped)
{
    WatchedFolders folders;
    make ({ .watchPaths = folders.paths() });
    startOnBox();

    folders.change();
    const double changedAt = HostController::nowSeconds();
    runMessageLoopFor (100);
    folders.change();
    // Past the time the rescan was due.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return HostController::nowSeconds() >= changedAt + 0.1 + DeviceControl::rescanDelay + 0.5; }));
    EXPECT_EQ (countLogLines (rescanLine), 0);
    ASSERT_TRUE (controller->running());

    controller->captureStateAndTearDown();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines (rescanLine) == 1; }));
}

// Guards against a destructor that lets a function the controller posted earlier run on
// it: the alive token is cleared before anything else, so a scan result that arrives
// while the destructor runs (a driver that runs the message loop while it closes) or
// after it is dropped.
TEST_F (DeviceRig, TheDestructorDropsAScanResultThatArrivesWhileItRunsOrAfter)
{
    for (const bool whileClosing : { true, false })
    {
        SCOPED_TRACE (whileClosing ? "while the device closes" : "after the destructor");
        (*type)->setScript ({ scripted ("Box"), scripted ("Other") });
        make ({});
        startOnBox();
        const auto alive = controller->aliveToken();
        ASSERT_TRUE (runMessageLoopUntil ([&alive] { return alive.use_count() == 2; }));   // the controller's and this one

        // A scan that cannot finish until the test lets the construction of "Other" go on.
        (*type)->holdNextConstruction ("Other");
        auto continued = std::make_shared<bool> (false);
        controller->refreshDevicesThen ([continued] { *continued = true; });
        ASSERT_TRUE ((*type)->waitForHeldConstruction (testing_support::patientMs));

        auto* scripted = &**type;
        bool resultArrived = false;
        const auto letTheScanFinish = [&]
        {
            scripted->releaseHeldConstruction();
            // Until the scan's result has been posted and has run: only this test's copy
            // of the token is left, and the controller's own while its destructor runs.
            const long others = whileClosing ? 1 : 0;
            resultArrived = runMessageLoopUntil ([&alive, others] { return alive.use_count() == 1 + others; });
        };
        if (whileClosing)
            (*type)->runWhenClosed ("Box", letTheScanFinish);

        controller.reset();
        if (! whileClosing)
            letTheScanFinish();

        EXPECT_TRUE (resultArrived);
        EXPECT_FALSE (*continued);
        EXPECT_FALSE (alive->load());
        ASSERT_TRUE (runMessageLoopUntil ([&alive] { return alive.use_count() == 1; }));
    }
}

// Guards against a reconfigured device (other channel counts) being dropped or kept with its old counts.
TEST_F (DeviceRig, ADeviceWhoseChannelCountsChangedStaysChosenWithTheNewCounts)
{
    ASSERT_TRUE (scan());
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->supportedBufferRange().has_value(); }));
    auto wider = scripted ("Box", 8, 8);
    wider.bufferSizes = { 32, 1024 };
    (*type)->setScript ({ wider });
    ASSERT_TRUE (scan());

    ASSERT_TRUE (controller->selectedDevice().has_value());
    EXPECT_EQ (controller->selectedDevice()->inputChannels, 8);
    EXPECT_EQ (controller->selectedDevice()->outputChannels, 8);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->supportedBufferRange() == std::make_pair (32, 1024); }));
}

// Guards against choosing another device while playing that keeps playing on the old one.
TEST_F (DeviceRig, ChoosingAnotherDeviceWhilePlayingStartsOnIt)
{
    (*type)->setScript ({ scripted ("Box"), scripted ("Other") });
    startOnBox();
    controller->selectDevice (DeviceEntry { "ALSA:Other", "Other", 2, 2 });
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running() && ! controller->starting(); }));
    EXPECT_TRUE (SystemAudioDevices::isDeviceOpen ("ALSA:Other"));
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("ALSA:Box"));
    EXPECT_EQ (controller->wantedDeviceName().value_or (""), "Other");
}
