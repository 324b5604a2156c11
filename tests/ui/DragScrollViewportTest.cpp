// The touch-scrolling viewport driven by pointer input handed to its window's peer as
// the system hands it: when a drag starts, how the view follows it, the glide after a
// quick release and where it stops, and the presses that never scroll. Touch input
// takes the same path where the platform delivers touch to JUCE (not on Linux).
#include "KitTestSupport.h"
#include "support/XvfbTools.h"

#include "ui/kit/DragScrollViewport.h"

#include <memory>

using namespace testing_support;

namespace
{
using Source = juce::MouseInputSource::InputSourceType;

// A window holding a 300 px high viewport over 1000 px of content with a text editor
// in it; the view starts 200 px down so that it can move both ways.
class ScrollWindow : public juce::Component
{
public:
    ScrollWindow()
    {
        content.setSize (400, 1000);
        editor.setBounds (10, 600, 200, 30);
        content.addAndMakeVisible (editor);
        viewport.setContent (&content);
        viewport.setScrollBarsShown (true, false);
        addAndMakeVisible (viewport);
        setBounds (100, 100, 420, 300);
        addToDesktop (0);
        setVisible (true);
        runMessageLoopUntil ([this] { return isShowing(); });
        viewport.getDragger().clock = [this] { return nowMs; };
        viewport.setViewPosition (0, 200);
    }

    ~ScrollWindow() override
    {
        juce::ModifierKeys::currentModifiers = {};
        DragScrollViewport::pointerTaken = false;
        DragScrollViewport::dragScrolling = false;
    }

    void resized() override { viewport.setBounds (getLocalBounds()); }

    // Pointer input at a time of the dragger's clock, in window coordinates.
    void press (juce::Point<float> at, double t, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        nowMs = t;
        ASSERT_TRUE (injectPointer (*this, at, {}, source));
        ASSERT_TRUE (injectPointer (*this, at, buttons, source));
        held = buttons;
    }
    void move (juce::Point<float> to, double t)
    {
        nowMs = t;
        ASSERT_TRUE (injectPointer (*this, to, held, source));
    }
    void release (juce::Point<float> at, double t)
    {
        nowMs = t;
        ASSERT_TRUE (injectPointer (*this, at, {}, source));
        juce::ModifierKeys::currentModifiers = {};
    }

    int viewY() const { return viewport.getViewPositionY(); }
    int lastY() const { return (int) content.getHeight() - viewport.getViewHeight(); }

    juce::Component content;
    juce::TextEditor editor;
    DragScrollViewport viewport;
    double nowMs = 1000.0;
    juce::ModifierKeys held;
    Source source = Source::mouse;
};

struct StartCase
{
    const char* name;
    float dx, dy;       // the move from the press
    int viewMoves;      // how far the view moved (down the content: positive)
};

class DragStart : public ::testing::TestWithParam<std::tuple<StartCase, Source>> {};

bool sourceAvailable (Source source) { return source == Source::mouse || touchInputAvailable(); }
}

// Guards against a drag that starts below 8 px, on a movement that is not clearly
// vertical, or that loses the first 8 px once it starts (the view follows the finger
// from the press).
TEST_P (DragStart, startsOnlyOnAClearlyVerticalMoveAndFollowsFromThePress)
{
    if (! kit_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& [c, source] = GetParam();
    if (! sourceAvailable (source))
        GTEST_SKIP() << "this platform hands no touch input to JUCE";
    ScrollWindow window;
    window.source = source;
    const juce::Point<float> at (300.0f, 150.0f);
    window.press (at, 0.0);
    window.move (at + juce::Point<float> (c.dx, c.dy), 10.0);
    EXPECT_EQ (window.viewY(), 200 + c.viewMoves);
    EXPECT_EQ (DragScrollViewport::dragScrolling, c.viewMoves != 0);
    // Once started, the view keeps following the pointer from the press.
    if (c.viewMoves != 0)
    {
        window.move (at + juce::Point<float> (c.dx, c.dy * 2.0f), 20.0);
        EXPECT_EQ (window.viewY(), 200 - (int) (c.dy * 2.0f));
    }
    window.release (at + juce::Point<float> (c.dx, c.dy * 2.0f), 500.0);
    EXPECT_FALSE (DragScrollViewport::dragScrolling);
}

INSTANTIATE_TEST_SUITE_P (Cases, DragStart,
    ::testing::Combine (::testing::Values (StartCase { "sevenUp", 0.0f, -7.0f, 0 },
                                           StartCase { "eightUpThreeAside", 3.0f, -8.0f, 8 },
                                           StartCase { "eightDownThreeAside", -3.0f, 8.0f, -8 },
                                           StartCase { "tenDownFiveAside", 5.0f, 10.0f, 0 },
                                           StartCase { "elevenDownFiveAside", 5.0f, 11.0f, -11 }),
                        ::testing::Values (Source::mouse, Source::touch)),
    [] (const auto& p) {
        return juce::String (std::get<0> (p.param).name).toStdString()
             + (std::get<1> (p.param) == Source::mouse ? "Mouse" : "Touch");
    });

// Guards against a quick release that does not glide on, a glide that runs past the
// end of the content or keeps its timer after the view stopped moving there.
TEST (DragScrollViewport, aQuickFlickGlidesOnAndStopsAtTheEndOfTheContent)
{
    if (! kit_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    ScrollWindow window;
    const juce::Point<float> at (300.0f, 250.0f);
    window.press (at, 0.0);
    window.move (at.translated (0.0f, -20.0f), 10.0);
    window.move (at.translated (0.0f, -60.0f), 20.0);
    window.move (at.translated (0.0f, -120.0f), 30.0);
    const int released = window.viewY();
    window.release (at.translated (0.0f, -120.0f), 35.0);
    ASSERT_TRUE (window.viewport.getDragger().isGliding());

    // Steps of the glide as its timer runs them: the view moves on until it can go no
    // further; the glide ends there although it has not slowed down yet.
    auto& dragger = window.viewport.getDragger();
    int steps = 0;
    while (dragger.isGliding() && steps < 1000)
    {
        dragger.glideStep();
        ++steps;
    }
    EXPECT_GT (window.viewY(), released);
    EXPECT_EQ (window.viewY(), window.lastY());
    EXPECT_FALSE (dragger.isGliding());
    EXPECT_GT (dragger.getVelocity(), 0.03f);
}

// Guards against a glide that starts on its own without a flick, decays at another
// rate, or keeps running once it has slowed down.
TEST (DragScrollViewport, theGlideSlowsByAFactorEveryStepAndEnds)
{
    if (! kit_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    ScrollWindow window;
    window.viewport.setViewPosition (0, 0);
    const juce::Point<float> at (300.0f, 250.0f);
    window.press (at, 0.0);
    window.move (at.translated (0.0f, -10.0f), 10.0);
    window.move (at.translated (0.0f, -14.0f), 20.0);
    window.release (at.translated (0.0f, -14.0f), 25.0);
    auto& dragger = window.viewport.getDragger();
    ASSERT_TRUE (dragger.isGliding());
    const float v0 = dragger.getVelocity();
    dragger.glideStep();
    EXPECT_NEAR (dragger.getVelocity(), v0 * 0.94f, 1.0e-6f);
    // It ends by itself once below 0.03 px/ms, long before the end of the content.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! dragger.isGliding(); }));
    EXPECT_LT (dragger.getVelocity(), 0.03f);
    EXPECT_LT (window.viewY(), window.lastY());
}

// Guards against a fling after a drag that was held still before its release.
TEST (DragScrollViewport, holdingStillBeforeTheReleaseGivesNoGlide)
{
    if (! kit_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    ScrollWindow window;
    const juce::Point<float> at (300.0f, 250.0f);
    window.press (at, 0.0);
    window.move (at.translated (0.0f, -20.0f), 10.0);
    window.move (at.translated (0.0f, -60.0f), 20.0);
    window.release (at.translated (0.0f, -60.0f), 120.0);
    EXPECT_FALSE (window.viewport.getDragger().isGliding());
    EXPECT_EQ (window.viewport.getDragger().getVelocity(), 0.0f);
}

// Guards against a scroll by a right-button press, an Alt press (both open context
// menus), a press in a text editor (it places the caret or selects), or a pointer a
// control has taken for itself.
TEST (DragScrollViewport, pressesThatNeverScroll)
{
    if (! kit_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    struct Case
    {
        const char* name;
        juce::Point<float> at;
        juce::ModifierKeys buttons;
        bool takenByAControl;
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const Case cases[] = {
        { "right button", { 300.0f, 150.0f }, juce::ModifierKeys::rightButtonModifier, false },
        { "alt", { 300.0f, 150.0f }, left | juce::ModifierKeys::altModifier, false },
        { "text editor", { 50.0f, 215.0f }, left, false },   // with the view 400 down, the editor is 200 down the window
        { "taken", { 300.0f, 150.0f }, left, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScrollWindow window;
        if (juce::String (c.name) == "text editor")
        {
            window.viewport.setViewPosition (0, 400);
            ASSERT_EQ (window.content.getComponentAt (window.viewport.getViewPosition() + c.at.toInt()), &window.editor);
        }
        const int start = window.viewY();
        window.press (c.at, 0.0, c.buttons);
        if (c.takenByAControl)
            DragScrollViewport::pointerTaken = true;
        window.move (c.at.translated (0.0f, -20.0f), 10.0);
        window.move (c.at.translated (0.0f, -60.0f), 20.0);
        EXPECT_EQ (window.viewY(), start);
        EXPECT_FALSE (DragScrollViewport::dragScrolling);
        window.release (c.at.translated (0.0f, -60.0f), 25.0);
        EXPECT_FALSE (window.viewport.getDragger().isGliding());
        // The next press clears a control's claim.
        window.press (c.at, 100.0);
        EXPECT_FALSE (DragScrollViewport::pointerTaken);
        window.release (c.at, 110.0);
    }
}

// Guards against a control's claim that comes in mid-drag being ignored: the scroll
// stops following and no glide follows.
TEST (DragScrollViewport, aClaimDuringTheDragEndsTheScroll)
{
    if (! kit_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    ScrollWindow window;
    const juce::Point<float> at (300.0f, 250.0f);
    window.press (at, 0.0);
    window.move (at.translated (0.0f, -20.0f), 10.0);
    ASSERT_EQ (window.viewY(), 220);
    ASSERT_TRUE (DragScrollViewport::dragScrolling);
    DragScrollViewport::pointerTaken = true;
    window.move (at.translated (0.0f, -60.0f), 20.0);
    EXPECT_EQ (window.viewY(), 220);
    EXPECT_FALSE (DragScrollViewport::dragScrolling);
    window.release (at.translated (0.0f, -60.0f), 25.0);
    EXPECT_FALSE (window.viewport.getDragger().isGliding());
}

// Guards against the framework's own touch scrolling left on beside the drag, which
// would move the view twice for one finger.
TEST (DragScrollViewport, theFrameworksScrollOnDragIsOff)
{
    DragScrollViewport viewport;
    EXPECT_EQ (viewport.getScrollOnDragMode(), juce::Viewport::ScrollOnDragMode::never);
}
