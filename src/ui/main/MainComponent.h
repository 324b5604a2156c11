#pragma once

#include "ui/kit/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class HostController;
class SystemLoadMonitor;

// The content of the main window, laid out for a natural size of 1088 x 657 at scale 1
// and drawn by the window at the interface scale. It keeps in step with the host
// controller and tells the window, through its hooks, what the top bar asks for and
// by how much its natural height changed.
class MainComponent : public juce::Component,
                      public juce::ChangeListener
{
public:
    static constexpr int naturalWidth = 1088;
    static constexpr int defaultNaturalHeight = 657;
    static constexpr int statusLineHeight = 38;

    MainComponent (HostController& host, SystemLoadMonitor& loadMonitor);
    ~MainComponent() override;

    // Filled by the main window: minimise, default size, enter or leave full screen,
    // and the natural height's change in pixels when a status line comes or goes.
    std::function<void()> onMinimise;
    std::function<void()> onDefaultSize;
    std::function<void()> onToggleFullScreen;
    std::function<void (int delta)> onHeightChange;
    // Filled by the application: the Menu button's Quit.
    std::function<void()> onQuit;

    // The content height at which every strip of a page fits, with the bars and the
    // status lines shown.
    int getIdealHeight() const;

    // 8, 12 or 24 strips per page (any other count is 12); the page shown then is the
    // one that holds the first strip shown before.
    void setChannelsPerPage (int count);
    // Page p shows the strips i with i / strips per page == p.
    void showPage (int page);
    int getStripsPerPage() const noexcept { return stripsPerPage; }
    int getCurrentPage() const noexcept { return currentPage; }
    void setFullScreen (bool isFullScreen);
    bool isShowingFullScreen() const noexcept { return fullScreen; }
    // The Menu button shows only while a model is set.
    void setMenuModel (juce::MenuBarModel* model);

    // Reads the controller again: the status lines' height, then the layout.
    void refreshFromHost();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // The top-bar buttons, for the window's tests and the layout.
    SymbolButton& getMenuButton() noexcept { return menuButton; }
    SymbolButton& getMinimiseButton() noexcept { return minimiseButton; }
    SymbolButton& getDefaultSizeButton() noexcept { return defaultSizeButton; }
    SymbolButton& getFullScreenButton() noexcept { return fullScreenButton; }

private:
    static constexpr int topBarHeight = 54;

    void showMenu();
    // The logo's click area.
    juce::Rectangle<int> titleArea() const;

    HostController& host;
    SystemLoadMonitor& loadMonitor;
    SymbolButton menuButton { "line.3.horizontal", 15.0f, true };
    juce::MenuBarModel* menuModel = nullptr;
    SymbolButton minimiseButton { "arrow.down.right.and.arrow.up.left", 15.0f, true };
    SymbolButton defaultSizeButton { "square", 15.0f, true };
    SymbolButton fullScreenButton { "arrow.up.left.and.arrow.down.right", 15.0f, true };
    bool fullScreen = false;
    juce::ComponentDragger windowDragger;
    bool draggingWindow = false;
    int noticesHeight = 0;
    int currentPage = 0;
    int stripsPerPage = 12;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
