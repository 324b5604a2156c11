/*
 * Walks the planned routes, finds each route's channel by its strip id, and turns the filled slots
 * into signature text or into records of plugins to make. Both walks take the sidechain width from
 * the same function, so a width that would change a record also changes the signature.
 * routeRequests comes first, as it supplies the input for the plan the other two take. No state is
 * kept between calls; a running graph is only searched, and its plugins asked for their settings.
 */
#include "controller/GraphCompiler.h"

namespace
{
// Strip ids double as indexes into channels. An id outside the range gives null, and the callers
// then treat the route as one with an empty chain.
const ChannelStrip* channelOf (const std::vector<ChannelStrip>& channels, int stripId)
{
    if (stripId < 0 || stripId >= (int) channels.size())
        return nullptr;
    return &channels[(size_t) stripId];
}

const char* width (bool stereo) { return stereo ? "S" : "M"; }
}

std::vector<RouteRequest> GraphCompiler::routeRequests (const std::vector<ChannelStrip>& channels)
{
    std::vector<RouteRequest> requests;
    requests.reserve (channels.size());
    for (const auto& channel : channels)
    {
        RouteRequest request;
        request.stripId = channel.id;
        request.inputChannel = channel.inputChannel;
        request.inputStereo = channel.inputStereo;
        request.outputChannel = channel.outputChannel;
        request.outputStereo = channel.outputStereo;
        request.inputFromAbove = channel.inputFromAbove;
        requests.push_back (request);
    }
    return requests;
}

int GraphCompiler::wantedSidechainChannels (const PluginSlot& slot)
{
    // A plugin source wins over a device input: with source 7 and a mono device input also set,
    // the result is 2, not 1.
    if (slot.sidechainSource != 0)
        return 2;
    if (slot.sidechainInput < 0)
        return 0;
    return slot.sidechainStereo ? 2 : 1;
}

juce::String GraphCompiler::routingSignature (const std::vector<ChannelStrip>& channels, const RoutePlan& plan)
{
    juce::String text;
    for (const auto& route : plan.routes)
    {
        // A route of strip 0 from mono input 2 to stereo output 4, with only toDeviceOutput set, a
        // mono source and no plugins, gives "s0:2M4SDM[]". Flag letters are written only when set
        // and differ from S and M, so the text stays unambiguous.
        text << "s" << route.stripId << ":" << route.inputChannel << width (route.inputStereo) << route.outputChannel
             << width (route.outputStereo);
        if (route.fromAbove)
            text << "A";
        if (route.toDeviceOutput)
            text << "D";
        if (route.feedsNext)
            text << "B";
        text << width (route.sourceStereo) << "[";

        if (const auto* channel = channelOf (channels, route.stripId))
        {
            for (const auto& slot : channel->slots)
            {
                // Empty slots leave no trace, so adding or removing one does not call for a new
                // graph.
                if (slot.isEmpty())
                    continue;
                const auto& plugin = *slot.plugin;
                // The source id stands beside the width because both a plugin source and a stereo
                // device input give width 2. The slot id makes a reordered chain differ even when
                // it holds the same plugin twice.
                text << slot.id << "/" << plugin.identifier << "/" << (juce::int64) plugin.componentType << "/"
                     << (juce::int64) plugin.componentSubType << "/" << (juce::int64) plugin.componentManufacturer << "/"
                     << wantedSidechainChannels (slot) << "/" << slot.sidechainSource << ",";
            }
        }
        text << "]";
    }
    return text;
}

std::unique_ptr<PendingBuild> GraphCompiler::makePendingBuild (const std::vector<ChannelStrip>& channels, const RoutePlan& plan,
                                                               double sampleRate, int maxBlockSize, const DeviceEntry& device,
                                                               RoutingGraph* current)
{
    auto build = std::make_unique<PendingBuild>();
    build->graph = std::make_unique<RoutingGraph>();
    build->device = device;
    build->signature = routingSignature (channels, plan);

    auto& graph = *build->graph;

    for (const auto& route : plan.routes)
    {
        const auto* channel = channelOf (channels, route.stripId);
        const int stripIndex = (int) graph.strips.size();
        // A route without a channel still gets a strip, neither bypassed nor left out of
        // compensation, so that strip indexes keep following the plan's order.
        graph.addStrip (route, channel != nullptr && channel->bypass, channel == nullptr || channel->compensated);

        if (channel == nullptr)
            continue;

        // Plugins run at the input width and the last filled slot makes the change to the output
        // width. With mono in, stereo out and slots 0, 1 and 3 filled, the layouts are 1 to 1, 1
        // to 1 and 1 to 2. A strip that feeds the next one ends at the route's source width
        // instead of the device output's.
        const int inputWidth = route.inputStereo ? 2 : 1;
        const int outputWidth = (route.feedsNext ? route.sourceStereo : route.outputStereo) ? 2 : 1;

        int lastWithPlugin = -1;
        for (int i = 0; i < (int) channel->slots.size(); ++i)
            if (! channel->slots[(size_t) i].isEmpty())
                lastWithPlugin = i;

        for (int i = 0; i < (int) channel->slots.size(); ++i)
        {
            const auto& slot = channel->slots[(size_t) i];
            if (slot.isEmpty())
                continue;

            PendingBuild::Plugin record;
            record.stripIndex = stripIndex;
            record.slotId = slot.id;
            record.component = *slot.plugin;
            record.state = slot.state;
            record.mainInputs = inputWidth;
            record.mainOutputs = i == lastWithPlugin ? outputWidth : inputWidth;
            record.sidechainChannels = wantedSidechainChannels (slot);

            if (current != nullptr)
            {
                auto* running = current->findSlot (slot.id);
                // The slot id alone is not enough, since another plugin may have been put into the
                // same slot. In that case the record keeps the slot's stored state.
                if (running != nullptr && running->instance != nullptr && running->component.isSamePlugin (record.component))
                {
                    // Compares what the instance was made for with what is wanted now. Adding a
                    // plugin at the end of a widening chain, for example, changes the outputs of
                    // the one before it, which then has to be made again.
                    if (running->madeForInputs == record.mainInputs && running->madeForOutputs == record.mainOutputs
                        && running->madeForSidechain == record.sidechainChannels)
                    {
                        record.reuse = true;
                    }
                    else
                    {
                        // Made again for another layout: carry on from the settings it has now.
                        record.state.reset();
                        running->instance->getStateInformation (record.state);
                    }
                }
            }

            // Records go in strip by strip and in slot order; GraphAssembly relies on this for the
            // order of each chain.
            build->plugins.push_back (std::move (record));
        }
    }

    // Comes after the loop because the links join strips, and all of them have to exist first.
    graph.linkChainedStrips();
    graph.sampleRate = sampleRate;
    graph.maxBlockSize = maxBlockSize;
    return build;
}
