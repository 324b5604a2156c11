#include "ui/main/MainComponent.h"

#include "controller/HostController.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

MainComponent::MainComponent (HostController& h, SystemLoadMonitor& monitor) : host (h), loadMonitor (monitor)
{
    juce::ignoreUnused (loadMonitor);
    setSize (naturalWidth, defaultNaturalHeight);
    setOpaque (true);

    menuButton.setTooltip (translateText ("Menu"));
    menuButton.onClick = [this] { showMenu(); };
    addChildComponent (menuButton);
    minimiseButton.setTooltip (translateText ("Minimize"));
    minimiseButton.onClick = [this] { if (onMinimise) onMinimise(); };
    addAndMakeVisible (minimiseButton);
    defaultSizeButton.setTooltip (translateText ("Default Size"));
    defaultSizeButton.onClick = [this] { if (onDefaultSize) onDefaultSize(); };
    addAndMakeVisible (defaultSizeButton);
    fullScreenButton.setTooltip (translateText ("Enter Full Screen"));
    fullScreenButton.onClick = [this] { if (onToggleFullScreen) onToggleFullScreen(); };
    addAndMakeVisible (fullScreenButton);
    for (auto* b : { &menuButton, &minimiseButton, &defaultSizeButton, &fullScreenButton })
        b->setTitle (b->getTooltip());

    host.addChangeListener (this);
    refreshFromHost();
    showPage (0);
}

MainComponent::~MainComponent()
{
    host.removeChangeListener (this);
}

int MainComponent::getIdealHeight() const
{
    const int pages = (HostController::numChannels + stripsPerPage - 1) / stripsPerPage;
    return 59 * stripsPerPage + (pages > 1 ? 167 : 133) + noticesHeight;
}

void MainComponent::setChannelsPerPage (int count)
{
    const int n = (count == 8 || count == 12 || count == 24) ? count : 12;
    if (n == stripsPerPage)
        return;
    const int old = stripsPerPage;
    stripsPerPage = n;
    showPage (old * currentPage / n);
    resized();
    repaint();
}

void MainComponent::showPage (int page)
{
    const int pages = (HostController::numChannels + stripsPerPage - 1) / stripsPerPage;
    currentPage = juce::jlimit (0, juce::jmax (0, pages - 1), page);
    repaint();
}

void MainComponent::setFullScreen (bool isFullScreen)
{
    fullScreen = isFullScreen;
    fullScreenButton.setSymbol (fullScreen ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right");
    fullScreenButton.setTooltip (translateText (fullScreen ? "Exit Full Screen" : "Enter Full Screen"));
    fullScreenButton.setTitle (fullScreenButton.getTooltip());
    minimiseButton.setVisible (! fullScreen);
    resized();
}

void MainComponent::setMenuModel (juce::MenuBarModel* model)
{
    menuModel = model;
    menuButton.setVisible (menuModel != nullptr);
    resized();
}

void MainComponent::showMenu()
{
    if (menuModel == nullptr)
        return;
    juce::PopupMenu menu;
    const auto names = menuModel->getMenuBarNames();
    for (int i = 0; i < names.size(); ++i)
        menu.addSubMenu (names[i], menuModel->getMenuForIndex (i, names[i]));
    if (onQuit)
    {
        menu.addSeparator();
        menu.addItem (translateText ("Quit"), [this] { if (onQuit) onQuit(); });
    }
    juce::Component::SafePointer<MainComponent> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                        [self, model = menuModel] (int result) {
                            if (self != nullptr && result != 0 && self->menuModel == model)
                                model->menuItemSelected (result, 0);
                        });
}

void MainComponent::refreshFromHost()
{
    const int lines = (host.noticeMessage.isNotEmpty() ? 1 : 0) + (host.errorMessage.isNotEmpty() ? 1 : 0);
    const int newHeight = statusLineHeight * lines;
    if (newHeight != noticesHeight)
    {
        const int delta = newHeight - noticesHeight;
        noticesHeight = newHeight;
        if (onHeightChange)
            onHeightChange (delta);
    }
    resized();
    repaint();
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshFromHost();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Theme::windowBackground));
}

void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int topH = juce::jmin (h, topBarHeight);
    const int ih = juce::jmax (0, topH - 16);

    // The window buttons start after the logo (74.67 px) and the version text after it.
    const auto version = "v" + juce::String (JUCE_APPLICATION_VERSION_STRING);
    const int x0 = juce::roundToInt (16.0f + 74.67f + 8.0f + Theme::font (13.0f, false).getStringWidthFloat (version) + 2.0f) + 18;
    int x = x0;
    for (auto* b : { &menuButton, &minimiseButton, &defaultSizeButton, &fullScreenButton })
    {
        if (! b->isVisible())
            continue;
        b->setBounds (x, ih / 2 - 7, 34, 30);
        x += 40;
    }
    juce::ignoreUnused (w);
}

juce::Rectangle<int> MainComponent::titleArea() const
{
    return { 16 + (juce::jmin (juce::jmax (0, getWidth() - 32), 75) - 75) / 2, 11, 75, 32 };
}

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    // The top bar moves the window, as a title bar would, except in full screen and
    // on the logo.
    draggingWindow = ! fullScreen && e.y >= 0 && e.y < topBarHeight && ! titleArea().contains (e.getPosition());
    if (draggingWindow)
        if (auto* top = getTopLevelComponent())
            windowDragger.startDraggingComponent (top, e.getEventRelativeTo (top));
}

void MainComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingWindow)
        if (auto* top = getTopLevelComponent())
            windowDragger.dragComponent (top, e.getEventRelativeTo (top), nullptr);
}

void MainComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.y >= 0 && e.y < topBarHeight && ! titleArea().contains (e.getPosition()) && onToggleFullScreen)
        onToggleFullScreen();
}
