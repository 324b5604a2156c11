// The program's real editor windows, made by a whole controller on a real JACK server
// (dummy backend) for the project's plugins, around a rehearsal rebuild that makes a
// plugin again, looked at from outside as a person's desktop would show them: found by
// their titles with xdotool, placed as xwininfo reads them, closed as a window manager
// closes them. (A window's life from its first open to the stop is tested with the
// window itself, on a controller, in the interface's tests.)
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"
#include "ui/strips/PluginEditorWindow.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::findWindows;
using testing_support::readGeometry;
using testing_support::runMessageLoopUntil;
using testing_support::runToolWhilePumping;
using testing_support::waitForWindow;
using testing_support::windowIdOf;

namespace
{
bool haveDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

class EditorWindowsOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE (jack.start()) << jack.error();
        installPluginEditorWindows();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 4, 4 });
    }

    void TearDown() override
    {
        controller_test::release (controller);
        EditorWindow::setFactory ({});
    }

    bool start()
    {
        controller->startEngine (false);
        return runMessageLoopUntil ([this] { return ! controller->starting(); }) && controller->running();
    }

    int put (int channel, const PluginComponent& plugin)
    {
        return controller_test::addPlugin (controller->channels[(size_t) channel], plugin);
    }

    const PluginEditorWindow* windowOf (int slotId) const
    {
        return dynamic_cast<const PluginEditorWindow*> (controller->editorWindowFor (slotId));
    }

    // Whether any window of the display, shown or not, carries the name.
    static bool anyWindowNamed (const juce::String& name)
    {
        const auto tree = runToolWhilePumping ({ "xwininfo", "-root", "-tree" });
        return tree.output.contains ("\"" + name + "\"");
    }

    testing_support::JackServer jack { { .inputs = 4, .outputs = 4 } };
    testing_support::TempHome home;
    std::unique_ptr<HostController> controller;
};

juce::String exactly (const juce::String& title) { return "^" + title + "$"; }
}

// Guards against a rebuild that leaves a remade plugin's window on the old instance,
// reopens it elsewhere, reopens one the user had closed, or makes the window of a
// plugin it kept again.
TEST_F (EditorWindowsOnScreen, ARehearsalRebuildReopensTheRemadePluginsWindowWhereItWas)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    route (controller->channels[2], 2, 2);
    const int source = put (0, testPlugin ("TenvoraTestGain"));
    const int shown = put (1, testPlugin ("TenvoraTestSidechain"));
    const int hidden = put (2, testPlugin ("TenvoraTestSidechain"));
    controller->channels[1].label = "Shown";
    controller->channels[2].label = "Hidden";
    ASSERT_TRUE (start()) << controller->errorMessage;
    controller->setRehearsalMode (true);

    controller->openEditor (0, source);
    controller->openEditor (1, shown);
    controller->openEditor (2, hidden);
    const auto* sourceWindow = windowOf (source);
    ASSERT_NE (sourceWindow, nullptr);
    const auto shownId = waitForWindow (exactly ("Shown"));
    const auto hiddenId = waitForWindow (exactly ("Hidden"));
    ASSERT_TRUE (shownId.has_value() && hiddenId.has_value());
    const_cast<PluginEditorWindow*> (windowOf (shown))->setTopLeftPosition (310, 220);
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        const auto g = readGeometry (*shownId);
        return g.has_value() && g->x == windowOf (shown)->getScreenX();
    }));
    const auto before = readGeometry (*shownId);
    ASSERT_TRUE (testing_support::sendWindowDelete (*hiddenId));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! controller->editorShowing (hidden); }));
    const auto* oldWindow = windowOf (shown);

    // A sidechain from the gain plugin asks for a sidechain bus: both plugins are made again.
    controller->channels[1].slots[0].sidechainSource = source;
    controller->channels[2].slots[0].sidechainSource = source;
    controller->notifyChange (true);
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));

    const auto* reopened = windowOf (shown);
    ASSERT_NE (reopened, nullptr);
    EXPECT_NE (reopened, oldWindow);
    EXPECT_EQ (&reopened->shownProcessor(), controller->findInstance (shown));
    const auto again = waitForWindow (exactly ("Shown"));
    ASSERT_TRUE (again.has_value());
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        const auto g = readGeometry (*again);
        return g.has_value() && before.has_value() && g->x == before->x && g->y == before->y;
    })) << "the reopened window is not where the old one was";
    EXPECT_EQ (windowOf (hidden), nullptr);
    EXPECT_FALSE (anyWindowNamed ("Hidden"));
    EXPECT_EQ (windowOf (source), sourceWindow);
    EXPECT_TRUE (sourceWindow->isVisible());
}
