/*
 * Takes a typed channel or pair, has it parsed on Return and hands a valid result to the callback
 * given at construction. The editor's own callbacks drive it, and the surrounding call-out box is
 * looked up only when it is to be dismissed.
 */
#include "ui/strips/ChannelEntryComponent.h"

#include "model/TranslateWithArgs.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/kit/Theme.h"

ChannelEntryComponent::ChannelEntryComponent (int count, std::function<void (const ChannelEntry&)> chosen)
    : channelCount (juce::jmax (1, count)), onChosen (std::move (chosen))
{
    editor.setMultiLine (false);
    editor.setFont (juce::Font (Theme::TouchscreenFriendly ? 18.0f : 14.0f));
    editor.setTextToShowWhenEmpty (translateWith ("1 - %1, or a pair like 1-2", juce::String (channelCount)), Theme::textFaint);
    editor.setColour (juce::TextEditor::backgroundColourId, Theme::control);
    editor.setColour (juce::TextEditor::textColourId, Theme::text);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
    editor.setColour (juce::TextEditor::outlineColourId, Theme::line);
    // This limits the characters, not their order: "8-7" can be typed and is refused only on
    // Return.
    editor.setInputRestrictions (12, "0123456789-+,/ ");

    // A red text stays only until the next edit.
    editor.onTextChange = [this] { editor.applyColourToAllText (Theme::text, true); };
    editor.onReturnKey = [this] { returnPressed(); };
    editor.onEscapeKey = [this] { dismissBox(); };
    addAndMakeVisible (editor);

    if (Theme::TouchscreenFriendly)
        setSize (300, 56);
    else
        setSize (230, 40);
}

void ChannelEntryComponent::returnPressed()
{
    const auto entry = parseChannelEntry (editor.getText(), channelCount);
    if (! entry.has_value())
    {
        editor.applyColourToAllText (Theme::danger, true);
        return;
    }
    // With 8 channels, "7-8" arrives here as first 6 with pair true, while "8-9" has already been
    // refused above.
    if (onChosen)
        onChosen (*entry);
    dismissBox();
}

void ChannelEntryComponent::dismissBox()
{
    // Outside a call-out box nothing is found and the call does nothing.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void ChannelEntryComponent::resized()
{
    editor.setBounds (getLocalBounds().reduced (6));
}

void ChannelEntryComponent::parentHierarchyChanged()
{
    // The box is still being put together when it takes the field in: the focus is
    // given once it shows.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ChannelEntryComponent> (this)] {
        // The call runs later from the message loop, when the field may already be deleted; the
        // safe pointer is then null.
        if (safe == nullptr || ! safe->isVisible())
            return;
        // This callback also comes when the field is taken out of its parent. With neither a
        // parent nor a window of its own it does not count as showing, and no focus is taken.
        const bool shows = safe->getParentComponent() != nullptr ? safe->getParentComponent()->isShowing()
                                                                 : (safe->getPeer() != nullptr && ! safe->getPeer()->isMinimised());
        if (shows)
            safe->editor.grabKeyboardFocus();
    });
}
