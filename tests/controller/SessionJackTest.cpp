// Sessions with the engine running on a JACK server (dummy backend) and the project's
// gain plugin: an apply restarts a running engine on the new strips even when it was
// not asked to start, and a plugin edited while running still counts as unsaved after
// Stop and Start, once the restarted plugins have settled.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::route;
using controller_test::testPlugin;
using testing_support::JackServer;
using testing_support::runMessageLoopUntil;

namespace
{
class JackSessions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
        route (controller->channels[0], 0, 0);
        gainId = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));
    }

    void TearDown() override { controller_test::release (controller); }

    void startAndSettle()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().settled.load(); }));
        controller_test::tick (*controller);   // the timer's settling step, if it has not run yet
    }

    JackServer jack { { .inputs = 2, .outputs = 2 } };
    testing_support::TempHome home;
    testing_support::TempFolder folder;
    std::unique_ptr<HostController> controller;
    int gainId = 0;
};
}

// Guards against an apply that leaves a running engine stopped when start is false,
// or keeps playing the strips it replaced.
TEST_F (JackSessions, ApplyRestartsARunningEngineOnTheNewStrips)
{
    startAndSettle();
    auto session = controller->captureSession();
    session.channels[0].label = "Applied";

    controller->apply (session, "the test", false);
    EXPECT_FALSE (controller->running());   // stopped at once
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running() && ! controller->starting(); }));

    const int newId = controller->channels[0].slots[0].id;
    EXPECT_NE (newId, gainId);
    EXPECT_EQ (controller->channels[0].label, "Applied");
    EXPECT_NE (controller->findInstance (newId), nullptr);
}

// Guards against a restart forgetting a plugin edit: the settle after a start clears
// what the plugins changed while they took in their state, not the edit made before.
TEST_F (JackSessions, APluginEditStaysUnsavedAfterStopAndStart)
{
    startAndSettle();
    ASSERT_TRUE (controller->saveSession (folder.path().getChildFile ("Show.json")));
    EXPECT_FALSE (controller->hasUnsavedChanges());

    auto* instance = controller->findInstance (gainId);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (controller_test::setParameter (*instance, "Gain", 0.3f));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->hasUnsavedChanges(); }));

    controller->captureStateAndTearDown();
    startAndSettle();
    EXPECT_TRUE (controller->hasUnsavedChanges());

    // Saved, then restarted: the plugins' own changes while loading are no edit.
    ASSERT_TRUE (controller->saveSession (folder.path().getChildFile ("Show.json")));
    controller->captureStateAndTearDown();
    startAndSettle();
    EXPECT_FALSE (controller->hasUnsavedChanges());
}

// Guards against a plugin edit made while a background save writes being forgotten
// when the save reports back: the save stands for the setup it captured, not for
// what changed after.
TEST_F (JackSessions, AnEditDuringABackgroundSaveStaysUnsaved)
{
    startAndSettle();
    const auto file = folder.path().getChildFile ("Show.json");
    ASSERT_TRUE (controller->saveSession (file));

    controller->writeSessionFileInBackground (file);
    auto* instance = controller->findInstance (gainId);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (controller_test::setParameter (*instance, "Gain", 0.6f));   // before the result comes
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->writerBusy(); }));
    EXPECT_TRUE (controller->hasUnsavedChanges());

    controller->writeSessionFileInBackground (file);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->writerBusy(); }));
    EXPECT_FALSE (controller->hasUnsavedChanges());

    // A save that fails leaves the edit unsaved too.
    ASSERT_TRUE (controller_test::setParameter (*controller->findInstance (gainId), "Gain", 0.2f));
    controller->writeSessionFileInBackground (folder.path().getChildFile ("missing").getChildFile ("Show.json"));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->writerBusy(); }));
    EXPECT_FALSE (controller->errorMessage.isEmpty());
    EXPECT_TRUE (controller->hasUnsavedChanges());
}

// Guards against a plugin edit counting as saved after a synchronous save that fails
// while a background save is under way: the background save had taken the edit from
// the dirty flag, and the synchronous save makes that write's result count for nothing.
TEST_F (JackSessions, AFailedSaveOverARunningBackgroundSaveLeavesTheEditUnsaved)
{
    startAndSettle();
    ASSERT_TRUE (controller->saveSession (folder.path().getChildFile ("Show.json")));
    ASSERT_TRUE (controller_test::setParameter (*controller->findInstance (gainId), "Gain", 0.6f));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->hasUnsavedChanges(); }));

    const auto missing = folder.path().getChildFile ("missing");
    controller->writeSessionFileInBackground (missing.getChildFile ("Background.json"));
    EXPECT_FALSE (controller->saveSession (missing.getChildFile ("Now.json")));
    EXPECT_TRUE (controller->hasUnsavedChanges());

    // The background write's late result changes nothing.
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    ASSERT_TRUE (runMessageLoopUntil ([done] { return *done; }));
    EXPECT_TRUE (controller->hasUnsavedChanges());
}
