/*
 * Draws a grid of colour squares inside a popup menu and translates points back to square indices.
 * Drawing and lookup share one geometry, squares of side s at a pitch of s + 8 px from an 8 px
 * edge, so squareBounds() and squareAt() have to change together. The constructor and paint()
 * write the square size and screen position into the shared place, where code outside the
 * component can read them.
 */
#include "ui/strips/ColourSquares.h"

#include "ui/kit/Theme.h"

namespace
{
constexpr int numSquares = 9;
constexpr int perRow = 8;
}

ColourSquares::ColourSquares (int colour, std::shared_ptr<ColourSquaresPlace> sharedPlace)
    : juce::PopupMenu::CustomComponent (true),
      squareSize (Theme::TouchscreenFriendly ? 30 : 20),
      currentColour (colour),
      place (std::move (sharedPlace))
{
    if (place != nullptr)
        place->squareSize = squareSize;
}

juce::Rectangle<int> ColourSquares::squareBounds (int index, int s)
{
    return { 8 + (index % perRow) * (s + 8), 8 + (index / perRow) * (s + 8), s, s };
}

int ColourSquares::squareAt (juce::Point<int> p, int s)
{
    // Integer division rounds towards zero, so without this test a point at x = 3 would count as
    // column 0.
    if (p.x < 4 || p.y < 4)
        return -1;
    const int column = (p.x - 4) / (s + 8);
    const int row = (p.y - 4) / (s + 8);
    // Otherwise a point right of the first row would give index 8, the square that starts the
    // second row.
    if (column >= perRow)
        return -1;
    const int index = row * perRow + column;
    // With s = 20 the point (40, 10) gives column 36 / 28 = 1 in row 0, so square 1; column 1 of
    // the second row gives 9, which is no square.
    return index < numSquares ? index : -1;
}

void ColourSquares::getIdealSize (int& idealWidth, int& idealHeight)
{
    // Eight squares need nine 8 px gaps, 72 px, and two rows need three, 24 px: 232 by 64 for 20
    // px squares.
    idealWidth = perRow * squareSize + 72;
    idealHeight = 2 * squareSize + 24;
}

void ColourSquares::paint (juce::Graphics& g)
{
    // The result callback maps the pointer through where the chooser is now.
    if (place != nullptr)
        place->screenBounds = getScreenBounds();

    const float s = (float) squareSize;
    for (int i = 0; i < numSquares; ++i)
    {
        const auto r = squareBounds (i, squareSize).toFloat();
        if (i == 0)
        {
            g.setColour (juce::Colours::white.withAlpha (0.22f));
            g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, s - 1.0f, s - 1.0f, 5.0f, 1.0f);
            g.drawLine (r.getX() + 5.0f, r.getY() + s - 5.0f, r.getX() + s - 5.0f, r.getY() + 5.0f, 1.2f);
        }
        else
        {
            g.setColour (Theme::channelColours (i).colour);
            g.fillRoundedRectangle (r, 5.0f);
        }

        if (i == currentColour)
        {
            g.setColour (juce::Colours::white.withAlpha (0.9f));
            g.drawRoundedRectangle (r.getX() - 2.5f, r.getY() - 2.5f, s + 5.0f, s + 5.0f, 7.0f, 1.5f);
        }
    }
}
