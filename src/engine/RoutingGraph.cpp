/*
 * Holds the strips and plugin slots that the audio callback runs, and gets their memory ready
 * beforehand. Strips are added first, then linked into chains and listed in a processing order.
 * prepare sets rate and block size, sizes the buffers and prepares the plugins; prepareDelayLines
 * relies on that rate and on the latencies the plugins report. applySlotSettings copies the live
 * channels' settings into the slots and rebuilds the sidechain links, which are plain pointers
 * into taps owned by the source slots.
 */
#include "engine/RoutingGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
void sizeTwoChannelBuffer (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // A buffer that already has the right size keeps its contents. A resized one is cleared
    // separately, since setSize is told neither to keep nor to clear.
    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != numSamples)
    {
        buffer.setSize (2, numSamples, false, false, false);
        buffer.clear();
    }
}

// The reported latencies above 0 of every running, unbypassed plugin of a chain.
std::int64_t chainLatency (const std::vector<RoutingGraph::Slot>& slots)
{
    // Summed in 64 bits, so that adding several large int latencies cannot overflow.
    std::int64_t total = 0;
    for (const auto& slot : slots)
    {
        if (slot.instance == nullptr || slot.bypass.load())
            continue;
        const int samples = slot.instance->getLatencySamples();
        if (samples > 0)
            total += samples;
    }
    return total;
}

}

int RoutingGraph::busChannels (const juce::AudioProcessor& processor, bool isInput, int busIndex)
{
    // A bus that does not exist counts as 0 channels, so callers can ask without checking first.
    if (busIndex < 0 || busIndex >= processor.getBusCount (isInput))
        return 0;
    if (const auto* bus = processor.getBus (isInput, busIndex))
        return bus->getNumberOfChannels();
    return 0;
}

//==============================================================================
RoutingGraph::Slot::Slot() : playHead (std::make_unique<PluginPlayHead>()) {}

RoutingGraph::Slot::Slot (int id, PluginComponent madeFor, std::unique_ptr<juce::AudioPluginInstance> newInstance, int inputs, int outputs,
                          int sidechain)
    : slotId (id)
    , component (std::move (madeFor))
    , playHead (std::make_unique<PluginPlayHead>())
    , instance (std::move (newInstance))
    , madeForInputs (inputs)
    , madeForOutputs (outputs)
    , madeForSidechain (sidechain)
{
}

RoutingGraph::Slot::~Slot() = default;

//==============================================================================
RoutingGraph::Strip::Strip (const RoutePlan::Route& newRoute) : route (newRoute) {}

std::int64_t RoutingGraph::Strip::latency() const
{
    // Bypass drops only the strip's own plugins. With 256 samples above and 128 here the result is
    // 384; bypassing this strip gives 256, bypassing the one above gives 128.
    const std::int64_t above = parent != nullptr ? parent->latency() : 0;
    return bypass.load() ? above : above + chainLatency (slots);
}

// Leaves out the strips' own bypass, though bypassed slots still count as 0. The delay lines are
// sized from this, so they keep room for a bypassed strip's plugins.
std::int64_t RoutingGraph::Strip::pluginLatency() const { return (parent != nullptr ? parent->pluginLatency() : 0) + chainLatency (slots); }

//==============================================================================
RoutingGraph::~RoutingGraph() = default;

RoutingGraph::Strip& RoutingGraph::addStrip (const RoutePlan::Route& route, bool channelBypassed, bool channelCompensated)
{
    auto strip = std::make_unique<Strip> (route);
    strip->bypass = channelBypassed;
    // A strip that only feeds the one below has no device output of its own to delay.
    strip->compensated = channelCompensated && route.toDeviceOutput;
    strips.push_back (std::move (strip));
    // The strips are held by pointer, so this reference stays good when later additions make the
    // vector grow.
    return *strips.back();
}

void RoutingGraph::linkChainedStrips()
{
    // Cleared first, so that linking again leaves no pointer from an earlier arrangement.
    for (auto& strip : strips)
        strip->child = strip->parent = nullptr;

    // Written as j + 1 < size because size - 1 would wrap round for an empty graph. Only direct
    // neighbours are linked, and both routes must agree.
    for (size_t j = 0; j + 1 < strips.size(); ++j)
    {
        if (strips[j]->route.feedsNext && strips[j + 1]->route.fromAbove)
        {
            strips[j]->child = strips[j + 1].get();
            strips[j + 1]->parent = strips[j].get();
        }
    }
}

void RoutingGraph::resetOrder()
{
    // Holds positions in strips, not strip ids. A lower strip is left out because its parent's job
    // runs it: with strip 0 feeding strip 1 and strip 2 alone, the order is 0, 2.
    order.clear();
    for (size_t i = 0; i < strips.size(); ++i)
        if (! strips[i]->route.fromAbove)
            order.push_back ((int) i);
}

RoutingGraph::Slot* RoutingGraph::findSlot (int slotId)
{
    // The pointer leads into the strip's slot vector and is good only until that vector changes.
    for (auto& strip : strips)
        for (auto& slot : strip->slots)
            if (slot.slotId == slotId)
                return &slot;
    return nullptr;
}

bool RoutingGraph::connectSidechain (int consumerSlotId, int sourceSlotId)
{
    if (strips.empty())
        return false;

    Slot* consumer = nullptr;
    Slot* source = nullptr;
    size_t consumerStrip = 0, consumerPosition = 0, sourceStrip = 0, sourcePosition = 0;

    // Both ids are looked up in one pass over all strips, because the source may sit in another
    // strip than the consumer.
    for (size_t s = 0; s < strips.size(); ++s)
    {
        auto& slots = strips[s]->slots;
        for (size_t p = 0; p < slots.size(); ++p)
        {
            if (slots[p].slotId == consumerSlotId)
            {
                consumer = &slots[p];
                consumerStrip = s;
                consumerPosition = p;
            }
            if (slots[p].slotId == sourceSlotId)
            {
                source = &slots[p];
                sourceStrip = s;
                sourcePosition = p;
            }
        }
    }

    // A plugin cannot be its own sidechain. Returning here leaves existing links and taps as they
    // were.
    if (consumer == nullptr || source == nullptr || consumer == source)
        return false;

    // Taps are made once per source and shared by its consumers. Clearing the links does not free
    // them.
    if (source->taps == nullptr)
    {
        auto taps = std::make_unique<Taps>();
        // The count is held to 1 or 2: a source with 6 outputs gives 2, one with none gives 1. The
        // buffers have two channels either way.
        taps->channels = juce::jlimit (1, 2, source->mainOutputs);
        for (auto& buffer : taps->buffers)
        {
            buffer.setSize (2, juce::jmax (0, maxBlockSize), false, false, false);
            buffer.clear();
        }
        source->taps = std::move (taps);
    }

    consumer->tapSource = source->taps.get();
    // True only within one strip: a source at position 0 is earlier than a consumer at 2, but a
    // source in any other strip is not, even one further up.
    consumer->sourceEarlier = consumerStrip == sourceStrip && sourcePosition < consumerPosition;
    return true;
}

void RoutingGraph::clearSidechainLinks()
{
    for (auto& strip : strips)
    {
        for (auto& slot : strip->slots)
        {
            slot.tapSource = nullptr;
            slot.sourceEarlier = false;
        }
    }
}

void RoutingGraph::prepare (double newSampleRate, int newMaxBlockSize)
{
    // Set first, because the two steps below read the rate and block size from the members.
    sampleRate = newSampleRate;
    maxBlockSize = newMaxBlockSize;
    prepareBuffers();
    for (auto& strip : strips)
        for (auto& slot : strip->slots)
            preparePlugin (slot);
}

void RoutingGraph::prepareBuffers()
{
    const int samples = juce::jmax (0, maxBlockSize);
    for (auto& strip : strips)
    {
        sizeTwoChannelBuffer (strip->workBuffer, samples);
        sizeTwoChannelBuffer (strip->belowBuffer, samples);
        // Reserves the MIDI room here, so that events within this size need no allocation during
        // the callback.
        strip->midi.ensureSize ((size_t) midiBytesReserved);

        // Taps are written with whole sub-blocks: they must follow the largest block,
        // or a graph prepared again for a larger block would write past their end.
        for (auto& slot : strip->slots)
            if (slot.taps != nullptr)
                for (auto& buffer : slot.taps->buffers)
                    sizeTwoChannelBuffer (buffer, samples);
    }
}

void RoutingGraph::preparePlugin (Slot& slot)
{
    if (slot.instance != nullptr)
    {
        auto& instance = *slot.instance;
        // Released before the new rate and size are set. The play head is attached before
        // prepareToPlay, so a plugin that asks for the position while preparing has one.
        instance.releaseResources();
        instance.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
        instance.setPlayHead (slot.playHead.get());
        instance.prepareToPlay (sampleRate, maxBlockSize);

        slot.mainInputs = busChannels (instance, true, 0);
        slot.mainOutputs = busChannels (instance, false, 0);
        // The plugin works in one buffer for input and output, so the larger count decides: 4 in
        // and 2 out need 4 channels. At least 1 is kept.
        slot.totalChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels(), 1);
        // The second input bus is taken as the sidechain; a plugin with a single input bus has 0
        // sidechain channels.
        slot.sidechainChannels = instance.getBusCount (true) >= 2 ? busChannels (instance, true, 1) : 0;
    }

    const int samples = juce::jmax (0, maxBlockSize);
    if (slot.processBuffer.getNumChannels() != slot.totalChannels || slot.processBuffer.getNumSamples() != samples)
    {
        slot.processBuffer.setSize (slot.totalChannels, samples, false, false, false);
        slot.processBuffer.clear();
    }
}

std::int64_t RoutingGraph::largestPluginLatency() const
{
    std::int64_t largest = 0;
    for (const auto& strip : strips)
        largest = std::max (largest, strip->pluginLatency());
    return largest;
}

int RoutingGraph::delayLineCapacity (std::int64_t largestLatency, double rate)
{
    // Room is twice the largest latency but at least a quarter second: at 48000, a latency of 1000
    // asks for 12000 and one of 10000 for 20000, before the upper limits.
    const auto quarterSecond = (std::int64_t) std::ceil (juce::jmax (0.0, 0.25 * rate));
    // Limited before doubling, which could otherwise overflow 64 bits.
    const auto wanted =
        (largestLatency > std::numeric_limits<std::int64_t>::max() / 2) ? std::numeric_limits<std::int64_t>::max() / 2 : 2 * largestLatency;
    auto room = std::max ({ wanted, quarterSecond, (std::int64_t) 0 });
    if (rate > 0.0)
        room = std::min (room, (std::int64_t) std::ceil (maxCompensatedSeconds * rate));
    // Leaves space for the 1 added below. At rate 0 neither the quarter second nor the cap in
    // seconds applies, so a latency of 1000 gives 2001.
    room = std::min (room, (std::int64_t) std::numeric_limits<int>::max() - 1);
    return (int) room + 1;
}

void RoutingGraph::prepareDelayLines()
{
    // All strips get the same capacity, sized for the slowest chain; delayRoom relies on this when
    // it asks only the first strip.
    const int capacity = delayLineCapacity (largestPluginLatency(), sampleRate);
    for (auto& strip : strips)
    {
        strip->delayLine.prepare (capacity);
        strip->appliedDelay = 0;
    }
}

void RoutingGraph::applySlotSettings (const std::vector<ChannelStrip>& channels)
{
    // Links are rebuilt from the live settings below, so one the user has removed does not linger.
    clearSidechainLinks();
    for (const auto& strip : strips)
    {
        const int stripId = strip->route.stripId;
        // The strip id is the index into channels; a strip without a matching channel keeps its
        // slot settings.
        if (stripId < 0 || stripId >= (int) channels.size())
            continue;
        const auto& channel = channels[(size_t) stripId];
        for (const auto& live : channel.slots)
        {
            if (auto* slot = findSlot (live.id))
            {
                slot->bypass = live.bypass;
                // A plugin source takes precedence over a device input; without one, the live
                // input choice is stored.
                slot->sidechainSource = live.sidechainSource != 0 ? Slot::fedByPlugin : live.sidechainInput;
                slot->playHead->tempoRatio = live.tempoRatio;
                slot->playHead->ownTempo = 0.0;
            }
        }
        // Sources may belong to strips this loop has not reached yet, which works because their
        // slots already exist. If the source is not in the graph, the slot is left without a tap
        // source.
        for (const auto& live : channel.slots)
            if (live.sidechainSource != 0 && findSlot (live.id) != nullptr)
                connectSidechain (live.id, live.sidechainSource);
    }
}

void RoutingGraph::releaseAll()
{
    // The instances stay in their slots; they must be prepared again before they process audio.
    for (auto& strip : strips)
        for (auto& slot : strip->slots)
            if (slot.instance != nullptr)
                slot.instance->releaseResources();
}

int RoutingGraph::delayRoom() const noexcept { return strips.empty() ? 0 : strips.front()->delayLine.room(); }
