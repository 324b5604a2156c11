#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A button showing one named symbol, optionally on a filled rounded background and
// with a short label right of the symbol.
class SymbolButton : public juce::Button
{
public:
    SymbolButton (juce::String symbolName, float symbolSize, bool filled);
    ~SymbolButton() override;

    void setSymbol (juce::String name);
    void setLabel (juce::String newLabel);
    void setSymbolEnlarged();

    juce::String symbolName;
    juce::String label;
    float symbolSize = 0.0f;
    bool filled = false;
    bool enlarged = false;
    juce::Colour symbolColour;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
