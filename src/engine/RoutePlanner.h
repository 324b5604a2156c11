#pragma once

#include "engine/RoutePlan.h"
#include "engine/RouteRequest.h"

#include <optional>
#include <vector>

// Which strips a device can carry and how: a pure function of the strips' requests
// and the device's channel counts, run on the message thread before a graph is built.
// Chains are at most two strips deep; a strip that feeds the strip below sends its
// signal out only through the lower strip.
RoutePlan planRoutes (const std::vector<RouteRequest>& requests, int deviceInputs, int deviceOutputs);

// True when the channel is set, not negative, and the channel (and, for stereo, the
// one after it) exists among count channels.
bool routeChannelFits (std::optional<int> channel, bool stereo, int count);
