// HostController as the views and the application see it: construction, change
// notification and what it schedules, rehearsal mode, the edit lock, the meters'
// repaint after a stop and the load-failure question. The engine runs on a scripted
// device (it starts and plays but never calls back), driven through the controller's
// own operations.
#include "ControllerTestSupport.h"
#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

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

class Controller : public ::testing::Test
{
protected:
    Controller() { controller->addChangeListener (&changes); }

    ~Controller() override
    {
        controller->removeChangeListener (&changes);
        controller_test::release (controller);
    }

    // Lets the asynchronous change messages arrive: waits for the expected number, then
    // pumps a little longer for any that should not come.
    int changeMessages (int expected)
    {
        runMessageLoopUntil ([this, expected] { return changes.count >= expected; });
        runMessageLoopFor (20);
        return std::exchange (changes.count, 0);
    }

    // Strip 0 from input 0 to output 0 with the plugin given, or none.
    void routeFirstStrip (std::optional<PluginComponent> plugin = std::nullopt)
    {
        route (controller->channels[0], 0, 0);
        if (plugin.has_value())
            controller_test::addPlugin (controller->channels[0], *plugin);
    }

    void selectBox() { controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 }); }

    // A start without plugins on the scripted device finishes within the call.
    void startWithoutPlugins()
    {
        selectBox();
        routeFirstStrip();
        controller->startEngine (false);
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
    }

    // A start whose first plugin is an Audio Unit ends at once with the question.
    void failAStart (int channel)
    {
        selectBox();
        route (controller->channels[(size_t) channel], 0, 0);
        controller_test::addPlugin (controller->channels[(size_t) channel], controller_test::audioUnit ("Old Reverb"));
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));   // plugins before it are made first
        ASSERT_TRUE (controller->pendingLoadFailure().has_value());
        ASSERT_FALSE (controller->running());
    }

    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
    ChangeCounter changes;
};
}

// Guards against a controller that starts with other strips, slots or formats than the views expect.
TEST_F (Controller, StartsWith24EmptyStripsInChannelOrderAndNothingRunning)
{
    ASSERT_EQ (controller->channels.size(), 24u);
    int previousSlotId = 0;
    for (int i = 0; i < 24; ++i)
    {
        const auto& channel = controller->channels[(size_t) i];
        EXPECT_EQ (channel.id, i);
        ASSERT_EQ (channel.slots.size(), 1u);
        EXPECT_TRUE (channel.slots[0].isEmpty());
        EXPECT_GT (channel.slots[0].id, previousSlotId);
        previousSlotId = channel.slots[0].id;
    }
    ASSERT_EQ (controller->meterDisplay().size(), 24u);
    EXPECT_FALSE (controller->running());
    EXPECT_FALSE (controller->starting());
    EXPECT_EQ (controller->pluginFormats().getNumFormats(), 1);
    EXPECT_EQ (controller->pluginFormats().getFormat (0)->getName(), "VST3");
    EXPECT_TRUE (PluginCatalog::getInstance().audioUnitsReady);
    EXPECT_TRUE (controller->aliveToken()->load());
}

// Guards against a change message per notification instead of one per burst.
TEST_F (Controller, OneChangeMessageForABurstOfNotifications)
{
    controller->notifyChange (false);
    controller->notifyChange (true);
    controller->notifyChange (false);
    EXPECT_EQ (changeMessages (1), 1);
}

// Guards against display changes that schedule an autosave, or edits that do not.
TEST_F (Controller, OnlyAnEditSchedulesTheAutosave)
{
    controller->notifyChange (false);
    EXPECT_EQ (controller->autosaveDueAt(), 0.0);
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);

    const double before = HostController::nowSeconds();
    controller->notifyChange (true);
    EXPECT_GE (controller->autosaveDueAt(), before + 1.0);
    EXPECT_LE (controller->autosaveDueAt(), HostController::nowSeconds() + 1.0);
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);   // stopped: no rebuild
}

// Guards against a rebuild scheduled outside rehearsal mode, while a start is under way
// or while a rebuild is still making its plugins, or none scheduled in rehearsal mode.
TEST_F (Controller, AnEditSchedulesTheRebuildOnlyInRehearsalModeWhileNothingElseIsUnderWay)
{
    selectBox();
    routeFirstStrip (testPlugin ("TenvoraTestGain"));

    // Starting (its plugin still being made): no rebuild.
    controller->startEngine (false);
    ASSERT_TRUE (controller->starting());
    controller->notifyChange (true);
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); }));

    // Running outside rehearsal mode: no rebuild.
    controller->notifyChange (true);
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);

    // In rehearsal mode: 0.3 s after the edit.
    controller->setRehearsalMode (true);
    route (controller->channels[1], 1, 1);
    controller_test::addPlugin (controller->channels[1], testPlugin ("TenvoraTestGain"));
    const double before = HostController::nowSeconds();
    controller->notifyChange (true);
    EXPECT_GE (controller->rehearsalRebuildDue(), before + 0.3);
    EXPECT_LE (controller->rehearsalRebuildDue(), HostController::nowSeconds() + 0.3);

    // The rebuild begins at the timer step after that time; until its plugin has been
    // made (a posted creation the loop has not run yet) an edit schedules nothing.
    while (HostController::nowSeconds() < controller->rehearsalRebuildDue())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    controller_test::tick (*controller);
    ASSERT_EQ (countLogLines ("Rehearsal: putting the graph together again - 2 active strips, 1 of 2 plugins to make"), 1);
    controller->notifyChange (true);
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);
}

// Guards against rehearsal mode switched on without a running engine.
TEST_F (Controller, RehearsalModeCannotBeSwitchedOnWhileStopped)
{
    changeMessages (0);
    controller->setRehearsalMode (true);
    EXPECT_FALSE (controller->rehearsalMode());
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);
    EXPECT_EQ (changeMessages (0), 0);
}

// Guards against rehearsal mode switched on while a start is still making its plugins.
TEST_F (Controller, RehearsalModeCannotBeSwitchedOnWhileStarting)
{
    selectBox();
    routeFirstStrip (testPlugin ("TenvoraTestGain"));
    controller->startEngine (false);
    ASSERT_TRUE (controller->starting());

    controller->setRehearsalMode (true);
    EXPECT_FALSE (controller->rehearsalMode());
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);
}

// Guards against switching rehearsal mode on scheduling no early rebuild, or off leaving one due.
TEST_F (Controller, RehearsalModeSwitchedOnWhileRunningSchedulesARebuildSoonAndOffClearsIt)
{
    startWithoutPlugins();
    changeMessages (1);

    const double before = HostController::nowSeconds();
    controller->setRehearsalMode (true);
    const double after = HostController::nowSeconds();
    EXPECT_TRUE (controller->rehearsalMode());
    // Sooner than the 0.3 s an edit waits, measured from both sides of the call so that
    // a thread kept off its CPU meanwhile cannot tip it.
    EXPECT_GE (controller->rehearsalRebuildDue(), before + 0.05);
    EXPECT_LT (controller->rehearsalRebuildDue(), after + 0.25);
    EXPECT_EQ (changeMessages (1), 1);

    controller->setRehearsalMode (false);
    EXPECT_FALSE (controller->rehearsalMode());
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);
    EXPECT_EQ (changeMessages (1), 1);
}

// Guards against chains that can be edited while starting or while running outside
// rehearsal mode, or that stay locked when they may be edited.
TEST_F (Controller, TheEditLockFollowsTheEngine)
{
    EXPECT_FALSE (controller->isEditLocked()) << "stopped";

    selectBox();
    routeFirstStrip (testPlugin ("TenvoraTestGain"));
    controller->startEngine (false);
    ASSERT_TRUE (controller->starting());
    EXPECT_TRUE (controller->isEditLocked()) << "starting";

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running(); }));
    EXPECT_TRUE (controller->isEditLocked()) << "running";

    controller->setRehearsalMode (true);
    EXPECT_FALSE (controller->isEditLocked()) << "rehearsal mode";

    controller->captureStateAndTearDown();
    EXPECT_FALSE (controller->rehearsalMode());
    EXPECT_FALSE (controller->isEditLocked()) << "stopped again";
}

// Guards against a stop that zeroes the meters without the main window repainting them.
TEST_F (Controller, AStopAsksForOneRepaintOfTheClearedMeters)
{
    startWithoutPlugins();
    controller->updateMeterDisplay();
    EXPECT_FALSE (controller->updateMeterDisplay());   // nothing moves: the device never calls back

    controller->captureStateAndTearDown();
    EXPECT_TRUE (controller->updateMeterDisplay());
    EXPECT_FALSE (controller->updateMeterDisplay());
    for (const auto& entry : controller->meterDisplay())
        for (const auto& meter : entry.meters)
            EXPECT_EQ (meter.peak, 0.0f);
}

// Guards against rates shown unrounded or rounded the wrong way.
TEST_F (Controller, RatesAreShownRoundedToWholeHertz)
{
    EXPECT_EQ (HostController::formatHz (47999.6), "48000 Hz");
    EXPECT_EQ (HostController::formatHz (44100.5), "44101 Hz");
    EXPECT_EQ (HostController::formatHz (96000.0), "96000 Hz");
}

// Guards against a stop while idle that logs a stop, retires a graph, skips the
// autosave or the meters' repaint. (That it cancels a scheduled recovery is
// DeviceRig.StopPressedWhileARestartIsScheduledCancelsIt.)
TEST_F (Controller, TearingDownWhileIdleOnlySavesAndRepaints)
{
    controller->captureStateAndTearDown();

    EXPECT_FALSE (controller->running());
    EXPECT_TRUE (controller->updateMeterDisplay());
    EXPECT_GT (controller->autosaveDueAt(), 0.0);   // a stop is an edit: the autosave follows
    EXPECT_EQ (controller->retiredGraphCount(), 0);
    EXPECT_EQ (countLogLines ("Engine stopped"), 0);
}

// Guards against a dismissed load failure that stays, or goes without the main window hearing of it.
TEST_F (Controller, ALoadFailureCanBeDismissed)
{
    failAStart (2);
    changeMessages (1);

    controller->dismissLoadFailure();
    EXPECT_FALSE (controller->pendingLoadFailure().has_value());
    EXPECT_EQ (changeMessages (1), 1);
}

// Guards against removing the wrong slot, or no new start without the failed plugin.
TEST_F (Controller, RemovingAFailedPluginEmptiesItsSlotAndStartsAgainWithoutIt)
{
    auto& channel = controller->channels[2];
    const int gainId = controller_test::addPlugin (channel, testPlugin ("TenvoraTestGain"));
    failAStart (2);
    const int failedId = controller->pendingLoadFailure()->slotId;
    ASSERT_EQ (channel.indexOfSlot (failedId), 1);

    controller->removeFailedPlugin();

    EXPECT_FALSE (controller->pendingLoadFailure().has_value());
    ASSERT_EQ (channel.slots.size(), 1u);
    EXPECT_EQ (channel.indexOfSlot (failedId), -1);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
    EXPECT_TRUE (controller->running()) << controller->errorMessage;
    EXPECT_NE (controller->findInstance (gainId), nullptr);
}

// Guards against a retry of a start's failure that does not start again, or tears down
// as a failed start would.
TEST_F (Controller, RetryingAFailureFromAStartStartsAgain)
{
    failAStart (0);
    ASSERT_EQ (countLogLines ("Plugin \"Old Reverb\" is an Audio Unit, which this build does not host"), 1);

    controller->retryLoadFailure();

    // The plugin is still an Audio Unit: the new start meets it again.
    EXPECT_EQ (countLogLines ("Plugin \"Old Reverb\" is an Audio Unit, which this build does not host"), 2);
    EXPECT_EQ (countLogLines ("Starting on \"Box\""), 2);
    EXPECT_TRUE (controller->pendingLoadFailure().has_value());
    EXPECT_EQ (countLogLines ("Start failed"), 0);
}
