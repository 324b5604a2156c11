#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class HostController;

// The row of snapshot places in the main window, centred on the current place: the
// current one wide in the middle, its neighbours on either side, those two or more
// steps away softened through a blur and faded, so that a place near the current one
// is recalled with one click or touch. A right-click (or Ctrl-click) offers to store
// into a place or clear it, a click past the last place adds one, OVERWRITE stores
// into the current place and the list button shows or hides the snapshot list window.
// It keeps no snapshot data: it reads the controller whenever it paints.
class SnapshotBar : public juce::Component,
                    public juce::ChangeListener,
                    public juce::Timer
{
public:
    static constexpr int boxTop = 8;
    static constexpr int boxHeight = 28;
    static constexpr int currentWidth = 250;
    static constexpr int otherWidth = 150;
    static constexpr int pitch = 160;
    static constexpr int maxPlaces = 200;

    explicit SnapshotBar (HostController& host);
    ~SnapshotBar() override;

    // True while the engine runs. Otherwise shows, over the parent, the notice that
    // snapshots need the engine (unless the user switched it off) and returns false.
    // Every snapshot action that reads or writes the plugins' settings asks it first.
    static bool requireRunning (HostController& host, juce::Component& parent);

    // The store menu for the place at an offset from the current one.
    void showStoreMenu (int offset);

    // The box of an offset in a bar of this width: 0 is the current place.
    static juce::Rectangle<int> offsetBounds (int width, int offset);
    // The highest offset shown on each side (-n..n); 0 for a bar narrower than 300.
    static int visibleReach (int width);
    // The place an offset stands for, -1 for none (no current place, or before the first).
    int placeAt (int offset) const;
    // What an offset shows: nothing, the add box, or a place with its number and name.
    struct PlaceLook
    {
        enum Kind { nothing, addBox, place };
        Kind kind = nothing;
        bool stored = false;
        juce::String number, name;
    };
    PlaceLook lookAt (int offset) const;

    // The offset whose box holds the point, if any.
    std::optional<int> offsetAt (juce::Point<int> position) const;

    // The whole bar; softened false draws the far places directly, without the
    // offscreen images and their blur (what the benchmark weighs the blur against).
    void paintBar (juce::Graphics& g, bool softened);

    juce::TextButton& getOverwriteButton() noexcept { return overwriteButton; }
    juce::TextButton& getListButton() noexcept { return listButton; }

    void paint (juce::Graphics& g) override { paintBar (g, true); }
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // The list button's text from the list window's visibility; also run right after
    // a click on the button.
    void timerCallback() override;

    // One place's box at its offset, as the bar draws it, sharp.
    void drawPlace (juce::Graphics& g, int offset) const;

private:
    void updateOverwriteButton();
    void toggleList();

    HostController& host;
    // The far places' images, kept between repaints: drawn, then blurred.
    juce::Image drawn, blurred;
    juce::TextButton overwriteButton;
    juce::TextButton listButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotBar)
};
