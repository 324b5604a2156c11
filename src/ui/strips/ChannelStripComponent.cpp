/*
 * Builds one channel's row of controls, wires them to the host controller and keeps them in step
 * with the channel's record there. User actions leave as controller calls, and refresh must run
 * after a model change to bring the result back: it matches plugin cells to slots and then picks a
 * full layout, a glide or no layout at all. resized hands out the width from both ends and leaves
 * the middle as cellArea, from which layoutCells derives cellBounds. Dragging a plugin is measured
 * against those same rectangles. Adding and clearing only start here and finish in callbacks from
 * the picker or the confirmation.
 */
#include "ui/strips/ChannelStripComponent.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/DragScrollViewport.h"
#include "ui/kit/Theme.h"
#include "ui/strips/PluginPickerComponent.h"

#include <algorithm>
#include <array>
#include <limits>

std::function<void (juce::Component&, std::function<void (const PluginComponent&)>)> ChannelStripComponent::choosePlugin =
    [] (juce::Component& anchor, std::function<void (const PluginComponent&)> chosen)
{
    showPluginPicker (anchor, std::nullopt, [chosen = std::move (chosen)] (std::optional<PluginComponent> plugin) {
        if (plugin.has_value())
            chosen (*plugin);
    });
};

namespace
{
constexpr int cellGap = 6;
constexpr int cellHeight = 30;
constexpr int sliceGap = 12;
// The caption, a gap and the routing box side by side: 18 + 3 + 84 = 105. The meter below spans
// the same width.
constexpr int sideWidth = 105;

// Takes a slice of at most `width` from the left of the area; what is left stays.
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& area, int width)
{
    return area.removeFromLeft (juce::jmin (width, area.getWidth()));
}

juce::Rectangle<int> takeRight (juce::Rectangle<int>& area, int width)
{
    return area.removeFromRight (juce::jmin (width, area.getWidth()));
}

// An element keeps its own size, centred on its slice (also when wider than it).
juce::Rectangle<int> centredIn (juce::Rectangle<int> slice, int w, int h)
{
    return slice.withSizeKeepingCentre (w, h);
}
}

ChannelStripComponent::ChannelStripComponent (HostController& h, int channelIndex)
    : host (h), channel (channelIndex)
{
    setOpaque (false);

    labelEditor.setTextToShowWhenEmpty (translateText ("Label"), Theme::textFaint);
    labelEditor.setFont (Theme::font (13.0f, false));
    labelEditor.setIndents (6, 0);
    labelEditor.setJustification (juce::Justification::centredLeft);
    // A limit of 0 would mean unlimited text to the editor, hence the minimum of 1.
    labelEditor.setInputRestrictions (juce::jmax (1, ChannelStrip::maxLabelLength));
    labelEditor.setTooltip (translateText ("A name of your own for this channel, shown in its plugin window's title"));
    labelEditor.setTitle (translateWithInt ("Label for channel %1", channel + 1));
    // Each edit goes straight to the model. The way back in refresh sets the text without a change
    // message, so the two do not trigger each other.
    labelEditor.onTextChange = [this] { host.setChannelLabel (channel, labelEditor.getText()); };
    labelEditor.onReturnKey = [this] { labelEditor.giveAwayKeyboardFocus(); };
    // Escape does not undo: the text has already been stored while typing. Like Return, it only
    // drops the focus, after which refresh may write to the editor again.
    labelEditor.onEscapeKey = [this] { labelEditor.giveAwayKeyboardFocus(); };
    addAndMakeVisible (labelEditor);

    // All cells are made once and start hidden; refresh shows as many as there are slots. This
    // array owns them, while visibleCells only points into it.
    for (int i = 0; i < ChannelStrip::maxSlots; ++i)
        addChildComponent (cells.add (new PluginCell (host, channel)));

    addButton.setSymbolEnlarged();
    addButton.setTooltip (translateText ("Add a plugin after the last one, in series"));
    addButton.setTitle (translateWithInt ("Add plugin to channel %1", channel + 1));
    addButton.onClick = [this] { addClicked(); };
    addAndMakeVisible (addButton);

    setUpSide (inputSide, true);
    setUpSide (outputSide, false);

    bypassButton.setTooltip (translateText ("Turns the plugin on or off (off = bypassed). Hold Alt to do it to every channel"));
    bypassButton.onClick = [this] { bypassClicked(); };
    addAndMakeVisible (bypassButton);

    clearButton.symbolColour = Theme::textFaint;
    clearButton.setTooltip (translateText ("Clear the channel: remove its plugins and its label. Hold Alt to clear every channel"));
    clearButton.setTitle (translateText ("Clear channel"));
    clearButton.onClick = [this] { clearClicked(); };
    addAndMakeVisible (clearButton);

    // Has to come after both setUpSide calls, because refresh uses the routing boxes without
    // checking for null.
    refresh();
}

ChannelStripComponent::~ChannelStripComponent()
{
    // The animator belongs to the desktop and is shared, so glides still running are stopped while
    // the cells exist. False leaves each cell where it is instead of jumping to its target.
    for (auto* cell : cells)
        juce::Desktop::getInstance().getAnimator().cancelAnimation (cell, false);
}

// Fills one side with its caption, box and meter. The box takes the opposite flag to the meter.
// The strip listens to the caption's mouse events, so mouseDown and mouseUp also receive events
// whose positions are relative to the caption.
void ChannelStripComponent::setUpSide (SideControls& side, bool isInput)
{
    side.caption.setText (translateText (isInput ? "In" : "Out"), juce::dontSendNotification);
    side.caption.setFont (juce::Font (10.0f));
    side.caption.setColour (juce::Label::textColourId, Theme::textFaint);
    side.caption.setBorderSize ({});
    side.caption.addMouseListener (this, false);
    addAndMakeVisible (side.caption);

    // The box's own context callback opens the routing menu.
    side.box = std::make_unique<RoutingComboBox> (host, channel, ! isInput);
    addAndMakeVisible (*side.box);

    if (side.meter != nullptr)
        removeChildComponent (side.meter.get());
    side.meter = std::make_unique<LevelMeterComponent> (host, channel, isInput);
    addAndMakeVisible (*side.meter);
}

//==============================================================================
bool ChannelStripComponent::fedFromAbove() const
{
    return host.channels[(size_t) channel].inputFromAbove;
}

bool ChannelStripComponent::feedsBelow() const
{
    // The link is stored only on the lower channel, so the upper one has to look at its neighbour.
    // The range test comes first so that the last channel does not read past its own index.
    return channel < HostController::numChannels - 1 && host.channels[(size_t) channel + 1].inputFromAbove;
}

int ChannelStripComponent::chainEngineIndex() const
{
    // With channel 3 fed from channel 2, strips 2 and 3 both give 3, so both badges refer to the
    // same record.
    return feedsBelow() ? channel + 1 : channel;
}

// A chained pair shows the upper channel's colour on both strips.
int ChannelStripComponent::displayColour() const
{
    if (fedFromAbove() && channel > 0)
        return host.channels[(size_t) channel - 1].colour;
    return host.channels[(size_t) channel].colour;
}

bool ChannelStripComponent::editsAllowed() const
{
    return ! host.isEditLocked();
}

//==============================================================================
void ChannelStripComponent::refresh()
{
    const auto& strip = host.channels[(size_t) channel];

    // A strip that is fed from above and also feeds the one below gives 2 | 1 = 3; a strip on its
    // own gives 0.
    const int state = (feedsBelow() ? 2 : 0) | (fedFromAbove() ? 1 : 0);
    if (state != chainState)
    {
        chainState = state;
        repaint();
    }

    // Colour 0 means none chosen. The override is then removed, not replaced, so the editor falls
    // back to its default background.
    if (const int colour = displayColour(); colour != 0)
        labelEditor.setColour (juce::TextEditor::backgroundColourId, Theme::channelColours (colour).outline);
    else
        labelEditor.removeColour (juce::TextEditor::backgroundColourId);

    // What is being typed is never overwritten.
    if (! labelEditor.hasKeyboardFocus (true) && labelEditor.getText() != strip.label)
        labelEditor.setText (strip.label, false);

    const int slotCount = (int) strip.slots.size();
    const bool addVisible = editsAllowed() && slotCount < ChannelStrip::maxSlots;
    // Both values change the room the cells get or share, so either one needs a full layout. The
    // comparison must come before the stored values are updated.
    const bool fullLayout = slotCount != lastSlotCount || addVisible != lastAddVisible;
    lastSlotCount = slotCount;
    lastAddVisible = addVisible;

    // A cell stays with its slot while the slot moves, so it keeps its place and its
    // children; the others take whatever slots are left.
    std::array<int, ChannelStrip::maxSlots> oldIds {};
    // The ids shown so far are saved before the cells are refreshed further down; the order check
    // below needs them.
    const size_t oldCount = visibleCells.size();
    for (size_t i = 0; i < oldCount; ++i)
        oldIds[i] = visibleCells[i]->getSlotId();

    std::array<bool, ChannelStrip::maxSlots> taken {};
    std::array<PluginCell*, ChannelStrip::maxSlots> assigned {};
    // Limits the count to the size of the fixed arrays, which is also the number of cells.
    const size_t newCount = (size_t) juce::jmin (slotCount, ChannelStrip::maxSlots);
    for (size_t s = 0; s < newCount; ++s)
    {
        const int id = strip.slots[s].id;
        int chosen = -1;
        // First choice is a free cell that already shows this slot's id. If slots 7, 8 become 8,
        // 7, slot 8 keeps the second cell and slot 7 the first, so only their places swap.
        for (int c = 0; c < cells.size() && chosen < 0; ++c)
            if (! taken[(size_t) c] && cells[c]->getSlotId() == id)
                chosen = c;
        for (int c = 0; c < cells.size() && chosen < 0; ++c)
            if (! taken[(size_t) c])
                chosen = c;
        // There is always a cell to take: at most maxSlots slots are handed out, each uses one
        // cell, and there are maxSlots cells.
        taken[(size_t) chosen] = true;
        assigned[s] = cells[chosen];
    }

    // Tells a pure reorder from a replacement. Ids 7, 8, 9 becoming 9, 7, 8 is a reorder and
    // glides; 7, 8 becoming 7, 5 is not, since 5 was not there before. The search stops at
    // oldCount so that unused zero entries do not match.
    bool sameIds = oldCount == newCount;
    for (size_t s = 0; s < newCount && sameIds; ++s)
        sameIds = oldIds[s] == strip.slots[s].id;
    bool permutation = oldCount == newCount;
    for (size_t s = 0; s < newCount && permutation; ++s)
        permutation = std::find (oldIds.begin(), oldIds.begin() + (long) oldCount, strip.slots[s].id) != oldIds.begin() + (long) oldCount;
    const bool orderChanged = ! sameIds && permutation;

    // From here on the index in visibleCells is the slot index, whichever cell object sits there.
    visibleCells.assign (assigned.begin(), assigned.begin() + (long) newCount);
    for (int c = 0; c < cells.size(); ++c)
        cells[c]->setVisible (taken[(size_t) c]);
    for (size_t i = 0; i < visibleCells.size(); ++i)
        visibleCells[i]->refresh ((int) i, slotCount > 1);

    addButton.setVisible (addVisible);
    const bool addUsable = strip.canAddSlot();
    addButton.setEnabled (addUsable);
    // An unusable button turns transparent but stays visible to the layout, so it keeps its place
    // and the cells do not change width.
    addButton.setAlpha (addUsable ? 1.0f : 0.0f);

    // The input box hides itself while the strip is fed from above; its caption goes
    // with it, the meter stays.
    inputSide.box->refresh();
    outputSide.box->refresh();
    inputSide.caption.setVisible (! fedFromAbove());

    // The switch shows "on", the inverse of the bypass flag. No notification is sent, so bringing
    // it up to date does not act like a click.
    bypassButton.setToggleState (! strip.bypass, juce::dontSendNotification);
    // A label alone is enough to enable clearing, even while edits are locked; plugins count only
    // when edits are allowed.
    clearButton.setEnabled ((strip.hasAnyPlugin() && editsAllowed()) || strip.label.isNotEmpty());

    repaint();
    // One bit per slot position: quick controls in the first and third cells give 1 + 4 = 5. A
    // change means the cell widths must be worked out again even though the count is the same.
    int mask = 0;
    for (size_t i = 0; i < visibleCells.size(); ++i)
        if (visibleCells[i]->getQuickControlCount() > 0)
            mask |= 1 << i;
    const bool maskChanged = mask != lastQuickControlMask;
    lastQuickControlMask = mask;

    // A new slot count or a shown or hidden add button places everything at once; a reorder or a
    // change of quick controls lets the cells glide.
    if (fullLayout)
        resized();
    else if (orderChanged || maskChanged)
        layoutCells (true);
}

//==============================================================================
void ChannelStripComponent::resized()
{
    // Slices come off the left and right ends in turn, so the order of the calls sets the order on
    // screen. A strip 1000 px wide has 980 inside the margins; the left takes 128, clear and
    // bypass 104, the two sides 234 and the add button 34, leaving 480 for the cells.
    auto inner = getLocalBounds().reduced (10);
    inner.setSize (juce::jmax (0, inner.getWidth()), juce::jmax (0, inner.getHeight()));
    const int innerH = inner.getHeight();

    // The badge is 32 px wide and starts at the margin; the other 12 px are the gap to the label.
    takeLeft (inner, 44);   // the badge, painted
    labelEditor.setBounds (centredIn (takeLeft (inner, 72), 72, 28));
    takeLeft (inner, sliceGap);

    clearButton.setBounds (centredIn (takeRight (inner, 18), 18, 18));
    takeRight (inner, sliceGap);
    bypassButton.setBounds (centredIn (takeRight (inner, 62), 62, 22));
    takeRight (inner, sliceGap);

    // The 32 px block is a 22 px row for caption and box, a 6 px gap and the 4 px meter.
    auto placeSide = [&] (SideControls& side) {
        const auto slice = takeRight (inner, sideWidth);
        side.block = centredIn (slice, sideWidth, 32);
        side.caption.setBounds (side.block.getX(), side.block.getY(), 18, 22);
        side.box->setBounds (side.block.getX() + 21, side.block.getY(), 84, 22);
        side.meter->setBounds (side.block.getX(), side.block.getY() + 28, sideWidth, 4);
        takeRight (inner, sliceGap);
    };
    // Taken from the right, so the output side goes first to end up to the right of the input.
    placeSide (outputSide);
    placeSide (inputSide);

    if (addButton.isVisible())
    {
        addButton.setBounds (centredIn (takeRight (inner, 22), 22, 26));
        takeRight (inner, sliceGap);
    }

    cellArea = inner.withHeight (innerH);
    layoutCells (false);
}

// In 480 px with three cells, one with quick controls, room is 468 and an equal share 156. The
// other two are capped at 104, so the first gets 468 - 208 = 260. If all or none have quick
// controls, the cap is not used.
std::vector<juce::Rectangle<int>> ChannelStripComponent::cellLayout (juce::Rectangle<int> area, const std::vector<bool>& quick)
{
    const int count = (int) quick.size();
    // At least 1, so that an empty strip does not divide by zero.
    const int n = juce::jmax (1, count);
    const int room = area.getWidth() - cellGap * (n - 1);
    const int equal = room / n;
    const int cap = n < 4 ? 104 : 84;
    const int q = (int) std::count (quick.begin(), quick.end(), true);
    const int k = n - q;

    int withQuick = equal, without = equal;
    if (q > 0 && k > 0)
    {
        // Never below the equal share. With room 288 for the same three cells, the cap would leave
        // only 80, so all get 96.
        withQuick = juce::jmax (equal, (room - k * cap) / q);
        without = (room - q * withQuick) / k;
    }

    std::vector<juce::Rectangle<int>> result;
    result.reserve ((size_t) count);
    auto rest = area;
    for (int i = 0; i < count; ++i)
    {
        const int width = quick[(size_t) i] ? withQuick : without;
        // In an area narrower than its gaps the width can come out negative; it is raised to 0,
        // and the result still has one rectangle per cell.
        const auto slice = takeLeft (rest, juce::jmax (0, width));
        result.push_back (centredIn (slice, slice.getWidth(), cellHeight));
        takeLeft (rest, cellGap);
    }
    return result;
}

void ChannelStripComponent::layoutCells (bool animate)
{
    std::vector<bool> quick;
    quick.reserve (visibleCells.size());
    for (auto* cell : visibleCells)
        quick.push_back (cell->getQuickControlCount() > 0);
    // Holds the targets, not the current positions: during a glide, reorderWhileDragging already
    // measures against the places the cells are heading for.
    cellBounds = cellLayout (cellArea, quick);

    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (size_t i = 0; i < visibleCells.size(); ++i)
    {
        auto* cell = visibleCells[i];
        if (animate)
        {
            // The cell itself is moved, not a snapshot of it, at full opacity and even speed.
            animator.animateComponent (cell, cellBounds[i], 1.0f, 180, false, 1.0, 1.0);
        }
        else
        {
            // A glide still running would go on moving the cell towards its old target after
            // setBounds.
            animator.cancelAnimation (cell, false);
            cell->setBounds (cellBounds[i]);
        }
    }
}

//==============================================================================
void ChannelStripComponent::reorderWhileDragging (int slotId, int x)
{
    const auto& strip = host.channels[(size_t) channel];
    // A negative index means the slot is not in this channel, so there is nothing to move here.
    const int i = strip.indexOfSlot (slotId);
    if (i < 0 || cellBounds.empty())
        return;

    int nearest = 0;
    int best = std::numeric_limits<int>::max();
    for (int j = 0; j < (int) cellBounds.size(); ++j)
    {
        const auto& r = cellBounds[(size_t) j];
        // Zero inside a cell, otherwise the distance to its nearer edge. On a tie, as in the
        // middle of a gap, the strict comparison below keeps the left cell.
        const int distance = x < r.getX() ? r.getX() - x : juce::jmax (0, x - r.getRight());
        if (distance < best)
        {
            best = distance;
            nearest = j;
        }
    }
    if (nearest == i)
        return;

    // The index after the slot has been taken out of its old place. Dragging slot 0 over cell 1
    // gives 1 - 1 + 0 = 0 in its left half, so nothing moves, and 1 in its right half. Dragging
    // slot 2 over cell 1 gives 1 on the left and 2, no move, on the right.
    const int target = nearest - (i < nearest ? 1 : 0) + (x >= cellBounds[(size_t) nearest].getCentreX() ? 1 : 0);
    if (target == i)
        return;

    // The cells change places after a move, so without this distance small movements near a middle
    // could swap them back and forth. After a move at x 200, 205 is ignored and 212 counts.
    if (hasLastReorderX && std::abs (x - lastReorderX) < 12)
        return;
    lastReorderX = x;
    hasLastReorderX = true;

    const int count = (int) strip.slots.size();
    if (! editsAllowed() || target < 0 || target >= count)
        return;

    // The controller's move keeps the edit lock and announces the change; the next
    // refresh sees the new order and lets the cells glide.
    host.moveSlot (channel, i, target);
}

void ChannelStripComponent::updateMeters()
{
    inputSide.meter->update();
    outputSide.meter->update();
}

//==============================================================================
void ChannelStripComponent::addClicked()
{
    // The release that ends a scroll does not count as a click. Calling an unset choosePlugin
    // would throw, so that is checked too.
    if (DragScrollViewport::dragScrolling || ! choosePlugin)
        return;

    // The strip may be gone by the time a plugin is chosen. The callback therefore holds a pointer
    // that turns null with the strip, and the add is dropped in that case.
    juce::Component::SafePointer<ChannelStripComponent> safe (this);
    const int c = channel;
    HostController* controller = &host;
    choosePlugin (addButton, [safe, c, controller] (const PluginComponent& plugin) {
        if (safe != nullptr)
            controller->addPlugin (c, plugin);
    });
}

void ChannelStripComponent::bypassClicked()
{
    // The release that ends a scroll of the strips is no click: the switch goes back.
    if (DragScrollViewport::dragScrolling)
    {
        // The button has already flipped itself when this runs, so flipping it again restores it,
        // silently so that no second click follows.
        bypassButton.setToggleState (! bypassButton.getToggleState(), juce::dontSendNotification);
        return;
    }

    // Reads the state after the click: switched on means not bypassed. With Alt, every channel
    // gets this one state; they are not toggled one by one.
    const bool bypass = ! bypassButton.getToggleState();
    if (juce::ModifierKeys::getCurrentModifiers().isAltDown())
        host.setAllChannelsBypass (bypass);
    else
        host.setChannelBypass (channel, bypass);
}

void ChannelStripComponent::clearClicked()
{
    if (DragScrollViewport::dragScrolling)
        return;

    HostController* controller = &host;
    // Neither branch clears anything itself; the clearing is handed to the confirmation as a
    // callback.
    if (juce::ModifierKeys::getCurrentModifiers().isAltDown())
    {
        ConfirmComponent::ask (*this, translateWithInt ("Clear all %1 channels?", HostController::numChannels),
                               translateText ("This removes the plugins and labels of every channel, on every page. Their inputs and outputs stay as they are."),
                               translateText ("Clear all channels"), [controller] { controller->clearAllChannels(); });
        return;
    }

    const auto& label = host.channels[(size_t) channel].label;
    // Without a label, channel index 2 is asked about as "channel 3".
    const auto name = label.isNotEmpty() ? label : translateWithInt ("channel %1", channel + 1);
    const int c = channel;
    ConfirmComponent::ask (*this, translateWith ("Clear %1?", name),
                           translateText ("This removes the channel's plugins and its label. Its inputs and outputs stay as they are."),
                           translateText ("Clear channel"), [controller, c] { controller->clearChannel (c); });
}

//==============================================================================
void ChannelStripComponent::mouseDown (const juce::MouseEvent& event)
{
    // Presses on a caption arrive in the caption's coordinates and must be converted before they
    // are compared with the strip's own areas.
    const auto e = event.getEventRelativeTo (this);
    if (e.mods.isPopupMenu() && getBadgeBounds().contains (e.position))
    {
        showBadgeMenu();
        return;
    }

    // The routing menu from anywhere on a side (the caption passes its presses here,
    // the meter lets them through).
    if (e.mods.isPopupMenu() || (e.mods.isAltDown() && e.mods.isLeftButtonDown()))
    {
        for (auto* side : { &inputSide, &outputSide })
        {
            // The union also covers the gaps between caption, box and meter, so a press there
            // opens the menu too.
            const auto area = side->caption.getBounds().getUnion (side->box->getBounds()).getUnion (side->meter->getBounds());
            if (area.contains (e.getPosition()) && side->box->onContextClick)
            {
                side->box->onContextClick();
                return;
            }
        }
    }
}

// Releases on the captions reach this method through the listener as well; the test on
// eventComponent drops them.
void ChannelStripComponent::mouseUp (const juce::MouseEvent& e)
{
    // The click on the badge that takes the channel out of delay compensation or puts
    // it back; only a press and release on the badge itself, without moving.
    if (e.eventComponent != this || e.mods.isPopupMenu() || e.mouseWasDraggedSinceMouseDown())
        return;
    if (! host.routingEngine().delayCompensation)
        return;
    const auto badge = getBadgeBounds();
    if (! badge.contains (e.mouseDownPosition) || ! badge.contains (e.position))
        return;
    // Either badge of a chained pair switches the same flag, that of the lower channel.
    const int index = chainEngineIndex();
    host.setChannelCompensated (index, ! host.channels[(size_t) index].compensated);
}
