// A plugin that reports an absurd latency (the project's delay plugin loaded from its
// TenvoraTestDelayHuge copy reports 2^30 samples): a start still plays, compensation
// goes no further than ten seconds of audio, and the log names the plugin. The device
// is a scripted one that plays but never calls back.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
const juce::String capLine = "Plugin \"Tenvora Test Delay\" on channel 1 reports a latency of 1073741824 samples, more than 10 s";

class LatencyCap : public ::testing::Test
{
protected:
    LatencyCap()
    {
        ScriptedDevice box;
        box.name = "Box";
        box.inputs = 2;
        box.outputs = 2;
        box.sampleRates = { 48000.0 };
        std::vector<ScriptedDevice> devices { box };
        type = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                   std::make_unique<ScriptedDeviceType> ("Scripted", std::move (devices)));
        controller.selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
        controller.setDelayCompensation (true);
        route (controller.channels[0], 0, 0);
        route (controller.channels[1], 1, 1);
    }

    ~LatencyCap() override { controller_test::release (owned); }

    bool startAndWait()
    {
        controller.startEngine (false);
        return runMessageLoopUntil ([this] { return ! controller.starting(); }) && controller.running();
    }

    // Every strip's delay line of the installed graph has at most ten seconds of room.
    void expectRoomCappedAtTenSeconds() const
    {
        const auto* graph = controller.routingEngine().installedGraph();
        ASSERT_NE (graph, nullptr);
        for (const auto& strip : graph->strips)
            EXPECT_EQ (strip->delayLine.capacity(), 480001);
        ASSERT_EQ (graph->strips.size(), 2u);
        EXPECT_TRUE (graph->strips[0]->slowest.load());
        EXPECT_EQ (graph->strips[1]->delay.load(), 480000);
    }

    PluginComponent huge = testPlugin ("TenvoraTestDelayHuge");
    PluginComponent gain = testPlugin ("TenvoraTestGain");
    testing_support::TempHome home;
    std::unique_ptr<ScopedDeviceType> type;
    std::unique_ptr<HostController> owned = std::make_unique<HostController>();
    HostController& controller = *owned;
};
}

// Guards against a trusted latency making the strips allocate gigabytes of delay line
// at a start, and against the plugin that did it going unnamed.
TEST_F (LatencyCap, AStartWithAnAbsurdLatencyPlaysWithCompensationCappedAndNamesThePlugin)
{
    controller.channels[0].slots[0].plugin = huge;
    controller.channels[1].slots[0].plugin = gain;

    ASSERT_TRUE (startAndWait()) << controller.errorMessage;
    expectRoomCappedAtTenSeconds();
    EXPECT_EQ (countLogLines (capLine), 1);
    ASSERT_TRUE (controller.engineInfo().has_value());
    EXPECT_NEAR (controller.engineInfo()->pluginLatency, 1073741824.0 / 48000.0, 1.0e-6);
    EXPECT_EQ (controller.channels[0].slots[0].probedLatency, 1 << 30);
}
