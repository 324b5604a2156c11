/*
 * Paints a named symbol, centred when there is no label and at the left when there is one. The
 * setters store a value and repaint; writing the public fields directly does not repaint by
 * itself. The symbol and the label share one colour, adjusted for the button's state.
 */
#include "ui/kit/SymbolButton.h"

#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

SymbolButton::SymbolButton (juce::String name, float size, bool isFilled)
    : juce::Button (name), symbolName (name), symbolSize (size), filled (isFilled), symbolColour (Theme::textDim)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SymbolButton::~SymbolButton() = default;

void SymbolButton::setSymbol (juce::String name)
{
    symbolName = std::move (name);
    repaint();
}

void SymbolButton::setLabel (juce::String newLabel)
{
    label = std::move (newLabel);
    repaint();
}

void SymbolButton::setSymbolEnlarged()
{
    enlarged = true;
    repaint();
}

void SymbolButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Only the filled style shows hovering; pressing takes precedence over it.
    if (filled)
    {
        auto background = Theme::control;
        if (isButtonDown)
            background = background.brighter (0.15f);
        else if (isMouseOver)
            background = background.brighter (0.07f);
        g.setColour (background);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);
    }

    auto colour = symbolColour;
    // Disabled comes first, so such a button does not brighten. Its opacity drops to 35 %: alpha
    // 255 becomes 89.
    if (! isEnabled())
        colour = colour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) colour.getAlpha() * 0.35f)));
    else if (isButtonDown)
        colour = colour.brighter (0.3f);

    // The symbol's image is drawn at the context's opacity: keep it whole.
    g.setOpacity (1.0f);
    if (label.isEmpty())
    {
        drawSymbol (g, symbolName, { 0.0f, 0.0f, w, h }, symbolSize, colour, enlarged);
        return;
    }

    // Leaves 8 px on each side. At width 100 and symbol size 14, r is 84 and s is 16, so the label
    // starts at 29 and is 63 wide. On a narrow button s and gap shrink first to r, which keeps the
    // label's width from going negative.
    const float r = juce::jmax (0.0f, w - 16.0f);
    const float s = juce::jmin (r, symbolSize + 2.0f);
    drawSymbol (g, symbolName, { 8.0f, 0.0f, s, h }, symbolSize, colour, enlarged);
    const float gap = juce::jmin (r - s, 5.0f);
    g.setColour (colour);
    g.setFont (Theme::TouchscreenFriendly ? Theme::font (14.0f, true) : Theme::font (11.5f, true));
    g.drawText (label, juce::Rectangle<float> (8.0f + s + gap, 0.0f, r - s - gap, h), juce::Justification::centredLeft, false);
}
