#pragma once

#include "controller/PendingBuild.h"
#include "engine/RoutePlan.h"
#include "engine/RouteRequest.h"
#include "model/ChannelStrip.h"

#include <memory>
#include <vector>

// Turns the live channel strips into what the engine runs: the routing requests the
// route planner takes, the routing signature that tells whether a rebuild would change
// anything, and the unprepared graph with the list of plugins to make for it.
// Message thread only; nothing here touches a device or makes a plugin.
class GraphCompiler
{
public:
    // One request per strip, in channel order.
    static std::vector<RouteRequest> routeRequests (const std::vector<ChannelStrip>& channels);

    // The sidechain width a slot asks for: 2 when another plugin feeds it, else 0
    // without a sidechain input, else 2 for a stereo input and 1 for a mono one.
    static int wantedSidechainChannels (const PluginSlot& slot);

    // Everything of a plan and its chains that needs a new graph when it changes: the
    // routes and, per route, each plugin slot's id, entry, sidechain width and source.
    // Bypass, states, labels and the other settings applied to a running graph directly
    // are not part of it.
    static juce::String routingSignature (const std::vector<ChannelStrip>& channels, const RoutePlan& plan);

    // Compiles the plan into an unprepared graph (strips with their routes, flags and
    // chained links, no slots yet) and the plugins to make for it. With a current
    // graph, a slot whose running instance was made for the same plugin is marked for
    // reuse when its channel layout is unchanged; otherwise the new instance starts
    // from the running instance's current state.
    static std::unique_ptr<PendingBuild> makePendingBuild (const std::vector<ChannelStrip>& channels, const RoutePlan& plan,
                                                           double sampleRate, int maxBlockSize, const DeviceEntry& device,
                                                           RoutingGraph* current);

    GraphCompiler() = delete;
};
