/*
 * Edits the plugin chains in the owner's channel strips and keeps a clipboard of slots copied from
 * one of them. Edits that name a channel look it up through channelAt and do nothing when it does
 * not exist; once a strip has changed, the owner is notified, and told to close stale editors
 * where a plugin may have left its slot. Moves and replacements across channels share one path:
 * transferBetween checks the request, movedCopy builds the new slot, and finishTransfer empties
 * the source only after the target holds the copy.
 */
#include "controller/ChainEditing.h"

#include <algorithm>
#include <utility>

// The owner is kept by reference and must outlive this object.
ChainEditing::ChainEditing (Context& owner) : context (owner) {}

// The pointer leads into the owner's vector, so it holds only until that vector is resized and is
// fetched anew for each edit. With 8 channels, 0 to 7 give a strip; -1 and 8 give null.
ChannelStrip* ChainEditing::channelAt (int channel)
{
    auto& channels = context.channels();
    return channel >= 0 && channel < (int) channels.size() ? &channels[(size_t) channel] : nullptr;
}

const ChannelStrip* ChainEditing::channelAt (int channel) const
{
    // Constness does not reach through a reference member, so without as_const this would call the
    // non-const channels().
    const auto& channels = std::as_const (context).channels();
    return channel >= 0 && channel < (int) channels.size() ? &channels[(size_t) channel] : nullptr;
}

SharedBlock ChainEditing::currentState (const PluginSlot& slot) const
{
    if (auto* instance = context.findInstance (slot.id))
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return SharedBlock (std::move (state));
    }
    return slot.state;
}

// skipIndex is the target slot about to be replaced, or -1 when none is. The source is only read,
// and the state is looked up under its id, because the copy's new id has no running instance.
PluginSlot ChainEditing::movedCopy (const PluginSlot& source, const ChannelStrip& target, int skipIndex, bool withMidi) const
{
    PluginSlot copy (source.plugin);
    copy.state = currentState (source);
    copy.copySettingsFrom (source, withMidi);
    source.carryQuickControls (copy, target, skipIndex);
    return copy;
}

//==============================================================================
void ChainEditing::addPlugin (int channel, const PluginComponent& plugin)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    strip->appendPlugin (plugin);
    // Announced and probed also when the chain had no room; the probe passes over a
    // last slot that is empty or already queued.
    context.notifyChange (true);
    context.queueProbe (channel, strip->slots.back().id);
}

void ChainEditing::setPlugin (int channel, int index, std::optional<PluginComponent> plugin)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr || index < 0 || index >= (int) strip->slots.size())
        return;

    // A plugin is taken in any state (the picker opens only while chains may change);
    // taking one out only while they may.
    const bool withPlugin = plugin.has_value();
    if (! withPlugin && ! context.editable())
        return;

    strip->setSlotPlugin (std::move (plugin), index);
    context.closeStaleEditors();
    context.notifyChange (true);

    // The length is checked again and the id read only now, since setSlotPlugin has worked on the
    // chain in between.
    if (withPlugin && index < (int) strip->slots.size())
        context.queueProbe (channel, strip->slots[(size_t) index].id);
}

void ChainEditing::moveSlot (int channel, int from, int to)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr || ! context.editable())
        return;

    if (strip->moveSlot (from, to))
        context.notifyChange (true);
}

bool ChainEditing::canPlacePlugin (int channel, int index) const
{
    const auto* strip = channelAt (channel);
    if (strip == nullptr || strip->slots.empty())
        return false;

    // A drop past the end is judged by the last slot: with 3 slots, index 3 becomes 2. An empty
    // slot there is enough even in a full chain.
    index = std::clamp (index, 0, (int) strip->slots.size() - 1);
    return strip->slots[(size_t) index].isEmpty() || (int) strip->slots.size() < ChannelStrip::maxSlots;
}

std::optional<ChainEditing::Transfer> ChainEditing::transferBetween (int fromChannel, int slotId, int toChannel)
{
    if (! context.editable() || fromChannel == toChannel)
        return std::nullopt;

    auto* from = channelAt (fromChannel);
    auto* to = channelAt (toChannel);
    if (from == nullptr || to == nullptr)
        return std::nullopt;

    // Found by id rather than position, so a slot reordered since the caller picked it is still
    // the right one.
    const int index = from->indexOfSlot (slotId);
    if (index < 0 || from->slots[(size_t) index].isEmpty())
        return std::nullopt;

    return Transfer { from, to, index };
}

void ChainEditing::finishTransfer (const Transfer& transfer, bool copy)
{
    // The index still fits, because from and to are different strips and only the target has
    // changed since the lookup.
    if (! copy)
        transfer.from->setSlotPlugin (std::nullopt, transfer.index);

    context.closeStaleEditors();
    context.notifyChange (true);
}

bool ChainEditing::movePlugin (int fromChannel, int slotId, int toChannel, int toIndex, bool copy, bool withMidi)
{
    const auto transfer = transferBetween (fromChannel, slotId, toChannel);
    if (! transfer || ! canPlacePlugin (toChannel, toIndex))
        return false;

    // A move always takes the MIDI settings along; a copy only when asked.
    auto moved = movedCopy (transfer->from->slots[(size_t) transfer->index], *transfer->to, -1, withMidi || ! copy);
    // A refused insertion returns before the source is touched, so the plugin stays where it was.
    if (! transfer->to->insertSlot (std::move (moved), toIndex))
        return false;

    finishTransfer (*transfer, copy);
    return true;
}

bool ChainEditing::replacePlugin (int fromChannel, int slotId, int toChannel, int toIndex, bool copy, bool withMidi)
{
    const auto transfer = transferBetween (fromChannel, slotId, toChannel);
    if (! transfer || toIndex < 0 || toIndex >= (int) transfer->to->slots.size())
        return false;

    // The replaced slot's quick controls make no room count.
    transfer->to->slots[(size_t) toIndex] = movedCopy (transfer->from->slots[(size_t) transfer->index], *transfer->to,
                                                      toIndex, withMidi || ! copy);
    finishTransfer (*transfer, copy);
    return true;
}

void ChainEditing::clearChannel (int channel)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    // While the chains are locked only the label is cleared, and the change is still announced.
    if (context.editable())
        strip->resetSlots();
    strip->label = {};
    context.closeStaleEditors();
    context.notifyChange (true);
}

void ChainEditing::clearAllChannels()
{
    // Asked once before the loop, so that every strip is treated alike.
    const bool slotsToo = context.editable();
    for (auto& strip : context.channels())
    {
        if (slotsToo)
            strip.resetSlots();
        strip.label = {};
    }
    context.closeStaleEditors();
    context.notifyChange (true);
}

void ChainEditing::copyPlugins (int channel)
{
    const auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    // Cleared only once the channel is known to exist, so a bad number keeps the earlier contents.
    // A chain of empty slots leaves it empty, and pastePlugins then does nothing.
    clipboard.clear();
    for (const auto& slot : strip->slots)
    {
        if (slot.isEmpty())
            continue;

        PluginSlot copy (slot.plugin);
        // The MIDI settings are always kept here, which leaves the choice to withMidi at each
        // paste.
        copy.copySettingsFrom (slot, true);
        copy.quickControl = slot.quickControl;
        copy.quickControl2 = slot.quickControl2;
        copy.bypass = slot.bypass;
        copy.state = currentState (slot);
        clipboard.push_back (std::move (copy));
    }
}

void ChainEditing::pastePlugins (int channel, bool withMidi)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr || clipboard.empty())
        return;

    std::vector<PluginSlot> pasted;
    pasted.reserve (clipboard.size());
    for (const auto& slot : clipboard)
    {
        PluginSlot copy (slot.plugin);
        // The state captured by copyPlugins is used as it is: changes made to the source plugin
        // after the copy do not reach the paste.
        copy.state = slot.state;
        copy.copySettingsFrom (slot, withMidi);
        copy.quickControl = slot.quickControl;
        copy.quickControl2 = slot.quickControl2;
        copy.bypass = slot.bypass;
        pasted.push_back (std::move (copy));
    }

    // The clipboard stays filled, so it can be pasted again.
    strip->setSlots (std::move (pasted));
    context.closeStaleEditors();
    context.notifyChange (true);
}
