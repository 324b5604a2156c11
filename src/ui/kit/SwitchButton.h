#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An on/off switch: a small sliding toggle with an "ON"/"OFF" caption left of it.
class SwitchButton : public juce::Button
{
public:
    SwitchButton();

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
