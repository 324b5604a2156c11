/*
 * Draws the snapshot places around the controller's current one and turns clicks into adding,
 * storing, clearing or recalling. Positions are handled as offsets from the centre: offsetAt finds
 * the offset under a point, and placeAt turns an offset into a place index. Painting, left clicks
 * and the mouse cursor share these mappings, so what is drawn is also what is hit. The places are
 * read from the controller, whose change message repaints the bar. Hiding the list window sends
 * the bar no message, so a timer polls for it.
 */
#include "ui/main/SnapshotBar.h"

#include "controller/HostController.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/Theme.h"
#include "ui/main/SnapshotListWindow.h"

#include <cmath>

namespace
{
// A window hidden by its close button stays in the holder, so being held does not yet mean being
// shown.
bool listShowing()
{
    return snapshotListWindowHolder != nullptr && snapshotListWindowHolder->isVisible();
}
}

SnapshotBar::SnapshotBar (HostController& h) : host (h)
{
    overwriteButton.setButtonText (translateText ("OVERWRITE"));
    overwriteButton.setTooltip (translateText ("Stores the plugins' settings as they are now in the current snapshot"));
    overwriteButton.onClick = [this] {
        const int current = host.currentPlace();
        // The place is tested first, so without a current one the click ends here and no notice
        // about the engine appears.
        if (current >= 0 && requireRunning (host, *this))
            host.storeSnapshot (current, false);
    };
    addAndMakeVisible (overwriteButton);

    listButton.setButtonText (translateText ("HIDE LIST"));
    listButton.setColour (juce::TextButton::buttonColourId, Theme::control);
    listButton.setColour (juce::TextButton::textColourOffId, Theme::text);
    listButton.setColour (juce::TextButton::textColourOnId, Theme::text);
    listButton.onClick = [this] { toggleList(); };
    addAndMakeVisible (listButton);

    // The first tick also corrects the initial HIDE LIST when the list is not showing.
    startTimer (250);
    host.addChangeListener (this);
    updateOverwriteButton();
    repaint();
}

SnapshotBar::~SnapshotBar()
{
    // The controller must outlive the bar; left registered, it would later call a deleted
    // listener.
    host.removeChangeListener (this);
    stopTimer();
}

//==============================================================================
bool SnapshotBar::requireRunning (HostController& host, juce::Component& parent)
{
    if (host.running())
        return true;
    // With the notice switched off the action is still refused, only silently.
    if (host.snapshotNoticeOff)
        return false;

    ConfirmComponent::Options options;
    options.title = translateText ("Snapshots need the engine running");
    options.message = translateText ("Snapshots are the settings of the plugins, which can only be edited while the engine runs. "
                                     "Press Start first.");
    options.confirmText = translateText ("OK");
    options.destructive = false;
    options.hideCancel = true;
    options.checkboxText = translateText ("Don't show this again");
    // Only a box ticked as OK is pressed counts: Escape or a click outside stores nothing.
    options.onCheckbox = [&host] {
        // The flag silences the notice for later calls at once. The callback is optional, hence
        // the test before it is called.
        host.snapshotNoticeOff = true;
        if (host.onSnapshotNoticeOff)
            host.onSnapshotNoticeOff();
    };
    // Nothing is attached to OK that would take the refused action up again, so the caller has to
    // drop it.
    ConfirmComponent::show (parent, std::move (options));
    return false;
}

//==============================================================================
juce::Rectangle<int> SnapshotBar::offsetBounds (int width, int offset)
{
    // In a bar 1000 px wide the centre is 500: offset 0 covers 375 to 625, offset 1 starts at 500
    // + 160 - 25 = 635 and offset 2 at 795. On the left 125 is 150 - 25, the mirror image, so
    // offset -1 covers 215 to 365 and boxes lie 10 px apart.
    const int c = width / 2;
    if (offset == 0)
        return { c - currentWidth / 2, boxTop, currentWidth, boxHeight };
    if (offset < 0)
        return { c - pitch * (-offset) - 125, boxTop, otherWidth, boxHeight };
    return { c + pitch * offset - 25, boxTop, otherWidth, boxHeight };
}

// The box at offset k starts at centre + 160k - 25. Keeping 160k within half + 10 puts that start
// at least 15 px inside the bar's edge, so part of it shows inside the 14 px margin that paintBar
// clips away. For 1000 px, 510 / 160 gives 3, whose box starts at 955 and is cut at 986.
int SnapshotBar::visibleReach (int width)
{
    const int half = width / 2;
    return half >= 150 ? (half + 10) / pitch : 0;
}

// Without a current place the first one sits just right of the centre, so offset 1 gives index 0.
// With index 2 current, offset -2 gives 0, offset -3 gives -1 and offset 4 gives 6. There is no
// upper limit: callers compare the result with the number of places before indexing.
int SnapshotBar::placeAt (int offset) const
{
    const int current = juce::jmax (-1, host.currentPlace());
    const int p = current < 0 ? (offset > 0 ? offset - 1 : -1) : current + offset;
    return p < 0 ? -1 : p;
}

// Boxes do not overlap, so the first hit is the only one; a point in the gap between two boxes
// gives nothing.
std::optional<int> SnapshotBar::offsetAt (juce::Point<int> position) const
{
    const int reach = visibleReach (getWidth());
    for (int k = -reach; k <= reach; ++k)
    {
        const auto r = offsetBounds (getWidth(), k);
        if (position.x >= r.getX() && position.x < r.getRight() && position.y >= boxTop && position.y < boxTop + boxHeight)
            return k;
    }
    return std::nullopt;
}

//==============================================================================
void SnapshotBar::paintBar (juce::Graphics& g, bool softened)
{
    const int w = getWidth();
    const int h = getHeight();
    Theme::drawPanel (g, getLocalBounds().toFloat(), 14.0f, Theme::panel);

    juce::Graphics::ScopedSaveState state (g);
    const juce::Rectangle<int> row (14, 0, juce::jmax (0, w - 28), juce::jmax (0, h));
    g.reduceClipRegion (row);

    const int reach = visibleReach (w);
    for (int k = -juce::jmin (1, reach); k <= juce::jmin (1, reach); ++k)
        drawPlace (g, k);

    for (int j = 2; j <= reach; ++j)
    {
        if (! softened)
        {
            drawPlace (g, -j);
            drawPlace (g, j);
            continue;
        }

        // The two boxes go into an image of the bar's size, clear around them, and are
        // blurred from there into a second one. Only the boxes and their one-pixel rims
        // are cleared, blurred and drawn back, and of those only what the clip shows:
        // the rest of the image stays clear, and a 3 x 3 kernel spreads a pixel by one,
        // so this is what the whole image's blur shows.
        if (drawn.getWidth() != w || drawn.getHeight() != h)
        {
            drawn = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
            blurred = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        }
        juce::Rectangle<int> areas[2];
        for (int i = 0; i < 2; ++i)
        {
            const auto box = offsetBounds (w, i == 0 ? -j : j);
            // The image outlives a repaint, so whatever an earlier one left here has to go first.
            // Two pixels around the box are cleared although one is drawn back, because blurring
            // the outermost pixel reads one further.
            drawn.clear (box.expanded (2).getIntersection (drawn.getBounds()));
            areas[i] = box.expanded (1).getIntersection (drawn.getBounds()).getIntersection (row);
        }
        {
            // The block ends this context before the kernel reads the image.
            juce::Graphics ig (drawn);
            drawPlace (ig, -j);
            drawPlace (ig, j);
        }
        juce::ImageConvolutionKernel kernel (3);
        // Blur grows and opacity falls with distance: j = 2 gives 0.45 and 0.72, j = 3 gives 0.55
        // and 0.60, and from j = 6 on the opacity stays at 0.3.
        kernel.createGaussianBlur (0.35f + 0.1f * (float) (j - 1));
        g.setOpacity (juce::jmax (0.72f - 0.12f * (float) (j - 2), 0.3f));
        for (const auto& area : areas)
        {
            if (area.isEmpty())
                continue;
            kernel.applyToImage (blurred, drawn, area);
            g.drawImage (blurred, area.getX(), area.getY(), area.getWidth(), area.getHeight(), area.getX(), area.getY(),
                         area.getWidth(), area.getHeight());
        }
        g.setOpacity (1.0f);
    }

    // The row fades out towards the buttons.
    const float fh = (float) juce::jmax (0, h - 2);
    // Each fade is opaque at the inner edge of a button, 134 px from the side, and clear 90 px
    // further in. Starting at y = 1 with a height of h - 2 leaves the panel's top and bottom pixel
    // rows as they are.
    g.setGradientFill (juce::ColourGradient (Theme::panel, 134.0f, 0.0f, Theme::panel.withAlpha (0.0f), 224.0f, 0.0f, false));
    g.fillRect (134.0f, 1.0f, 90.0f, fh);
    g.setGradientFill (juce::ColourGradient (Theme::panel, (float) (w - 134), 0.0f, Theme::panel.withAlpha (0.0f),
                                             (float) (w - 224), 0.0f, false));
    g.fillRect ((float) (w - 224), 1.0f, 90.0f, fh);
}

// With five places and index 2 current, offset 2 is the last place, offset 3 gives index 5, equal
// to the count, and so the add box, and offset 4 shows nothing. At maxPlaces the add box goes too.
SnapshotBar::PlaceLook SnapshotBar::lookAt (int k) const
{
    const auto& places = host.snapshotPlaces();
    const int count = (int) places.size();
    const int p = placeAt (k);

    PlaceLook look;
    if (k >= 1 && p == count && count < maxPlaces)
    {
        look.kind = PlaceLook::addBox;
        look.name = translateText ("+ add a place");
        return look;
    }
    // Index -1 is drawn at the centre alone, where it stands for having no current place.
    if (p >= count || (p == -1 && k != 0))
        return look;

    look.kind = PlaceLook::place;
    // The index is below the count by now, so just -1 has to be kept from the lookup.
    look.stored = p >= 0 && places[(size_t) p].has_value();
    look.number = p < 0 ? juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) : juce::String (p + 1);
    if (look.stored)
        look.name = places[(size_t) p]->name;
    else
        look.name = translateText (p < 0 ? "no snapshot" : "empty");
    return look;
}

void SnapshotBar::drawPlace (juce::Graphics& g, int k) const
{
    const auto look = lookAt (k);
    if (look.kind == PlaceLook::nothing)
        return;

    const bool stored = look.stored;
    const auto box = offsetBounds (getWidth(), k);
    const auto boxF = box.toFloat();

    g.setColour (k != 0 ? Theme::control : Theme::accent.withAlpha (stored ? 0.22f : 0.08f));
    g.fillRoundedRectangle (boxF, 5.0f);
    g.setColour (k != 0 ? Theme::line : Theme::accent.withAlpha (0.7f));
    // A 1 px line is centred on its path, so an inset of half a pixel keeps it inside the box: 8 +
    // 0.5 from the top, 28 - 1 high.
    g.drawRoundedRectangle ({ boxF.getX() + 0.5f, 8.5f, juce::jmax (0.0f, boxF.getWidth() - 1.0f), 27.0f }, 5.0f, 1.0f);

    auto text = juce::Rectangle<int> (box.getX() + 10, boxTop, k != 0 ? 130 : 230, boxHeight);

    if (look.kind == PlaceLook::addBox)
    {
        g.setColour (Theme::textFaint);
        g.setFont (Theme::font (12.0f, false));
        g.drawText (look.name, text, juce::Justification::centred, true);
        return;
    }

    if (k == 0 && host.snapshotDirty())
    {
        g.setColour (Theme::warning);
        g.fillEllipse ((float) (box.getRight() - 19), 18.0f, 7.0f, 7.0f);
        // The dot starts 19 px from the box's right edge and the text now ends 20 px from it, so a
        // long name is cut before the dot.
        text.setWidth (text.getWidth() - 10);
    }

    const auto number = text.removeFromLeft (juce::jmin (24, text.getWidth()));
    g.setFont (Theme::font (11.0f, true));
    g.setColour (k == 0 ? Theme::accent : Theme::textFaint);
    g.drawText (look.number, number, juce::Justification::centredLeft, false);

    g.setFont (k == 0 ? Theme::font (14.0f, true) : Theme::font (12.0f, false));
    g.setColour (! stored ? Theme::textFaint : (k == 0 ? Theme::text : Theme::textDim));
    g.drawText (look.name, text, juce::Justification::centredLeft, true);
}

//==============================================================================
void SnapshotBar::resized()
{
    overwriteButton.setBounds (14, 8, 120, 28);
    listButton.setBounds (getWidth() - 134, 8, 120, 28);
}

void SnapshotBar::mouseDown (const juce::MouseEvent& e)
{
    const auto offset = offsetAt (e.getPosition());
    if (! offset)
        return;

    if (e.mods.isPopupMenu())
    {
        showStoreMenu (*offset);
        return;
    }

    const int p = placeAt (*offset);
    const auto& places = host.snapshotPlaces();
    // This test comes first because it keeps the lookup below in range. Adding a place needs no
    // engine, recalling does, and an empty place ignores the click.
    if (p >= (int) places.size())
        host.addSnapshotPlace();
    else if (p >= 0 && places[(size_t) p].has_value() && requireRunning (host, *this))
        host.recallSnapshot (p);
}

void SnapshotBar::showStoreMenu (int offset)
{
    const int current = host.currentPlace();
    // Agrees with placeAt: with no current place, offset 1 gives -1 + 1 = 0, the first place.
    const int p = offset == 0 ? juce::jmax (-1, current) : (current + offset < 0 ? -1 : current + offset);
    if (p < 0)
        return;
    const int count = (int) host.snapshotPlaces().size();
    // Storing past the last place means adding one, so no menu is offered there once the limit is
    // reached.
    if (p >= count && count >= maxPlaces)
        return;

    const bool stored = p < count && host.snapshotPlaces()[(size_t) p].has_value();
    juce::PopupMenu menu;
    menu.addItem (1, translateText ("Store"));
    menu.addItem (2, translateText ("Clear"), stored);

    const auto target = localAreaToGlobal (offsetBounds (getWidth(), offset));
    // The menu answers later, when the bar may be gone. The index is captured now, so the answer
    // goes to the place the menu was opened on even if another has become current since.
    juce::Component::SafePointer<SnapshotBar> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (target), [safe, p] (int result) {
        if (safe == nullptr)
            return;
        auto& h = safe->host;
        if (result == 1)
        {
            // Asked before a place is added, so that a refusal leaves the list as it was.
            if (! requireRunning (h, *safe))
                return;
            // With five places and the menu opened on the add box, p is 5, an index that exists
            // only after adding.
            if (p >= (int) h.snapshotPlaces().size())
                h.addSnapshotPlace();
            h.storeSnapshot (p, false);
        }
        else if (result == 2)
        {
            h.clearSnapshot (p);
        }
    });
}

// Shows the hand where mouseDown acts on a left click: over a stored place or past the last one.
// The two conditions must be kept alike.
juce::MouseCursor SnapshotBar::getMouseCursor()
{
    if (const auto offset = offsetAt (getMouseXYRelative()))
    {
        const int p = placeAt (*offset);
        const auto& places = host.snapshotPlaces();
        if (p >= (int) places.size() || (p >= 0 && places[(size_t) p].has_value()))
            return juce::MouseCursor::PointingHandCursor;
    }
    return juce::MouseCursor::NormalCursor;
}

//==============================================================================
void SnapshotBar::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateOverwriteButton();
    repaint();
}

void SnapshotBar::updateOverwriteButton()
{
    overwriteButton.setEnabled (host.currentPlace() >= 0);
    const bool modified = host.snapshotDirty();
    // The cast picks the overload that takes 0 to 255: 0xd9 is 217, about 85 % opaque. The float
    // overload takes 0 to 1.
    overwriteButton.setColour (juce::TextButton::buttonColourId, modified ? Theme::warning.withAlpha ((juce::uint8) 0xd9) : Theme::control);
    const auto textColour = modified ? Theme::windowBackground : Theme::text;
    overwriteButton.setColour (juce::TextButton::textColourOffId, textColour);
    overwriteButton.setColour (juce::TextButton::textColourOnId, textColour);
}

void SnapshotBar::toggleList()
{
    if (! listShowing())
        showSnapshotList (host);
    else
        snapshotListWindowHolder->setVisible (false);
    // Waiting for the next tick would leave the old text standing for up to 250 ms.
    timerCallback();
}

void SnapshotBar::timerCallback()
{
    const auto text = translateText (listShowing() ? "HIDE LIST" : "SHOW LIST");
    if (listButton.getButtonText() != text)
    {
        listButton.setButtonText (text);
        listButton.repaint();
    }
}
