/*
 * Keeps the ordered plugin chain of one strip within its length limits while slots are filled,
 * emptied, inserted and moved. The methods change the slots vector in place, so an index taken
 * before a change may be stale afterwards; indexOfSlot finds a slot again by its id. Requests that
 * do not fit are dropped: insertSlot and moveSlot report it with false, setSlotPlugin and
 * appendPlugin say nothing.
 */
#include "model/ChannelStrip.h"

#include <algorithm>

ChannelStrip::ChannelStrip (int stripId) : id (stripId)
{
    slots.emplace_back();
}

int ChannelStrip::indexOfSlot (int slotId) const
{
    if (slotId == 0)
        return -1;

    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].id == slotId)
            return (int) i;

    return -1;
}

void ChannelStrip::setSlots (std::vector<PluginSlot> newSlots)
{
    if (newSlots.empty())
    {
        resetSlots();
        return;
    }

    if (newSlots.size() > (size_t) maxSlots)
        newSlots.resize ((size_t) maxSlots);

    slots = std::move (newSlots);
}

void ChannelStrip::resetSlots()
{
    slots.clear();
    slots.emplace_back();
}

void ChannelStrip::setSlotPlugin (std::optional<PluginComponent> newPlugin, int index)
{
    if (index < 0 || index >= (int) slots.size())
        return;

    // Only taking the plugin out of a chain of two or more gets past this to the erase; a lone
    // slot is emptied in place and keeps its id.
    if (newPlugin.has_value() || slots.size() == 1)
    {
        // Keep the id, take the plugin, and let everything else start over: the old
        // plugin's state and settings mean nothing to the new one.
        auto& slot = slots[(size_t) index];
        slot.resetSettings();
        slot.plugin = std::move (newPlugin);
        return;
    }

    slots.erase (slots.begin() + index);
}

bool ChannelStrip::insertSlot (PluginSlot slot, int index)
{
    if (slot.isEmpty() || slots.empty())
        return false;

    // The upper limit is the last existing slot, not one past it: with 2 slots, index 5 becomes 1.
    index = std::clamp (index, 0, (int) slots.size() - 1);

    if (slots[(size_t) index].isEmpty())
    {
        slots[(size_t) index] = std::move (slot);
        return true;
    }

    if ((int) slots.size() < maxSlots)
    {
        slots.insert (slots.begin() + index, std::move (slot));
        return true;
    }

    return false;
}

void ChannelStrip::appendPlugin (const PluginComponent& newPlugin)
{
    if (canAddSlot())
        slots.emplace_back (newPlugin);
}

bool ChannelStrip::moveSlot (int from, int to)
{
    const int count = (int) slots.size();
    if (from == to || from < 0 || from >= count || to < 0 || to >= count)
        return false;

    auto moving = std::move (slots[(size_t) from]);
    slots.erase (slots.begin() + from);
    // The list is already one shorter here, so "to" is the final position: moving 0 to 2 in A B C
    // D gives B C A D.
    slots.insert (slots.begin() + to, std::move (moving));
    return true;
}

bool ChannelStrip::canAddSlot() const
{
    // An empty slot has to be filled first, so appendPlugin adds nothing to a fresh strip.
    return (int) slots.size() < maxSlots
        && std::none_of (slots.begin(), slots.end(), [] (const PluginSlot& s) { return s.isEmpty(); });
}

bool ChannelStrip::hasAnyPlugin() const
{
    return std::any_of (slots.begin(), slots.end(), [] (const PluginSlot& s) { return ! s.isEmpty(); });
}

void ChannelStrip::setLabel (const juce::String& newLabel)
{
    label = newLabel.substring (0, maxLabelLength);
}

juce::String ChannelStrip::titleFor (const PluginSlot& slot) const { return label.isNotEmpty() ? label : slot.displayName(); }
