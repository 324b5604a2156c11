/*
 * Builds a question box and turns the way its sheet ends into a callback. show() measures the
 * message, hands the component to a sheet and returns; the buttons then lead to confirm(),
 * second() or cancel(), which end the sheet through closeSheet(). The first two set answered, and
 * without it the destructor delivers onCancel. sheetHeightFor(), resized() and paint() rely on the
 * same margins, so a change to one needs the others checked.
 */
#include "ui/kit/ConfirmComponent.h"

#include "model/TranslateWithArgs.h"
#include "ui/kit/SheetWindow.h"
#include "ui/kit/Theme.h"

#include <cmath>

ConfirmComponent::ConfirmComponent (Options o)
    : options (std::move (o))
{
    // A JUCE component starts invisible, so without a text isVisible() stays false, and the
    // layout, the painting and the answers use that to skip the check box.
    if (options.checkboxText.isNotEmpty())
    {
        checkbox.setButtonText (options.checkboxText);
        checkbox.setColour (juce::ToggleButton::textColourId, Theme::textDim);
        checkbox.setColour (juce::ToggleButton::tickColourId, Theme::accent);
        checkbox.setColour (juce::ToggleButton::tickDisabledColourId, Theme::textFaint);
        addAndMakeVisible (checkbox);
    }

    cancelButton.setButtonText (options.cancelText.isNotEmpty() ? options.cancelText : translateText ("Cancel"));
    cancelButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000u));
    cancelButton.setColour (juce::TextButton::textColourOffId, Theme::textDim);
    cancelButton.onClick = [this] { cancel(); };
    addChildComponent (cancelButton);
    cancelButton.setVisible (! options.hideCancel);

    if (options.secondText.isNotEmpty())
    {
        secondButton.setButtonText (options.secondText);
        secondButton.setColour (juce::TextButton::buttonColourId, Theme::control);
        secondButton.setColour (juce::TextButton::textColourOffId, Theme::text);
        secondButton.onClick = [this] { second(); };
        addAndMakeVisible (secondButton);
    }

    confirmButton.setButtonText (options.confirmText);
    confirmButton.setColour (juce::TextButton::buttonColourId, options.destructive ? Theme::danger : Theme::accent);
    confirmButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffffu));
    confirmButton.onClick = [this] { confirm(); };
    addAndMakeVisible (confirmButton);

    setWantsKeyboardFocus (true);
}

// onCancel runs while the box is being destroyed, so the callback must not reach back into it.
ConfirmComponent::~ConfirmComponent()
{
    // The sheet was ended without confirm or second: Cancel, Escape, a click outside
    // or the system's close request.
    if (! answered && options.onCancel)
    {
        auto onCancel = std::move (options.onCancel);
        onCancel();
    }
}

juce::AttributedString ConfirmComponent::layoutMessage (const juce::String& message)
{
    // Measuring and painting both use this string, so the height reserved for the message matches
    // what is drawn.
    juce::AttributedString s;
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (2.0f);
    s.append (message, Theme::font (12.0f, false), Theme::textDim);
    return s;
}

int ConfirmComponent::sheetHeightFor (const juce::String& message, bool withCheckbox)
{
    juce::TextLayout layout;
    // 340 is the 380 px sheet less 20 px on each side, the width paint() wraps at.
    layout.createLayout (layoutMessage (message), 340.0f);
    const int t = (int) std::ceil (layout.getHeight());
    // A text 60 px high gives 170, or 202 with a check box; one of 30 px would give 140 and is
    // raised to 150. paint() keeps 98 px (130 with the check box) clear of the message, so 12 px
    // are spare.
    return juce::jmax (150, t + (withCheckbox ? 142 : 110));
}

void ConfirmComponent::show (juce::Component& parent, Options o)
{
    // Height and title are taken first, because the options are moved into the component in the
    // call below.
    const int height = sheetHeightFor (o.message, o.checkboxText.isNotEmpty());
    const auto title = o.title;
    showSheet (parent, std::make_unique<ConfirmComponent> (std::move (o)), 380, height, title);
}

void ConfirmComponent::ask (juce::Component& parent, juce::String title, juce::String message, juce::String confirmText,
                            std::function<void()> onConfirm, bool destructive, juce::String checkboxText,
                            std::function<void()> onCheckbox)
{
    Options o;
    o.title = std::move (title);
    o.message = std::move (message);
    o.confirmText = std::move (confirmText);
    o.onConfirm = std::move (onConfirm);
    o.destructive = destructive;
    o.checkboxText = std::move (checkboxText);
    o.onCheckbox = std::move (onCheckbox);
    show (parent, std::move (o));
}

void ConfirmComponent::closeSheet()
{
    // Outside a DialogWindow nothing happens.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

// Each answer takes its callbacks out before closing and runs them after, so a
// callback may open another sheet while this one goes away.
void ConfirmComponent::confirm()
{
    // Set before the sheet closes, so the destructor sees it however soon it runs.
    answered = true;
    auto onConfirm = std::move (options.onConfirm);
    std::function<void()> onCheckbox;
    if (checkbox.isVisible() && checkbox.getToggleState())
        onCheckbox = std::move (options.onCheckbox);
    // After this call just the locals are used, since closing the sheet takes this box with it.
    closeSheet();
    if (onCheckbox)
        onCheckbox();
    if (onConfirm)
        onConfirm();
}

void ConfirmComponent::second()
{
    answered = true;
    auto onSecond = std::move (options.onSecond);
    closeSheet();
    if (onSecond)
        onSecond();
}

// Leaves answered false on purpose: the destructor then runs onCancel, and calling it here too
// would run it twice.
void ConfirmComponent::cancel()
{
    std::function<void()> onCheckbox;
    if (options.checkboxOnCancel && checkbox.isVisible() && checkbox.getToggleState())
        onCheckbox = std::move (options.onCheckbox);
    closeSheet();
    if (onCheckbox)
        onCheckbox();
}

bool ConfirmComponent::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! key.getModifiers().isAnyModifierKeyDown())
    {
        // The destructor reports this ending through onCancel. Other keys, and Escape with a
        // modifier, return false and travel on to the parent.
        closeSheet();
        return true;
    }
    return false;
}

void ConfirmComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // Margins are 20 px at the sides and 16 px above and below. At 380 x 150 this gives cw 340, ch
    // 118 and a button row from y 104 to 134; the clamps keep sizes from going negative in a tiny
    // sheet.
    const int cw = juce::jmax (0, w - 40), ch = juce::jmax (0, h - 32);
    const int bh = juce::jmin (ch, 30);
    const int rowY = 16 + ch - bh;

    if (checkbox.isVisible())
    {
        // The check box sits 8 px above the buttons: at height 150, above is 88 and area 80, so
        // the box runs from y 72 to 96.
        const int above = ch - bh;
        const int area = above - juce::jmin (above, 8);
        const int boxH = juce::jmin (area, 24);
        checkbox.setBounds (20, 16 + area - boxH, cw, boxH);
    }

    // Buttons are placed from the right edge, with rest holding the width still free. At width 380
    // confirm spans x 250 to 360, second 130 to 240 and cancel 40 to 120. In a narrow sheet rest
    // reaches 0, so the later buttons shrink first.
    int right = 20 + cw;
    int rest = cw;
    const int confirmW = juce::jmin (cw, 110);
    confirmButton.setBounds (right - confirmW, rowY, confirmW, bh);
    right -= confirmW;
    rest -= confirmW;

    auto gapThen = [&]
    {
        const int gap = juce::jmin (rest, 10);
        right -= gap;
        rest -= gap;
    };
    gapThen();
    if (secondButton.isVisible())
    {
        const int secondW = juce::jmin (rest, 110);
        secondButton.setBounds (right - secondW, rowY, secondW, bh);
        right -= secondW;
        rest -= secondW;
        gapThen();
    }
    const int cancelW = juce::jmin (rest, 80);
    cancelButton.setBounds (right - cancelW, rowY, cancelW, bh);
}

void ConfirmComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (Theme::windowBackground);

    g.setColour (Theme::text);
    g.setFont (Theme::font (15.0f, true));
    // The title ends at y 48, where the message area begins.
    g.drawText (options.title, juce::Rectangle<int> (20, 20, juce::jmax (0, w - 40), juce::jmin (h - 20, 28)),
                juce::Justification::centredLeft, true);

    // 32 is the 24 px check box and its 8 px gap; the 50 below covers the button row, the bottom
    // margin and 4 px of air.
    const int checkboxRoom = checkbox.isVisible() ? 32 : 0;
    juce::TextLayout layout;
    const juce::Rectangle<float> area (20.0f, 48.0f, (float) juce::jmax (0, w - 40),
                                       (float) juce::jmax (0, h - 48 - 50 - checkboxRoom));
    layout.createLayout (layoutMessage (options.message), area.getWidth());
    layout.draw (g, area);
}
