/*
 * Draws two halves of a rounded bar and turns clicks into a boolean selection. A press with Alt or
 * the right button goes to onSecondaryClick at once, while an ordinary click takes effect on
 * release. Both paths share isSecondary(), so a secondary click does not also change the
 * selection.
 */
#include "ui/kit/SegmentedControl.h"

#include "ui/kit/Theme.h"

namespace
{
bool isSecondary (const juce::MouseEvent& e)
{
    return e.mods.isAltDown() || e.mods.isRightButtonDown();
}
}

SegmentedControl::SegmentedControl (juce::String first, juce::String second)
    : texts { std::move (first), std::move (second) }
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SegmentedControl::setSelected (bool second)
{
    if (second == selected)
        return;
    selected = second;
    repaint();
}

void SegmentedControl::mouseDown (const juce::MouseEvent& e)
{
    if (isSecondary (e) && onSecondaryClick)
        onSecondaryClick (e);
}

void SegmentedControl::mouseUp (const juce::MouseEvent& e)
{
    // A drag cancels the click, so moving off after pressing leaves the selection as it was.
    if (isSecondary (e) || e.mouseWasDraggedSinceMouseDown())
        return;
    const bool second = (double) e.getMouseDownX() >= getWidth() * 0.5;
    if (second == selected)
        return;
    // The selection is stored before the callback runs, so a listener that reads selected sees the
    // new value.
    setSelected (second);
    if (onChange)
        onChange (second);
}

void SegmentedControl::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (Theme::control);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    // The highlight sits 2 px inside its half: at width 100 with the second selected it spans 52
    // to 98.
    const float x0 = selected ? w / 2.0f : 0.0f;
    g.setColour (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.18f));
    g.fillRoundedRectangle (x0 + 2.0f, 2.0f, juce::jmax (0.0f, w / 2.0f - 4.0f), juce::jmax (0.0f, h - 4.0f), 3.5f);

    g.setFont (Theme::TouchscreenFriendly ? Theme::font (14.0f, true) : Theme::font (11.5f, true));
    for (int i = 0; i < 2; ++i)
    {
        const juce::Rectangle<int> segment (juce::roundToInt ((float) i * w / 2.0f), 0, juce::roundToInt (w / 2.0f), juce::roundToInt (h));
        g.setColour ((i == 1) == selected ? Theme::text : Theme::textDim);
        g.drawFittedText (texts[i], segment, juce::Justification::centred, 1);
    }
}
