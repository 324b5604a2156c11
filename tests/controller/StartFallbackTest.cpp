// How a start settles rate, buffer size and channels with a device that does not
// give what was asked, and how it fails: on a scripted device type named like the
// exclusive ALSA type, so that a failed start must also give the device's open
// count back.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "engine/RoutePlanner.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>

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
    void use (ScriptedDevice d)
    {
        std::vector<ScriptedDevice> devices { d };
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("ALSA", std::move (devices)),
                                                   ScopedDeviceType::Where::front);
        controller.selectedDevice = DeviceEntry { boxId, d.name, d.inputs, d.outputs };
    }

    void expectStoppedAndReleased()
    {
        EXPECT_FALSE (controller.running);
        EXPECT_FALSE (controller.starting);
        EXPECT_EQ (controller.pendingBuild, nullptr);
        EXPECT_EQ (controller.device, nullptr);
        EXPECT_TRUE (controller.openDeviceId.isEmpty());
        EXPECT_FALSE (SystemAudioDevices::isDeviceOpen (boxId));
        EXPECT_EQ ((*type)->liveDevices(), 0);
        EXPECT_FALSE (controller.priorityRaised);
    }

    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    HostController controller;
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

TEST_P (StartFallbacks, OpenTheDeviceAsTheRulesSayOrFailWithTheDeviceReleased)
{
    const auto& c = GetParam();
    use (c.device);
    controller.sampleRate = c.rate;
    controller.bufferSize = c.bufferSize;
    if (c.routing)
        c.routing (controller.channels);
    else
        controller_test::route (controller.channels[0], 0, 0);

    controller.startEngine (false);

    EXPECT_EQ (messagesBeginning ("Opening ").joinIntoString ("\n"), c.opening.joinIntoString ("\n"));
    EXPECT_EQ (messagesBeginning ("The driver offers ").joinIntoString ("|"), c.bufferLine);
    EXPECT_EQ (controller.errorMessage, c.error);
    EXPECT_EQ (controller.noticeMessage, c.notice);

    if (c.error.isEmpty())
    {
        // No plugins to make: the start is finished at once.
        EXPECT_TRUE (controller.running);
        EXPECT_FALSE (controller.starting);
        EXPECT_EQ (countLogLines ("Starting on \"Box\""), 1);
        EXPECT_EQ (countLogLines ("Engine started on \"Box\""), 1);
        EXPECT_EQ (controller.openDeviceId, boxId);
        EXPECT_TRUE (SystemAudioDevices::isDeviceOpen (boxId));

        controller.captureStateAndTearDown();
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
TEST_F (ScriptedStart, AStartWaitsForChannelsTheDeviceTakesInLate)
{
    use (with (box (2, 2), [] (auto& d) { d.channelsLateByReads = 4; }));
    controller_test::route (controller.channels[0], 0, 0);
    controller_test::route (controller.channels[1], 1, 1);

    controller.startEngine (false);
    EXPECT_TRUE (controller.starting);
    EXPECT_TRUE (controller.errorMessage.isEmpty());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return controller.running || controller.errorMessage.isNotEmpty(); }));
    EXPECT_TRUE (controller.running) << controller.errorMessage;
    EXPECT_EQ (controller.openedInputs, 2);
    EXPECT_EQ (controller.openedOutputs, 2);
    EXPECT_EQ (countLogLines ("Starting on \"Box\" - 2 in / 2 out @ 48000 Hz, buffer 256, 2 active strips, 0 plugins"), 1);
}

TEST_F (ScriptedStart, ChannelsNeverReportedFailTheStartAfterTheWait)
{
    use (with (box (2, 2), [] (auto& d) { d.channelsLateByReads = 1000000; }));
    controller_test::route (controller.channels[0], 0, 0);
    controller.activeChannelWaitMs = 50;

    controller.startEngine (false);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return controller.errorMessage.isNotEmpty(); }));
    EXPECT_EQ (controller.errorMessage,
               "The selected device reports no input or no output channels. Try a different device or sample rate.");
    expectStoppedAndReleased();
}

TEST_F (ScriptedStart, AStartStoppedWhileWaitingForChannelsStaysStopped)
{
    use (with (box (2, 2), [] (auto& d) { d.channelsLateByReads = 3; }));
    controller_test::route (controller.channels[0], 0, 0);

    controller.startEngine (false);
    ASSERT_TRUE (controller.starting);
    controller.captureStateAndTearDown();
    testing_support::runMessageLoopFor (100);
    EXPECT_TRUE (controller.errorMessage.isEmpty());
    expectStoppedAndReleased();
}

TEST_F (ScriptedStart, WithoutADeviceOnlyTheMessageShows)
{
    controller.startEngine (false);
    EXPECT_EQ (controller.errorMessage, "Select an audio device.");
    EXPECT_FALSE (controller.starting);
    EXPECT_TRUE (logMessages().isEmpty());
}

TEST_F (ScriptedStart, AStartEmptiesBothStatusLinesAndThePendingFailure)
{
    use (box());
    controller_test::route (controller.channels[0], 0, 0);
    controller.errorMessage = "old error";
    controller.noticeMessage = "old notice";
    controller.pendingLoadFailure = HostController::LoadFailure { 0, 1, "X", "broken", true };
    controller.restartTimes = { 1.0, 2.0 };

    controller.startEngine (true);   // a recovery restart keeps its history
    EXPECT_TRUE (controller.running);
    EXPECT_TRUE (controller.errorMessage.isEmpty());
    EXPECT_TRUE (controller.noticeMessage.isEmpty());
    EXPECT_FALSE (controller.pendingLoadFailure.has_value());
    EXPECT_EQ (controller.restartTimes.size(), 2u);

    controller.startEngine (false);
    EXPECT_TRUE (controller.restartTimes.empty());
}

TEST_F (ScriptedStart, TheRunningEngineShowsWhatItRunsAt)
{
    use (with (box (4, 6), [] (auto& d) { d.bufferSizes = { 128, 256 }; }));
    controller_test::route (controller.channels[0], 0, 0);
    controller_test::route (controller.channels[1], 1, 4, true);
    controller.bufferSize = 128;
    controller.sampleRate = 44100.0;

    controller.startEngine (false);
    ASSERT_TRUE (controller.running);

    EXPECT_EQ (countLogLines ("Starting on \"Box\" - 4 in / 6 out @ 44100 Hz, buffer 128, 2 active strips, 0 plugins"), 1);
    EXPECT_EQ (controller.deviceSampleRate, 44100.0);
    EXPECT_EQ (controller.deviceBufferSize, 128);
    EXPECT_EQ (controller.supportedBufferRange, std::make_pair (128, 256));
    EXPECT_EQ (controller.openedInputs, 4);
    EXPECT_EQ (controller.openedOutputs, 6);
    ASSERT_TRUE (controller.engineInfo.has_value());
    EXPECT_EQ (controller.engineInfo->sampleRate, 44100.0);
    EXPECT_EQ (controller.engineInfo->bufferSize, 128);
    EXPECT_EQ (controller.engineInfo->deviceOutputs, 6);
    EXPECT_EQ (controller.engineInfo->inputLatency, 0);
    EXPECT_EQ (controller.engineInfo->outputLatency, 0);
    EXPECT_FALSE (controller.engineInfo->delayCompensation);
    EXPECT_EQ (controller.statisticsResetPending, 1.0);
    EXPECT_EQ (controller.runningSignature, controller.routingSignature (planRoutes (controller.routeRequests(), 4, 6)));
    EXPECT_NE (controller.engine.installedGraph(), nullptr);

    controller.captureStateAndTearDown();
    EXPECT_FALSE (controller.engineInfo.has_value());
    EXPECT_FALSE (controller.deviceSampleRate.has_value());
    EXPECT_FALSE (controller.deviceBufferSize.has_value());
    EXPECT_EQ (controller.engine.installedGraph(), nullptr);
    EXPECT_EQ (controller.retiredGraphs.size(), 1u);
}

TEST_F (ScriptedStart, EveryStopRetiresItsGraphForFiveSeconds)
{
    use (box());
    controller_test::route (controller.channels[0], 0, 0);
    for (int i = 0; i < 3; ++i)
    {
        const double before = HostController::nowSeconds();
        controller.startEngine (false);
        ASSERT_TRUE (controller.running);
        controller.captureStateAndTearDown();
        ASSERT_EQ (controller.retiredGraphs.size(), (size_t) i + 1);
        EXPECT_GE (controller.retiredGraphs.back().deleteAt, before + 5.0);
    }

    // The timer deletes each at its own deadline.
    controller.retiredGraphs[0].deleteAt = HostController::nowSeconds() - 0.1;
    controller.purgeRetiredGraphs (false);
    EXPECT_EQ (controller.retiredGraphs.size(), 2u);
}
