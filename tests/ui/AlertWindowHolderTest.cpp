/*
 * Checks a holder that shows one alert box at a time and hands the chosen button's number to a
 * callback. The first test opens a fresh holder per button, clicks that button and expects its
 * number once and an empty holder. The second replaces an open box and then destroys the holder,
 * and expects each box to be gone without an answer.
 */
#include "KitTestSupport.h"

#include "ui/kit/AlertWindowHolder.h"

using namespace kit_test;

namespace
{
juce::TextButton* buttonOf (juce::AlertWindow& window, const juce::String& text)
{
    // Searches direct children only, and the text must match exactly; null means no such button.
    for (auto* child : window.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}
}

// The three buttons give other answers than 1, 2 and 0, or an answered box stays.
TEST (AlertWindowHolder, ButtonsAnswerOneTwoZero)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook theme;
    const struct { const char* button; int expected; } cases[] = { { "Save", 1 }, { "Discard", 2 }, { "Cancel", 0 } };
    for (const auto& c : cases)
    {
        AlertWindowHolder holder;
        juce::Array<int> results;
        holder.show ("Unsaved Changes", "Save the session first?", "Save", "Discard", "Cancel",
                     [&] (int r) { results.add (r); });
        ASSERT_NE (holder.getWindow(), nullptr);
        auto* button = buttonOf (*holder.getWindow(), c.button);
        ASSERT_NE (button, nullptr) << c.button;
        // triggerClick() only posts the click, so no answer can arrive until the message loop runs
        // below.
        button->triggerClick();
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! results.isEmpty(); })) << c.button;
        EXPECT_EQ (results, juce::Array<int> ({ c.expected })) << c.button;
        EXPECT_EQ (holder.getWindow(), nullptr);
    }
}

// A new box leaves the old one open, the owner's end leaves its box on the screen, or a
// box closed so still answers.
TEST (AlertWindowHolder, NewBoxAndOwnersEndCloseTheOldOneWithoutAnAnswer)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook theme;
    juce::Array<int> results;
    auto holder = std::make_unique<AlertWindowHolder>();
    // The offsets tell the boxes apart: an answer of 1 would be recorded as 101 from this box and
    // as 201 from the second.
    holder->show ("First", "one", "OK", {}, {}, [&] (int r) { results.add (100 + r); });
    // A SafePointer turns null when its component is deleted, so the test can ask about a closed
    // box without touching freed memory.
    juce::Component::SafePointer<juce::AlertWindow> first (holder->getWindow());
    ASSERT_NE (first.getComponent(), nullptr);

    holder->show ("Second", "two", "OK", "No", {}, [&] (int r) { results.add (200 + r); });
    juce::Component::SafePointer<juce::AlertWindow> second (holder->getWindow());
    EXPECT_EQ (first.getComponent(), nullptr);
    ASSERT_NE (second.getComponent(), nullptr);
    EXPECT_TRUE (second->isCurrentlyModal());

    holder.reset();
    EXPECT_EQ (second.getComponent(), nullptr);
    // Gives an answer that was merely posted the time to arrive; without this wait the empty list
    // would prove little.
    testing_support::runMessageLoopFor (100);
    EXPECT_TRUE (results.isEmpty());
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}
