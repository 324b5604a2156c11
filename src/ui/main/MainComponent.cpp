/*
 * Builds the main window's content and keeps it in step with the host. Most controls pass the
 * user's action straight to the host or to a callback set by the owner. The host's change message
 * then leads to refreshFromHost(), which brings the children up to date, reports changes of height
 * and lays everything out again. A separate timer drives the meters and the scan text, which
 * change too often for that path. The layout hands out the height from top to bottom, and the
 * strips get what remains.
 */
#include "ui/main/MainComponent.h"

#include "TenvoraResources.h"
#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

std::atomic<int> MainComponent::driverSettingsThreads { 0 };

MainComponent::MainComponent (HostController& h, SystemLoadMonitor& monitor)
    : host (h), loadMonitor (monitor), cpuMeter (h), tempo (h), transport (h), snapshotBar (h)
{
    juce::ignoreUnused (loadMonitor);

    // Must exist before setSize() below: that call runs resized(), which uses the overlay without
    // a null check.
    lockOverlay = std::make_unique<LockOverlay> (translateText ("Locked"));
    addChildComponent (*lockOverlay);
    logo = juce::Drawable::createFromImageData (TenvoraResources::Logo_png, (size_t) TenvoraResources::Logo_pngSize);

    setSize (naturalWidth, defaultNaturalHeight);
    // Tells the framework not to paint what lies behind, so this component has to cover its whole
    // area itself.
    setOpaque (true);

    // The top bar.
    // The texts are UTF-8 ("…"): read as such, not as ASCII.
    const auto tip = [] (juce::Button& b, const char* utf8Text, const char* utf8Title) {
        const auto text = juce::String::fromUTF8 (utf8Text);
        const auto title = juce::String::fromUTF8 (utf8Title);
        b.setTooltip (translateText (text));
        b.setTitle (translateText (title));
    };
    tip (menuButton, "Menu", "Menu");
    menuButton.onClick = [this] { showMenu(); };
    // Stays hidden until setMenuModel() supplies a model.
    addChildComponent (menuButton);
    tip (minimiseButton, "Minimize", "Minimize");
    tip (defaultSizeButton, "Default Size", "Default Size");
    tip (fullScreenButton, "Enter Full Screen", "Enter Full Screen");
    // The callbacks are tested at the click, not here, so the owner can set them after
    // construction.
    minimiseButton.onClick = [this] { if (onMinimise) onMinimise(); };
    defaultSizeButton.onClick = [this] { if (onDefaultSize) onDefaultSize(); };
    fullScreenButton.onClick = [this] { if (onToggleFullScreen) onToggleFullScreen(); };
    for (auto* b : { &minimiseButton, &defaultSizeButton, &fullScreenButton })
    {
        b->setSymbolEnlarged();
        addAndMakeVisible (*b);
    }

    transport.setTitle (translateText ("Start or stop"));
    transport.setComponentID ("transport");
    addAndMakeVisible (transport);
    rehearsal.setTitle (translateText ("Rehearsal mode"));
    rehearsal.setTooltip (translateText ("Rehearsal mode: the engine keeps running while plugins are added, replaced and moved "
                                         "and the routing is changed. Works only while the engine is running, and stopping it "
                                         "turns it off. Not for a show."));
    rehearsal.onClick = [this] { toggleRehearsal(); };
    addAndMakeVisible (rehearsal);

    // The device row.
    deviceBox.setTitle (translateText ("Audio device"));
    // "No device" is there before any list is known.
    deviceBox.addItem (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), 1);
    deviceBox.onChange = [this] { changeAudioDevice(); };
    tip (refreshButton, "Refresh device list", "Refresh device list");
    refreshButton.onClick = [this] { host.refreshDevicesThen ({}); };
    tip (driverSettingsButton, "Open the audio device's driver settings", "Audio device driver settings");
    driverSettingsButton.onClick = [this] { openDriverSettings(); };

    sampleRateBox.setTitle (translateText ("Sample rate"));
    // Item ids are the index plus one, because a combo box uses 0 for "nothing selected". Id 3
    // therefore means sampleRateChoices[2], and the handler's range test drops 0.
    for (size_t i = 0; i < sampleRateChoices.size(); ++i)
        sampleRateBox.addItem (juce::String (juce::roundToInt (sampleRateChoices[i])) + " Hz", (int) i + 1);
    sampleRateBox.onChange = [this] {
        const int id = sampleRateBox.getSelectedId();
        if (id >= 1 && id <= (int) sampleRateChoices.size())
            host.setSampleRate (sampleRateChoices[(size_t) id - 1]);
    };

    bufferSizeBox.setTitle (translateText ("Buffer size"));
    // The same numbering as for the sample rates: id minus one is the index into
    // bufferSizeChoices.
    for (size_t i = 0; i < bufferSizeChoices.size(); ++i)
        bufferSizeBox.addItem (juce::String (bufferSizeChoices[i]) + " samples", (int) i + 1);
    bufferSizeBox.onChange = [this] {
        const int id = bufferSizeBox.getSelectedId();
        if (id >= 1 && id <= (int) bufferSizeChoices.size())
            host.setBufferSize (bufferSizeChoices[(size_t) id - 1]);
    };

    for (auto* label : { &sampleRateInfo, &latencyInfo })
    {
        label->setFont (Theme::font (10.0f, false));
        // Without a border the text starts at the label's left edge, in line with the box above
        // it, and has the full 12 px of height.
        label->setBorderSize ({});
        label->setJustificationType (juce::Justification::centredLeft);
        label->setColour (juce::Label::textColourId, Theme::textFaint);
        addAndMakeVisible (*label);
    }

    tip (openButton, "Open Session…", "Open Session…");
    openButton.onClick = [this] { host.loadSessionWithDialog(); };
    tip (saveAsButton, "Save Session As…", "Save Session As…");
    saveAsButton.onClick = [this] { host.saveSessionWithDialog(); };
    tip (saveButton, "Save: overwrites the current session file", "Save");
    saveButton.onClick = [this] { save(); };

    // The casts give the list one element type, which a loop over a braced list needs.
    for (juce::Component* c : { (juce::Component*) &deviceBox, (juce::Component*) &refreshButton, (juce::Component*) &driverSettingsButton,
                                (juce::Component*) &sampleRateBox, (juce::Component*) &bufferSizeBox, (juce::Component*) &openButton,
                                (juce::Component*) &saveAsButton, (juce::Component*) &saveButton })
        addAndMakeVisible (*c);

    addAndMakeVisible (cpuMeter);
    addAndMakeVisible (tempo);
    // This bar and the page bar are added hidden; resized() shows them when snapshots are enabled
    // or there is more than one page.
    addChildComponent (snapshotBar);
    addChildComponent (pageBar);

    // The strips, hidden until their page is shown.
    for (int channel = 0; channel < HostController::numChannels; ++channel)
    {
        // Strips are added in channel order, and paging relies on it: a strip's index gives both
        // its page and its row.
        auto* strip = strips.add (new ChannelStripComponent (host, channel));
        stripsHolder.addChildComponent (strip);
    }
    stripsHolder.paintHook = [this] (juce::Graphics& g) { paintJoins (g); };

    viewport.setContent (&stripsHolder);
    // Only vertical scrolling is needed, since resized() makes the holder narrow enough to fit.
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport);

    // Listening brings later changes only, so the present state is fetched once by hand. By now
    // all the children exist that the refresh touches.
    host.addChangeListener (this);
    refreshFromHost();
    showPage (0);
    // About 30 ticks a second, for the meters and the scan text.
    startTimer (33);
}

MainComponent::~MainComponent()
{
    // The timer and the host must stop calling before the members they reach are destroyed.
    stopTimer();
    host.removeChangeListener (this);
}

//==============================================================================
int MainComponent::getIdealHeight() const
{
    // The page bar accounts for the 34 px between 133 and 167: 26 for the bar and 8 for its gap,
    // as in resized(). The last two terms are the heights refreshFromHost() stored, so a new
    // message counts only after a refresh.
    return stripsPerPage * stripPitch + (getPageCount() > 1 ? 167 : 133) + snapshotBarHeight + noticesHeight;
}

juce::Rectangle<int> MainComponent::titleArea() const
{
    // The area is 75 px wide and starts at x 16. If the inner width is smaller, it is centred over
    // it: a window 100 px wide leaves 68, and the start moves by -7 / 2 to 13.
    return { 16 + (juce::jmin (juce::jmax (0, getWidth() - 32), 75) - 75) / 2, 11, 75, 32 };
}

int MainComponent::statusLinesHeight() const
{
    return statusLineHeight * ((host.noticeMessage.isNotEmpty() ? 1 : 0) + (host.errorMessage.isNotEmpty() ? 1 : 0));
}

juce::Rectangle<int> MainComponent::noticeArea() const
{
    // The empty rectangle contains no point, so the hit tests need no check of their own for a
    // missing message.
    if (host.noticeMessage.isEmpty())
        return {};
    const int h = getHeight();
    // The error keeps the bottom line. With both messages present the notice starts two line
    // heights above the bottom edge, alone it takes the bottom line itself.
    const int n = host.errorMessage.isNotEmpty() ? 2 * statusLineHeight : statusLineHeight;
    const int m = juce::jmin (h, n);
    return { 0, h - m, getWidth(), juce::jmin (m, statusLineHeight) };
}

juce::Rectangle<int> MainComponent::errorArea() const
{
    if (host.errorMessage.isEmpty())
        return {};
    const int h = getHeight();
    const int m = juce::jmin (h, statusLineHeight);
    return { 0, h - m, getWidth(), m };
}

juce::String MainComponent::versionText() const
{
    return "v" + juce::String (JUCE_APPLICATION_VERSION_STRING);
}

float MainComponent::logoX() const
{
    const float inner = (float) juce::jmax (0, getWidth() - 32);
    // A logo wider than the inner area is centred over it and sticks out equally on both sides: 20
    // px too wide puts it at x 6.
    return inner >= logoWidth ? 16.0f : 16.0f + (inner - logoWidth) / 2.0f;
}

//==============================================================================
void MainComponent::setChannelsPerPage (int count)
{
    // Any count other than 8, 12 or 24 becomes 12, so stripsPerPage can't become zero here and is
    // fit to divide by.
    const int n = (count == 8 || count == 12 || count == 24) ? count : 12;
    if (n == stripsPerPage)
        return;
    // Going from 8 to 12 strips on page 2, the first strip was 16, and 8 * 2 / 12 gives page 1
    // with strips 12 to 23. The new count must be stored before showPage(), which divides by it.
    const int old = stripsPerPage;
    stripsPerPage = n;
    // The page that holds the first strip of the page shown before.
    showPage (old * currentPage / n);
    resized();
    repaint();
}

void MainComponent::showPage (int page)
{
    currentPage = page;
    // With 12 strips per page, strip 14 belongs to page 1. Visibility is all that changes, because
    // resized() has already placed the strips of every page. A page number past the last strip
    // would hide them all.
    for (int i = 0; i < strips.size(); ++i)
        strips[i]->setVisible (i / stripsPerPage == page);
    pageBar.repaint();
}

void MainComponent::setFullScreen (bool isFullScreen)
{
    // This only adapts the controls to a state the window has or is about to have; it doesn't
    // switch the window itself.
    fullScreen = isFullScreen;
    minimiseButton.setVisible (! fullScreen);
    menuButton.setVisible (menuModel != nullptr);
    fullScreenButton.setSymbol (fullScreen ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right");
    const auto text = translateText (fullScreen ? "Exit Full Screen" : "Enter Full Screen");
    fullScreenButton.setTooltip (text);
    fullScreenButton.setTitle (text);
    fullScreenButton.repaint();
    // The minimise button's slot comes or goes, so the buttons after it have to move.
    resized();
}

void MainComponent::setMenuModel (juce::MenuBarModel* model)
{
    // Kept as a plain pointer: the model must outlive this component or be taken back with a null
    // pointer, which also hides the button.
    menuModel = model;
    menuButton.setVisible (menuModel != nullptr);
    resized();
}

void MainComponent::showMenu()
{
    if (menuModel == nullptr)
        return;
    juce::PopupMenu menu;
    // The menu is built anew at each opening, so it shows the model's names and items as they are
    // now.
    const auto names = menuModel->getMenuBarNames();
    for (int i = 0; i < names.size(); ++i)
        menu.addSubMenu (names[i], menuModel->getMenuForIndex (i, names[i]));
    if (onQuit)
    {
        menu.addSeparator();
        // The menu opens asynchronously, so onQuit is tested again when the item is chosen; it may
        // have been cleared by then.
        menu.addItem (translateText ("Quit"), [this] { if (onQuit) onQuit(); });
    }
    // The submenus hold the application's command items, which act through its
    // command manager; other items carry their own actions.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton).withMinimumWidth (180));
}

//==============================================================================
void MainComponent::refreshFromHost()
{
    updateLatencyText();

    const int newNotices = statusLinesHeight();
    if (newNotices != noticesHeight)
    {
        // The owner is told the difference, not the total: positive when a line appears, negative
        // when one goes. The new height is stored before the call, so that getIdealHeight() is
        // already right if the callback asks for it.
        const int delta = newNotices - noticesHeight;
        noticesHeight = newNotices;
        if (onHeightChange)
            onHeightChange (delta);
    }

    // The 52 px are the bar's 44 and the 8 px gap above it in resized(), so switching snapshots on
    // reports +52 and switching them off -52.
    const int newSnapshotBar = host.snapshotsEnabled() ? 52 : 0;
    if (newSnapshotBar != snapshotBarHeight)
    {
        const int delta = newSnapshotBar - snapshotBarHeight;
        snapshotBarHeight = newSnapshotBar;
        if (onHeightChange)
            onHeightChange (delta);
    }

    // Hidden strips are refreshed as well, since showPage() merely makes them visible and would
    // otherwise show old content.
    for (auto* strip : strips)
        strip->refresh();

    stripsHolder.repaint();
    transport.repaint();

    // shownOn holds the state last drawn, so the button is repainted only when the mode has really
    // changed.
    if (host.rehearsalMode() != rehearsal.shownOn)
    {
        rehearsal.shownOn = host.rehearsalMode();
        rehearsal.repaint();
    }

    if (! host.running())
        transport.resetSwipe();

    showLoadFailureIfNeeded();

    // Called directly because the bars, messages and text widths can change while the window's
    // size stays the same, and then nothing else would lay it out.
    resized();
    repaint();
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshFromHost();
}

void MainComponent::timerCallback()
{
    // The scan progress animates while a scan runs and is wiped once when it ends.
    const bool scanning = PluginCatalog::getInstance().isScanning();
    if (scanning || scanning != scanShowing)
    {
        scanShowing = scanning;
        // Just the line under the device box is redrawn, not the whole window on each tick of a
        // scan.
        repaint (scanTextArea);
    }

    // The decay runs for every channel in every tick, shown or not, so that a page
    // shows settled meters the moment it becomes visible; only the shown strips' meters
    // look at the values, and only when some value changed.
    if (host.updateMeterDisplay())
        for (auto* strip : strips)
            if (strip->isVisible())
                strip->updateMeters();
}

void MainComponent::dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&)
{
    // The framework calls this however a drag ends, also when it is dropped on no target, so the
    // shared id can't stay set. The repaint then removes what was drawn for the drag.
    PluginCell::draggingSlotId = 0;
    repaint();
}

//==============================================================================
void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    lockOverlay->setBounds (0, 0, w, h);
    // Brought forward only while it shows, and without taking the keyboard focus.
    if (lockOverlay->isVisible())
        lockOverlay->toFront (false);

    const int topH = juce::jmin (h, topBarHeight);
    layoutTopBar (w, h, topH);

    // The device row at its fixed places.
    int rest = h - topH;
    int gap = juce::jmin (8, rest);
    // From here on, rest is the height still free. Each gap and bar takes no more than that, so in
    // a low window the lower parts shrink to zero instead of getting negative heights.
    rest -= gap;
    const int rowH = juce::jmin (63, rest);
    const int y0 = topH + gap;
    rest -= rowH;

    deviceBox.setBounds (30, y0 + 22, 320, 22);
    scanTextArea = { 30, y0 + 45, 320, 12 };
    refreshButton.setBounds (358, y0 + 25, 16, 16);
    driverSettingsButton.setBounds (380, y0 + 25, 16, 16);
    sampleRateBox.setBounds (433, y0 + 22, 130, 22);
    sampleRateInfo.setBounds (433, y0 + 45, 180, 12);
    bufferSizeBox.setBounds (600, y0 + 22, 150, 22);
    latencyInfo.setBounds (600, y0 + 45, 300, 12);
    // The session buttons are placed from the right, each 52 px wide and 14 apart. At a width of
    // 1000, right is 940, Save spans 918 to 970, Save As starts at 852 and Open at 786.
    const int right = juce::jmax (0, w - 60);
    saveButton.setBounds (right - 22, y0 + 23, 52, 20);
    saveAsButton.setBounds (saveButton.getX() - 66, y0 + 23, 52, 20);
    openButton.setBounds (saveAsButton.getX() - 66, y0 + 23, 52, 20);
    {
        const int x = openButton.getX();
        const int top = y0 + 43;
        const int bottom = y0 + juce::jmax (rowH, 12);
        // The name runs from the Open button's left edge to the Save button's right edge, 184 px
        // in that example. With the full 63 px row it is centred between 43 and 63, which puts its
        // top at y0 + 47.
        sessionNameArea = { x, top + (bottom - top) / 2 - 6, juce::jmax (0, right + 30 - x), 12 };
    }

    int y = y0 + rowH;
    const int iw = juce::jmax (0, w - 32);

    // Visibility is set before it is tested, so the space below is reserved by the current setting
    // and not by that of the last layout.
    snapshotBar.setVisible (host.snapshotsEnabled());
    if (snapshotBar.isVisible())
    {
        gap = juce::jmin (8, rest);
        rest -= gap;
        y += gap;
        const int barH = juce::jmin (44, rest);
        snapshotBar.setBounds (16, y, iw, barH);
        rest -= barH;
        y += barH;
    }

    pageBar.setVisible (getPageCount() > 1);
    if (pageBar.isVisible())
    {
        gap = juce::jmin (8, rest);
        rest -= gap;
        y += gap;
        const int barH = juce::jmin (26, rest);
        pageBar.setBounds (16, y, iw, barH);
        rest -= barH;
        y += barH;
    }

    gap = juce::jmin (8, rest);
    rest -= gap;
    y += gap;
    // The status lines lie at the bottom edge, so their height is taken off before the viewport
    // gets the remainder, less 8 px of margin.
    rest -= juce::jmin (rest, statusLinesHeight());
    viewport.setBounds (16, y, juce::jmax (0, w - 18), juce::jmax (0, rest - 8));

    // The vertical scroll bar is always allowed for, so the strips keep their width
    // whether it shows or not.
    const int holderW = juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness() - 8);
    stripsHolder.setSize (holderW, stripsPerPage * stripPitch - 8);
    // The remainder gives the row, so strips of different pages share a place: at 12 per page,
    // strips 2 and 14 both sit in row 2.
    for (int i = 0; i < strips.size(); ++i)
        strips[i]->setBounds (0, (i % stripsPerPage) * stripPitch, holderW, stripHeight);
}

void MainComponent::layoutTopBar (int w, int, int topH)
{
    const int iw = juce::jmax (0, w - 32);
    const int ih = juce::jmax (0, topH - 16);

    // The right-hand group, slots taken from the right end of the inner area: the
    // transport, a gap, the CPU meter, a gap and the tempo, each centred in its slot
    // (a slot narrower than its component keeps the component's width).
    int left = iw;
    const auto place = [&] (juce::Component* c, int width, int height) {
        // Here left is the free width, counted from the inner area's left end. With 1000 px free,
        // the transport takes 850 to 1000 and lands at x 866, as the inner area starts at 16.
        const int slotW = juce::jmin (width, left);
        left -= slotW;
        if (c == nullptr)
            return;
        const int ch = juce::jmin (height, ih);
        c->setBounds (16 + left + (slotW - width) / 2, 8 + (ih - ch) / 2, width, ch);
    };
    place (&transport, 150, 38);
    // A null component just uses up the width, which makes a gap.
    place (nullptr, 34, 0);
    place (&cpuMeter, CpuMeterComponent::getPreferredWidth(), 34);
    place (nullptr, 10, 0);
    place (&tempo, TempoComponent::getPreferredWidth(), 34);
    tempo.setVisible (true);

    // The window buttons and the rehearsal button after the logo and the version text.
    const float versionWidth = Theme::font (13.0f, false).getStringWidthFloat (versionText());
    int x = juce::roundToInt (16.0f + logoWidth + 8.0f + versionWidth + 2.0f) + 18;
    for (juce::Component* b : { (juce::Component*) &menuButton, (juce::Component*) &minimiseButton, (juce::Component*) &defaultSizeButton,
                                (juce::Component*) &fullScreenButton, (juce::Component*) &rehearsal })
    {
        // A hidden button takes no slot and the next ones close up, so a change of visibility must
        // be followed by a new layout.
        if (! b->isVisible())
            continue;
        // Buttons are 34 px wide in steps of 40. The top at ih / 2 - 7 puts the middle of the 30
        // px height at ih / 2 + 8, the middle of the inner area.
        b->setBounds (x, ih / 2 - 7, 34, 30);
        x += 40;
    }
}

//==============================================================================
void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    if (titleArea().contains (p))
    {
        // A press on the title opens or closes the About window, so a drag that starts there must
        // not move this one.
        draggingWindow = false;
        // The window is released in a later message, after this mouse event has been dealt with,
        // rather than in the middle of it.
        if (aboutWindowHolder != nullptr)
            juce::MessageManager::callAsync ([] { aboutWindowHolder.reset(); });
        else if (onShowAbout)
            onShowAbout();
        return;
    }

    if (noticeArea().contains (p))
    {
        host.noticeMessage.clear();
        // The change message leads back to refreshFromHost(), which sees the shorter status area
        // and reports the lost height.
        host.notifyChange (false);
        return;
    }

    if (errorArea().contains (p))
    {
        host.errorMessage.clear();
        host.notifyChange (false);
        return;
    }

    // The top bar moves the window, as a title bar would, except in full screen.
    draggingWindow = ! fullScreen && juce::Rectangle<int> (0, 0, getWidth(), topBarHeight).contains (p);
    // The dragger moves the top-level window, so it needs the mouse position in that window's
    // coordinates, here and in mouseDrag().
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
    const auto p = e.getPosition();
    // The title is left out because its single clicks already act. There is no test for full
    // screen, so a double click also leaves it.
    if (juce::Rectangle<int> (0, 0, getWidth(), topBarHeight).contains (p) && ! titleArea().contains (p) && onToggleFullScreen)
        onToggleFullScreen();
}

juce::MouseCursor MainComponent::getMouseCursor()
{
    const auto p = getMouseXYRelative();
    // These are the three areas mouseDown() reacts to with a click; an area added there needs the
    // hand here as well.
    if (titleArea().contains (p) || noticeArea().contains (p) || errorArea().contains (p))
        return juce::MouseCursor::PointingHandCursor;
    return juce::MouseCursor::NormalCursor;
}
