/*
 * Supplies the program's fonts, derived colours and the JUCE look that uses them. The constructor
 * loads the palette into JUCE's colour ids, and the drawing methods read either those ids, so a
 * component can override them, or the theme's constants directly. Tooltips are measured and drawn
 * through one shared layout function. Typeface requests go to MergedTypeface first and to JUCE
 * otherwise.
 */
#include "ui/kit/Theme.h"

#include "ui/kit/MergedTypeface.h"
#include "ui/kit/Symbols.h"

#include <cmath>

namespace Theme
{
juce::Font font (float height, bool bold, float tracking)
{
    juce::Font f (height, bold ? juce::Font::bold : juce::Font::plain);
    if (tracking != 0.0f && height != 0.0f)
        f = f.withExtraKerningFactor (tracking / height);
    return f;
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour fill)
{
    g.setColour (fill);
    g.fillRoundedRectangle (area, cornerRadius);
    // A 1 px line is centred on its path, so moving the path in by half a pixel keeps the border
    // inside the area. The size is held at 0 or above for tiny panels.
    const juce::Rectangle<float> inner (area.getX() + 0.5f, area.getY() + 0.5f,
                                        juce::jmax (0.0f, area.getWidth() - 1.0f), juce::jmax (0.0f, area.getHeight() - 1.0f));
    g.setColour (line);
    g.drawRoundedRectangle (inner, cornerRadius, 1.0f);
}

ChannelColours channelColours (int colourIndex)
{
    static const juce::uint32 palette[] = { 0xffd6c69c, 0xff6099e0, 0xff42b5a4, 0xff7eb057,
                                            0xffea8835, 0xffaf74af, 0xffcf5b50, 0xff8a97aa };
    // Indices count from 1, and anything outside 1 to 8 is clamped: 0 gives the first colour, 12
    // the last. The two companions are the panel and control colours moved 28 % and 22 % towards
    // it.
    const juce::Colour c (palette[juce::jlimit (1, 8, colourIndex) - 1]);
    return { c, panel.interpolatedWith (c, 0.28f), control.interpolatedWith (c, 0.22f) };
}

// The higher limit is tested first, and both limits belong to the upper band: 0.7 is already a
// warning and 1.0 is already over. NaN gets the normal colour.
juce::Colour meterColour (float level)
{
    if (std::isnan (level))
        return meterNormal;
    if (level >= 1.0f)
        return meterOver;
    if (level >= 0.7f)
        return meterWarning;
    return meterNormal;
}

LookAndFeel::LookAndFeel()
{
    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    // Setting the scheme resets JUCE's colour ids to values derived from it, so it has to come
    // before the table, which then overrides single ids. Ids absent from the table, such as the
    // slider's, keep the scheme's colours.
    setColourScheme (Scheme (windowBackground, panel, control, line, text, accent, text, control, text));

    const std::pair<int, juce::Colour> colourTable[] = {
        { juce::ResizableWindow::backgroundColourId, windowBackground },
        { juce::DocumentWindow::textColourId, text },
        { juce::ComboBox::backgroundColourId, control },
        { juce::ComboBox::textColourId, text },
        { juce::ComboBox::arrowColourId, textDim },
        { juce::ComboBox::outlineColourId, juce::Colour (0x00000000u) },
        { juce::ComboBox::focusedOutlineColourId, accent.withAlpha ((juce::uint8) 0x80) },
        { juce::PopupMenu::backgroundColourId, control },
        { juce::PopupMenu::textColourId, text },
        { juce::PopupMenu::highlightedBackgroundColourId, accent },
        { juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffffu) },
        { juce::PopupMenu::headerTextColourId, textFaint },
        { juce::TextEditor::backgroundColourId, control },
        { juce::TextEditor::textColourId, text },
        { juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x66) },
        { juce::TextEditor::highlightedTextColourId, text },
        { juce::CaretComponent::caretColourId, accent },
        { juce::TextEditor::outlineColourId, juce::Colour (0x00000000u) },
        { juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000u) },
        { juce::TextButton::buttonColourId, control },
        { juce::TextButton::buttonOnColourId, accent },
        { juce::TextButton::textColourOffId, text },
        { juce::TextButton::textColourOnId, juce::Colour (0xffffffffu) },
        { juce::ListBox::backgroundColourId, panel },
        { juce::ListBox::outlineColourId, juce::Colour (0x00000000u) },
        { juce::ScrollBar::thumbColourId, textFaint },
        { juce::AlertWindow::backgroundColourId, panel },
        { juce::AlertWindow::textColourId, text },
        { juce::AlertWindow::outlineColourId, line },
        { juce::TooltipWindow::backgroundColourId, control },
        { juce::TooltipWindow::textColourId, text },
        { juce::TooltipWindow::outlineColourId, outline },
    };
    for (const auto& [id, colour] : colourTable)
        setColour (id, colour);
}

int LookAndFeel::getDefaultScrollbarWidth()
{
    return 18;
}

void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                 bool isScrollbarVertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    // The thumb gets more opaque from idle to hovered to dragged, as a share of the faint text
    // colour's own alpha.
    const float factor = isMouseDown ? 1.0f : (isMouseOver ? 0.8f : 0.5f);
    const int alpha = juce::jmin (255, juce::roundToInt ((float) textFaint.getAlpha() * factor));
    juce::Rectangle<float> thumb;
    // A 2 px margin all round turns the 18 px bar into a 14 px thumb. Thumb lengths of 4 px or
    // less give an empty shape, not a negative one.
    if (isScrollbarVertical)
        thumb = { (float) (x + 2), (float) (thumbStart + 2), (float) juce::jmax (0, width - 4), (float) juce::jmax (0, thumbSize - 4) };
    else
        thumb = { (float) (thumbStart + 2), (float) (y + 2), (float) juce::jmax (0, thumbSize - 4), (float) juce::jmax (0, height - 4) };
    g.setColour (textFaint.withAlpha ((juce::uint8) alpha));
    g.fillRoundedRectangle (thumb, 3.0f);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                        bool isHighlighted, bool isDown)
{
    // A button that is switched on ignores the colour passed in. Pressing outranks hovering, and
    // the alpha is halved last, so a disabled button keeps its on or off colour at half strength.
    auto colour = button.getToggleState() ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;
    if (isDown)
        colour = colour.brighter (0.15f);
    else if (isHighlighted)
        colour = colour.brighter (0.07f);
    if (! button.isEnabled())
        colour = colour.withAlpha ((juce::uint8) (colour.getAlpha() / 2));
    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 5.0f);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return font (13.0f, true, 0.0f);
}

void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
}

// Left empty so that JUCE's own outline does not appear around the rounded background, with or
// without focus.
void LookAndFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&)
{
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return TouchscreenFriendly ? font (17.0f, false, 0.0f) : font (13.0f, false, 0.0f);
}

void LookAndFeel::getIdealPopupMenuItemSize (const juce::String& itemText, bool isSeparator, int standardMenuItemHeight,
                                             int& idealWidth, int& idealHeight)
{
    // JUCE's measurement comes first; touch mode then only raises the height to at least 38 px.
    // Separators keep their own height.
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize (itemText, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    if (! isSeparator && TouchscreenFriendly)
        idealHeight = juce::jmax (idealHeight, 38);
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    auto background = box.findColour (juce::ComboBox::backgroundColourId);
    if (! box.isEnabled())
        background = background.withAlpha ((juce::uint8) (background.getAlpha() / 2));
    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);

    if (box.hasKeyboardFocus (false))
    {
        g.setColour (box.findColour (juce::ComboBox::focusedOutlineColourId));
        g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 5.0f, 1.0f);
    }

    // The arrow's area ends 2 px before the right edge: at width 100 it spans 80 to 98, and the 13
    // px symbol centred in it starts at 82.5. The label set up in positionComboBoxText() ends at
    // 81, clear of the symbol.
    const int a = juce::jmin (width, 18);
    drawSymbol (g, "chevron.up.chevron.down", { (float) (width - a - 2), 0.0f, (float) a, (float) height }, 13.0f, text, true);
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return font (13.0f, false, 0.0f);
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 0, box.getWidth() - 20, box.getHeight());
    label.setFont (getComboBoxFont (box));
    const juce::BorderSize<int> border (0, 6, 0, 0);
    // The border is only touched when it differs, so repeated layouts do not cause needless
    // repaints.
    if (label.getBorderSize() != border)
    {
        label.setBorderSize (border);
        label.repaint();
    }
}

void LookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                    const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only plain horizontal sliders get the custom look; other styles are left to JUCE.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }
    const float cy = (float) y + (float) height / 2.0f;
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle ((float) x, cy - 2.0f, (float) width, 4.0f, 2.0f);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    // Fills from the left end to the thumb: with x 20 and the thumb at 150 it is 130 px wide. A
    // position left of x gives width 0.
    g.fillRoundedRectangle (juce::jmin (sliderPos, (float) x), cy - 2.0f, juce::jmax (sliderPos - (float) x, 0.0f), 4.0f, 2.0f);
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillRoundedRectangle (sliderPos - 9.0f, cy - 9.0f, 18.0f, 18.0f, 5.0f);
}

int LookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    // Half of the 18 px thumb drawn in drawLinearSlider(). JUCE insets the slider's travel by this
    // radius, so the two have to change together or the thumb is cut off at the ends.
    return 9;
}

namespace
{
// Used for both measuring and drawing, so the font and wrapping match in the two places.
juce::TextLayout tooltipLayout (const juce::String& tipText, float maxWidth)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (tipText, font (12.0f, false, 0.0f), text);
    juce::TextLayout layout;
    layout.createLayout (s, maxWidth);
    return layout;
}
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (tipText, 320.0f);
    // Rounded up, then padded by 8 px left and right and 6 px above and below: a 200.4 x 14.2 text
    // gives 217 x 27. drawTooltip() takes the same padding off again, which leaves at least the
    // measured width and so keeps the line breaks.
    const int w = (int) std::ceil (layout.getWidth()) + 16;
    const int h = (int) std::ceil (layout.getHeight()) + 12;
    // The tip opens towards the roomier side. In a parent from 0 to 1000, a pointer at 800 with a
    // 217 px tip gives x 571, ending 12 px left of the pointer. The final constraint moves a tip
    // that would still cross the parent's edge.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - w - 12 : screenPos.x + 12;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - h - 6 : screenPos.y + 18;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& tipText, int width, int height)
{
    g.setColour (control);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 5.0f, 1.0f);
    tooltipLayout (tipText, (float) (width - 16))
        .draw (g, { 8.0f, 6.0f, (float) (width - 16), (float) (height - 12) });
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& f)
{
    // Only the default sans-serif name without italics is redirected, which covers what font()
    // creates. Named or italic fonts, and a null result from MergedTypeface, fall through to
    // JUCE's lookup.
    if (f.getTypefaceName() == juce::Font::getDefaultSansSerifFontName() && ! f.isItalic())
        if (auto merged = MergedTypeface::get (f.isBold()))
            return merged;
    return juce::LookAndFeel_V4::getTypefaceForFont (f);
}
}
