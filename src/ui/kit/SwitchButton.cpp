/*
 * Paints a switch from the button's toggle state, which JUCE flips on each click. The track keeps
 * to the right edge and the caption gets the space left over.
 */
#include "ui/kit/SwitchButton.h"

#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

SwitchButton::SwitchButton()
    : juce::Button (translateText ("Plugin active"))
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SwitchButton::paintButton (juce::Graphics& g, bool, bool)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const bool on = getToggleState();

    const float a = juce::jmin (w, 30.0f);
    // At width 70 the track starts at 40; at width 20 it starts at -5, overhanging equally on both
    // sides.
    const juce::Rectangle<float> track ((w - a) + (a - 30.0f) / 2.0f, (h - 17.0f) / 2.0f, 30.0f, 17.0f);
    g.setColour (on ? Theme::accent : juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.18f));
    g.fillRoundedRectangle (track, 8.5f);

    // The knob's centre is 8.5 px from the track's end, so its 7.5 px radius leaves a 1 px rim.
    const float knobX = on ? track.getRight() - 8.5f : track.getX() + 8.5f;
    g.setColour (juce::Colour (0xffffffffu));
    g.fillEllipse (knobX - 7.5f, track.getY() + 8.5f - 7.5f, 15.0f, 15.0f);

    g.setColour (Theme::textDim);
    g.setFont (Theme::font (11.0f, false));
    g.drawText (on ? "ON" : "OFF", juce::Rectangle<float> (0.0f, 0.0f, juce::jmax (0.0f, w - a - 5.0f), h),
                juce::Justification::centredRight, true);
}
