/*
 * Builds a modal window around a component and lets it manage its own lifetime. showSheet() wraps
 * the content in a fit-mode ScaledHolder, and the window takes its size from that holder. Either
 * closing handler ends the modal state, which also deletes the window.
 */
#include "ui/kit/SheetWindow.h"

#include "ui/kit/Native.h"
#include "ui/kit/ScaledHolder.h"
#include "ui/kit/Theme.h"

SheetWindow::SheetWindow (const juce::String& title)
    : juce::DialogWindow (title, Theme::windowBackground, true, true)
{
}

void SheetWindow::inputAttemptWhenModal()
{
    exitModalState (0);
}

void SheetWindow::closeButtonPressed()
{
    exitModalState (0);
}

juce::BorderSize<int> SheetWindow::getBorderThickness()
{
    return {};
}

void showSheet (juce::Component& parent, std::unique_ptr<juce::Component> content, int width, int height,
                const juce::String& title)
{
    const float s = interfaceScaleOf (&parent);

    auto holder = std::make_unique<ScaledHolder> (std::move (content), width, height);
    holder->setSize (juce::roundToInt ((float) width * s), juce::roundToInt ((float) height * s));

    auto* window = new SheetWindow (title);
    // Done before the content is set, because the window's size is computed from the content plus
    // its frame and title bar.
    Native::hideTitleBar (*window);
    window->setDropShadowEnabled (true);
    // The window now owns the holder and resizes to fit it.
    window->setContentOwned (holder.release(), true);

    auto* top = &parent;
    while (top->getParentComponent() != nullptr)
        top = top->getParentComponent();
    window->centreAroundComponent (top, window->getWidth(), window->getHeight());

    window->setVisible (true);
    // The last argument deletes the window on dismissal, so no pointer is kept here.
    window->enterModalState (true, nullptr, true);
}

int listRowHeight()
{
    return Theme::TouchscreenFriendly ? 42 : 30;
}

void callIfStillThere (std::optional<PluginComponent>, std::function<void()> task)
{
    if (task)
        task();
}
