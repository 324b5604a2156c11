#pragma once

#include "model/Constants.h"
#include "ui/kit/InterfaceFlags.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The whole look of the program: the 16 colours (model/Constants.h), the one font
// factory, the panel painter, the channel palette, the meter colour rule and the one
// look and feel of every window.
namespace Theme
{
// A font of the interface's typeface; tracking is extra letter spacing in pixels.
juce::Font font (float height, bool bold, float tracking = 0.0f);

// A rounded panel in the fill colour with a 1 px hairline outline just inside it.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour fill);

struct ChannelColours
{
    juce::Colour colour;   // the palette entry
    juce::Colour fill;     // the panel colour tinted towards it
    juce::Colour outline;  // the control colour tinted towards it
};

// Palette colour 1..8 with its fill and outline; other indexes are clamped to 1..8.
ChannelColours channelColours (int colourIndex);

// Over at or above full scale, warning from 0.7, else normal (also for not-a-number).
juce::Colour meterColour (float level);

class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();

    int getDefaultScrollbarWidth() override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           const juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    // The default sans-serif is the merged Latin and Chinese typeface, so menus,
    // alerts and editors draw Chinese too; other typefaces are the framework's.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
};
}
