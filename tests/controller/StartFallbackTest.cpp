// How a start settles rate, buffer size and channels with a device that does not
// give what was asked, and how it fails: on a scripted device type named like the
// exclusive ALSA type, so that a failed start must also give the device's open
// count back.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "controller/GraphCompiler.h"
#include "engine/RoutePlanner.h"
#include "platform/ProcessPriority.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/syscall.h>
#include <unistd.h>

using controller_test::countLogLines;
using controller_test::logMessages;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
ScriptedDevice box (int inputs = 2, int outputs = 2)
{
    ScriptedDevice d;
    d.name = "Box";
    d.inputs = inputs;
    d.outputs = outputs;
    d.currentSampleRate = 48000.0;
    d.sampleRates = { 44100.0, 48000.0 };
    return d;
}

const juce::String boxId = "ALSA:Box";

juce::StringArray messagesBeginning (const juce::String& beginning)
{
    juce::StringArray found;
    for (const auto& m : logMessages())
        if (m.startsWith (beginning))
            found.add (m);
    return found;
}

class ScriptedStart : public ::testing::Test
{
protected:
    ~ScriptedStart() override { controller_test::release (controller); }

    void make (HostController::Options options)
    {
        controller_test::release (controller);
        controller = std::make_unique<HostController> (std::move (options));
    }

    void use (ScriptedDevice d)
    {
        std::vector<ScriptedDevice> devices { d };
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("ALSA", std::move (devices)),
                                                   ScopedDeviceType::Where::front);
        controller->selectDevice (DeviceEntry { boxId, d.name, d.inputs, d.outputs });
    }

    void expectStoppedAndReleased()
    {
        EXPECT_FALSE (controller->running());
        EXPECT_FALSE (controller->starting());
        EXPECT_EQ (controller->routingEngine().installedGraph(), nullptr);
        EXPECT_FALSE (SystemAudioDevices::isDeviceOpen (boxId));
        EXPECT_EQ ((*type)->liveDevices(), 0);
        EXPECT_FALSE (ProcessPriority::isRaised());
    }

    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
};

struct FallbackCase
{
    const char* name;
    ScriptedDevice device;
    double rate = 48000.0;
    int bufferSize = 256;
    std::function<void (std::vector<ChannelStrip>&)> routing;   // default: strip 0 from input 0 to output 0
    juce::StringArray opening;       // the open attempts logged, in order
    juce::String bufferLine;         // the driver-offers line, when one is expected
    juce::String error;              // empty: the start succeeds
    juce::String notice;
};

void PrintTo (const FallbackCase& c, std::ostream* os) { *os << c.name; }

class StartFallbacks : public ScriptedStart, public ::testing::WithParamInterface<FallbackCase> {};

template <typename Edit>
ScriptedDevice with (ScriptedDevice d, Edit edit)
{
    edit (d);
    return d;
}

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
}

// Guards against a start that opens the device otherwise than the fallback rules say,
// fails with another message, or leaves the device open or counted after failing.
TEST_P (StartFallbacks, OpenTheDeviceAsTheRulesSayOrFailWithTheDeviceReleased)
{
    const auto& c = GetParam();
    use (c.device);
    controller->setSampleRate (c.rate);
    controller->setBufferSize (c.bufferSize);
    if (c.routing)
        c.routing (controller->channels);
    else
        controller_test::route (controller->channels[0], 0, 0);

    controller->startEngine (false);

    EXPECT_EQ (messagesBeginning ("Opening ").joinIntoString ("\n"), c.opening.joinIntoString ("\n"));
    EXPECT_EQ (messagesBeginning ("The driver offers ").joinIntoString ("|"), c.bufferLine);
    EXPECT_EQ (controller->errorMessage, c.error);
    EXPECT_EQ (controller->noticeMessage, c.notice);

    if (c.error.isEmpty())
    {
        // No plugins to make: the start is finished at once.
        EXPECT_TRUE (controller->running());
        EXPECT_FALSE (controller->starting());
        EXPECT_EQ (countLogLines ("Starting on \"Box\""), 1);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"Box\"") == 1; }));
        EXPECT_TRUE (SystemAudioDevices::isDeviceOpen (boxId));

        controller->captureStateAndTearDown();
        EXPECT_EQ (countLogLines ("Engine stopped"), 1);
    }
    else
    {
        EXPECT_EQ (countLogLines ("Start failed: " + c.error), 1);
        EXPECT_EQ (countLogLines ("Engine started"), 0);
    }
    expectStoppedAndReleased();
}

INSTANTIATE_TEST_SUITE_P (
    ScriptedDevice, StartFallbacks,
    ::testing::Values (
        FallbackCase { "RateListedWithinOneHertzCountsAsOffered",
                       with (box(), [] (auto& d) { d.sampleRates = { 47999.5 }; }), 48000.0, 256, {},
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok" } },
        FallbackCase { "RateNotListedRunsAtTheDevicesRate",
                       with (box(), [] (auto& d) { d.sampleRates = { 48000.0, 96000.0 }; }), 44100.0, 256, {},
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok" }, {}, {},
                       "The device doesn't support 44100 Hz and runs at 48000 Hz instead." },
        FallbackCase { "RateListedButTheDeviceStaysAtItsOwn",
                       with (box(), [] (auto& d) { d.runsAt = 48000.0; }), 44100.0, 256, {},
                       { "Opening \"Box\": 2 in / 2 out @ 44100 Hz, buffer 256 - ok" }, {}, {},
                       "The device stayed at 48000 Hz instead of the requested 44100 Hz - the routing runs at the device's rate." },
        FallbackCase { "BufferSizeAtEqualDistanceTakesTheOneListedFirst",
                       with (box(), [] (auto& d) { d.bufferSizes = { 64, 128 }; d.defaultBufferSize = 512; }), 48000.0, 96, {},
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 64 - ok" },
                       "The driver offers 64 - 128, not 96 - using 64" },
        FallbackCase { "BufferSizeNotListedTakesTheListedDefault",
                       with (box(), [] (auto& d) { d.bufferSizes = { 64, 128, 256 }; d.defaultBufferSize = 256; }), 48000.0, 100, {},
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok" },
                       "The driver offers 64 - 256, not 100 - using 256" },
        FallbackCase { "RefusedChannelsOpenOnlyWhatTheStripsUse",
                       with (box (16, 2), [] (auto& d) { d.acceptedInputs = 2; }), 48000.0, 256,
                       [] (auto& ch) { controller_test::route (ch[0], 0, 0, true); },
                       { "Opening \"Box\": 16 in / 2 out @ 48000 Hz, buffer 256 - failed: the driver refused",
                         "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok" } },
        FallbackCase { "RefusedBufferSizeOpensAtTheDefaultSize",
                       with (box (8, 8), [] (auto& d) { d.refusedBufferSizes = { 128 }; }), 48000.0, 128, {},
                       { "Opening \"Box\": 8 in / 8 out @ 48000 Hz, buffer 128 - failed: the driver refused",
                         "Opening \"Box\": 1 in / 1 out @ 48000 Hz, buffer 128 - failed: the driver refused",
                         "Opening \"Box\": 1 in / 1 out @ 48000 Hz, buffer 256 - ok" } },
        FallbackCase { "NoThirdAttemptAtTheSizeAlreadyTried",
                       with (box (8, 8), [] (auto& d) { d.refusedBufferSizes = { 256 }; }), 48000.0, 256, {},
                       { "Opening \"Box\": 8 in / 8 out @ 48000 Hz, buffer 256 - failed: the driver refused",
                         "Opening \"Box\": 1 in / 1 out @ 48000 Hz, buffer 256 - failed: the driver refused" },
                       {}, utf8 ("Couldn't open “Box”: the driver refused") },
        FallbackCase { "NoSecondAttemptWhenTheStripsNeedEveryChannel",
                       with (box(), [] (auto& d) { d.acceptedOutputs = 1; }), 48000.0, 256,
                       [] (auto& ch) { controller_test::route (ch[0], 0, 0, true); },
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - failed: the driver refused" },
                       {}, utf8 ("Couldn't open “Box”: the driver refused") },
        FallbackCase { "DeviceNotMade", with (box(), [] (auto& d) { d.makeable = false; }), 48000.0, 256, {},
                       {}, {}, utf8 ("“Box” couldn't be opened.") },
        FallbackCase { "DeviceWithoutOutputs", box (2, 0), 48000.0, 256, {},
                       { "Opening \"Box\": 2 in / 0 out @ 48000 Hz, buffer 256 - ok" }, {},
                       "The selected device reports no input or no output channels. Try a different device or sample rate." },
        FallbackCase { "NothingRoutable", box(), 48000.0, 256,
                       [] (auto& ch) { controller_test::route (ch[0], 0, 5); },
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok" }, {},
                       "No channel has both an input and an output channel selected (within what the device offers)." },
        FallbackCase { "DeviceThatDoesNotPlayWithItsError",
                       with (box(), [] (auto& d) { d.plays = false; d.lastError = "clock lost"; }), 48000.0, 256, {},
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok" }, {},
                       "Failed to start the audio device: clock lost" },
        FallbackCase { "DeviceThatDoesNotPlayWithoutAText",
                       with (box(), [] (auto& d) { d.plays = false; }), 48000.0, 256, {},
                       { "Opening \"Box\": 2 in / 2 out @ 48000 Hz, buffer 256 - ok" }, {},
                       "Failed to start the audio device." }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// A device that takes in its channels only a moment after the open (JUCE's JACK device
// does on a loaded machine) starts with all of them; one that never reports them fails
// as a device without channels once the wait is over; a start abandoned meanwhile
// leaves nothing behind.

// Guards against a start that plans with the channels a late device reports at first.
TEST_F (ScriptedStart, AStartWaitsForChannelsTheDeviceTakesInLate)
{
    use (with (box (2, 2), [] (auto& d) { d.channelsLateByReads = 4; }));
    controller_test::route (controller->channels[0], 0, 0);
    controller_test::route (controller->channels[1], 1, 1);

    controller->startEngine (false);
    EXPECT_TRUE (controller->starting());
    EXPECT_TRUE (controller->errorMessage.isEmpty());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return controller->running() || controller->errorMessage.isNotEmpty(); }));
    EXPECT_TRUE (controller->running()) << controller->errorMessage;
    EXPECT_EQ (controller->openedInputs(), 2);
    EXPECT_EQ (controller->openedOutputs(), 2);
    EXPECT_EQ (countLogLines ("Starting on \"Box\" - 2 in / 2 out @ 48000 Hz, buffer 256, 2 active strips, 0 plugins"), 1);
}

// Guards against a start that waits for ever for channels that never come.
TEST_F (ScriptedStart, ChannelsNeverReportedFailTheStartAfterTheWait)
{
    make ({ .activeChannelWaitMs = 50 });
    use (with (box (2, 2), [] (auto& d) { d.channelsLateByReads = 1000000; }));
    controller_test::route (controller->channels[0], 0, 0);

    controller->startEngine (false);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return controller->errorMessage.isNotEmpty(); }));
    EXPECT_EQ (controller->errorMessage,
               "The selected device reports no input or no output channels. Try a different device or sample rate.");
    expectStoppedAndReleased();
}

// Guards against a stopped start that goes on once the channels come.
TEST_F (ScriptedStart, AStartStoppedWhileWaitingForChannelsStaysStopped)
{
    use (with (box (2, 2), [] (auto& d) { d.channelsLateByReads = 3; }));
    controller_test::route (controller->channels[0], 0, 0);

    controller->startEngine (false);
    ASSERT_TRUE (controller->starting());
    controller->captureStateAndTearDown();
    testing_support::runMessageLoopFor (100);
    EXPECT_TRUE (controller->errorMessage.isEmpty());
    expectStoppedAndReleased();
}

// Guards against a start without a device that tears down, logs or starts anything.
TEST_F (ScriptedStart, WithoutADeviceOnlyTheMessageShows)
{
    controller->startEngine (false);
    EXPECT_EQ (controller->errorMessage, "Select an audio device.");
    EXPECT_FALSE (controller->starting());
    EXPECT_TRUE (logMessages().isEmpty());
}

// Guards against a start that keeps an old status line or an old load failure. (That a
// user's start forgets the recovery's restarts and the recovery's own start keeps them
// is DeviceRig.AStartByTheUserForgetsTheRestartsCounted and RepeatedFailures.)
TEST_F (ScriptedStart, AStartEmptiesBothStatusLinesAndThePendingFailure)
{
    use (box());
    auto& channel = controller->channels[0];
    controller_test::route (channel, 0, 0);
    channel.slots[0].plugin = controller_test::audioUnit ("Old Reverb");
    controller->startEngine (false);
    ASSERT_TRUE (controller->pendingLoadFailure().has_value());

    // The user takes the plugin out of the slot by hand and starts again.
    channel.setSlotPlugin (std::nullopt, 0);
    controller->errorMessage = "old error";
    controller->noticeMessage = "old notice";
    controller->startEngine (false);
    EXPECT_TRUE (controller->running());
    EXPECT_TRUE (controller->errorMessage.isEmpty());
    EXPECT_TRUE (controller->noticeMessage.isEmpty());
    EXPECT_FALSE (controller->pendingLoadFailure().has_value());
}

// Guards against running figures that are not what the device runs at, or that outlive the stop.
TEST_F (ScriptedStart, TheRunningEngineShowsWhatItRunsAt)
{
    use (with (box (4, 6), [] (auto& d) { d.bufferSizes = { 128, 256 }; }));
    controller_test::route (controller->channels[0], 0, 0);
    controller_test::route (controller->channels[1], 1, 4, true);
    controller->setBufferSize (128);
    controller->setSampleRate (44100.0);

    controller->startEngine (false);
    ASSERT_TRUE (controller->running());

    EXPECT_EQ (countLogLines ("Starting on \"Box\" - 4 in / 6 out @ 44100 Hz, buffer 128, 2 active strips, 0 plugins"), 1);
    EXPECT_EQ (controller->deviceSampleRate(), 44100.0);
    EXPECT_EQ (controller->deviceBufferSize(), 128);
    EXPECT_EQ (controller->supportedBufferRange(), std::make_pair (128, 256));
    EXPECT_EQ (controller->openedInputs(), 4);
    EXPECT_EQ (controller->openedOutputs(), 6);
    ASSERT_TRUE (controller->engineInfo().has_value());
    EXPECT_EQ (controller->engineInfo()->sampleRate, 44100.0);
    EXPECT_EQ (controller->engineInfo()->bufferSize, 128);
    EXPECT_EQ (controller->engineInfo()->deviceOutputs, 6);
    EXPECT_EQ (controller->engineInfo()->inputLatency, 0);
    EXPECT_EQ (controller->engineInfo()->outputLatency, 0);
    EXPECT_FALSE (controller->engineInfo()->delayCompensation);
    EXPECT_EQ (controller->runningSignature(),
               GraphCompiler::routingSignature (controller->channels, planRoutes (GraphCompiler::routeRequests (controller->channels), 4, 6)));
    EXPECT_NE (controller->routingEngine().installedGraph(), nullptr);

    controller->captureStateAndTearDown();
    EXPECT_FALSE (controller->engineInfo().has_value());
    EXPECT_FALSE (controller->deviceSampleRate().has_value());
    EXPECT_FALSE (controller->deviceBufferSize().has_value());
    EXPECT_EQ (controller->routingEngine().installedGraph(), nullptr);
    EXPECT_EQ (controller->retiredGraphCount(), 1);
}

// Guards against replaced graphs deleted at once (a plugin may still be in use), kept
// for ever, or all deleted at the last one's time: each waits its own 5 s.
TEST_F (ScriptedStart, EveryStopRetiresItsGraphForFiveSeconds)
{
    auto now = std::make_shared<double> (100.0);
    make ({ .retireClock = [now] { return *now; } });
    use (box());
    controller_test::route (controller->channels[0], 0, 0);
    for (int i = 0; i < 3; ++i)
    {
        *now = 100.0 + i;
        controller->startEngine (false);
        ASSERT_TRUE (controller->running());
        controller->captureStateAndTearDown();
        ASSERT_EQ (controller->retiredGraphCount(), i + 1);
    }

    // Stopped at 100, 101 and 102: each goes at its own deadline.
    const std::pair<double, int> left[] = { { 104.875, 3 }, { 105.0, 2 }, { 105.5, 2 }, { 106.0, 1 }, { 107.0, 0 } };
    for (const auto& [at, count] : left)
    {
        *now = at;
        controller->purgeRetiredGraphs (false);
        EXPECT_EQ (controller->retiredGraphCount(), count) << at;
    }
}

// Guards against every retired graph waiting for its time when the destructor's purge
// must take them all.
TEST_F (ScriptedStart, AllRetiredGraphsGoWhenAskedForEveryOne)
{
    use (box());
    controller_test::route (controller->channels[0], 0, 0);
    for (int i = 0; i < 2; ++i)
    {
        controller->startEngine (false);
        ASSERT_TRUE (controller->running());
        controller->captureStateAndTearDown();
    }
    ASSERT_EQ (controller->retiredGraphCount(), 2);
    controller->purgeRetiredGraphs (true);
    EXPECT_EQ (controller->retiredGraphCount(), 0);
}

// Guards against the process priority raised for a start whose device does not play:
// it is raised only once the device reports that it plays. The device notes the
// priority it was closed under, which the teardown of a failed start still runs at if
// it was raised.
TEST_F (ScriptedStart, ADeviceThatStartsButDoesNotPlayLeavesThePriorityUnraised)
{
    struct Case { const char* name; bool plays; };
    for (const auto& c : { Case { "a device that plays", true }, Case { "a device that does not play", false } })
    {
        SCOPED_TRACE (c.name);
        const int normal = ProcessPriority::niceValueOf ((int) ::syscall (SYS_gettid));
        auto closedAt = std::make_shared<std::atomic<int>> (1000);
        make ({});
        use (with (box(), [&] (auto& d) { d.plays = c.plays; d.niceWhenClosed = closedAt; }));
        controller_test::route (controller->channels[0], 0, 0);

        controller->startEngine (false);
        EXPECT_EQ (controller->running(), c.plays);
        if (c.plays)
        {
            if (countLogLines ("The system did not allow a higher process priority") > 0)
                GTEST_SKIP() << "this system does not let the process raise its priority";
            EXPECT_TRUE (ProcessPriority::isRaised());
            controller->captureStateAndTearDown();
            EXPECT_EQ (closedAt->load(), ProcessPriority::raisedNiceValue);   // the device was stopped while raised
        }
        else
        {
            EXPECT_EQ (closedAt->load(), normal);
        }
        expectStoppedAndReleased();
        EXPECT_EQ (ProcessPriority::niceValueOf ((int) ::syscall (SYS_gettid)), normal);
    }
}
