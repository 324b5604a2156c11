#pragma once

#include <cstdint>
#include <vector>

class RoutingGraph;

// Delay compensation keeps the compensated strips in time with each other by holding
// the faster ones back. Everything here runs on the message thread; the strips'
// figures it writes are single relaxed atomics the audio thread reads per sub-block.

// The delay of each latency against the largest one, capped at the room: 0 for every
// entry when the room is below 1, never negative.
std::vector<int> computeCompensationDelays (const std::vector<std::int64_t>& latencies, int room);

// Recomputes every strip's known latency, delay and slowest flag. The slowest flags
// are set whether compensation is on or not; delays only when it is on. Returns
// whether the room of the delay lines is smaller than the spread between the
// fastest and the slowest compensated strip (only when compensation is on); the
// delays are then capped at the room.
bool updateDelayCompensation (RoutingGraph& graph, bool delayCompensation);

// True when a strip's latency differs from the one the last update saw.
bool compensationLatenciesChanged (const RoutingGraph& graph);
