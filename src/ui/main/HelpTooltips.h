#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The main window's tooltip window, its own top-level window, showing a tip once the
// pointer has rested 600 ms. With hover help switched off it shows only what a
// channel strip itself says, and nothing of the other controls.
class HelpTooltips : public juce::TooltipWindow
{
public:
    static constexpr int delayMs = 600;

    HelpTooltips();

    juce::String getTipFor (juce::Component& component) override;
};
