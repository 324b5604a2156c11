#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A two-segment selector; the owner reads `selected` (false: first, true: second).
class SegmentedControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    SegmentedControl (juce::String first, juce::String second);

    // Changes the selection without calling onChange.
    void setSelected (bool second);

    juce::String texts[2];
    bool selected = false;
    std::function<void (bool)> onChange;
    std::function<void (const juce::MouseEvent&)> onSecondaryClick;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};
