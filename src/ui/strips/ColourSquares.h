#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Where the colour chooser was last painted on the screen, shared between the chooser
// and the badge menu's result callback: the menu tells only that the chooser was
// clicked, so the callback maps the pointer's position onto the squares itself.
struct ColourSquaresPlace
{
    juce::Rectangle<int> screenBounds;
    int squareSize = 20;
};

// The badge menu's colour chooser: nine squares, "no colour" and the eight channel
// colours, the current one ringed. A click anywhere on it chooses its menu item and
// closes the menu.
class ColourSquares : public juce::PopupMenu::CustomComponent
{
public:
    ColourSquares (int currentColour, std::shared_ptr<ColourSquaresPlace> place);

    // Square i's place: the first row holds squares 0 to 7, square 8 starts a second row.
    static juce::Rectangle<int> squareBounds (int index, int squareSize);
    // The square under a point relative to the chooser's top left, each square taking a
    // 4 px margin around it (the 8 px gaps shared between neighbours); -1 for none.
    static int squareAt (juce::Point<int> point, int squareSize);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

private:
    const int squareSize;
    const int currentColour;
    std::shared_ptr<ColourSquaresPlace> place;

    JUCE_DECLARE_NON_COPYABLE (ColourSquares)
};
