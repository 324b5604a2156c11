/*
 * Keeps the chosen parameter names in two text fields of each slot, editing the owner's strips in
 * place. No state is held here beyond the reference to that owner, so each call finds its slot
 * afresh by channel index and slot id. An edit that changes a field ends in a change message
 * marked as an edit, while a refused or needless one sends none.
 */
#include "controller/QuickControls.h"

#include <utility>

QuickControls::QuickControls (Context& owner) : context (owner) {}

// The pointer leads into the live slot list, so it must not be kept past a change to the channels
// or slots. Null for a channel out of range or an unknown id.
PluginSlot* QuickControls::slotIn (int channel, int slotId)
{
    auto& channels = context.channels();
    if (channel < 0 || channel >= (int) channels.size())
        return nullptr;
    auto& strip = channels[(size_t) channel];
    const int index = strip.indexOfSlot (slotId);
    return index >= 0 ? &strip.slots[(size_t) index] : nullptr;
}

std::vector<QuickControlRef> QuickControls::quickControls (int channel) const
{
    std::vector<QuickControlRef> found;
    const auto& channels = std::as_const (context).channels();
    if (channel < 0 || channel >= (int) channels.size())
        return found;

    for (const auto& slot : channels[(size_t) channel].slots)
    {
        // Names left in an emptied slot are not listed and take no place in the channel's limit.
        if (slot.isEmpty())
            continue;
        if (slot.quickControl.isNotEmpty())
            found.push_back ({ slot.id, slot.quickControl });
        if (slot.quickControl2.isNotEmpty())
            found.push_back ({ slot.id, slot.quickControl2 });
    }
    return found;
}

bool QuickControls::addQuickControl (int channel, int slotId, const juce::String& parameter)
{
    auto* slot = slotIn (channel, slotId);
    if (slot == nullptr || parameter.isEmpty())
        return false;
    if (slot->quickControl.equalsIgnoreCase (parameter) || slot->quickControl2.equalsIgnoreCase (parameter))
        return false;
    // Counted over the whole channel: one name in each of two slots already refuses a third. In a
    // slot holding a plugin, two names reach the limit too, so the second field is free below.
    if ((int) quickControls (channel).size() >= perChannel)
        return false;

    if (slot->quickControl.isEmpty())
        slot->quickControl = parameter;
    else
        slot->quickControl2 = parameter;
    context.notifyChange (true);
    return true;
}

void QuickControls::removeQuickControl (int channel, int slotId, const juce::String& parameter)
{
    auto* slot = slotIn (channel, slotId);
    if (slot == nullptr)
        return;

    // Without the emptiness test, an empty name would match an empty field and report an edit.
    if (slot->quickControl.isNotEmpty() && slot->quickControl.equalsIgnoreCase (parameter))
    {
        // The second moves up, so a slot never holds a second without a first.
        slot->quickControl = slot->quickControl2;
        slot->quickControl2 = {};
    }
    else if (slot->quickControl2.isNotEmpty() && slot->quickControl2.equalsIgnoreCase (parameter))
    {
        slot->quickControl2 = {};
    }
    else
    {
        return;
    }
    context.notifyChange (true);
}

bool QuickControls::replaceQuickControl (int channel, const QuickControlRef& old, int slotId, const juce::String& parameter)
{
    // Removed first, since a full channel would refuse the addition. The new name goes last:
    // replacing A by C in a slot with A and B leaves B, C.
    removeQuickControl (channel, old.slotId, old.parameter);
    return addQuickControl (channel, slotId, parameter);
}

void QuickControls::clearQuickControls (int channel, int slotId)
{
    auto* slot = slotIn (channel, slotId);
    if (slot == nullptr || (slot->quickControl.isEmpty() && slot->quickControl2.isEmpty()))
        return;

    slot->quickControl = {};
    slot->quickControl2 = {};
    context.notifyChange (true);
}

int QuickControls::defaultQuickControlSlot (int channel) const
{
    // A chosen quick control always wins.
    if (! quickControls (channel).empty())
        return 0;

    const auto& channels = std::as_const (context).channels();
    if (channel < 0 || channel >= (int) channels.size())
        return 0;
    // The first match in slot order wins.
    for (const auto& slot : channels[(size_t) channel].slots)
    {
        // Only running plugins are asked, so nothing is found while the engine is stopped.
        auto* instance = context.findInstance (slot.id);
        if (instance == nullptr)
            continue;
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (64).trim().equalsIgnoreCase ("Strength"))
                return slot.id;
    }
    return 0;
}
