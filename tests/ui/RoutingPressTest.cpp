// The routing box's press handling, made for touch screens where a press may start a
// scroll of the strips view: input handed to the window's peer as the system's events
// are, the hold deadline run directly where a case needs it at a known moment.
#include "RoutingTestSupport.h"

#include "ui/kit/DragScrollViewport.h"

using namespace routing_test;
using testing_support::injectPointer;

namespace
{
const auto left = juce::ModifierKeys::leftButtonModifier;

struct PressRig : BoxRig
{
    ::testing::AssertionResult open()
    {
        auto shown = showWindow();
        if (! shown)
            return shown;
        box = &addBox (4, true);
        return ::testing::AssertionSuccess();
    }

    ~PressRig() { release(); }

    juce::Point<float> centre() const { return box->getBounds().getCentre().toFloat(); }
    bool press (juce::ModifierKeys buttons = left) { return injectPointer (*window, centre(), buttons); }
    bool dragBy (float dx) { return injectPointer (*window, centre() + juce::Point<float> (dx, 0.0f), left); }
    void release (float dx = 0.0f)
    {
        if (window != nullptr && juce::Desktop::getInstance().getMainMouseSource().isDragging())
            injectPointer (*window, centre() + juce::Point<float> (dx, 0.0f), {});
    }

    RoutingComboBox* box = nullptr;
};

class ScopedDragScrolling
{
public:
    ScopedDragScrolling() { DragScrollViewport::dragScrolling = true; }
    ~ScopedDragScrolling() { DragScrollViewport::dragScrolling = false; }
};
}

// Guards against a list that opens on the press itself (a scroll could not start) or
// not at all on a tap's release.
TEST (RoutingPress, ATapOpensTheListOnRelease)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    PressRig rig;
    ASSERT_TRUE (rig.open());

    ASSERT_TRUE (rig.press());
    EXPECT_FALSE (rig.box->isPopupActive());
    EXPECT_TRUE (rig.box->isTimerRunning());
    EXPECT_EQ (rig.box->getTimerInterval(), RoutingComboBox::holdMs);

    rig.release();
    EXPECT_TRUE (rig.box->isPopupActive());
    EXPECT_FALSE (rig.box->isTimerRunning());
    EXPECT_FALSE (rig.box->wasOpenedByHold());
    EXPECT_NE (waitForMenuWith (juce::String (juce::CharPointer_UTF8 ("—"))), nullptr);
    closeMenus();
}

// Guards against a hold that does not open the list until the finger lifts.
TEST (RoutingPress, AHoldOpensTheListWhileThePressLasts)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    PressRig rig;
    ASSERT_TRUE (rig.open());

    ASSERT_TRUE (rig.press());
    ASSERT_TRUE (runMessageLoopUntil ([&rig] { return rig.box->isPopupActive(); }));
    EXPECT_TRUE (juce::Desktop::getInstance().getMainMouseSource().isDragging());
    EXPECT_TRUE (rig.box->wasOpenedByHold());
    EXPECT_TRUE (runMessageLoopUntil ([] { return ! menuWindows().empty(); }));

    rig.release();
    EXPECT_FALSE (rig.box->wasOpenedByHold());
    closeMenus();
}

// Guards against a press that still opens the list after moving more than 8 px (the
// strips view scrolls instead), and one cancelled by a smaller tremble.
TEST (RoutingPress, AMoveOfMoreThanEightPixelsCancelsTheHold)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    PressRig rig;
    ASSERT_TRUE (rig.open());

    struct Case { float move; bool holdPending; };
    for (const auto& c : { Case { 8.0f, true }, Case { 9.0f, false }, Case { -9.0f, false } })
    {
        SCOPED_TRACE (c.move);
        ASSERT_TRUE (rig.press());
        ASSERT_TRUE (rig.dragBy (c.move));
        EXPECT_EQ (rig.box->isTimerRunning(), c.holdPending);
        // A moved press is no tap either.
        rig.release (c.move);
        EXPECT_FALSE (rig.box->isPopupActive());
        EXPECT_FALSE (rig.box->isTimerRunning());
    }
    EXPECT_TRUE (menuWindows().empty());
}

// Guards against a hold that opens the list while the strips view is being scrolled,
// or after the finger has already lifted.
TEST (RoutingPress, TheHoldDeadlineOpensNothingDuringAScrollOrAfterTheRelease)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    PressRig rig;
    ASSERT_TRUE (rig.open());

    ASSERT_TRUE (rig.press());
    {
        ScopedDragScrolling scrolling;
        rig.box->timerCallback();
        EXPECT_FALSE (rig.box->isPopupActive());
        EXPECT_FALSE (rig.box->isTimerRunning());
    }
    // Still held, no scroll: the deadline opens the list under the finger.
    rig.box->timerCallback();
    EXPECT_TRUE (rig.box->isPopupActive());
    EXPECT_TRUE (rig.box->wasOpenedByHold());
    rig.release();
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! menuWindows().empty(); }));
    closeMenus();
    ASSERT_TRUE (runMessageLoopUntil ([&rig] { return ! rig.box->isPopupActive(); }));

    // Released before the deadline came: nothing.
    ASSERT_TRUE (rig.press());
    ASSERT_TRUE (rig.dragBy (20.0f));
    rig.release (20.0f);
    rig.box->timerCallback();
    EXPECT_FALSE (rig.box->isPopupActive());
}

// Guards against a right-click or Alt-click that opens the list instead of the routing
// menu, or both.
TEST (RoutingPress, ARightClickOrAltClickOpensTheRoutingMenu)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    PressRig rig;
    ASSERT_TRUE (rig.open());

    struct Case { const char* what; juce::ModifierKeys buttons; };
    for (const auto& c : { Case { "right button", juce::ModifierKeys::rightButtonModifier },
                           Case { "Alt and left button", juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier) } })
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (rig.press (c.buttons));
        EXPECT_FALSE (rig.box->isTimerRunning());
        rig.release();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        auto* menu = waitForMenuWith ("Reset routing of this channel");
        ASSERT_NE (menu, nullptr);
        EXPECT_EQ (titlesOf (shownItems (*menu)), juce::StringArray ({ "Reset routing of this channel", "Reset all routing" }));
        EXPECT_FALSE (rig.box->isPopupActive());
        closeMenus();
    }

    // Without a context callback a right press does nothing at all.
    rig.box->onContextClick = nullptr;
    ASSERT_TRUE (rig.press (juce::ModifierKeys::rightButtonModifier));
    rig.release();
    EXPECT_FALSE (rig.box->isPopupActive());
    EXPECT_TRUE (menuWindows().empty());
}
