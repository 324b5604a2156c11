/*
 * Keeps the window's size and the scale of its view in step. The user's chosenScale is the floor,
 * and appliedScale is what the view is drawn at once spare room is used. Any resize runs through
 * resized(), which refits the scale and stores the size, while setScale, the page size, the view's
 * own growth and the default size change the window and refit afterwards. Full screen suspends the
 * sizing and storing, and fullScreenChanged picks up a reset that had to wait for its end.
 */
#include "app/MainWindow.h"

#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "model/Constants.h"
#include "ui/kit/Native.h"
#include "ui/kit/ScaledHolder.h"
#include "ui/kit/Theme.h"
#include "ui/main/MainComponent.h"

namespace
{
juce::String applicationName()
{
    // Without a running JUCE application object the constant name stands in.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    return productName;
}
}

MainWindow::MainWindow (HostController& host, SystemLoadMonitor& loadMonitor, juce::PropertiesFile* settingsFile)
    : juce::DocumentWindow (applicationName(), juce::Colour (Theme::windowBackground), juce::DocumentWindow::allButtons, true),
      settings (settingsFile),
      controller (host)
{
    setUsingNativeTitleBar (true);

    // The holder owns the view and the window owns the holder, so view and holder are plain
    // pointers that stay valid until the content is cleared.
    auto content = std::make_unique<MainComponent> (host, loadMonitor);
    view = content.get();
    holder = new ScaledHolder (std::move (content), 1.0f);
    setContentOwned (holder, false);

    // The narrowest width depends on the height, so the constrainer asks for it through this
    // function instead of holding a fixed number.
    constrainer.minimumWidthFor = [this] (int height) { return minimumWidthForHeight (height); };
    setConstrainer (&constrainer);
    setResizable (true, false);

    view->onMinimise = [this] {
        if (! isMinimised())
            setMinimised (true);
    };
    view->onDefaultSize = [this] { resetToDefaultSize(); };
    view->onToggleFullScreen = [this] { Native::toggleFullScreen (*this); };
    view->onHeightChange = [this] (int delta) { growForView (delta); };
    // The view's CPU meter shows the machine's load from the load monitor.
    view->getCpuMeter().setLoadSource ({ &loadMonitor, [&loadMonitor] { return loadMonitor.coreLoads; } });

    // The scale must be known before the size, since a missing width or height is derived from it:
    // at 1.25 the defaults are 1360 x 821.
    const double storedScale = settings != nullptr ? settings->getDoubleValue ("InterfaceScale", 1.0) : 1.0;
    chosenScale = appliedScale = (float) juce::jmax ((double) smallestScale, storedScale);
    holder->setScale (appliedScale, true);
    updateMinimumSize();

    int width = settings != nullptr ? settings->getIntValue ("WindowWidth", 0) : 0;
    int height = settings != nullptr ? settings->getIntValue ("WindowHeight", 0) : 0;
    if (height <= 0)
        height = juce::roundToInt (appliedScale * (float) defaultNaturalHeight);
    if (width <= 0)
        width = juce::roundToInt (appliedScale * (float) naturalWidth);
    setSize (width, height);
    // A stored width may be too small for the stored height, so it is widened to what that height
    // needs.
    setSize (juce::jmax (getWidth(), minimumWidthForHeight (getHeight())), getHeight());

    clampToDisplay();
    refitScale (true);

    setVisible (true);
    Native::hideTitleBar (*this);
    // Always opens centred: the position is never stored.
    centreWithSize (getWidth(), getHeight());

    fullScreenWatch = Native::observeFullScreen (*this, [this] (bool isFullScreen) { fullScreenChanged (isFullScreen); });
    // Until here resized() stores nothing, so the sizes passed through during construction do not
    // overwrite the saved one.
    ready = true;
}

MainWindow::~MainWindow()
{
    // Released first, so that no full-screen notice reaches a window whose view is going away.
    fullScreenWatch.reset();
    constrainer.minimumWidthFor = nullptr;
    // The holder, and with it the view, goes with the window's content.
    clearContentComponent();
}

//==============================================================================
juce::BorderSize<int> MainWindow::frame() const
{
    // getContentComponentBorder is the border plus, without a native title bar, the
    // title bar's height (0 once it is hidden); there is no menu bar.
    return const_cast<MainWindow*> (this)->getContentComponentBorder();
}

const juce::Displays::Display* MainWindow::displayOfWindow() const
{
    const auto bounds = getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);
    // JUCE answers the nearest display even for a window off every screen.
    if (display == nullptr || ! display->totalArea.intersects (bounds))
        return nullptr;
    return display;
}

float MainWindow::heightFitScale (int windowHeight) const
{
    // The scale at which the view's ideal height fills the window, but at least the user's. With
    // an ideal height of 600 and 900 pixels inside the frame it is 1.5; a chosen scale of 2 would
    // win over that.
    const auto f = frame();
    const float fit = (float) (windowHeight - f.getTop() - f.getBottom()) / (float) view->getIdealHeight();
    return juce::jmax (chosenScale, fit);
}

int MainWindow::minimumWidthForHeight (int windowHeight) const
{
    const auto f = frame();
    return juce::roundToInt ((float) (f.getLeft() + f.getRight()) + heightFitScale (windowHeight) * (float) naturalWidth);
}

juce::Point<int> MainWindow::minimumSize() const
{
    // Uses the chosen scale, not the applied one, so a view enlarged by a big window does not stop
    // the user from making it small again. At scale 1 this is 1088 x 226 plus the frame.
    const auto f = frame();
    return { juce::roundToInt (chosenScale * (float) naturalWidth) + f.getLeftAndRight(),
             juce::roundToInt (chosenScale * (float) smallestNaturalHeight) + f.getTopAndBottom() };
}

void MainWindow::refitScale (bool apply)
{
    if (holder == nullptr)
        return;
    const auto f = frame();
    const float widthFit = (float) (getWidth() - f.getLeftAndRight()) / (float) naturalWidth;
    // The tighter of the two directions decides, and neither goes below the chosen scale. With
    // chosen 1, a height fit of 1.5 and 1360 pixels of width (1360 / 1088 = 1.25), the result is
    // 1.25.
    const float scale = juce::jmin (heightFitScale (getHeight()), juce::jmax (chosenScale, widthFit));
    // Smaller steps are rounding noise of the sizes; taking them would re-lay the view
    // out for nothing, and could keep a resize and a refit answering each other.
    if (std::abs (scale - appliedScale) < 0.0001f)
        return;
    appliedScale = scale;
    holder->setScale (scale, apply);
    updateMinimumSize();
}

void MainWindow::updateMinimumSize()
{
    const auto minimum = minimumSize();
    const int w = juce::jmax (0, minimum.x);
    const int h = juce::jmax (0, minimum.y);
    // The upper limits are raised along with the minimum, so they can never fall below it.
    constrainer.setSizeLimits (w, h, juce::jmax (w, 100000), juce::jmax (h, 100000));
}

void MainWindow::clampToDisplay()
{
    const auto* display = displayOfWindow();
    if (display == nullptr)
        return;
    const auto area = display->userArea;
    // 32 px are left for a task bar or dock the user area does not account for.
    setSize (juce::jmin (getWidth(), juce::jmax (0, area.getWidth())),
             juce::jmin (getHeight(), juce::jmax (0, area.getHeight() - 32)));
}

void MainWindow::setSizeKeepingTopLeft (int width, int height)
{
    const auto topLeft = getPosition();
    setSize (width, height);
    // Uses the size the window actually took, which may differ from the one asked for.
    setBounds (topLeft.x, topLeft.y, getWidth(), getHeight());
}

//==============================================================================
void MainWindow::setScale (float scale)
{
    // Capped so that the natural width fits the display: 1632 usable pixels allow 1.5. The lower
    // limit is applied again afterwards, because a display narrower than 816 pixels would
    // otherwise push the scale below 0.75.
    float s = juce::jmax (smallestScale, scale);
    if (const auto* display = displayOfWindow())
        s = juce::jmin (s, (float) display->userArea.getWidth() / (float) naturalWidth);
    chosenScale = juce::jmax (smallestScale, s);

    refitScale (true);

    if (! Native::isFullScreen (*this))
    {
        const auto minimum = minimumSize();
        // Only enlarges: a window already big enough for the new scale keeps its size. The refit
        // that follows takes up the room gained.
        const int width = juce::jmax (getWidth(), minimum.x, minimumWidthForHeight (getHeight()));
        const int height = juce::jmax (getHeight(), minimum.y);
        setSizeKeepingTopLeft (width, height);
        refitScale (true);
    }

    if (ready && settings != nullptr)
        settings->setValue ("InterfaceScale", (double) chosenScale);
}

void MainWindow::zoom (bool in)
{
    const float s = chosenScale;
    std::optional<float> next;
    // Relies on the list being in ascending order: zooming in stops at the first larger entry,
    // zooming out keeps overwriting until the last smaller one is left. The 0.01 margin makes a
    // scale that is off by rounding count as the entry itself.
    for (const float entry : interfaceScales)
    {
        if (in && entry > s + 0.01f)
        {
            next = entry;
            break;
        }
        if (! in && entry < s - 0.01f)
            next = entry;
    }
    if (next.has_value())
        setScale (*next);
}

void MainWindow::setChannelsPerPage (int channels)
{
    view->setChannelsPerPage (channels);

    if (! Native::isFullScreen (*this))
    {
        const auto f = frame();
        const int needed = juce::jmax (juce::roundToInt ((float) view->getIdealHeight() * appliedScale) + f.getTopAndBottom(),
                                       minimumSize().y);
        // Only ever shrinks: a larger page size never pushes the window off the screen.
        if (getHeight() > needed)
            setSizeKeepingTopLeft (getWidth(), needed);
    }
    refitScale (true);
}

void MainWindow::resetToDefaultSize()
{
    // Leaving full screen is reported later through fullScreenChanged, which sees the flag and
    // calls this method again.
    if (Native::isFullScreen (*this))
    {
        // The rest follows once full screen has been left.
        resetAfterFullScreen = true;
        Native::toggleFullScreen (*this);
        return;
    }

    // Cleared before the resize, because resized() subtracts it from the height it stores.
    autoGrowth = 0;
    setScale (1.0f);
    const auto topLeft = getPosition();
    setSize (naturalWidth, defaultNaturalHeight);
    clampToDisplay();
    refitScale (true);
    setBounds (topLeft.x, topLeft.y, getWidth(), getHeight());
}

void MainWindow::growForView (int delta)
{
    if (! ready || Native::isFullScreen (*this))
        return;
    // The view reports natural pixels: 20 more at scale 1.25 are 25 on the window. Growth stops at
    // the bottom of the display's usable area.
    int pixels = juce::roundToInt ((float) delta * appliedScale);
    if (pixels < 0)
    {
        // Never shrinks by more than it grew by itself.
        pixels = -juce::jmin (autoGrowth, -pixels);
    }
    else if (const auto* display = displayOfWindow())
    {
        pixels = juce::jmin (pixels, juce::jmax (0, display->userArea.getBottom() - getScreenBounds().getBottom()));
    }
    // Counted before the resize, so that resized() stores the height without it: 700 grown by 25
    // is still stored as 700.
    autoGrowth += pixels;
    setSize (getWidth(), getHeight() + pixels);
}

void MainWindow::fullScreenChanged (bool isFullScreen)
{
    view->setFullScreen (isFullScreen);
    if (isFullScreen)
        return;
    Native::hideTitleBar (*this);
    if (resetAfterFullScreen)
    {
        // Cleared before the call, which sets it again if the window should still be in full
        // screen.
        resetAfterFullScreen = false;
        resetToDefaultSize();
    }
}

//==============================================================================
void MainWindow::resized()
{
    // The scale is settled before the base class lays out the content; the second refit acts only
    // if the scale comes out different after that.
    refitScale (false);
    juce::DocumentWindow::resized();
    refitScale (true);

    // The full-screen size is not stored, so the next start gets the last windowed size.
    if (ready && settings != nullptr && ! Native::isFullScreen (*this))
    {
        settings->setValue ("WindowWidth", getWidth());
        settings->setValue ("WindowHeight", getHeight() - autoGrowth);
    }
}

void MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    // The device may offer other buffer sizes after the user was in its own panel.
    if (isActiveWindow())
        controller.refreshBufferSizesIfIdle();
}

void MainWindow::closeButtonPressed()
{
    // The application owns this window, so closing asks it to quit instead of deleting anything
    // here.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
