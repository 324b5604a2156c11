/*
 * Reads and switches the full-screen state of the window around any component, and sets the title
 * bar of a DocumentWindow. The full-screen functions climb to the outermost parent and ask its
 * peer, while the title bar functions need the window itself. observeFullScreen() compares that
 * same state at each move or resize.
 */
#include "ui/kit/Native.h"

namespace Native
{
namespace
{
const juce::Component& outermost (const juce::Component& component)
{
    const auto* c = &component;
    while (c->getParentComponent() != nullptr)
        c = c->getParentComponent();
    return *c;
}

juce::Component& outermost (juce::Component& component)
{
    // The cast to const selects the other overload instead of calling this one again. Removing
    // const afterwards is valid because the caller passed a non-const component.
    return const_cast<juce::Component&> (outermost (static_cast<const juce::Component&> (component)));
}

// Watches the component's moves and resizes, where a full-screen switch shows.
class Watcher final : public juce::ComponentListener
{
public:
    // Starting from the present state means onChange first runs at a real switch, not on
    // registration.
    Watcher (juce::Component& c, std::function<void (bool)> f)
        : component (&c), onChange (std::move (f)), lastState (isFullScreen (c))
    {
        component->addComponentListener (this);
    }

    ~Watcher() override
    {
        // The SafePointer turns null when the component is deleted, so the watcher may outlive it.
        if (component != nullptr)
            component->removeComponentListener (this);
    }

    void componentMovedOrResized (juce::Component& c, bool, bool) override
    {
        const bool now = isFullScreen (c);
        // Ordinary moves and resizes end here.
        if (now == lastState)
            return;
        lastState = now;
        if (onChange)
            onChange (now);
    }

private:
    juce::Component::SafePointer<juce::Component> component;
    std::function<void (bool)> onChange;
    bool lastState = false;
};
}

// The caller must keep the returned pointer: dropping the last copy destroys the Watcher and ends
// the watching. A shared_ptr<void> made this way still runs the Watcher's destructor.
std::shared_ptr<void> observeFullScreen (juce::Component& component, std::function<void (bool)> onChange)
{
    return std::make_shared<Watcher> (component, std::move (onChange));
}

bool isFullScreen (const juce::Component& component)
{
    const auto& top = outermost (component);
    if (! top.isOnDesktop())
        return false;
    auto* peer = top.getPeer();
    return peer != nullptr && peer->isFullScreen();
}

void toggleFullScreen (juce::Component& component)
{
    auto& top = outermost (component);
    if (auto* peer = top.isOnDesktop() ? top.getPeer() : nullptr)
        peer->setFullScreen (! peer->isFullScreen());
}

void hideTitleBar (juce::Component& component)
{
    auto* window = dynamic_cast<juce::DocumentWindow*> (&component);
    if (window == nullptr)
        return;
    // The native bar goes first, since the height set next applies to the bar JUCE draws itself.
    window->setUsingNativeTitleBar (false);
    window->setTitleBarHeight (0);
    window->resized();
    window->repaint (window->getLocalBounds().withHeight (window->getBorderThickness().getTop()));
}

void useNativeTitleBar (juce::Component& component)
{
    if (auto* window = dynamic_cast<juce::DocumentWindow*> (&component))
        window->setUsingNativeTitleBar (true);
}
}
