#pragma once

#include "engine/DeviceEntry.h"
#include "engine/RoutingGraph.h"
#include "model/ChannelStrip.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// A channel strip's own settings and what the strip views read back: the bypass and
// compensation flags, the label and colour, the routing of its input and output, the
// sidechain feeding a slot, and the slowest-strip flag and latencies of the running
// graph.
//
// The flags the audio thread reads (strip and slot bypass, compensation, a slot's
// sidechain source) are stored into the installed graph at once with single atomic
// stores, and the delay compensation is worked out again where latencies may have
// changed, so they act without a rebuild, also outside rehearsal mode. Nothing else of
// a running graph is touched here.
//
// Message thread only.
class StripEditing
{
public:
    // What the strip edits need of their owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        // The graph the engine runs, null when none is installed.
        virtual RoutingGraph* installedGraph() const = 0;
        virtual bool running() const = 0;
        virtual bool rehearsalMode() const = 0;
        virtual const std::optional<DeviceEntry>& selectedDevice() const = 0;
        // Works the compensation delays of the installed graph out again.
        virtual void updateDelayCompensation() = 0;
        // A plugin setting changed in a way a recalled snapshot must count as a change.
        virtual void markParametersTouched() = 0;
        virtual void showNotice (const juce::String& text) = 0;
        virtual void notifyChange (bool edited) = 0;
        virtual void updateEditorTitles (int channel) = 0;
        virtual void refreshEditorBars() = 0;
    };

    explicit StripEditing (Context& context);

    // Lookups in the installed graph.
    bool isSlowestChannel (int channel) const;
    // The strip's latency and its compensation delay in milliseconds.
    std::optional<std::pair<double, double>> channelLatency (int channel) const;

    // Flags, label and colour.
    void setChannelBypass (int channel, bool on);
    void setAllChannelsBypass (bool on);
    void setChannelCompensated (int channel, bool on);
    void setPluginBypass (int channel, int slotId, bool on);
    void setChannelLabel (int channel, const juce::String& text);
    void setChannelColour (int channel, int colour);

    // Routing. A stereo pair that does not fit the selected device is dropped, not made
    // mono; a channel feeds the one below only while that one takes its input from
    // above, and chains of strips are at most two long.
    void setInput (int channel, std::optional<int> inputChannel, bool stereo);
    void setOutput (int channel, std::optional<int> outputChannel, bool stereo);
    void setInputFromAbove (int channel);
    bool canTakeInputFromAbove (int channel) const;
    void resetRouting (int channel);
    void resetAllRouting();

    // Sidechains: a device input (-1 for none, stereo from that channel on) or the
    // output of the plugin in another slot.
    void setSidechainInput (int channel, int slotId, int inputChannel, bool stereo);
    void setSidechainFromPlugin (int channel, int slotId, int sourceSlotId);

    static constexpr int maxColour = 8;

private:
    ChannelStrip* channelAt (int channel);
    PluginSlot* slotIn (int channel, int slotId);
    RoutingGraph::Strip* graphStrip (int channel) const;
    void storeStripBypass (int channel, bool on);
    void sidechainEditDone();

    Context& context;
};
