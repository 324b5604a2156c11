/*
 * Widens a proposed window rectangle to the least width its height allows, after the base class
 * has applied the plain size limits.
 */
#include "app/WindowSizeConstrainer.h"

WindowSizeConstrainer::~WindowSizeConstrainer() = default;

void WindowSizeConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                         const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                         bool isStretchingBottom, bool isStretchingRight)
{
    // Goes first, because the rule below reads the height this call may have changed.
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);
    // Calling an empty std::function would throw.
    if (! minimumWidthFor)
        return;
    const int width = minimumWidthFor (bounds.getHeight());
    if (bounds.getWidth() >= width)
        return;
    // Dragging the left edge keeps the right edge where it is.
    if (isStretchingLeft)
        bounds.setLeft (bounds.getRight() - width);
    else
        bounds.setWidth (width);
}
