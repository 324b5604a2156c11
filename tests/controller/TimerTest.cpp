// The controller's 100 ms timer while the engine runs on a scripted device: the
// plugin-latency watch and its notice. (The statistics line, dropouts and the reset
// after settling are LoadStatisticsTest's, on the collaborator itself.)
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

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
        std::vector<ScriptedDevice> devices { box };
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("Scripted", std::move (devices)));
        controller.selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
        controller.setSampleRate (rate);
        route (controller.channels[0], 0, 0);
        route (controller.channels[1], 1, 1);
        controller.startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller.starting(); }));
        ASSERT_TRUE (controller.running()) << controller.errorMessage;
    }

    ~RunningTimer() override { controller_test::release (owned); }

    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> owned = std::make_unique<HostController>();
    HostController& controller = *owned;
};
}

// Guards against a latency overflow that goes unnoticed, is noticed at every change,
// or is never noticed again after the next start made room.
TEST_F (RunningTimer, APluginLatencyPastTheCompensationRoomIsNoticedOncePerStart)
{
    // At 8 kHz the delay lines have room for a quarter of a second: 2000 samples.
    controller.setDelayCompensation (true);
    const auto delay = controller_test::testPlugin ("TenvoraTestDelay");
    controller.channels[0].slots[0].plugin = delay;
    startOn (8000.0);
    const int slotId = controller.channels[0].slots[0].id;
    ASSERT_EQ (controller.routingEngine().installedGraph()->delayRoom(), 2000);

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
    const auto stripDelay = [this] { return controller.routingEngine().installedGraph()->strips[1]->delay.load(); };

    const juce::String notice = "A plugin's latency has grown past what delay compensation has room for. Stop and start the engine to make room.";

    chooseLatency (2048);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller.noticeMessage == notice; }));
    EXPECT_EQ (stripDelay(), 2000);   // held back as far as there is room
    EXPECT_NEAR (controller.engineInfo()->pluginLatency, 2048.0 / 8000.0, 1.0e-9);

    controller.noticeMessage.clear();
    chooseLatency (1024);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stripDelay() == 1024; }));
    chooseLatency (2048);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stripDelay() == 2000; }));
    EXPECT_TRUE (controller.noticeMessage.isEmpty());

    // A new start (with the plugin back at no latency, so the room is again 2000) may tell again.
    chooseLatency (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stripDelay() == 0; }));
    controller.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller.running(); }));
    ASSERT_EQ (controller.routingEngine().installedGraph()->delayRoom(), 2000);
    EXPECT_TRUE (controller.noticeMessage.isEmpty());
    chooseLatency (2048);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return controller.noticeMessage == notice; }));
}
