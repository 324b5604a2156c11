#pragma once

#include "model/ChannelStrip.h"
#include "model/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// The chains of plugin slots: putting a plugin into a slot, adding, reordering and
// clearing slots, moving, copying and replacing a plugin across channels, and the
// slot clipboard with its copy and paste.
//
// A plugin that goes to another channel, into the clipboard or out of it always gets
// a new slot with a new id; a slot moved within its chain keeps its id. A copy takes
// the running plugin's current state when there is a running instance, else the saved
// state of its slot, so nothing changed since the last capture is lost. Quick controls
// travel only as far as the target channel has room for (two in all).
//
// Message thread only.
class ChainEditing
{
public:
    // What the chain edits need of their owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        // Chains may change: the engine is idle, or runs in rehearsal mode and is not starting.
        virtual bool editable() const = 0;
        // The running instance of a slot, null when none.
        virtual juce::AudioPluginInstance* findInstance (int slotId) const = 0;
        virtual void closeStaleEditors() = 0;
        virtual void notifyChange (bool edited) = 0;
        // Asks for the plugin of the slot to be looked at once.
        virtual void queueProbe (int channel, int slotId) = 0;
    };

    explicit ChainEditing (Context& context);

    void addPlugin (int channel, const PluginComponent& plugin);
    void setPlugin (int channel, int index, std::optional<PluginComponent> plugin);
    void moveSlot (int channel, int from, int to);
    bool canPlacePlugin (int channel, int index) const;
    // A plugin dropped between or onto empty slots of another channel.
    bool movePlugin (int fromChannel, int slotId, int toChannel, int toIndex, bool copy, bool withMidi);
    // A plugin dropped onto an occupied slot of another channel, which it replaces.
    bool replacePlugin (int fromChannel, int slotId, int toChannel, int toIndex, bool copy, bool withMidi);
    void clearChannel (int channel);
    void clearAllChannels();
    void copyPlugins (int channel);
    void pastePlugins (int channel, bool withMidi);

    const std::vector<PluginSlot>& slotClipboard() const noexcept { return clipboard; }

private:
    // The source and target strips of a move or replace between two channels, and the
    // source slot's index: nothing while locked, within one channel, or for a slot
    // the source does not hold with a plugin.
    struct Transfer
    {
        ChannelStrip* from;
        ChannelStrip* to;
        int index;
    };
    std::optional<Transfer> transferBetween (int fromChannel, int slotId, int toChannel);
    // A move empties the source slot; either way the editors and the views hear of it.
    void finishTransfer (const Transfer& transfer, bool copy);

    ChannelStrip* channelAt (int channel);
    const ChannelStrip* channelAt (int channel) const;
    // The state a copy of the slot takes: the running instance's, else the saved block.
    SharedBlock currentState (const PluginSlot& slot) const;
    // A new slot for the plugin of a slot bound for another channel.
    PluginSlot movedCopy (const PluginSlot& source, const ChannelStrip& target, int skipIndex, bool withMidi) const;

    Context& context;
    std::vector<PluginSlot> clipboard;
};
