// HostController without a device: construction, change notification and its
// scheduling, the meter display, the edit lock, retired graphs and the load-failure
// operations.
#include "ControllerTestSupport.h"
#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopFor;

namespace
{
struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

class Controller : public ::testing::Test
{
protected:
    Controller() { controller.addChangeListener (&changes); }
    ~Controller() override { controller.removeChangeListener (&changes); }

    // Lets the asynchronous change messages arrive: waits for the expected number, then
    // pumps a little longer for any that should not come.
    int changeMessages (int expected)
    {
        testing_support::runMessageLoopUntil ([this, expected] { return changes.count >= expected; });
        runMessageLoopFor (20);
        return std::exchange (changes.count, 0);
    }

    testing_support::TempHome home;
    HostController controller;
    ChangeCounter changes;
};
}

TEST_F (Controller, StartsWith24EmptyStripsInChannelOrderAndNothingRunning)
{
    ASSERT_EQ (controller.channels.size(), 24u);
    int previousSlotId = 0;
    for (int i = 0; i < 24; ++i)
    {
        const auto& channel = controller.channels[(size_t) i];
        EXPECT_EQ (channel.id, i);
        ASSERT_EQ (channel.slots.size(), 1u);
        EXPECT_TRUE (channel.slots[0].isEmpty());
        EXPECT_GT (channel.slots[0].id, previousSlotId);
        previousSlotId = channel.slots[0].id;
    }
    ASSERT_EQ (controller.meterDisplay.size(), 24u);
    EXPECT_FALSE (controller.running);
    EXPECT_FALSE (controller.starting);
    EXPECT_EQ (controller.formatManager.getNumFormats(), 1);
    EXPECT_EQ (controller.formatManager.getFormat (0)->getName(), "VST3");
    EXPECT_TRUE (PluginCatalog::getInstance().audioUnitsReady);
    EXPECT_TRUE (controller.aliveToken->load());
}

TEST_F (Controller, OneChangeMessageForABurstOfNotifications)
{
    controller.notifyChange (false);
    controller.notifyChange (true);
    controller.notifyChange (false);
    EXPECT_EQ (changeMessages (1), 1);
}

TEST_F (Controller, OnlyAnEditSchedulesTheAutosave)
{
    controller.notifyChange (false);
    EXPECT_EQ (controller.autosaveDue, 0.0);
    EXPECT_EQ (controller.rehearsalRebuildDue, 0.0);

    const double before = HostController::nowSeconds();
    controller.notifyChange (true);
    EXPECT_GE (controller.autosaveDue, before + 1.0);
    EXPECT_LE (controller.autosaveDue, HostController::nowSeconds() + 1.0);
    EXPECT_EQ (controller.rehearsalRebuildDue, 0.0);   // stopped: no rebuild
}

TEST_F (Controller, AnEditInRehearsalModeSchedulesTheRebuildUnlessAStartOrBuildIsUnderWay)
{
    controller.running = true;
    controller.rehearsalMode = true;

    const double before = HostController::nowSeconds();
    controller.notifyChange (true);
    EXPECT_GE (controller.rehearsalRebuildDue, before + 0.3);
    EXPECT_LE (controller.rehearsalRebuildDue, HostController::nowSeconds() + 0.3);

    controller.rehearsalRebuildDue = 0.0;
    controller.starting = true;
    controller.notifyChange (true);
    EXPECT_EQ (controller.rehearsalRebuildDue, 0.0);

    controller.starting = false;
    controller.pendingBuild = std::make_unique<PendingBuild>();
    controller.notifyChange (true);
    EXPECT_EQ (controller.rehearsalRebuildDue, 0.0);

    controller.pendingBuild.reset();
    controller.running = false;
    controller.rehearsalMode = false;
}

TEST_F (Controller, RehearsalModeCannotBeSwitchedOnWhileStopped)
{
    changeMessages (0);
    controller.setRehearsalMode (true);
    EXPECT_FALSE (controller.rehearsalMode);
    EXPECT_EQ (controller.rehearsalRebuildDue, 0.0);
    EXPECT_EQ (changeMessages (0), 0);
}

TEST_F (Controller, RehearsalModeSwitchedOnWhileRunningSchedulesARebuildSoonAndOffClearsIt)
{
    controller.running = true;
    const double before = HostController::nowSeconds();
    controller.setRehearsalMode (true);
    const double after = HostController::nowSeconds();
    EXPECT_TRUE (controller.rehearsalMode);
    // Sooner than the 0.3 s an edit waits, measured from both sides of the call so that
    // a thread kept off its CPU meanwhile cannot tip it.
    EXPECT_GE (controller.rehearsalRebuildDue, before + 0.05);
    EXPECT_LT (controller.rehearsalRebuildDue, after + 0.25);
    EXPECT_EQ (changeMessages (1), 1);

    controller.setRehearsalMode (false);
    EXPECT_FALSE (controller.rehearsalMode);
    EXPECT_EQ (controller.rehearsalRebuildDue, 0.0);
    EXPECT_EQ (changeMessages (1), 1);
    controller.running = false;
}

TEST_F (Controller, EditLockFollowsRunningStartingAndRehearsalMode)
{
    struct Case { bool running, starting, rehearsal, locked; };
    const Case cases[] = {
        { false, false, false, false }, { false, false, true, false },
        { true, false, false, true },   { true, false, true, false },
        { false, true, false, true },   { true, true, true, true },
    };
    for (const auto& c : cases)
    {
        controller.running = c.running;
        controller.starting = c.starting;
        controller.rehearsalMode = c.rehearsal;
        EXPECT_EQ (controller.isEditLocked(), c.locked) << c.running << c.starting << c.rehearsal;
    }
    controller.running = controller.starting = controller.rehearsalMode = false;
}

TEST_F (Controller, AFullScalePeakDecaysToNothingAfter86Updates)
{
    controller.levels.raise (LevelStore::outputLeft, 3, 1.0f, 0.5f);
    EXPECT_TRUE (controller.updateMeterDisplay());
    const auto& shown = controller.meterDisplay[3].meters[LevelStore::outputLeft];
    EXPECT_EQ (shown.peak, 1.0f);
    EXPECT_FLOAT_EQ (shown.rms, 0.3f);   // rises by 0.6 of the distance

    for (int i = 1; i < 86; ++i)
        ASSERT_TRUE (controller.updateMeterDisplay()) << i;
    EXPECT_GT (shown.peak, 0.0f);

    EXPECT_TRUE (controller.updateMeterDisplay());
    EXPECT_EQ (shown.peak, 0.0f);
    EXPECT_EQ (shown.rms, 0.0f);
    EXPECT_FALSE (controller.updateMeterDisplay());   // nothing left to repaint

    controller.metersChanged = true;
    EXPECT_TRUE (controller.updateMeterDisplay());
    EXPECT_FALSE (controller.metersChanged);
}

TEST_F (Controller, RatesAreShownRoundedToWholeHertz)
{
    EXPECT_EQ (HostController::formatHz (47999.6), "48000 Hz");
    EXPECT_EQ (HostController::formatHz (44100.5), "44101 Hz");
    EXPECT_EQ (HostController::formatHz (96000.0), "96000 Hz");
}

TEST_F (Controller, TearingDownWhileIdleOnlyMovesTheGenerationsOn)
{
    const int generation = controller.generation;
    const int stopGeneration = controller.stopGeneration;

    controller.captureStateAndTearDown();

    EXPECT_EQ (controller.generation, generation + 1);
    EXPECT_EQ (controller.stopGeneration, stopGeneration + 1);
    EXPECT_FALSE (controller.running);
    EXPECT_TRUE (controller.metersChanged);
    EXPECT_GT (controller.autosaveDue, 0.0);   // a stop is an edit: the autosave follows
    EXPECT_TRUE (controller.retiredGraphs.empty());
    EXPECT_EQ (controller_test::countLogLines ("Engine stopped"), 0);
}

TEST_F (Controller, RetiredGraphsAreDeletedEachAtItsOwnTime)
{
    const double now = HostController::nowSeconds();
    for (const double deleteAt : { now - 1.0, now + 100.0, now - 0.5 })
        controller.retiredGraphs.push_back ({ std::make_unique<RoutingGraph>(), deleteAt });

    controller.purgeRetiredGraphs (false);
    ASSERT_EQ (controller.retiredGraphs.size(), 1u);
    EXPECT_EQ (controller.retiredGraphs[0].deleteAt, now + 100.0);

    controller.purgeRetiredGraphs (true);
    EXPECT_TRUE (controller.retiredGraphs.empty());
}

TEST_F (Controller, ALoadFailureCanBeDismissed)
{
    controller.pendingLoadFailure = HostController::LoadFailure { 2, controller.channels[2].slots[0].id, "X", "broken", false };
    controller.dismissLoadFailure();
    EXPECT_FALSE (controller.pendingLoadFailure.has_value());
}

TEST_F (Controller, RemovingAFailedPluginEmptiesItsSlotAndStartsAgain)
{
    auto& channel = controller.channels[2];
    channel.slots[0].plugin = controller_test::testPlugin ("TenvoraTestGain");
    channel.appendPlugin (controller_test::testPlugin ("TenvoraTestDelay"));
    const int failedId = channel.slots[1].id;
    controller.pendingLoadFailure = HostController::LoadFailure { 2, failedId, "Tenvora Test Delay", "broken", false };

    controller.removeFailedPlugin();

    EXPECT_FALSE (controller.pendingLoadFailure.has_value());
    ASSERT_EQ (channel.slots.size(), 1u);
    EXPECT_EQ (channel.indexOfSlot (failedId), -1);
    // The start that follows has no device to go to.
    EXPECT_EQ (controller.errorMessage, "Select an audio device.");
}

TEST_F (Controller, RetryingAFailureFromAStartStartsAgain)
{
    controller.pendingLoadFailure = HostController::LoadFailure { 0, 1, "X", "broken", false };
    controller.retryLoadFailure();
    EXPECT_FALSE (controller.pendingLoadFailure.has_value());
    EXPECT_EQ (controller.errorMessage, "Select an audio device.");
    EXPECT_EQ (controller_test::countLogLines ("Start failed"), 0);   // nothing was torn down for it
}
