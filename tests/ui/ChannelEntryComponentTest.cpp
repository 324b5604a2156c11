// The typed channel entry field in its call-out box: its size, what it lets the user
// type, and what Return and Escape do.
#include "KitTestSupport.h"

#include "support/MessageLoop.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/strips/ChannelEntryComponent.h"

using testing_support::runMessageLoopUntil;

namespace
{
// Pixels of the danger red (blended with the field's background at the glyphs' edges).
int redPixels (juce::Component& c)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getRed() > 170 && p.getGreen() < 120 && p.getBlue() < 120)
                ++n;
        }
    return n;
}

class ScopedTouchscreen
{
public:
    explicit ScopedTouchscreen (bool on) : previous (Theme::TouchscreenFriendly) { Theme::TouchscreenFriendly = on; }
    ~ScopedTouchscreen() { Theme::TouchscreenFriendly = previous; }

private:
    bool previous;
};

// A field in a call-out box pointing at a spot of a window of this process, as the
// strip opens it. The window has the keyboard focus: a call-out box of a process in
// the background dismisses itself.
class EntryInBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (kit_test::haveDisplay());
        parent.setSize (600, 400);
        parent.setOpaque (true);
        parent.addToDesktop (0);
        parent.setVisible (true);
        parent.toFront (true);
        ASSERT_TRUE (runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
        auto entry = std::make_unique<ChannelEntryComponent> (130, [this] (const ChannelEntry& e) { chosen.push_back (e); });
        field = entry.get();
        box = &juce::CallOutBox::launchAsynchronously (std::move (entry), { 200, 100, 60, 20 }, &parent);
    }

    void type (const juce::String& text)
    {
        field->getEditor().selectAll();
        field->getEditor().insertTextAtCaret (text);
    }

    void append (const juce::String& text)
    {
        field->getEditor().moveCaretToEnd();
        field->getEditor().insertTextAtCaret (text);
    }

    void press (int keyCode) { field->getEditor().keyPressed (juce::KeyPress (keyCode)); }

    void TearDown() override { parent.removeFromDesktop(); }

    kit_test::ScopedThemeLook look;
    juce::Component parent;
    juce::Component::SafePointer<ChannelEntryComponent> field;
    juce::Component::SafePointer<juce::CallOutBox> box;
    std::vector<ChannelEntry> chosen;
};
}

// Guards against a field of the wrong size or an editor not inset by 6 px, in both modes.
TEST (ChannelEntryField, Is230By40Or300By56ForTouchWithTheEditorInsetBySix)
{
    for (bool touch : { false, true })
    {
        SCOPED_TRACE (touch);
        ScopedTouchscreen mode (touch);
        ChannelEntryComponent entry (24, {});
        EXPECT_EQ (entry.getBounds(), juce::Rectangle<int> (0, 0, touch ? 300 : 230, touch ? 56 : 40));
        EXPECT_EQ (entry.getEditor().getBounds(), entry.getLocalBounds().reduced (6));
        EXPECT_FLOAT_EQ (entry.getEditor().getFont().getHeight(), touch ? 18.0f : 14.0f);
        EXPECT_EQ (entry.getEditor().getTextToShowWhenEmpty(), "1 - 24, or a pair like 1-2");
    }
}

// Guards against a field that takes letters or other characters, or more than 12 of them.
TEST (ChannelEntryField, TakesAtMostTwelveCharactersOfDigitsAndSeparators)
{
    ChannelEntryComponent entry (24, {});
    auto& editor = entry.getEditor();
    editor.insertTextAtCaret ("7a-8x");
    EXPECT_EQ (editor.getText(), "7-8");
    editor.setText ({});
    editor.insertTextAtCaret ("1 2+3,4/5-678");
    EXPECT_EQ (editor.getText(), "1 2+3,4/5-67");
}

// Guards against an invalid entry that is applied, closes the box or stays unmarked,
// and a red that outlives the next edit.
TEST_F (EntryInBox, AnInvalidReturnTurnsTheTextRedAndKeepsTheBox)
{
    type ("8-7");
    EXPECT_EQ (redPixels (*field), 0);
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return field != nullptr && redPixels (*field) > 0; }));
    EXPECT_TRUE (chosen.empty());
    EXPECT_NE (box, nullptr);
    EXPECT_TRUE (box->isVisible());

    append (" ");   // the red text stays in place, edited
    ASSERT_TRUE (runMessageLoopUntil ([this] { return redPixels (*field) == 0; }));
}

// Guards against a field that opens without the keyboard focus, so that typing goes elsewhere.
TEST_F (EntryInBox, TakesTheKeyboardFocusOnceItShows)
{
    ASSERT_TRUE (runMessageLoopUntil ([this] { return field != nullptr && field->getEditor().hasKeyboardFocus (false); }));
}

// Guards against a valid entry that is lost, given as another channel, or leaves the box open.
TEST_F (EntryInBox, AValidReturnGivesTheEntryAndDismissesTheBox)
{
    type ("17-18");
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return box == nullptr; }));
    ASSERT_EQ (chosen.size(), 1u);
    EXPECT_EQ (chosen[0], (ChannelEntry { 16, true }));
}

// Guards against an Escape that applies the text or leaves the box open.
TEST_F (EntryInBox, EscapeDismissesTheBoxWithNothingChosen)
{
    type ("17");
    press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return box == nullptr; }));
    EXPECT_TRUE (chosen.empty());
}
