#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The window functions every window of the program shares: full screen (the native
// window's own, through its peer) and the program's own frame without a title bar.
namespace Native
{
// Calls the function with the new state whenever the full-screen state of the
// component's top-level window changes, until the returned pointer is released.
std::shared_ptr<void> observeFullScreen (juce::Component& component, std::function<void (bool)> onChange);

// The component's outermost parent is on the desktop and its native window is full screen.
bool isFullScreen (const juce::Component& component);

// Switches the native window of the component's outermost parent into or out of
// full screen; nothing when it has none.
void toggleFullScreen (juce::Component& component);

// For a DocumentWindow (nothing for another component): the program's own frame in
// place of the native one, with a title bar 0 px high.
void hideTitleBar (juce::Component& component);

// For a DocumentWindow: back to the native title bar.
void useNativeTitleBar (juce::Component& component);
}
