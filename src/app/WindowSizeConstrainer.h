#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The main window's constrainer: besides the size limits, a width the window may not
// go below for a given height, so a dragged size always shows the main view whole.
class WindowSizeConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    ~WindowSizeConstrainer() override;

    // The minimum width for a window height; empty: no such rule.
    std::function<int (int)> minimumWidthFor;

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;
};
