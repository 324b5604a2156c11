/*
 * Puts a plugin's editor, wrapped in a frame with a control bar, into a desktop window, and
 * registers a factory that builds such windows for the controller. The constructor makes the
 * editor, then the frame around it, and sets the frame as content the window does not own. Later
 * changes of mode or bar follow one order: the mode is recorded, the frame rebuilds itself, and
 * then the window takes its size from the frame.
 */
#include "ui/strips/PluginEditorWindow.h"

#include "ui/kit/InterfaceFlags.h"
#include "ui/kit/Native.h"
#include "ui/kit/Theme.h"
#include "ui/strips/TouchFrame.h"

namespace
{
// The plugin's own editor when it has none showing and makes one; else the generic
// parameter editor, which sizes itself. An editor already showing belongs to someone
// else, and asking for it again would hand out that same component.
std::unique_ptr<juce::Component> makeEditor (juce::AudioProcessor& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (plugin.getActiveEditor() == nullptr)
        editor.reset (plugin.createEditorIfNeeded());
    // Reached both when an editor is already showing and when the plugin makes none.
    if (editor == nullptr)
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (plugin);
    return editor;
}
}

PluginEditorWindow::PluginEditorWindow (juce::AudioProcessor& processor, const juce::String& title,
                                        SidechainControl sidechain, SidechainControl tempo, MidiControl midi)
    : juce::DocumentWindow (title, Theme::windowBackground,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      plugin (processor),
      touchscreenMode (Theme::TouchscreenFriendly)
{
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);

    // The frame is given a reference to the editor, so the editor has to exist first and outlive
    // the frame.
    editor = makeEditor (plugin);
    frame = std::make_unique<TouchFrame> (*this, *editor, title, std::move (sidechain), std::move (tempo),
                                          std::move (midi));

    setResizable (false, false);
    // The true makes the window take the frame's size, which the centring below then reads.
    setContentNonOwned (frame.get(), true);
    centreWithSize (getWidth(), getHeight());
}

PluginEditorWindow::~PluginEditorWindow()
{
    // The base class outlives the members and does not own the frame, so it has to let go of it
    // before the frame is deleted.
    clearContentComponent();
    frame.reset();
    editor.reset();
}

void PluginEditorWindow::closeButtonPressed()
{
    setVisible (false);
}

juce::BorderSize<int> PluginEditorWindow::getBorderThickness()
{
    // Without its native title bar a window that cannot be resized would keep a 1 px
    // border and cut that much off each side of the frame.
    return {};
}

void PluginEditorWindow::refreshBar()
{
    // The height is taken before the rebuild, as refresh() may change it; an unchanged height
    // leaves the window's size alone.
    const int oldHeight = frame->getHeight();
    frame->refresh();
    if (frame->getHeight() != oldHeight && ! touchscreenMode && isOnDesktop())
        setContentComponentSize (frame->getWidth(), frame->getHeight());
}

void PluginEditorWindow::fitToFrame()
{
    if (touchscreenMode)
    {
        // Without a title bar the window's bounds are exactly the frame's; the other branch sizes
        // the content and lets the window add its title bar around it.
        Native::hideTitleBar (*this);
        setBounds (getX(), getY(), frame->getWidth(), frame->getHeight());
    }
    else
    {
        Native::useNativeTitleBar (*this);
        setContentComponentSize (frame->getWidth(), frame->getHeight());
    }
}

void PluginEditorWindow::applyTouchscreenMode (bool touchscreenFriendly)
{
    touchscreenMode = touchscreenFriendly;
    frame->refresh();
    if (isOnDesktop())
        fitToFrame();
}

void PluginEditorWindow::showWindow (bool touchscreenFriendly)
{
    if (! isOnDesktop())
        addToDesktop (getDesktopWindowStyleFlags());
    // The bar is rebuilt before fitToFrame(), which reads the frame's new size.
    if (touchscreenFriendly != touchscreenMode)
    {
        touchscreenMode = touchscreenFriendly;
        frame->refresh();
    }
    // A window that stays in the ordinary mode with its native title bar already fits and is left
    // as it is.
    if (touchscreenMode || ! isUsingNativeTitleBar())
        fitToFrame();
    setVisible (true);
    toFront (true);
}

void PluginEditorWindow::setWindowTitle (const juce::String& newTitle)
{
    // An unchanged title returns early and spares the frame an update.
    if (newTitle == getName())
        return;
    setName (newTitle);
    frame->setFrameTitle (newTitle);
}

void deletePluginEditorWindow (PluginEditorWindow* window)
{
    delete window;
}

void installPluginEditorWindows()
{
    // The lambda captures nothing; the control records are moved on into the window it makes.
    EditorWindow::setFactory ([] (juce::AudioProcessor& plugin, const juce::String& title,
                                  EditorWindow::SidechainControl sidechain, EditorWindow::SidechainControl tempo,
                                  EditorWindow::MidiControl midi) -> std::unique_ptr<EditorWindow> {
        return std::make_unique<PluginEditorWindow> (plugin, title, std::move (sidechain), std::move (tempo),
                                                     std::move (midi));
    });
}
