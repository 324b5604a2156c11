/*
 * Translates between a strip's stored routing and the ids of a popup list, in both directions.
 * Going out, refresh condenses the model into a BuiltFrom value, rebuild fills the menu if that
 * value changed, and select shows the routing without a notification; coming back, choiceMade
 * decodes the id and calls the host. The order matters, because rebuilding clears the selection
 * and select reads what the last build recorded. Mouse presses are kept from the ComboBox base
 * class and replayed to it once they count as a tap or a hold. The heading components stretch
 * themselves after the menu has placed its columns.
 */
#include "ui/strips/RoutingComboBox.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/DragScrollViewport.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/kit/Theme.h"
#include "ui/strips/ChannelEntryComponent.h"
#include "ui/strips/RoutingMenu.h"

#include <memory>

// The headings widen the popup menu's own item components, whose layout (items as
// direct children of the menu window, set to their column's width) is JUCE's, not
// part of its interface. RoutingList.EighteenChannelsMakeTwoMonoColumnsUnderOneHeading
// checks it on the screen; look again before moving to another JUCE.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "ColumnHeader::widenItem relies on the popup menu layout of JUCE 7.0.5");

namespace
{
// The escaped bytes in the literals are UTF-8, while String's plain char* constructor expects
// ASCII, so the encoding is named explicitly.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Takes the zero-based first channel and shows both one-based: 0 gives "1-2", 6 gives "7-8".
juce::String pairText (int first) { return juce::String (first + 1) + "-" + juce::String (first + 2); }

// The start is zero-based and the end is exclusive, so only the start is raised by one: (64, 128)
// is shown as 65 to 128.
juce::String blockTitle (int start, int end)
{
    return juce::String (start + 1) + utf8 (" \xe2\x80\x93 ") + juce::String (end);
}
}

//==============================================================================
RoutingComboBox::RoutingComboBox (HostController& h, int c, bool output)
    : host (h), channel (c), isOutput (output)
{
    setTitle (translateText (isOutput ? "Output channel" : "Input channel"));
    onContextClick = [this] { RoutingMenu::show (host, channel, *this); };
    // Reached by the user's choices only as long as the box's own selections are made with
    // dontSendNotification, as refresh and select do.
    onChange = [this] { choiceMade(); };
    refresh();
}

RoutingComboBox::~RoutingComboBox() = default;

int RoutingComboBox::deviceChannelCount() const
{
    const auto& device = host.selectedDevice();
    if (! device.has_value())
        return 0;
    return isOutput ? device->outputChannels : device->inputChannels;
}

int RoutingComboBox::rowHeight() const
{
    // Before the first layout the height is 0 and clamps to 12; resized refreshes once the real
    // height gives another value.
    return Theme::TouchscreenFriendly ? 38 : juce::jlimit (12, 24, getHeight());
}

// The link is stored on the receiving strip, so this looks at the next record; the last strip has
// none and gives false.
bool RoutingComboBox::feedsBelow() const
{
    return isOutput && channel + 1 < (int) host.channels.size() && host.channels[(size_t) channel + 1].inputFromAbove;
}

// Ids 2..999 are mono and 1000..2000 are pairs: 65 gives channel 63, 1003 gives channel 3. Because
// the ranges adjoin, a new special id must stay outside both.
std::optional<int> RoutingComboBox::channelForId (int id)
{
    if (id >= firstMonoId && id < firstPairId)
        return id - firstMonoId;
    if (id >= firstPairId && id < belowId)
        return id - firstPairId;
    return std::nullopt;
}

void RoutingComboBox::refresh()
{
    // With no record for this index, the list and the selection stay as they were.
    if (channel < 0 || channel >= (int) host.channels.size())
        return;

    const auto& strip = host.channels[(size_t) channel];
    const auto stored = isOutput ? strip.outputChannel : strip.inputChannel;
    const bool pair = isOutput ? strip.outputStereo : strip.inputStereo;
    const int count = deviceChannelCount();

    // Pairs are normally listed from even zero-based channels, so a stored pair starting at 1
    // ("2-3") needs an item of its own. A routing counts as not available when its last channel is
    // beyond the device: with 8 channels, a stored 7 fits as mono but not as a pair, which would
    // need channel 8. Without a device the count is 0, so any stored channel is not available.
    BuiltFrom inputs;
    inputs.deviceChannels = count;
    if (pair && stored.has_value() && (*stored % 2) == 1)
        inputs.oddPair = stored;
    if (stored.has_value() && *stored + (pair ? 1 : 0) >= count)
        inputs.notAvailable = stored;
    inputs.pair = pair;
    // Only the submenus tick the stored channel; a smaller list is the same whatever
    // is stored.
    if (count > largeDeviceChannels)
        inputs.stored = stored;
    inputs.touchscreen = Theme::TouchscreenFriendly;
    inputs.rowHeight = rowHeight();

    if (! (inputs == builtFrom))
        rebuild (inputs);
    // Runs without a rebuild too, since the stored channel of a smaller list and the link to the
    // strip below can change while BuiltFrom stays equal.
    select();
}

void RoutingComboBox::rebuild (const BuiltFrom& inputs)
{
    // Clearing also drops the current selection, so a caller must follow rebuild with select.
    clear (juce::dontSendNotification);
    auto& menu = *getRootMenu();
    const int count = inputs.deviceChannels;
    const int h = inputs.rowHeight;
    const bool large = count > largeDeviceChannels;

    const auto addHeader = [&menu, h] (const juce::String& text, int kind) {
        menu.addCustomItem (headerId, std::make_unique<ColumnHeader> (text, h, kind), nullptr, text);
    };

    // With fewer than two channels there is no divider to stretch to, so the MONO text gets the
    // kind that is not widened.
    if (! large)
        addHeader (translateText ("MONO"), count > 1 ? ColumnHeader::mono : ColumnHeader::continuation);

    menu.addItem (noneId, utf8 ("\xe2\x80\x94"));
    if (isOutput && channel + 1 < (int) host.channels.size())
        menu.addItem (belowId, utf8 ("\xe2\x86\x93 ") + translateText ("below"));
    if (large)
        menu.addItem (typeNumberId, translateText ("Type a number..."));

    // With 5 channels and a stored odd pair at 1, this lists 0, 1 and 2: "1-2", "2-3" and "3-4".
    // Channel 4 has no partner and starts no pair.
    const auto listsPair = [&inputs, count] (int n) {
        return n + 1 < count && (n % 2 == 0 || inputs.oddPair == n);
    };

    if (! large)
    {
        for (int n = 0; n < count; ++n)
        {
            menu.addItem (firstMonoId + n, juce::String (n + 1));
            // The second condition avoids an empty last column: 32 channels break after 16 but not
            // after 32. The blank heading keeps the items below the row over which the MONO text
            // is stretched.
            if ((n + 1) % columnItems == 0 && n + 1 < count)
            {
                menu.addColumnBreak();
                addHeader ({}, ColumnHeader::continuation);
            }
        }

        if (count > 1)
        {
            menu.addColumnBreak();
            // The breaks on both sides give the divider a column to itself; widenItem uses that
            // column's left edge as the limit of the MONO group.
            menu.addCustomItem (headerId, std::make_unique<ColumnDivider> (18 * h));
            menu.addColumnBreak();
            addHeader (translateText ("STEREO"), ColumnHeader::stereo);

            // Collected first because the column breaks depend on the position among the listed
            // pairs and on which is last, not on the channel number.
            std::vector<int> pairs;
            for (int n = 0; n + 1 < count; ++n)
                if (listsPair (n))
                    pairs.push_back (n);

            for (size_t i = 0; i < pairs.size(); ++i)
            {
                menu.addItem (firstPairId + pairs[i], pairText (pairs[i]));
                if ((i + 1) % columnItems == 0 && i + 1 < pairs.size())
                {
                    menu.addColumnBreak();
                    addHeader ({}, ColumnHeader::continuation);
                }
            }
        }
    }
    else
    {
        // For 100 channels this makes the blocks 0..63 and 64..99. A pair belongs to the block of
        // its first channel, so a stored pair at 63 appears in the first block although its second
        // channel is in the next.
        const auto addBlocks = [&] (bool pairs) {
            for (int start = 0; start < count; start += largeDeviceChannels)
            {
                const int end = juce::jmin (count, start + largeDeviceChannels);
                juce::PopupMenu block;
                int items = 0;
                bool holdsStored = false;

                for (int n = start; n < end; ++n)
                {
                    if (pairs && ! listsPair (n))
                        continue;
                    // Breaking before an item rather than after it needs no knowledge of how many
                    // pairs will follow, and leaves no empty column at the end.
                    if (items > 0 && items % columnItems == 0)
                        block.addColumnBreak();
                    // The pair flag must match as well: a stored mono channel 4 ticks "5" under
                    // MONO but not "5-6" under STEREO.
                    const bool ticked = inputs.stored == n && inputs.pair == pairs;
                    holdsStored = holdsStored || ticked;
                    block.addItem ((pairs ? firstPairId : firstMonoId) + n, pairs ? pairText (n) : juce::String (n + 1), true, ticked);
                    ++items;
                }

                // A block can hold no pair at all (the last channel of an odd count
                // alone); an empty submenu would be an item that does nothing.
                if (items > 0)
                    menu.addSubMenu (blockTitle (start, end), block, true, nullptr, holdsStored);
            }
        };

        menu.addSeparator();
        menu.addSectionHeader (translateText ("MONO"));
        addBlocks (false);
        menu.addSeparator();
        menu.addSectionHeader (translateText ("STEREO"));
        addBlocks (true);
    }

    // Keeps a routing the device cannot serve visible: mono channel 9 on an 8-channel device reads
    // "10 (n/a)". The item is disabled for the user, but select can still show it.
    if (inputs.notAvailable.has_value())
    {
        const int s = *inputs.notAvailable;
        menu.addItem (notAvailableId, translateWith ("%1 (n/a)", inputs.pair ? pairText (s) : juce::String (s + 1)), false);
    }

    // Recorded before select runs, which decides by notAvailable whether the stored channel has a
    // normal item.
    builtFrom = inputs;
    ++buildCount;
}

void RoutingComboBox::select()
{
    const auto& strip = host.channels[(size_t) channel];

    // The input of a strip fed from the one above is that strip's output.
    if (! isOutput)
        setVisible (! strip.inputFromAbove);

    if (isOutput && channel + 1 < (int) host.channels.size())
    {
        const bool below = feedsBelow();
        // Updated on each refresh because the host's answer can change without a rebuild. An
        // existing link keeps the item enabled whatever the host answers.
        setItemEnabled (belowId, below || host.canTakeInputFromAbove (channel + 1));
        if (below)
        {
            // The link takes precedence over a stored output channel, so the channel is not looked
            // at here.
            setSelectedId (belowId, juce::dontSendNotification);
            return;
        }
    }

    const auto stored = isOutput ? strip.outputChannel : strip.inputChannel;
    const bool pair = isOutput ? strip.outputStereo : strip.inputStereo;
    int id = noneId;
    // Tested before the stored channel, since a routing beyond the device has no mono or pair item
    // to select.
    if (builtFrom.notAvailable.has_value())
        id = notAvailableId;
    else if (stored.has_value())
        id = pair ? firstPairId + *stored : firstMonoId + *stored;
    setSelectedId (id, juce::dontSendNotification);
}

// The ComboBox already shows the chosen item when this runs. Branches for items that are not a
// routing therefore have to put the stored one back.
void RoutingComboBox::choiceMade()
{
    const int id = getSelectedId();

    if (id == notAvailableId || id == 0)
        return;

    // The arrow keys step through every enabled item, the headings too.
    if (id == headerId)
    {
        select();
        return;
    }

    if (id == belowId)
    {
        // If the link exists already or the host refuses it, nothing is changed in the model and
        // the box returns to the stored routing.
        if (isOutput && ! feedsBelow() && host.canTakeInputFromAbove (channel + 1))
            host.setInputFromAbove (channel + 1);
        else
            select();
        return;
    }

    if (id == typeNumberId)
    {
        // Restores the display before the entry opens, so dismissing the entry does not leave the
        // command's text in the box.
        refresh();
        if (deviceChannelCount() > 0)
            askForChannel();
        return;
    }

    // Only "none", mono and pair ids get this far. Id 1 gives no channel and stereo false, which
    // clears the routing; 1003 gives channel 3 and stereo true, the pair "4-5".
    const auto deviceChannel = channelForId (id);
    const bool stereo = id >= firstPairId;
    if (isOutput)
        host.setOutput (channel, deviceChannel, stereo);
    else
        host.setInput (channel, deviceChannel, stereo);
}

void RoutingComboBox::askForChannel()
{
    const int count = deviceChannelCount();
    if (count <= 0)
        return;

    auto* top = getTopLevelComponent();
    // The call-out is a child of the top-level component, so the box's bounds are converted to
    // that component's coordinates.
    const auto area = top->getLocalArea (this, getLocalBounds());

    // The call-out opens asynchronously and can outlast this box; the safe pointer then drops the
    // entry instead of using a deleted box.
    auto entry = std::make_unique<ChannelEntryComponent> (
        count, [safe = juce::Component::SafePointer<RoutingComboBox> (this)] (const ChannelEntry& chosen) {
            if (safe == nullptr)
                return;
            if (safe->isOutput)
                safe->host.setOutput (safe->channel, chosen.first, chosen.pair);
            else
                safe->host.setInput (safe->channel, chosen.first, chosen.pair);
        });

    juce::CallOutBox::launchAsynchronously (std::move (entry), area, top);
}

//==============================================================================
void RoutingComboBox::resized()
{
    // Heights that clamp to the same row height, such as 24 and 30, cause no rebuild, nor does any
    // resize in touchscreen-friendly mode.
    juce::ComboBox::resized();

    // The headings were made for the row height of the last build.
    if (builtFrom.deviceChannels >= 0 && builtFrom.rowHeight != rowHeight())
        refresh();
}

void RoutingComboBox::mouseDown (const juce::MouseEvent& e)
{
    // Both are reset before the context-click branch, so the release after a context click finds
    // no pending press and opens nothing.
    openedByHold = false;
    pendingPress.reset();

    if ((e.mods.isPopupMenu() || e.mods.isAltDown()) && onContextClick)
    {
        stopTimer();
        onContextClick();
        return;
    }

    // The list waits: the press may be the start of a scroll of the strips view.
    pendingPress.emplace (e);
    startTimer (holdMs);
}

void RoutingComboBox::mouseDrag (const juce::MouseEvent& e)
{
    // Until the hold has opened the list, the base class has not been given the press, so the
    // drags are withheld as well.
    if (openedByHold)
    {
        juce::ComboBox::mouseDrag (e);
        return;
    }

    // This ends only the hold; mouseUp checks separately whether the press was dragged before
    // treating it as a tap.
    if (e.getDistanceFromDragStart() > cancelDistance)
        stopTimer();
}

void RoutingComboBox::mouseUp (const juce::MouseEvent& e)
{
    stopTimer();

    if (openedByHold)
    {
        juce::ComboBox::mouseUp (e);
    }
    else if (pendingPress.has_value() && ! pendingPress->mods.isPopupMenu() && ! pendingPress->mods.isAltDown()
             && ! e.mouseWasDraggedSinceMouseDown())
    {
        // A tap opens the list on its release.
        juce::ComboBox::mouseDown (*pendingPress);
        // The base class gets the release after the replayed press, so that it sees a complete
        // click.
        juce::ComboBox::mouseUp (e);
    }

    openedByHold = false;
}

void RoutingComboBox::timerCallback()
{
    // A juce::Timer repeats until stopped, and a hold must fire once.
    stopTimer();

    if (! pendingPress.has_value() || DragScrollViewport::dragScrolling)
        return;

    // With several touches, one must still be down over this box or one of its children, such as
    // its label. If none is, the list stays closed.
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        if (! source.isDragging())
            continue;
        auto* under = source.getComponentUnderMouse();
        if (under == this || isParentOf (under))
        {
            // Held still: the list opens under the finger that is still down.
            openedByHold = true;
            juce::ComboBox::mouseDown (*pendingPress);
            return;
        }
    }
}

//==============================================================================
ColumnHeader::ColumnHeader (juce::String t, int h, int k)
    : juce::PopupMenu::CustomComponent (false), text (std::move (t)), height (h), kind (k)
{
}

void ColumnHeader::getIdealSize (int& idealWidth, int& idealHeight)
{
    // A small fixed width, so that a long translated heading does not widen its column; widenItem
    // provides the room for the text.
    idealWidth = 40;
    idealHeight = height;
}

void ColumnHeader::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x73));
    g.setFont (Theme::font (Theme::TouchscreenFriendly ? 13.0f : 9.0f, true, 1.0f));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

void ColumnHeader::resized()
{
    // Resizing happens while the menu is still laying out its items, when the divider may not be
    // in place yet, so the stretching waits for a later message. The menu may be closed by then,
    // hence the safe pointer.
    if (kind == mono || kind == stereo)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ColumnHeader> (this)] {
            if (safe != nullptr)
                safe->widenItem();
        });
}

void ColumnHeader::widenItem()
{
    // The menu lays each item out at its column's width; the heading's item is made
    // to reach over the group's other columns so that the text stands centred over
    // all of them.
    auto* itemComponent = getParentComponent();
    // The menu wraps each custom component in an item component, so the window is two levels up,
    // and the divider is recognised below as the single child of a sibling.
    auto* menu = itemComponent != nullptr ? itemComponent->getParentComponent() : nullptr;
    if (menu == nullptr)
        return;

    // Stays -1 if no divider is found, which makes the width too small to have any effect.
    int right = -1;
    if (kind == mono)
    {
        for (auto* sibling : menu->getChildren())
            if (sibling->getNumChildComponents() == 1 && dynamic_cast<ColumnDivider*> (sibling->getChildComponent (0)) != nullptr)
            {
                right = sibling->getX();
                break;
            }
    }
    else
    {
        right = menu->getWidth();
    }

    // MONO reaches to the divider and STEREO to the window's right edge: an item at x 0 with the
    // divider at x 240 becomes 240 wide. Growing the item resizes the heading and queues this once
    // more; the strict comparison ends the cycle, as the width then already matches.
    const int width = right - itemComponent->getX();
    if (width > itemComponent->getWidth())
        itemComponent->setSize (width, itemComponent->getHeight());
}

//==============================================================================
ColumnDivider::ColumnDivider (int h) : juce::PopupMenu::CustomComponent (false), height (h) {}

void ColumnDivider::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 9;
    idealHeight = height;
}

void ColumnDivider::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xd9));
    // One pixel wide in the middle, ending 2 pixels short of the top and bottom; jmax keeps the
    // length from going negative in a very low item.
    g.fillRect (getWidth() / 2, 2, 1, juce::jmax (0, getHeight() - 4));
}
