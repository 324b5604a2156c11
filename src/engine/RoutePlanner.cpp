#include "engine/RoutePlanner.h"

#include <cstdint>

bool routeChannelFits (std::optional<int> channel, bool stereo, int count)
{
    if (! channel.has_value() || *channel < 0)
        return false;
    // In 64 bits, so that a channel near the top of int cannot wrap round.
    return (std::int64_t) *channel + (stereo ? 1 : 0) + 1 <= (std::int64_t) count;
}

RoutePlan planRoutes (const std::vector<RouteRequest>& requests, int deviceInputs, int deviceOutputs)
{
    RoutePlan plan;
    plan.deviceInputs = deviceInputs;
    plan.deviceOutputs = deviceOutputs;
    auto& routes = plan.routes;

    for (size_t i = 0; i < requests.size(); ++i)
    {
        const auto& request = requests[i];
        const bool hasNext = i + 1 < requests.size();

        if (request.inputFromAbove)
        {
            // The strip below a chained strip is skipped: chains are two strips deep.
            if (i == 0 || requests[i - 1].inputFromAbove)
                continue;
            if (routes.empty() || routes.back().stripId != requests[i - 1].stripId || ! routes.back().feedsNext)
                continue;
            if (! routeChannelFits (request.outputChannel, request.outputStereo, deviceOutputs))
                continue;

            RoutePlan::Route route;
            route.stripId = request.stripId;
            route.inputChannel = 0;
            route.inputStereo = routes.back().sourceStereo;
            route.outputChannel = *request.outputChannel;
            route.outputStereo = request.outputStereo;
            route.fromAbove = true;
            route.toDeviceOutput = true;
            route.feedsNext = false;
            route.sourceStereo = false;
            route.outputEnabled = true;
            routes.push_back (route);
            continue;
        }

        const bool wantsToFeed = hasNext && requests[i + 1].inputFromAbove;
        if (! routeChannelFits (request.inputChannel, request.inputStereo, deviceInputs))
            continue;

        RoutePlan::Route route;
        route.stripId = request.stripId;
        route.inputChannel = *request.inputChannel;
        route.inputStereo = request.inputStereo;
        if (routeChannelFits (request.outputChannel, request.outputStereo, deviceOutputs))
        {
            route.outputEnabled = true;
            route.outputChannel = *request.outputChannel;
            route.outputStereo = request.outputStereo;
        }
        else
        {
            if (! wantsToFeed)
                continue;
            route.outputEnabled = false;
            route.outputChannel = 0;
            route.outputStereo = request.inputStereo;
        }
        route.fromAbove = false;
        route.toDeviceOutput = true;
        route.feedsNext = wantsToFeed;
        route.sourceStereo = request.inputStereo;
        routes.push_back (route);
    }

    // Second pass: a strip whose lower strip got no route stops feeding it, and a
    // strip with nowhere to send its signal does not run. After a removal the next
    // route moves into place and is looked at in its turn.
    for (size_t j = 0; j < routes.size();)
    {
        auto& route = routes[j];
        if (route.feedsNext && (j + 1 >= routes.size() || ! routes[j + 1].fromAbove))
            route.feedsNext = false;

        if (! route.outputEnabled || route.feedsNext)
        {
            route.toDeviceOutput = false;
            if (! route.feedsNext)
            {
                routes.erase (routes.begin() + (std::ptrdiff_t) j);
                continue;
            }
        }
        else
        {
            route.toDeviceOutput = true;
        }
        ++j;
    }

    return plan;
}
