// A JACK server that goes away while the engine runs on it (dummy backend): the
// failure handling, the recovery attempt after its delay, and what happens when the
// server comes back in time and when it never does.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::JackServer;
using testing_support::runMessageLoopUntil;

namespace
{
class JackRecovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
        route (controller->channels[0], 0, 0);
        controller->channels[0].slots[0].plugin = testPlugin ("TenvoraTestGain");
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
    }

    void TearDown() override
    {
        // Background jobs and delayed calls carry the controller's alive token until they
        // are done: the server goes only once none is left.
        controller_test::release (controller);
    }

    JackServer jack { { .inputs = 2, .outputs = 2 } };
    testing_support::TempHome home;
    std::unique_ptr<HostController> controller;
};
}

// Guards against a server that went and came back not being played on again.
TEST_F (JackRecovery, AServerThatComesBackWithinTheDelayIsPlayedOnAgain)
{
    jack.stop();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Device failure while running (the device stopped) - stopping") == 1; }));
    EXPECT_FALSE (controller->running());
    EXPECT_EQ (controller->noticeMessage, juce::String::fromUTF8 ("The audio device reconfigured itself - restarting playback…"));

    // The attempt scans 500 ms after the failure.
    ASSERT_TRUE (jack.start()) << jack.error();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); })) << controller->errorMessage;
    EXPECT_EQ (countLogLines ("Recovery attempt 1: restarting on \"system\""), 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"system\"") == 2; }));
}

// Guards against a recovery that restarts without a server, or forgets the device.
TEST_F (JackRecovery, AServerThatNeverComesBackLeavesTheEngineStoppedWithTheDisconnection)
{
    jack.stop();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Recovery abandoned - the device is no longer present") == 1; }));
    EXPECT_FALSE (controller->running());
    EXPECT_FALSE (controller->selectedDevice().has_value());
    EXPECT_EQ (controller->errorMessage, juce::String::fromUTF8 ("“system” was disconnected."));
    EXPECT_EQ (countLogLines ("Selected device \"system\" (uid JACK:system) is missing from a device list of "), 1);
    EXPECT_EQ (controller->wantedDeviceId().value_or (""), "JACK:system");
}
