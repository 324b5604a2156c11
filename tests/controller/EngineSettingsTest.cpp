// The two engine settings the controller changes: delay compensation, which the
// running graph takes at once, and parallel strips, which only a device start sets up
// and so restarts a running or starting engine. On a scripted device (it starts and
// plays but never calls back) with the project's test plugins.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

using controller_test::ChangeCounter;

namespace
{
ScriptedDevice box()
{
    ScriptedDevice d;
    d.name = "Box";
    d.sampleRates = { 48000.0 };
    return d;
}

class EngineSettings : public ::testing::Test
{
protected:
    EngineSettings()
    {
        controller->addChangeListener (&changes);
        controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
        route (controller->channels[0], 0, 0);
    }

    ~EngineSettings() override
    {
        controller->removeChangeListener (&changes);
        controller_test::release (controller);
    }

    // The change messages that arrive while the loop runs a little.
    int changeMessages()
    {
        runMessageLoopFor (50);
        return std::exchange (changes.count, 0);
    }

    void startAndWait()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
    }

    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
    ChangeCounter changes;
};
}

// Guards against a setting set to the value it has that notifies the views or restarts the engine.
TEST_F (EngineSettings, SettingAValueItAlreadyHasChangesNothingAndNotifiesNobody)
{
    changeMessages();
    controller->setDelayCompensation (false);   // both as the engine is made
    controller->setParallelStrips (true);
    EXPECT_EQ (changeMessages(), 0);
    EXPECT_FALSE (controller->starting());

    startAndWait();
    controller->setDelayCompensation (true);
    EXPECT_EQ (changeMessages(), 1);
    controller->setDelayCompensation (true);
    controller->setParallelStrips (true);
    EXPECT_EQ (changeMessages(), 0);
    EXPECT_TRUE (controller->running());
    EXPECT_EQ (countLogLines ("Starting on \"Box\""), 1);
    EXPECT_EQ (countLogLines ("Engine stopped"), 0);
}

// Guards against switching parallel strips while stopped starting the engine, or the
// next start ignoring the new setting.
TEST_F (EngineSettings, SwitchingParallelStripsWhileStoppedOnlyStoresTheFlagForTheNextStart)
{
    changeMessages();
    controller->setParallelStrips (false);
    EXPECT_EQ (changeMessages(), 1);
    EXPECT_FALSE (controller->starting());
    EXPECT_FALSE (controller->running());
    EXPECT_EQ (countLogLines ("Starting on"), 0);

    startAndWait();
    EXPECT_EQ (countLogLines ("Engine started on \"Box\" - channels one after another on the audio thread"), 1);
}

// Guards against a start under way going on with the old setting: it is abandoned and
// a new one begins, which alone starts the device.
TEST_F (EngineSettings, SwitchingParallelStripsWhileAStartMakesPluginsBeginsANewStart)
{
    controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));
    controller->startEngine (false);
    ASSERT_TRUE (controller->starting());

    controller->setParallelStrips (false);
    EXPECT_EQ (countLogLines ("Starting on \"Box\""), 2);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
    EXPECT_TRUE (controller->running()) << controller->errorMessage;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return countLogLines ("Engine started on \"Box\"") == 1; }));
    EXPECT_EQ (countLogLines ("Engine started on \"Box\" - channels one after another on the audio thread"), 1);
    EXPECT_EQ (type->liveDevices(), 1);
}

// Guards against delay compensation that needs a restart, or that a running graph
// takes only later: the strips' delays change within the call, on the same graph and
// device.
TEST_F (EngineSettings, DelayCompensationSwitchedOnWhileRunningChangesTheStripDelaysWithoutARestart)
{
    // Two strips from the same input: one 64 samples late, the other 1024.
    route (controller->channels[1], 0, 1);
    const auto delay = testPlugin ("TenvoraTestDelay");
    const int fastId = controller_test::addPlugin (controller->channels[0], delay);
    const int slowId = controller_test::addPlugin (controller->channels[1], delay);
    {
        auto instance = controller_test::makeInstance (delay);
        ASSERT_TRUE (controller_test::setParameter (*instance, "Latency", controller_test::delayLatencyValue (1024)));
        controller->channels[1].slots[0].state = controller_test::stateOf (*instance);
    }
    startAndWait();
    // A VST3 plugin reports the latency its state chose through the message loop.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller->findInstance (fastId)->getLatencySamples() == 64
                                                   && controller->findInstance (slowId)->getLatencySamples() == 1024; }));
    const auto* graph = controller->routingEngine().installedGraph();
    ASSERT_EQ (graph->strips.size(), 2u);
    EXPECT_EQ (graph->strips[0]->delay.load(), 0);
    // The probe of the buffer sizes, which makes a device of its own, is done.
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Buffer sizes the device offers: ") == 1; }));
    const int made = type->constructions ("Box");

    controller->setDelayCompensation (true);

    EXPECT_EQ (graph->strips[0]->delay.load(), 1024 - 64);
    EXPECT_EQ (graph->strips[1]->delay.load(), 0);
    ASSERT_TRUE (controller->engineInfo().has_value());
    EXPECT_TRUE (controller->engineInfo()->delayCompensation);
    EXPECT_EQ (controller->routingEngine().installedGraph(), graph);
    EXPECT_TRUE (controller->running());
    EXPECT_EQ (type->constructions ("Box"), made);
    EXPECT_EQ (countLogLines ("Starting on"), 1);
    EXPECT_EQ (countLogLines ("Engine stopped"), 0);

    controller->setDelayCompensation (false);
    EXPECT_EQ (graph->strips[0]->delay.load(), 0);
    EXPECT_FALSE (controller->engineInfo()->delayCompensation);
}
