#pragma once

#include "ui/kit/LockOverlay.h"
#include "ui/kit/SymbolButton.h"
#include "ui/strips/PluginEditorWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The content of a plugin editor window: the control bar above the plugin's editor.
// The bar holds the sidechain and tempo choices (each a caption and a button outside
// touchscreen-friendly mode), the MIDI control menu and the Learn button, and in
// touchscreen-friendly mode, where the window has no title bar, also the title and
// large Minimize and Close buttons. The bar is 56 px high in that mode, else 34 px when
// it has a control, else there is none and the frame is the editor. The frame follows
// an editor that resizes itself, moves its window when the bar's empty part is
// dragged, and while the controls are locked hides the editor (a plugin's own window
// would draw over anything) and lays a lock overlay over everything.
class PluginEditorWindow::TouchFrame : public juce::Component,
                                       private juce::ComponentListener,
                                       private juce::ChangeListener
{
public:
    class BarLook;

    TouchFrame (PluginEditorWindow& window, juce::Component& editor, const juce::String& title,
                SidechainControl sidechain, SidechainControl tempo, MidiControl midi);
    // Leaves the control lock's and the editor's listeners and gives the text buttons
    // their default look back before the members go.
    ~TouchFrame() override;

    // Reads the mode and the control texts again: the bar's height, which controls show
    // and what they say; then the frame takes its size and is laid out.
    void refresh();

    // The editor's width, widened to what the bar needs when there is a bar.
    int minimumWidth() const;
    // A button for the text: the text in the bar's font, rounded up, plus 28, at least 64.
    static int buttonWidth (const juce::String& text);
    // The natural widths of the bar's buttons that show, and their number.
    int totalButtonWidth() const;
    int visibleButtonCount() const;

    // The title drawn in the bar in touchscreen-friendly mode.
    void setFrameTitle (const juce::String& newTitle);
    const juce::String& getFrameTitle() const noexcept { return title; }
    int getBarHeight() const noexcept { return barHeight; }
    int getTitleRightEdge() const noexcept { return titleRightEdge; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // The editor shows exactly while the controls are not locked.
    void applyLockState();
    bool sidechainShows() const;
    bool tempoShows() const;
    bool midiShows() const;

    PluginEditorWindow& window;
    juce::Component& editor;
    juce::String title;
    SidechainControl sidechain;
    SidechainControl tempo;
    MidiControl midi;

public:
    // The bar's parts, for the window's tests to look at and press.
    juce::Label sidechainCaption, tempoCaption;

private:
    std::unique_ptr<BarLook> barLook;

public:
    juce::TextButton sidechainButton, tempoButton, midiButton, learnButton;
    LockOverlay lockOverlay;
    SymbolButton minimiseButton, closeButton;

private:
    juce::ComponentDragger dragger;
    bool dragging = false;
    int barHeight = 0;
    int titleRightEdge = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TouchFrame)
};
