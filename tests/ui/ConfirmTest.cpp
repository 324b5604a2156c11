/*
 * Checks the question sheet opened by ConfirmComponent::show(): its height for a message, its size
 * in a scaled window, the callbacks each way of closing it runs, and its buttons' colour and
 * place. Apart from the height test, each test opens the sheet over a ScaledMainWindow, finds it
 * with findSheet() and reaches the component inside with findConfirm(). The tests that close it
 * then run the message loop until no sheet is left and compare the whole list in Answers with the
 * expected calls, so a missing, extra or misplaced call fails.
 */
#include "SheetTestSupport.h"

#include "ui/kit/ConfirmComponent.h"

#include <cmath>

using namespace kit_test;

namespace
{
// What the answer callbacks did, in order.
struct Answers
{
    juce::StringArray calls;
    // The callbacks write through this object's address, so their calls show up in this Answers
    // and not in a copy of it.
    ConfirmComponent::Options options (bool withCheckbox)
    {
        ConfirmComponent::Options o;
        o.title = "Remove Plugin?";
        o.message = "The plugin and its settings are removed.";
        o.confirmText = "Remove";
        o.onConfirm = [this] { calls.add ("confirm"); };
        o.onCancel = [this] { calls.add ("cancel"); };
        if (withCheckbox)
        {
            o.checkboxText = "Don't show this again";
            o.onCheckbox = [this] { calls.add ("checkbox"); };
        }
        return o;
    }
};

// The sheet does not hold the question directly but through a ScaledHolder, which is why two casts
// are needed. Null if either type is not the expected one.
ConfirmComponent* findConfirm (SheetWindow& sheet)
{
    auto* holder = dynamic_cast<ScaledHolder*> (sheet.getContentComponent());
    return holder != nullptr ? dynamic_cast<ConfirmComponent*> (holder->getContent()) : nullptr;
}

// ComponentType must be a button class, as getButtonText() is called on it. Hidden children are
// found as well, which the test of the hidden Cancel button relies on.
template <typename ComponentType>
ComponentType* childWithText (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child); typed != nullptr && typed->getButtonText() == text)
            return typed;
    return nullptr;
}
}

// The height rule (message laid out at 340 px, line spacing 2; max (150, t + 110), or
// max (150, t + 142) with a check box) gives another height: a one-line message (t = 12)
// is at the 150 px minimum, and 154 with a check box; a longer one is 32 px taller
// with the box.
TEST (Confirm, SheetHeightFollowsTheMessage)
{
    ScopedThemeLook theme;
    EXPECT_EQ (ConfirmComponent::sheetHeightFor ("One line.", false), 150);
    EXPECT_EQ (ConfirmComponent::sheetHeightFor ("One line.", true), 154);

    // Long enough to wrap over several lines, so that the text and not the minimum decides the
    // height.
    const auto longMessage = juce::String::repeatedString ("Every plugin of this strip is removed with its settings. ", 8);
    juce::TextLayout layout;
    layout.createLayout (ConfirmComponent::layoutMessage (longMessage), 340.0f);
    // Rounded up, as a fraction of a pixel still needs a whole one: a layout 60.2 px high counts
    // as 61.
    const int t = (int) std::ceil (layout.getHeight());
    // Guards the test itself: with t at 40 or less the 150 px minimum would apply and the sum
    // below would not be what is tested.
    ASSERT_GT (t + 110, 150);
    EXPECT_EQ (ConfirmComponent::sheetHeightFor (longMessage, false), t + 110);
    EXPECT_EQ (ConfirmComponent::sheetHeightFor (longMessage, true), t + 142);
    EXPECT_EQ (ConfirmComponent::layoutMessage ("x").getLineSpacing(), 2.0f);
}

// In a window at scale 1.5 the question is not a 380 x 150 sheet drawn 1.5 times
// larger (570 x 225), or 380 x 154 (570 x 231) with a check box.
TEST (Confirm, OneLineQuestionIsA380By150Sheet)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook theme;
    for (bool withCheckbox : { false, true })
    {
        SheetCleanup cleanup;
        ScaledMainWindow main (1.5f);
        Answers answers;
        ConfirmComponent::show (*main.content, answers.options (withCheckbox));
        auto* sheet = findSheet();
        ASSERT_NE (sheet, nullptr);
        auto* box = findConfirm (*sheet);
        ASSERT_NE (box, nullptr);
        const int natural = withCheckbox ? 154 : 150;
        // The question keeps its natural size in its own coordinates; only the sheet around it has
        // the scaled size.
        EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (0, 0, 380, natural));
        EXPECT_EQ (sheet->getWidth(), 570);
        EXPECT_EQ (sheet->getHeight(), juce::roundToInt (natural * 1.5f));
        EXPECT_EQ (sheet->getName(), "Remove Plugin?");
    }
}

// Escape, a click on the window behind or the system's close request runs the cancel
// action more than once, not at all, or also the ticked box's action.
TEST (Confirm, EveryDismissalRunsCancelOnceAndNeverTheCheckbox)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook theme;
    for (auto how : { Dismissal::escape, Dismissal::clickBehind, Dismissal::closeRequest })
    {
        SCOPED_TRACE (nameOf (how));
        SheetCleanup cleanup;
        ScaledMainWindow main (1.5f);
        Answers answers;
        ConfirmComponent::show (*main.content, answers.options (true));
        auto* sheet = findSheet();
        ASSERT_NE (sheet, nullptr);
        auto* box = findConfirm (*sheet);
        ASSERT_NE (box, nullptr);
        auto* tick = childWithText<juce::ToggleButton> (*box, "Don't show this again");
        ASSERT_NE (tick, nullptr);
        // Ticked without a notification, as the tick alone is only a state here. Its action is
        // expected to stay out of the list because checkboxOnCancel is left at its default.
        tick->setToggleState (true, juce::dontSendNotification);
        testing_support::runMessageLoopFor (50);

        ASSERT_TRUE (dismiss (how, *sheet, main));
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return countSheets() == 0; }));
        // The sheet is already gone, but a second cancel could still be waiting in the message
        // queue; this gives it time to be recorded.
        testing_support::runMessageLoopFor (50);
        EXPECT_EQ (answers.calls, juce::StringArray ("cancel"));
    }
}

// The buttons run the wrong actions, in the wrong order, or cancel after an answer.
TEST (Confirm, ButtonsRunTheirActionsInOrder)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook theme;
    // The check box's action comes before the answer's own, and only if the box is ticked. Cancel
    // runs it only with checkboxOnCancel, and the second button does not run it even though its
    // row ticks the box.
    const struct
    {
        const char* name;
        bool tick, checkboxOnCancel, second;
        const char* button;
        juce::StringArray expected;
    } cases[] = {
        { "tick and confirm", true, false, false, "Remove", { "checkbox", "confirm" } },
        { "confirm unticked", false, false, false, "Remove", { "confirm" } },
        { "tick and cancel", true, false, false, "Cancel", { "cancel" } },
        { "tick and cancel, box counts on cancel", true, true, false, "Cancel", { "checkbox", "cancel" } },
        { "second", true, false, true, "Keep Both", { "second" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SheetCleanup cleanup;
        ScaledMainWindow main (1.5f);
        Answers answers;
        auto options = answers.options (true);
        options.checkboxOnCancel = c.checkboxOnCancel;
        // The third button is set up for its own row only; the other rows leave its text and
        // action at their defaults.
        if (c.second)
        {
            options.secondText = "Keep Both";
            options.onSecond = [&answers] { answers.calls.add ("second"); };
        }
        ConfirmComponent::show (*main.content, std::move (options));
        auto* sheet = findSheet();
        ASSERT_NE (sheet, nullptr);
        auto* box = findConfirm (*sheet);
        ASSERT_NE (box, nullptr);
        childWithText<juce::ToggleButton> (*box, "Don't show this again")->setToggleState (c.tick, juce::dontSendNotification);
        auto* button = childWithText<juce::TextButton> (*box, c.button);
        ASSERT_NE (button, nullptr);
        testing_support::runMessageLoopFor (50);

        // A real click, through the sheet's scale.
        ASSERT_TRUE (clickOnScreen (button->localPointToGlobal (button->getLocalBounds().getCentre())));
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return countSheets() == 0; }));
        // Leaves time for a late cancel after the answer, which would add an entry to the list and
        // fail the comparison.
        testing_support::runMessageLoopFor (50);
        EXPECT_EQ (answers.calls, c.expected);
    }
}

// The confirm button is not red for a destructive question and blue otherwise, or the
// Cancel button is shown with hideCancel (Escape must still cancel then).
TEST (Confirm, ConfirmColourAndHiddenCancel)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook theme;
    for (bool destructive : { true, false })
    {
        SCOPED_TRACE (destructive ? "destructive" : "not destructive");
        SheetCleanup cleanup;
        ScaledMainWindow main (1.0f);
        Answers answers;
        auto options = answers.options (false);
        options.destructive = destructive;
        // One flag drives both options, so the two passes cover a red button with Cancel shown and
        // a blue one with Cancel hidden.
        options.hideCancel = ! destructive;
        ConfirmComponent::show (*main.content, std::move (options));
        auto* sheet = findSheet();
        ASSERT_NE (sheet, nullptr);
        auto* box = findConfirm (*sheet);
        ASSERT_NE (box, nullptr);
        auto* confirm = childWithText<juce::TextButton> (*box, "Remove");
        auto* cancel = childWithText<juce::TextButton> (*box, "Cancel");
        // A hidden Cancel is still a child with bounds, so it must be found, and its place is
        // checked, in both passes.
        ASSERT_TRUE (confirm != nullptr && cancel != nullptr);
        EXPECT_EQ (cancel->isVisible(), destructive);
        // Measured from the sheet's bottom right corner, with margins of 20 and 16 px: x is 250
        // and y is 104.
        EXPECT_EQ (confirm->getBounds(), juce::Rectangle<int> (380 - 20 - 110, 150 - 16 - 30, 110, 30));
        // Cancel ends 10 px left of the confirm button and is 80 px wide, so its x is 160.
        EXPECT_EQ (cancel->getBounds(), juce::Rectangle<int> (380 - 20 - 110 - 10 - 80, 150 - 16 - 30, 80, 30));

        testing_support::runMessageLoopFor (50);
        const auto image = box->createComponentSnapshot (box->getLocalBounds());
        // Probes 4 px in from the left edge at mid-height, away from the centred label, so the
        // colour read is the button's background. The tolerance of 24 allows for shading by the
        // look.
        const auto probe = pixel (image, confirm->getX() + 4, confirm->getBounds().getCentreY());
        EXPECT_TRUE (close (probe, destructive ? Theme::danger : Theme::accent, 24)) << probe.toString();
        EXPECT_TRUE (savePng (image, outputFile (destructive ? "confirm-destructive.png" : "confirm-plain.png")));

        ASSERT_TRUE (dismiss (Dismissal::escape, *sheet, main));
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return countSheets() == 0; }));
        testing_support::runMessageLoopFor (50);
        EXPECT_EQ (answers.calls, juce::StringArray ("cancel"));
    }
}
