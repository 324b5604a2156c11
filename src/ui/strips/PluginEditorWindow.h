#pragma once

#include "controller/EditorWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A running plugin's editor in a window of its own, always on top and of a fixed size,
// centred on the main display when made. The window shows the editor inside a
// TouchFrame, which puts the slot's control bar above it and covers everything while
// the controls are locked. The editor is the plugin's own when the plugin makes one and
// has none showing elsewhere, else the framework's generic parameter editor.
//
// The window knows nothing of slots or channels: the bar asks its control records what
// to show and what a click does. Closing only hides it; its owner deletes it.
// Message thread only.
class PluginEditorWindow : public juce::DocumentWindow, public EditorWindow
{
public:
    using SidechainControl = EditorWindow::SidechainControl;
    using MidiControl = EditorWindow::MidiControl;
    class TouchFrame;

    // On the desktop, not yet visible.
    PluginEditorWindow (juce::AudioProcessor& plugin, const juce::String& title, SidechainControl sidechain,
                        SidechainControl tempo, MidiControl midi);
    // The content slot is cleared, then the frame goes, then the editor.
    ~PluginEditorWindow() override;

    // Hides the window; the window, its editor and its frame live on.
    void closeButtonPressed() override;

    // The window's frame without a title bar has no border either, so that the frame
    // fills the window exactly.
    juce::BorderSize<int> getBorderThickness() override;

    // EditorWindow
    const juce::AudioProcessor& shownProcessor() const override { return plugin; }
    bool windowVisible() const override { return isVisible(); }
    bool windowOnDesktop() const override { return isOnDesktop(); }
    // Rebuilds the bar; outside touchscreen-friendly mode a window on the desktop whose
    // bar changed height takes the frame's new size as its content size.
    void refreshBar() override;
    // Records the mode and rebuilds the bar; a window on the desktop then goes without
    // title bar at the frame's size, or back to the native title bar around the frame.
    void applyTouchscreenMode (bool touchscreenFriendly) override;
    // On the desktop with its usual style if it is not, in the mode given, visible and
    // in front with the keyboard focus.
    void showWindow (bool touchscreenFriendly) override;
    juce::String windowTitle() const override { return getName(); }
    // The window's name and the title the bar draws in touchscreen-friendly mode.
    void setWindowTitle (const juce::String& newTitle) override;
    juce::Point<int> windowPosition() const override { return getScreenPosition(); }
    void moveWindowTo (juce::Point<int> topLeft) override { setTopLeftPosition (topLeft); }

    TouchFrame& touchFrame() const noexcept { return *frame; }
    juce::Component& editorComponent() const noexcept { return *editor; }
    // The touchscreen-friendly mode the window was last brought to; the frame lays
    // out its bar for it. A new window starts in the program's present mode.
    bool inTouchscreenMode() const noexcept { return touchscreenMode; }

private:
    void fitToFrame();

    juce::AudioProcessor& plugin;
    bool touchscreenMode = false;
    std::unique_ptr<juce::Component> editor;
    std::unique_ptr<TouchFrame> frame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindow)
};

// The deleter of the controller's windows; through it the controller's factory reaches
// the real window.
void deletePluginEditorWindow (PluginEditorWindow* window);

// Makes the controller's editor-window factory build PluginEditorWindows. The
// application does it at start-up; tests that open real windows do it too.
void installPluginEditorWindows();
