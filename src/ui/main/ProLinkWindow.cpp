/*
 * Keeps at most one console-link window in proLinkWindowHolder. show creates it on first use and
 * afterwards brings the same one back, because both close buttons only hide it; close destroys it.
 */
#include "ui/main/ProLinkWindow.h"

#include "model/Constants.h"
#include "ui/kit/Native.h"
#include "ui/kit/Theme.h"
#include "ui/main/ProLinkComponent.h"

ProLinkWindow::ProLinkWindow (HostController& host)
    : juce::DocumentWindow (ProLinkComponent::titleText(), Theme::windowBackground, juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);

    auto* content = new ProLinkComponent (host);
    content->onClose = [this] { setVisible (false); };
    // The window takes ownership of the content and adopts its size.
    setContentOwned (content, true);

    // Not resizable; the native window is made again for that.
    setResizable (false, false);

    // Has to follow setResizable, as a newly made native window would have its title bar back.
    Native::hideTitleBar (*this);

    centreWithSize (520, 270);
    setVisible (true);
}

ProLinkWindow::~ProLinkWindow()
{
    // The component unregisters from the client and the host as it goes.
    clearContentComponent();
}

void ProLinkWindow::show (HostController& host)
{
    if (proLinkWindowHolder == nullptr)
        proLinkWindowHolder = std::make_unique<ProLinkWindow> (host);
    proLinkWindowHolder->setVisible (true);
    proLinkWindowHolder->toFront (true);
}

void ProLinkWindow::close()
{
    proLinkWindowHolder.reset();
}

void ProLinkWindow::setInstance (std::unique_ptr<ProLinkWindow> window)
{
    proLinkWindowHolder = std::move (window);
}

// True for a hidden window as well; it tells only that one exists.
bool ProLinkWindow::isOpen()
{
    return proLinkWindowHolder != nullptr;
}

ProLinkWindow* ProLinkWindow::getInstance()
{
    return dynamic_cast<ProLinkWindow*> (proLinkWindowHolder.get());
}

void ProLinkWindow::closeButtonPressed()
{
    setVisible (false);
}

juce::BorderSize<int> ProLinkWindow::getBorderThickness()
{
    return {};
}

ProLinkComponent& ProLinkWindow::component() const
{
    // The cast relies on the constructor having set this type of content.
    return *static_cast<ProLinkComponent*> (getContentComponent());
}
