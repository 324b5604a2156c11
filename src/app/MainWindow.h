#pragma once

#include "app/WindowSizeConstrainer.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class HostController;
class MainComponent;
class ScaledHolder;
class SystemLoadMonitor;

// The program's one top-level window. It draws the main view at the interface scale,
// keeps the window's size and the user's scale in the settings, and keeps a size that
// always shows the main view whole: the view is laid out for 1088 x 657 at scale 1,
// the window may be larger (the view grows with it, in proportion) but never narrower
// than the view needs for the window's height. It has the program's own frame and no
// title bar: the main view's top bar carries Minimize, Default Size and full screen.
class MainWindow final : public juce::DocumentWindow
{
public:
    static constexpr int naturalWidth = 1088;
    static constexpr int defaultNaturalHeight = 657;
    static constexpr int smallestNaturalHeight = 226;
    static constexpr float smallestScale = 0.75f;

    // settings: where "InterfaceScale", "WindowWidth" and "WindowHeight" are read and
    // written; none: the defaults, and nothing is stored.
    MainWindow (HostController& controller, SystemLoadMonitor& loadMonitor, juce::PropertiesFile* settings);
    ~MainWindow() override;

    // The user's scale (Actual Size, Zoom In, Zoom Out, a session's view).
    void setScale (float scale);
    // The next entry of the scale list up or down; nothing at either end.
    void zoom (bool in);
    // 8, 12 or 24 strips per page (any other value is 12).
    void setChannelsPerPage (int channels);
    void resetToDefaultSize();

    // The size rules.
    float heightFitScale (int windowHeight) const;
    int minimumWidthForHeight (int windowHeight) const;
    juce::Point<int> minimumSize() const;   // width, height
    void refitScale (bool apply);
    void updateMinimumSize();
    void clampToDisplay();

    MainComponent& mainComponent() const noexcept { return *view; }
    ScaledHolder& scaledHolder() const noexcept { return *holder; }

    float chosenScale = 1.0f;     // at least 0.75; stored as "InterfaceScale"
    float appliedScale = 1.0f;    // the scale the view is drawn at, never below chosenScale
    int autoGrowth = 0;           // pixels grown by itself for the view's status lines, not stored
    bool ready = false;           // set at the end of construction
    bool resetAfterFullScreen = false;

    void resized() override;
    void activeWindowStatusChanged() override;
    void closeButtonPressed() override;

private:
    // Left, right and bottom: the border; top: the border and the title bar.
    juce::BorderSize<int> frame() const;
    const juce::Displays::Display* displayOfWindow() const;
    void growForView (int delta);
    void fullScreenChanged (bool isFullScreen);
    void setSizeKeepingTopLeft (int width, int height);

    juce::PropertiesFile* settings;
    HostController& controller;
    ScaledHolder* holder = nullptr;
    MainComponent* view = nullptr;
    WindowSizeConstrainer constrainer;
    std::shared_ptr<void> fullScreenWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
