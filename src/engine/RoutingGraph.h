#pragma once

#include "engine/DelayLine.h"
#include "engine/PluginPlayHead.h"
#include "engine/RelaxedAtomic.h"
#include "engine/RoutePlan.h"
#include "model/ChannelStrip.h"
#include "model/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

// The compiled, prepared routing the engine runs: one Strip per route of a RoutePlan,
// each with the running plugin instances of its chain, plus every buffer, tap and
// delay line the audio thread needs, so that running it never allocates.
//
// The message thread builds, wires and prepares a graph while it is not installed,
// while the device is stopped, or while the audio thread is held. While it is
// installed, the message thread changes only the RelaxedAtomic fields (bypass flags,
// sidechain source and width, compensation figures); the real-time threads read them
// once per sub-block.
class RoutingGraph
{
public:
    // The signal of a sidechain source slot, written where the source runs and read by
    // the slots that take their sidechain from it. Two buffers, chosen by the engine's
    // tap parity: one is written in the current sub-block, the other holds the previous one.
    struct Taps
    {
        juce::AudioBuffer<float> buffers[2];
        int channels = 1;   // the source's main outputs, clamped to 1..2
    };

    // One running plugin instance in a strip's chain.
    struct Slot
    {
        Slot();
        Slot (int slotId, PluginComponent component, std::unique_ptr<juce::AudioPluginInstance> instance, int madeForInputs,
              int madeForOutputs, int madeForSidechain);
        Slot (Slot&&) noexcept = default;
        Slot& operator= (Slot&&) noexcept = default;
        ~Slot();

        // Values of sidechainSource besides a device input channel (0 or more).
        static constexpr int fedByPlugin = -2;   // another plugin's output, through tapSource
        static constexpr int noSidechain = -1;

        int slotId = 0;
        RelaxedAtomic<bool> bypass { false };
        RelaxedAtomic<int> sidechainSource { noSidechain };
        RelaxedAtomic<int> sidechainChannels { 0 };   // channels of the sidechain bus, 0 without one
        std::unique_ptr<Taps> taps;                   // only while another slot takes its sidechain from this one
        Taps* tapSource = nullptr;                    // the source slot's taps
        bool sourceEarlier = false;                   // the source runs earlier in the same strip
        PluginComponent component;
        // Declared before the instance so that it outlives it: the instance holds it.
        std::unique_ptr<PluginPlayHead> playHead;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        int mainInputs = 0;                       // channels of the first input bus, 0 without one
        int mainOutputs = 0;                      // channels of the first output bus, 0 without one
        int totalChannels = 1;                    // max (total inputs, total outputs, 1)
        juce::AudioBuffer<float> processBuffer;   // totalChannels x maxBlockSize, handed to processBlock
        int settleBlocks = 16;                    // sub-blocks still to pass before the load statistics count
        int madeForInputs = 0;
        int madeForOutputs = 0;
        int madeForSidechain = 0;
    };

    // One route of the plan: the strip's signal while it is processed, what it hands
    // to the strip below, its chain and its compensation delay.
    struct Strip
    {
        explicit Strip (const RoutePlan::Route& route);

        Strip (const Strip&) = delete;
        Strip& operator= (const Strip&) = delete;

        // Samples of latency: the parent's, plus (unless the strip is bypassed) every
        // running, unbypassed plugin's reported latency that is above 0. Summed in 64
        // bits: a plugin may report any latency.
        std::int64_t latency() const;
        // The same with the strip's own bypass left out: what it would have unbypassed.
        std::int64_t pluginLatency() const;

        RoutePlan::Route route;
        Strip* child = nullptr;                 // the strip this one feeds
        Strip* parent = nullptr;                // the strip feeding this one
        juce::AudioBuffer<float> belowBuffer;   // 2 x maxBlockSize, the signal handed to the child
        int belowChannels = 1;
        std::vector<Slot> slots;   // in chain order
        RelaxedAtomic<bool> bypass { false };
        RelaxedAtomic<bool> compensated { true };
        RelaxedAtomic<std::int64_t> knownLatency { 0 };   // latency() at the last compensation update
        RelaxedAtomic<int> delay { 0 };                   // samples the strip is held back by
        RelaxedAtomic<bool> slowest { false };            // among the compensated strips of largest latency (> 0)
        DelayLine delayLine;
        int appliedDelay = 0;                  // the delay used in the previous sub-block
        juce::AudioBuffer<float> workBuffer;   // 2 x maxBlockSize, the strip's signal
        juce::MidiBuffer midi;                 // emptied before every plugin call
        int workChannels = 1;                  // channels valid in workBuffer after processing
        double cost = 0.0;                     // smoothed share of the block time the strip took
    };

    RoutingGraph() = default;
    ~RoutingGraph();

    RoutingGraph (const RoutingGraph&) = delete;
    RoutingGraph& operator= (const RoutingGraph&) = delete;

    // Appends a strip for a route. It takes part in delay compensation only when its
    // channel does and its signal goes to the device outputs.
    Strip& addStrip (const RoutePlan::Route& route, bool channelBypassed = false, bool channelCompensated = true);

    // Links each strip that feeds the next with the next strip when that is fed from above.
    void linkChainedStrips();

    // order = every strip not fed from above, in strips order.
    void resetOrder();

    // The first slot with the id, strips in order, slots in order; null when none.
    Slot* findSlot (int slotId);

    // Lets the consumer take its sidechain from the source's output; makes the
    // source's taps when it has none. False when either is missing or both are the
    // same slot; nothing changes then.
    bool connectSidechain (int consumerSlotId, int sourceSlotId);

    // Forgets every sidechain link (tapSource null, sourceEarlier false); the taps stay.
    void clearSidechainLinks();

    // Stores rate and largest block, then prepareBuffers and preparePlugin for every slot.
    void prepare (double newSampleRate, int newMaxBlockSize);

    // Sizes every strip's work and below buffer, and every slot's taps, to 2 x
    // maxBlockSize (cleared) where they differ; reserves room in each strip's MIDI buffer.
    void prepareBuffers();

    // Prepares one instance for the graph's rate and block and hands it its play head;
    // reads its channel counts and sizes its process buffer.
    void preparePlugin (Slot& slot);

    // Sizes every strip's delay line (delayLineCapacity for the largest chain latency)
    // and silences it. The room is fixed until the next call.
    void prepareDelayLines();

    // The largest chain latency with every strip's own bypass left out.
    std::int64_t largestPluginLatency() const;

    // The delay-line capacity for a largest chain latency: room for twice that latency
    // and at least a quarter of a second, but never more than maxCompensatedSeconds of
    // audio (at a known rate), so a plugin that reports an absurd latency cannot make
    // the strips allocate gigabytes. Capacity is room + 1.
    static int delayLineCapacity (std::int64_t largestLatency, double sampleRate);

    // Takes the live slots' settings into the slots of the graph that hold their ids:
    // bypass, sidechain source (a device input, or fedByPlugin when another plugin
    // feeds it), tempo ratio (every plugin follows the host tempo), then links every
    // plugin-fed sidechain to its source anew. Makes taps only for a source that has
    // none; with every tap made beforehand it allocates nothing.
    void applySlotSettings (const std::vector<ChannelStrip>& channels);

    // Channels of one bus of a plugin, 0 when it has no such bus.
    static int busChannels (const juce::AudioProcessor& processor, bool isInput, int busIndex);

    // releaseResources on every instance.
    void releaseAll();

    // The largest delay compensation can give: capacity - 1 of the first strip's delay
    // line, 0 without strips.
    int delayRoom() const noexcept;

    std::vector<std::unique_ptr<Strip>> strips;
    std::vector<int> order;   // strips not fed from above, re-sorted by cost by the engine
    double sampleRate = 0.0;
    int maxBlockSize = 0;   // 0: not prepared for the device's block size

    static constexpr int midiBytesReserved = 1024;
    static constexpr double maxCompensatedSeconds = 10.0;
    static constexpr int initialSettleBlocks = 16;
};
