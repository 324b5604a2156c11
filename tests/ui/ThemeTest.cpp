#include "KitTestSupport.h"

#include "ui/kit/MergedTypeface.h"
#include "ui/kit/Theme.h"

#include <cmath>

using namespace kit_test;

// A meter level on or around a boundary gets the wrong colour.
TEST (Theme, MeterColourAtItsBoundaries)
{
    const struct { float level; juce::Colour expected; } cases[] = {
        { 0.0f, Theme::meterNormal },    { 0.69999f, Theme::meterNormal }, { 0.7f, Theme::meterWarning },
        { 0.99999f, Theme::meterWarning }, { 1.0f, Theme::meterOver },     { 4.0f, Theme::meterOver },
        { -1.0f, Theme::meterNormal },   { std::nanf (""), Theme::meterNormal },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Theme::meterColour (c.level), c.expected) << "level " << c.level;
}

// A colour index outside 1..8 picks a colour that is not the nearest end, or the
// derived fill and outline are not the panel and control colours tinted towards it.
TEST (Theme, ChannelColoursAreClampedAndDerived)
{
    const struct { int index; juce::uint32 colour; } cases[] = {
        { -3, 0xffd6c69c }, { 0, 0xffd6c69c }, { 1, 0xffd6c69c }, { 2, 0xff6099e0 }, { 5, 0xffea8835 },
        { 8, 0xff8a97aa }, { 9, 0xff8a97aa }, { 12, 0xff8a97aa },
    };
    for (const auto& c : cases)
    {
        const auto colours = Theme::channelColours (c.index);
        EXPECT_EQ (colours.colour, juce::Colour (c.colour)) << "index " << c.index;
        EXPECT_EQ (colours.fill, Theme::panel.interpolatedWith (juce::Colour (c.colour), 0.28f));
        EXPECT_EQ (colours.outline, Theme::control.interpolatedWith (juce::Colour (c.colour), 0.22f));
    }
}

// The look and feel leaves a framework colour at JUCE's default instead of the theme's.
TEST (Theme, LookAndFeelSetsTheFrameworkColours)
{
    Theme::LookAndFeel look;
    const struct { int id; juce::uint32 colour; const char* name; } cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff121418, "window background" },
        { juce::ComboBox::outlineColourId, 0x00000000, "combo outline" },
        { juce::ComboBox::focusedOutlineColourId, 0x804a9eff, "combo focused outline" },
        { juce::ComboBox::arrowColourId, 0x85ffffff, "combo arrow" },
        { juce::PopupMenu::backgroundColourId, 0xff25272d, "menu background" },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4a9eff, "menu highlight" },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff, "menu highlighted text" },
        { juce::PopupMenu::headerTextColourId, 0x57ffffff, "menu header" },
        { juce::TextEditor::highlightColourId, 0x664a9eff, "editor highlight" },
        { juce::TextEditor::focusedOutlineColourId, 0x00000000, "editor focused outline" },
        { juce::CaretComponent::caretColourId, 0xff4a9eff, "caret" },
        { juce::TextButton::buttonColourId, 0xff25272d, "button" },
        { juce::TextButton::textColourOnId, 0xffffffff, "button text on" },
        { juce::ListBox::backgroundColourId, 0xff1b1d22, "list" },
        { juce::ScrollBar::thumbColourId, 0x57ffffff, "scroll thumb" },
        { juce::AlertWindow::backgroundColourId, 0xff1b1d22, "alert" },
        { juce::AlertWindow::outlineColourId, 0x12ffffff, "alert outline" },
        { juce::TooltipWindow::outlineColourId, 0x29ffffff, "tooltip outline" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (look.findColour (c.id), juce::Colour (c.colour)) << c.name;
    // Ids the theme does not set come from its colour scheme.
    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::defaultFill), Theme::accent);
    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::menuBackground), Theme::control);
}

// Tracking is given in pixels: a font built with it spaces letters by the wrong amount.
TEST (Theme, FontTakesHeightBoldAndTrackingInPixels)
{
    const auto plain = Theme::font (13.0f, false, 0.0f);
    EXPECT_FLOAT_EQ (plain.getHeight(), 13.0f);
    EXPECT_FALSE (plain.isBold());
    EXPECT_FLOAT_EQ (plain.getExtraKerningFactor(), 0.0f);

    const auto tracked = Theme::font (20.0f, true, 4.0f);
    EXPECT_FLOAT_EQ (tracked.getHeight(), 20.0f);
    EXPECT_TRUE (tracked.isBold());
    EXPECT_FLOAT_EQ (tracked.getExtraKerningFactor(), 0.2f);
}

// Touchscreen mode leaves menu rows small, or makes separators as tall as rows.
TEST (Theme, TouchscreenModeRaisesMenuRowsButNotSeparators)
{
    Theme::LookAndFeel look;
    juce::LookAndFeel_V4 plainV4;
    int w = 0, h = 0, v4w = 0, v4h = 0;

    Theme::TouchscreenFriendly = true;
    look.getIdealPopupMenuItemSize ("Open Session", false, -1, w, h);
    EXPECT_GE (h, 38);
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 17.0f);
    look.getIdealPopupMenuItemSize ({}, true, -1, w, h);
    plainV4.getIdealPopupMenuItemSize ({}, true, -1, v4w, v4h);
    EXPECT_EQ (h, v4h);
    Theme::TouchscreenFriendly = false;

    look.getIdealPopupMenuItemSize ("Open Session", false, -1, w, h);
    EXPECT_LT (h, 38);
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 13.0f);
}

// A tooltip opens over the pointer, off the screen, or wider than the screen.
TEST (Theme, TooltipOpensAwayFromTheNearestCorner)
{
    Theme::LookAndFeel look;
    const juce::Rectangle<int> screen (0, 0, 1600, 1000);

    const auto topLeft = look.getTooltipBounds ("Tip", { 100, 100 }, screen);
    EXPECT_EQ (topLeft.getX(), 112);
    EXPECT_EQ (topLeft.getY(), 118);

    const auto bottomRight = look.getTooltipBounds ("Tip", { 1500, 900 }, screen);
    EXPECT_EQ (bottomRight.getRight(), 1500 - 12);
    EXPECT_EQ (bottomRight.getBottom(), 900 - 6);

    const juce::Rectangle<int> narrow (0, 0, 120, 400);
    const auto wide = look.getTooltipBounds (juce::String::repeatedString ("wide ", 60), { 10, 10 }, narrow);
    EXPECT_LE (wide.getWidth(), 120);
    EXPECT_TRUE (narrow.contains (wide));
}

// A disabled text button or combo box is drawn at full strength.
TEST (Theme, DisabledControlsAreDrawnAtHalfAlpha)
{
    Theme::LookAndFeel look;
    juce::TextButton button ("b");
    button.setSize (40, 20);
    button.setLookAndFeel (&look);
    juce::Image enabledImage (juce::Image::ARGB, 40, 20, true), disabledImage (juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g (enabledImage);
        look.drawButtonBackground (g, button, Theme::accent, false, false);
    }
    button.setEnabled (false);
    {
        juce::Graphics g (disabledImage);
        look.drawButtonBackground (g, button, Theme::accent, false, false);
    }
    EXPECT_EQ (enabledImage.getPixelAt (20, 10).getAlpha(), 255);
    EXPECT_NEAR (disabledImage.getPixelAt (20, 10).getAlpha(), 127, 1);
    button.setLookAndFeel (nullptr);
}

// A panel is filled without its hairline, or the hairline is drawn outside the area.
TEST (Theme, PanelIsFilledWithAHairlineJustInside)
{
    juce::Image image (juce::Image::ARGB, 40, 30, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff000000u));
        Theme::drawPanel (g, { 5.0f, 5.0f, 30.0f, 20.0f }, 5.0f, Theme::panel);
    }
    EXPECT_EQ (image.getPixelAt (20, 15), Theme::panel);
    EXPECT_TRUE (close (image.getPixelAt (20, 5), Theme::panel.overlaidWith (Theme::line), 1));
    EXPECT_TRUE (close (image.getPixelAt (5, 15), Theme::panel.overlaidWith (Theme::line), 1));
    EXPECT_NE (image.getPixelAt (20, 5), Theme::panel);
    EXPECT_EQ (image.getPixelAt (20, 4), juce::Colour (0xff000000u));
    EXPECT_EQ (image.getPixelAt (35, 15), juce::Colour (0xff000000u));
}

// Chinese text is drawn as boxes: the merged typeface takes a character from a face
// that has no real glyph for it.
TEST (ThemeTypeface, ChineseAndLatinCharactersHaveRealGlyphs)
{
    Theme::LookAndFeel look;
    auto typeface = look.getTypefaceForFont (Theme::font (12.0f, false));
    auto* merged = dynamic_cast<Theme::MergedTypeface*> (typeface.get());
    ASSERT_NE (merged, nullptr) << "the default sans-serif is not the merged typeface (fonts-dejavu-core missing?)";
    auto boldTypeface = look.getTypefaceForFont (Theme::font (12.0f, true));
    EXPECT_NE (dynamic_cast<Theme::MergedTypeface*> (boldTypeface.get()), nullptr);

    const juce::String sample = juce::CharPointer_UTF8 ("\xe5\xbc\x95\xe6\x93\x8e CPU \xe2\x96\xbe Espa\xc3\xb1ol");
    for (auto c : sample)
        EXPECT_NE (merged->sourceOf (c), Theme::MergedTypeface::Source::none) << "U+" << juce::String::toHexString ((int) c);
    EXPECT_EQ (merged->sourceOf (0x4e2d), Theme::MergedTypeface::Source::chinese);
    EXPECT_EQ (merged->sourceOf ('E'), Theme::MergedTypeface::Source::latin);
    EXPECT_EQ (merged->sourceOf (0x25be), Theme::MergedTypeface::Source::latin);

    // U+E000 is mapped by neither face: its outline is the box.
    EXPECT_EQ (merged->sourceOf (0xe000), Theme::MergedTypeface::Source::none);
    juce::Path zhong, box;
    ASSERT_TRUE (typeface->getOutlineForGlyph (0x4e2d, zhong));
    typeface->getOutlineForGlyph (0xe000, box);
    EXPECT_FALSE (zhong.isEmpty());
    EXPECT_NE (zhong.toString(), box.toString());
}

namespace
{
juce::Image renderText (const juce::String& text, int width, int height, float fontHeight)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (Theme::windowBackground);
    g.setColour (Theme::text);
    g.setFont (Theme::font (fontHeight, false));
    g.drawText (text, 0, 0, width, height, juce::Justification::centred, false);
    return image;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
}

// Text drawn through the default look shows the box for Chinese instead of the
// characters (the look's typeface is not the one the graphics context uses).
TEST (ThemeTypeface, TextDrawnWithTheThemeShowsChinese)
{
    ScopedThemeLook theme;
    const auto zhong = renderText (juce::String::charToString (0x4e2d), 48, 48, 36.0f);
    const auto box = renderText (juce::String::charToString (0xe000), 48, 48, 36.0f);
    EXPECT_FALSE (sameImage (zhong, box));

    const juce::String line = juce::CharPointer_UTF8 (
        "\xe4\xb8\xad\xe6\x96\x87 Espa\xc3\xb1ol \xe2\x86\x93 \xe2\x96\xbe  \xe5\xbc\x95\xe6\x93\x8e CPU");
    const auto sample = renderText (line, 520, 64, 28.0f);
    EXPECT_TRUE (savePng (sample, outputFile ("theme-chinese-sample.png")));
}
