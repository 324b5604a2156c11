// The window constrainer's width-for-height rule and the full-screen watcher's
// lifetime, on their own.
#include "app/WindowSizeConstrainer.h"
#include "ui/kit/Native.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

// Guards against a dragged size narrower than the view needs for its height, and a
// left-edge drag that moves the right edge instead.
TEST (WindowSizeConstrainer, widthForHeightKeepsTheDraggedEdge)
{
    WindowSizeConstrainer constrainer;
    constrainer.setSizeLimits (100, 100, 100000, 100000);
    constrainer.minimumWidthFor = [] (int height) { return height * 2; };
    const juce::Rectangle<int> previous (100, 100, 1000, 400);
    const juce::Rectangle<int> screen (0, 0, 5000, 5000);

    struct Case { juce::Rectangle<int> asked; bool left; juce::Rectangle<int> result; };
    const Case cases[] = {
        { { 100, 100, 700, 400 }, false, { 100, 100, 800, 400 } },   // right edge dragged in: widened to 800
        { { 400, 100, 700, 400 }, true, { 300, 100, 800, 400 } },    // left edge: the right edge stays at 1100
        { { 100, 100, 900, 400 }, false, { 100, 100, 900, 400 } },   // wide enough: untouched
        { { 100, 100, 50, 50 }, false, { 100, 100, 200, 100 } },     // the limits first, then the rule
    };
    for (const auto& c : cases)
    {
        auto bounds = c.asked;
        constrainer.checkBounds (bounds, previous, screen, false, c.left, false, ! c.left);
        EXPECT_EQ (bounds, c.result) << c.asked.toString();
    }

    constrainer.minimumWidthFor = nullptr;
    auto bounds = juce::Rectangle<int> (100, 100, 300, 400);
    constrainer.checkBounds (bounds, previous, screen, false, false, false, true);
    EXPECT_EQ (bounds.getWidth(), 300);
}

// Guards against a watcher that goes on reporting after it was released, or reports
// a full-screen state that did not change.
TEST (NativeFullScreen, watcherReportsChangesUntilReleased)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display";
    juce::DocumentWindow window ("TenvoraFullScreenProbe", juce::Colours::black, 0);
    window.setBounds (50, 50, 400, 300);
    window.setVisible (true);
    Native::hideTitleBar (window);
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getTitleBarHeight(), 0);

    std::vector<bool> reports;
    auto watch = Native::observeFullScreen (window, [&] (bool on) { reports.push_back (on); });
    window.setBounds (60, 60, 420, 310);   // a move is no change of state
    Native::toggleFullScreen (window);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return Native::isFullScreen (window); }));
    Native::toggleFullScreen (window);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! Native::isFullScreen (window); }));
    EXPECT_EQ (reports, (std::vector<bool> { true, false }));

    watch.reset();
    Native::toggleFullScreen (window);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return Native::isFullScreen (window); }));
    EXPECT_EQ (reports.size(), 2u);

    juce::Component loose;   // not on the desktop: never full screen, nothing to switch
    Native::toggleFullScreen (loose);
    EXPECT_FALSE (Native::isFullScreen (loose));
}
