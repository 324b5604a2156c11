#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The program's icons: 24 vector shapes, each known by its name, built in a unit box
// (x and y from 0 to 1, y downwards). Nothing is loaded from files.

// The shape of a name, compared exactly; an unknown name gives an empty path.
juce::Path createSymbolPath (const juce::String& name);

// Draws the named symbol as a size x size square centred in the area, in the colour.
// Enlarged scales the shape by 1.06 about its centre. Unknown names draw nothing.
void drawSymbol (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area,
                 float size, juce::Colour colour, bool enlarged = false);

// The point at a radius and angle (radians clockwise from 12 o'clock) about a centre.
juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle);
