#include "KitTestSupport.h"

#include "ui/kit/ControlLock.h"
#include "ui/kit/LockOverlay.h"

using namespace kit_test;

namespace
{
struct LockReset
{
    ~LockReset() { ControlLock::getInstance().setLocked (false); }
};

// A view with a button under its overlay; it counts the keys that reach it.
struct ProtectedView : juce::Component
{
    ProtectedView()
    {
        button.onClick = [this] { ++clicks; };
        addAndMakeVisible (button);
        setBounds (200, 200, 400, 300);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
    void resized() override
    {
        button.setBounds (0, 0, 100, 40);
        if (overlay != nullptr)
            overlay->setBounds (getLocalBounds());
    }
    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return true;
    }
    void addOverlay()
    {
        overlay = std::make_unique<LockOverlay> ("Locked");
        addChildComponent (*overlay);
        resized();
    }

    juce::TextButton button { "Below" };
    std::unique_ptr<LockOverlay> overlay;
    int clicks = 0, keys = 0;
};

void putOnScreen (juce::Component& c)
{
    c.addToDesktop (0);
    c.setVisible (true);
    testing_support::runMessageLoopUntil ([&] { return c.isShowing(); });
}
}

// An overlay made while the controls are locked stays hidden, behind the controls,
// or leaves the keys to them.
TEST (LockOverlay, MadeWhileLockedIsShownInFrontAndFocused)
{
    ASSERT_TRUE (haveDisplay());
    LockReset reset;
    ProtectedView view;
    putOnScreen (view);
    view.button.grabKeyboardFocus();

    ControlLock::getInstance().setLocked (true);
    view.addOverlay();
    auto& overlay = *view.overlay;
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (view.getIndexOfChildComponent (&overlay), view.getNumChildComponents() - 1);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return overlay.hasKeyboardFocus (false); }));

    ControlLock::getInstance().setLocked (false);
    EXPECT_FALSE (overlay.isVisible());
}

// Keys that would act on the program (Escape, Return, a command's shortcut) or clicks
// reach the controls under the overlay.
TEST (LockOverlay, SwallowsKeysAndClicksWhileLocked)
{
    ASSERT_TRUE (haveDisplay());
    LockReset reset;
    ProtectedView view;
    view.addOverlay();
    putOnScreen (view);
    EXPECT_FALSE (view.overlay->isVisible());

    // Unlocked, a click reaches the button.
    ASSERT_TRUE (click (view, { 50.0f, 20.0f }));
    testing_support::runMessageLoopUntil ([&] { return view.clicks == 1; });
    ASSERT_EQ (view.clicks, 1);

    ControlLock::getInstance().setLocked (true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return view.overlay->hasKeyboardFocus (false); }));
    const juce::KeyPress keys[] = { juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey),
                                    juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 's'),
                                    juce::KeyPress ('l', juce::ModifierKeys::ctrlModifier, 'l') };
    for (const auto& key : keys)
    {
        EXPECT_TRUE (pressKey (view, key)) << key.getTextDescription();
        EXPECT_TRUE (ControlLock::getInstance().locked) << key.getTextDescription();
    }
    EXPECT_EQ (view.keys, 0);

    ASSERT_TRUE (click (view, { 50.0f, 20.0f }));
    testing_support::runMessageLoopFor (100);
    EXPECT_EQ (view.clicks, 1);

    // The overlay darkens what is below with black at alpha 0x73: white becomes 0x8c.
    const auto image = snapshotOf (view);
    EXPECT_TRUE (close (pixel (image, 200, 280), juce::Colour (0xff8c8c8cu), 2)) << pixel (image, 200, 280).toString();
}

// The unlock key unlocks only the overlay it was pressed on, or nothing, or it does
// something while the controls are open.
TEST (LockOverlay, UnlockKeyOnOneOverlayUnlocksEveryOverlay)
{
    ASSERT_TRUE (haveDisplay());
    LockReset reset;
    ProtectedView first, second;
    first.addOverlay();
    second.addOverlay();
    second.setTopLeftPosition (700, 200);
    putOnScreen (first);
    putOnScreen (second);

    int messages = 0;
    struct Counter : juce::ChangeListener
    {
        int& n;
        explicit Counter (int& count) : n (count) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++n; }
    } counter { messages };
    ControlLock::getInstance().addChangeListener (&counter);

    ControlLock::getInstance().setLocked (true);
    ASSERT_TRUE (first.overlay->isVisible() && second.overlay->isVisible());
    first.overlay->grabKeyboardFocus();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return first.overlay->hasKeyboardFocus (false); }));

    EXPECT_TRUE (pressKey (first, ControlLock::unlockKey()));
    EXPECT_FALSE (ControlLock::getInstance().locked);
    EXPECT_FALSE (first.overlay->isVisible());
    EXPECT_FALSE (second.overlay->isVisible());
    EXPECT_EQ (messages, 2);

    // Pressed again while open: nothing changes and nobody is told.
    EXPECT_TRUE (first.overlay->keyPressed (ControlLock::unlockKey()));
    EXPECT_FALSE (ControlLock::getInstance().locked);
    EXPECT_EQ (messages, 2);
    ControlLock::getInstance().removeChangeListener (&counter);
}

// The text is drawn at a height outside 13..26 for small or tall overlays, or not
// bold, or not centred in the area left by a 16 px margin.
TEST (LockOverlay, TextHeightFollowsTheOverlayHeightWithinLimits)
{
    LockReset reset;
    ScopedThemeLook theme;
    ControlLock::getInstance().setLocked (true);
    const struct { int height; int expectedText; } cases[] = { { 100, 13 }, { 182, 13 }, { 280, 20 }, { 700, 26 } };
    for (const auto& c : cases)
    {
        LockOverlay overlay ("Locked");
        overlay.setSize (600, c.height);
        juce::Image drawn (juce::Image::ARGB, 600, c.height, true), expected (juce::Image::ARGB, 600, c.height, true);
        {
            juce::Graphics g (drawn);
            overlay.paintEntireComponent (g, false);
        }
        {
            juce::Graphics g (expected);
            g.fillAll (juce::Colour (0x73000000u));
            g.setColour (juce::Colour (0xe6ffffffu));
            g.setFont (Theme::font ((float) c.expectedText, true));
            g.drawFittedText ("Locked", 16, 16, 600 - 32, c.height - 32, juce::Justification::centred, 2);
        }
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < 600; ++x)
                if (drawn.getPixelAt (x, y) != expected.getPixelAt (x, y))
                    ++differing;
        EXPECT_EQ (differing, 0) << "overlay " << c.height;
    }
}
