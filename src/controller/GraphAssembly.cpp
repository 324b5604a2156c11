/*
 * Works out from the pending plugins, the running graph and the live channels how much room a new
 * graph needs, then moves the plugin slots into it. Both halves walk the same plugin records: a
 * record either holds a newly made slot or names, by id, one that still sits in the running graph.
 * The constructor reads the instances' latencies and output widths, so it must run after the
 * plugins are made. Taps for slots that are still running wait in a list until assemble has moved
 * those slots over.
 */
#include "controller/GraphAssembly.h"

#include <algorithm>
#include <cstdint>

namespace
{
// The buffers get two channels whatever the source's width; channels tells how many count. It is
// held to 1 or 2, so a source with 0 outputs gives 1 and one with 6 gives 2. A negative block size
// gives empty buffers.
std::unique_ptr<RoutingGraph::Taps> makeTaps (int sourceOutputs, int maxBlockSize)
{
    auto taps = std::make_unique<RoutingGraph::Taps>();
    taps->channels = juce::jlimit (1, 2, sourceOutputs);
    for (auto& buffer : taps->buffers)
    {
        buffer.setSize (2, juce::jmax (0, maxBlockSize), false, false, false);
        buffer.clear();
    }
    return taps;
}
}

GraphAssembly::GraphAssembly (PendingBuild& pending, RoutingGraph* runningGraph, const std::vector<ChannelStrip>& liveChannels)
    : build (pending), running (runningGraph), channels (liveChannels)
{
    auto& next = *build.graph;
    const auto stripCount = next.strips.size();

    // Counts the records per strip so that push_back in assemble stays within reserved room. It is
    // an upper bound, as assemble leaves out records without a usable slot. A negative stripIndex
    // turns into a huge size_t and fails the same range check as one that is too large.
    std::vector<size_t> slotsPerStrip (stripCount, 0);
    for (const auto& plugin : build.plugins)
        if ((size_t) plugin.stripIndex < stripCount)
            ++slotsPerStrip[(size_t) plugin.stripIndex];
    for (size_t i = 0; i < stripCount; ++i)
        next.strips[i]->slots.reserve (slotsPerStrip[i]);

    next.resetOrder();
    next.prepareBuffers();

    // Chain latencies as they will be: the instances' current latencies, the live
    // slots' bypass flags.
    std::vector<std::int64_t> chain (stripCount, 0);
    for (const auto& plugin : build.plugins)
    {
        if ((size_t) plugin.stripIndex >= stripCount)
            continue;
        auto* slot = sourceOf (plugin.slotId);
        if (slot == nullptr || slot->instance == nullptr)
            continue;
        const auto* live = liveSlot (plugin.stripIndex, plugin.slotId);
        if (live != nullptr && live->bypass)
            continue;
        // A negative latency counts as zero, so one plugin can't shorten the sum of the others.
        // The 64-bit sum leaves ample room for long chains.
        chain[(size_t) plugin.stripIndex] += juce::jmax (0, slot->instance->getLatencySamples());
    }

    // Sums latency along chained strips: with 64 samples in a parent and 32 in its child, the
    // totals are 64 and 96, and largest is 96. Going upwards works because total[i - 1] is final
    // when the child is reached.
    std::int64_t largest = 0;
    std::vector<std::int64_t> total (stripCount, 0);
    for (size_t i = 0; i < stripCount; ++i)
    {
        // A parent always comes right before its child.
        const bool hasParent = i > 0 && next.strips[i]->parent == next.strips[i - 1].get();
        total[i] = chain[i] + (hasParent ? total[i - 1] : 0);
        largest = std::max (largest, total[i]);
    }

    const int capacity = RoutingGraph::delayLineCapacity (largest, next.sampleRate);
    for (auto& strip : next.strips)
        strip->delayLine.prepare (capacity);

    // Taps for every sidechain source in the new graph.
    for (size_t i = 0; i < stripCount; ++i)
    {
        // The strip id is the index into channels, here and in liveSlot, so the routes must come
        // from the same set of channels.
        const auto& channel = channels[(size_t) next.strips[i]->route.stripId];
        for (const auto& live : channel.slots)
        {
            if (live.sidechainSource == 0 || sourceOf (live.id) == nullptr)
                continue;
            // A source that already has taps keeps them: it may have fed a sidechain before, or an
            // earlier slot in this loop may share it.
            auto* source = sourceOf (live.sidechainSource);
            if (source == nullptr || source->taps != nullptr)
                continue;

            // A slot made for this build is not running yet and can take its taps now. A reused
            // one still belongs to the running graph, so its taps are set aside instead.
            bool sourceIsMade = false;
            for (auto& plugin : build.plugins)
                if (plugin.slotId == live.sidechainSource && ! plugin.reuse && plugin.made.has_value())
                    sourceIsMade = true;

            const int outputs = source->instance != nullptr ? source->mainOutputs : 1;
            if (sourceIsMade)
            {
                source->taps = makeTaps (outputs, next.maxBlockSize);
                continue;
            }

            // Two slots may listen to the same reused source. Its slot shows no taps yet, so the
            // list itself has to be searched to avoid a second set.
            bool prepared = false;
            for (const auto& entry : preparedTaps)
                prepared = prepared || entry.first == live.sidechainSource;
            if (! prepared)
                preparedTaps.emplace_back (live.sidechainSource, makeTaps (outputs, next.maxBlockSize));
        }
    }
}

const PluginSlot* GraphAssembly::liveSlot (int stripIndex, int slotId) const
{
    const auto& channel = channels[(size_t) build.graph->strips[(size_t) stripIndex]->route.stripId];
    const int index = channel.indexOfSlot (slotId);
    return index >= 0 ? &channel.slots[(size_t) index] : nullptr;
}

// Finds a slot where it lies before assemble: in the running graph when reused, else in its
// record. Once assemble has moved the slots this no longer finds them, so it serves the
// constructor only.
RoutingGraph::Slot* GraphAssembly::sourceOf (int slotId)
{
    for (auto& plugin : build.plugins)
    {
        if (plugin.slotId != slotId)
            continue;
        if (plugin.reuse)
            return running != nullptr ? running->findSlot (slotId) : nullptr;
        return plugin.made.has_value() ? &*plugin.made : nullptr;
    }
    return nullptr;
}

void GraphAssembly::assemble()
{
    auto& next = *build.graph;

    // Slots are appended in record order, so the order of build.plugins within a strip becomes its
    // processing order. A reused slot that has lost its instance is left out rather than added
    // empty.
    for (auto& plugin : build.plugins)
    {
        if ((size_t) plugin.stripIndex >= next.strips.size())
            continue;
        auto& slots = next.strips[(size_t) plugin.stripIndex]->slots;

        if (plugin.reuse)
        {
            if (auto* slot = running != nullptr ? running->findSlot (plugin.slotId) : nullptr; slot != nullptr && slot->instance != nullptr)
            {
                slots.push_back (std::move (*slot));
                // What is left behind is an empty shell that no later lookup may find.
                slot->slotId = 0;
            }
        }
        else if (plugin.made.has_value())
        {
            slots.push_back (std::move (*plugin.made));
            plugin.made.reset();
        }
    }

    // Has to follow the moves, since the lookup is in the new graph. Taps whose slot did not
    // arrive stay in the list and are freed with this object.
    for (auto& [slotId, taps] : preparedTaps)
        if (auto* slot = next.findSlot (slotId); slot != nullptr && slot->taps == nullptr)
            slot->taps = std::move (taps);

    next.applySlotSettings (channels);

    next.prepareBuffers();
    next.prepareDelayLines();
}
