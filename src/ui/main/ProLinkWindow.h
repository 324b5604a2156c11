#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class HostController;
class ProLinkComponent;

// The borderless, always-on-top "ProLink compatibility" window. At most one exists in
// the process, kept by proLinkWindowHolder; closing it only hides it, so that the next
// show brings back the same window as it was.
class ProLinkWindow : public juce::DocumentWindow
{
public:
    explicit ProLinkWindow (HostController& host);
    ~ProLinkWindow() override;

    // Makes the window when none is held, then shows it in front with the keyboard focus.
    static void show (HostController& host);
    // Deletes the held window, if any.
    static void close();
    // Replaces the held window, deleting the one held before.
    static void setInstance (std::unique_ptr<ProLinkWindow> window);
    static bool isOpen();
    static ProLinkWindow* getInstance();

    void closeButtonPressed() override;
    // JUCE's own frame would draw a 1 px border around the content once the native
    // title bar is gone: the window is exactly its 520 x 270 content.
    juce::BorderSize<int> getBorderThickness() override;

    ProLinkComponent& component() const;
};
