/*
 * Applies edits to the strips of the model and, where a graph is installed, carries bypass,
 * compensation and sidechain changes into its running strips and slots. An edit looks up its strip
 * or slot, does nothing when that is missing, writes the model, and calls notifyChange last.
 * Changes that can affect latency also run updateDelayCompensation, after the running values are
 * set. Routing edits write the model only. Sidechain edits switch the running slot when its
 * existing bus allows it, and both end in sidechainEditDone.
 */
#include "controller/StripEditing.h"

#include "controller/GraphCompiler.h"
#include "model/TranslateWithArgs.h"

#include <algorithm>

namespace
{
juce::String nextStartNotice() { return translateText ("The sidechain takes effect at the next Start."); }

// Whether a stereo pair from first fits a device side of that many channels; a mono
// channel or no channel always does, and so does anything without a device.
bool pairFits (std::optional<int> first, bool stereo, const std::optional<DeviceEntry>& device, bool input)
{
    if (! stereo || ! first.has_value() || ! device.has_value())
        return true;
    const int count = input ? device->inputChannels : device->outputChannels;
    // Both channels must exist: on a side with 2 channels a pair from 0 fits, while one from 1
    // does not, as 1 + 1 is not below 2.
    return *first + 1 < count;
}
}

StripEditing::StripEditing (Context& owner) : context (owner) {}

// The pointer leads into the channel list, so use it only while that list is unchanged.
ChannelStrip* StripEditing::channelAt (int channel)
{
    auto& channels = context.channels();
    return channel >= 0 && channel < (int) channels.size() ? &channels[(size_t) channel] : nullptr;
}

// Null for an unknown channel as well as for an id that strip lacks, so callers need a single
// test.
PluginSlot* StripEditing::slotIn (int channel, int slotId)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return nullptr;
    const int index = strip->indexOfSlot (slotId);
    return index >= 0 ? &strip->slots[(size_t) index] : nullptr;
}

// Matches by stripId, not by position in the graph. Null means that there is no graph or that it
// holds no such strip.
RoutingGraph::Strip* StripEditing::graphStrip (int channel) const
{
    if (auto* graph = context.installedGraph())
        for (auto& strip : graph->strips)
            if (strip->route.stripId == channel)
                return strip.get();
    return nullptr;
}

//==============================================================================
bool StripEditing::isSlowestChannel (int channel) const
{
    const auto* strip = graphStrip (channel);
    return strip != nullptr && strip->slowest.load();
}

std::optional<std::pair<double, double>> StripEditing::channelLatency (int channel) const
{
    const auto* graph = context.installedGraph();
    const auto* strip = graphStrip (channel);
    // Without a positive rate, samples cannot be turned into time.
    if (graph == nullptr || strip == nullptr || graph->sampleRate <= 0.0)
        return std::nullopt;

    // At 48000 Hz, 480 samples are 480 * 1000 / 48000 = 10 ms. The first value is the strip's own
    // latency, the second its delay.
    const double msPerSample = 1000.0 / graph->sampleRate;
    return std::make_pair ((double) strip->latency() * msPerSample, (double) strip->delay.load() * msPerSample);
}

//==============================================================================
void StripEditing::storeStripBypass (int channel, bool on)
{
    // Changes the running strips only; callers write the model and update the compensation
    // themselves.
    if (auto* graph = context.installedGraph())
        for (auto& strip : graph->strips)
            if (strip->route.stripId == channel)
                strip->bypass = on;
}

void StripEditing::setChannelBypass (int channel, bool on)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    strip->bypass = on;
    if (context.installedGraph() != nullptr)
    {
        storeStripBypass (channel, on);
        context.updateDelayCompensation();
    }
    context.notifyChange (true);
}

void StripEditing::setAllChannelsBypass (bool on)
{
    for (auto& strip : context.channels())
    {
        strip.bypass = on;
        // Running strips are matched by the strip's id here, while setChannelBypass passes its
        // index, so the two have to agree.
        storeStripBypass (strip.id, on);
    }
    // One compensation update for the whole change.
    if (context.installedGraph() != nullptr)
        context.updateDelayCompensation();
    context.notifyChange (true);
}

void StripEditing::setChannelCompensated (int channel, bool on)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    strip->compensated = on;
    if (auto* graph = context.installedGraph())
    {
        // Set before the compensation update, so that the update can take the new choice into
        // account.
        for (auto& running : graph->strips)
            if (running->route.stripId == channel)
                running->compensated = on;
        context.updateDelayCompensation();
    }
    context.notifyChange (true);
}

void StripEditing::setPluginBypass (int channel, int slotId, bool on)
{
    auto* slot = slotIn (channel, slotId);
    if (slot == nullptr)
        return;

    slot->bypass = on;
    // A bypass counts as a plugin change, so it can mark the current snapshot as modified.
    context.markParametersTouched();
    if (auto* graph = context.installedGraph())
    {
        // The graph may lack a slot that the model has; then only the model takes the value.
        if (auto* running = graph->findSlot (slotId))
            running->bypass = on;
        // A bypassed plugin's latency no longer counts.
        context.updateDelayCompensation();
    }
    context.notifyChange (true);
}

void StripEditing::setChannelLabel (int channel, const juce::String& text)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    strip->setLabel (text);
    context.updateEditorTitles (channel);
    context.notifyChange (true);
}

void StripEditing::setChannelColour (int channel, int colour)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    // Values out of range go to the nearest end, so -3 becomes 0.
    strip->colour = std::clamp (colour, 0, maxColour);
    context.notifyChange (true);
}

//==============================================================================
void StripEditing::setInput (int channel, std::optional<int> inputChannel, bool stereo)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    strip->inputStereo = stereo;
    strip->inputChannel = inputChannel;
    // Any input choice made here, even none, ends the feed from the strip above.
    strip->inputFromAbove = false;
    // A pair that runs past the device's last channel leaves the strip without an input, though
    // the stereo choice is kept.
    if (! pairFits (inputChannel, stereo, context.selectedDevice(), true))
        strip->inputChannel.reset();
    context.notifyChange (true);
}

void StripEditing::setOutput (int channel, std::optional<int> outputChannel, bool stereo)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    strip->outputStereo = stereo;
    strip->outputChannel = outputChannel;
    // Same rule as in setInput: a pair that does not fit leaves no output.
    if (! pairFits (outputChannel, stereo, context.selectedDevice(), false))
        strip->outputChannel.reset();

    // A strip with an output of its own no longer feeds the one below.
    if (auto* below = channelAt (channel + 1))
        below->inputFromAbove = false;
    context.notifyChange (true);
}

bool StripEditing::canTakeInputFromAbove (int channel) const
{
    const auto& channels = context.channels();
    // Strip 0 has nothing above it.
    if (channel < 1 || channel >= (int) channels.size())
        return false;
    // Feeds form pairs, not chains. When strip 2 takes from strip 1, strip 3 is refused because
    // the strip above it already takes its input that way, and strip 1 because the strip below
    // takes from it.
    if (channels[(size_t) channel - 1].inputFromAbove)
        return false;
    return channel + 1 >= (int) channels.size() || ! channels[(size_t) channel + 1].inputFromAbove;
}

void StripEditing::setInputFromAbove (int channel)
{
    if (! canTakeInputFromAbove (channel))
        return;

    // Only the flag changes; an input channel chosen earlier stays stored in the strip.
    context.channels()[(size_t) channel].inputFromAbove = true;
    context.notifyChange (true);
}

void StripEditing::resetRouting (int channel)
{
    auto* strip = channelAt (channel);
    if (strip == nullptr)
        return;

    strip->inputChannel.reset();
    strip->outputChannel.reset();
    strip->inputStereo = false;
    strip->outputStereo = false;
    strip->inputFromAbove = false;
    context.notifyChange (true);
}

void StripEditing::resetAllRouting()
{
    // Written directly instead of through resetRouting, so that one notification covers all
    // strips.
    for (auto& strip : context.channels())
    {
        strip.inputChannel.reset();
        strip.outputChannel.reset();
        strip.inputStereo = false;
        strip.outputStereo = false;
        strip.inputFromAbove = false;
    }
    context.notifyChange (true);
}

//==============================================================================
void StripEditing::setSidechainInput (int channel, int slotId, int inputChannel, bool stereo)
{
    auto* slot = slotIn (channel, slotId);
    if (slot == nullptr)
        return;

    // Read before the slot is overwritten, to tell below whether the number of channels it needs
    // changes.
    const int before = GraphCompiler::wantedSidechainChannels (*slot);

    // A negative input means none and drops stereo with it. Setting sidechainSource to 0 ends a
    // feed from another plugin, so the slot keeps one kind of source.
    slot->sidechainInput = inputChannel;
    slot->sidechainStereo = inputChannel >= 0 && stereo;
    slot->sidechainSource = 0;
    const int after = GraphCompiler::wantedSidechainChannels (*slot);

    if (context.running())
    {
        auto* graph = context.installedGraph();
        auto* running = graph != nullptr ? graph->findSlot (slotId) : nullptr;
        // The width of the bus the running slot has, or 0 without a running slot. With 2, a choice
        // that needs 2 or 0 channels switches now, while one that needs 1 cannot.
        const int compiled = running != nullptr ? running->sidechainChannels.load() : 0;

        if (compiled > 0 && (after == 0 || after == compiled))
        {
            // The bus is there with the width the new choice needs: it switches now
            // (-1 silences it).
            running->sidechainSource = inputChannel < 0 ? RoutingGraph::Slot::noSidechain : inputChannel;
        }
        else if (! context.rehearsalMode() && (before != after || (running != nullptr && compiled == 0 && after > 0)))
        {
            // In rehearsal mode the rebuild the edit schedules takes it in.
            context.showNotice (nextStartNotice());
        }
    }

    sidechainEditDone();
}

void StripEditing::setSidechainFromPlugin (int channel, int slotId, int sourceSlotId)
{
    auto* slot = slotIn (channel, slotId);
    // A plugin cannot feed its own sidechain.
    if (slot == nullptr || sourceSlotId == slotId)
        return;

    const auto& channels = context.channels();
    // The source may sit on any strip, so all are searched; an unknown id leaves the slot as it
    // was.
    const bool sourceExists = std::any_of (channels.begin(), channels.end(),
                                           [sourceSlotId] (const ChannelStrip& c) { return c.indexOfSlot (sourceSlotId) >= 0; });
    if (! sourceExists)
        return;

    // The counterpart of setSidechainInput: the device input is cleared to -1 as the source is
    // set, so the two never compete.
    slot->sidechainSource = sourceSlotId;
    slot->sidechainInput = -1;
    slot->sidechainStereo = false;

    if (context.running())
    {
        auto* graph = context.installedGraph();
        auto* running = graph != nullptr ? graph->findSlot (slotId) : nullptr;
        // Needed for its taps: fedByPlugin does not say which plugin is meant, so the taps the
        // running slot reads have to be compared with this source's.
        auto* source = graph != nullptr ? graph->findSlot (sourceSlotId) : nullptr;

        // Only a slot already wired to exactly that source's taps can switch to it now.
        if (running != nullptr && running->sidechainChannels.load() > 0 && source != nullptr && source->taps != nullptr
            && running->tapSource == source->taps.get())
            running->sidechainSource = RoutingGraph::Slot::fedByPlugin;
        else
            context.showNotice (nextStartNotice());
    }

    sidechainEditDone();
}

void StripEditing::sidechainEditDone()
{
    context.refreshEditorBars();
    context.notifyChange (true);
}
