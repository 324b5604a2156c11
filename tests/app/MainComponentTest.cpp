// The main view's face towards the window: its natural height, the height-change
// hook, the full-screen state and the menu button.
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "ui/main/MainComponent.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
struct ViewRig
{
    ViewRig() : view (host, monitor)
    {
        view.onHeightChange = [this] (int delta) { deltas.push_back (delta); };
    }

    // Publishes the status lines as the controller does, and lets the view refresh.
    void setLines (const juce::String& notice, const juce::String& error)
    {
        host.noticeMessage = notice;
        host.errorMessage = error;
        host.notifyChange (false);
        runMessageLoopFor (30);
    }

    TempHome home;
    HostController host;
    SystemLoadMonitor monitor;
    MainComponent view;
    std::vector<int> deltas;
};
}

// Guards against a natural height that misses the page bar, the page size or a
// status line.
TEST (MainComponent, naturalHeightFollowsPageSizeAndStatusLines)
{
    ViewRig rig;
    EXPECT_EQ (rig.view.getWidth(), 1088);
    EXPECT_EQ (rig.view.getHeight(), 657);
    struct Case { int perPage; int base; };
    for (const auto c : { Case { 8, 8 * 59 + 167 }, Case { 12, 12 * 59 + 167 }, Case { 24, 24 * 59 + 133 } })
    {
        rig.view.setChannelsPerPage (c.perPage);
        rig.setLines ({}, {});
        EXPECT_EQ (rig.view.getIdealHeight(), c.base);
        rig.setLines ("A notice", {});
        EXPECT_EQ (rig.view.getIdealHeight(), c.base + 38);
        rig.setLines ("A notice", "An error");
        EXPECT_EQ (rig.view.getIdealHeight(), c.base + 76);
    }
}

// Guards against a height hook called when nothing changed, or with a delta other
// than 38 per status line that came or went.
TEST (MainComponent, heightHookOnlyOnAChange)
{
    ViewRig rig;
    rig.setLines ({}, {});
    rig.setLines ("Notice", {});
    rig.setLines ("Another notice", {});
    rig.setLines ("Another notice", "Error");
    rig.host.notifyChange (false);
    runMessageLoopFor (30);
    rig.setLines ({}, {});
    rig.setLines ({}, "Error");
    EXPECT_EQ (rig.deltas, (std::vector<int> { 38, 38, -76, 38 }));
}

// Guards against a full-screen state the top bar does not show: the button's symbol
// and tooltip, and the Minimize button hidden in full screen.
TEST (MainComponent, fullScreenStateShowsInTheTopBar)
{
    ViewRig rig;
    for (const bool on : { true, false })
    {
        rig.view.setFullScreen (on);
        EXPECT_EQ (rig.view.isShowingFullScreen(), on);
        EXPECT_EQ (rig.view.getFullScreenButton().symbolName,
                   on ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right");
        EXPECT_EQ (rig.view.getFullScreenButton().getTooltip(), on ? "Exit Full Screen" : "Enter Full Screen");
        EXPECT_EQ (rig.view.getMinimiseButton().isVisible(), ! on);
    }
}

// Guards against a Menu button shown without a menu, or window buttons that do not
// make room for it.
TEST (MainComponent, menuButtonOnlyWithAMenuModel)
{
    struct Menus final : juce::MenuBarModel
    {
        juce::StringArray getMenuBarNames() override { return { "File" }; }
        juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
        void menuItemSelected (int, int) override {}
    } menus;

    ViewRig rig;
    EXPECT_FALSE (rig.view.getMenuButton().isVisible());
    const int firstX = rig.view.getMinimiseButton().getX();
    EXPECT_EQ (rig.view.getDefaultSizeButton().getX(), firstX + 40);
    EXPECT_EQ (rig.view.getMinimiseButton().getBounds().withX (0), juce::Rectangle<int> (0, 12, 34, 30));

    rig.view.setMenuModel (&menus);
    EXPECT_TRUE (rig.view.getMenuButton().isVisible());
    EXPECT_EQ (rig.view.getMenuButton().getX(), firstX);
    EXPECT_EQ (rig.view.getMinimiseButton().getX(), firstX + 40);
    rig.view.setMenuModel (nullptr);
    EXPECT_FALSE (rig.view.getMenuButton().isVisible());
    EXPECT_EQ (rig.view.getMinimiseButton().getX(), firstX);
}

// Guards against top-bar buttons that do not reach the window's hooks.
TEST (MainComponent, topBarButtonsCallTheirHooks)
{
    ViewRig rig;
    int minimised = 0, defaults = 0, toggles = 0;
    rig.view.onMinimise = [&] { ++minimised; };
    rig.view.onDefaultSize = [&] { ++defaults; };
    rig.view.onToggleFullScreen = [&] { ++toggles; };
    rig.view.getMinimiseButton().triggerClick();
    rig.view.getDefaultSizeButton().triggerClick();
    rig.view.getFullScreenButton().triggerClick();
    runMessageLoopFor (30);
    EXPECT_EQ (minimised, 1);
    EXPECT_EQ (defaults, 1);
    EXPECT_EQ (toggles, 1);
}
