/*
 * Measures the strips' latencies and holds each compensated strip back by its distance to the
 * slowest one, within the room of the delay lines. updateDelayCompensation gathers the latencies,
 * has computeCompensationDelays turn them into delays and stores the results in the graph. It also
 * records the latencies it saw, which compensationLatenciesChanged later compares with the current
 * ones.
 */
#include "engine/DelayCompensation.h"

#include "engine/RoutingGraph.h"

#include <algorithm>

std::vector<int> computeCompensationDelays (const std::vector<std::int64_t>& latencies, int room)
{
    std::int64_t maximum = 0;
    for (const auto latency : latencies)
        maximum = std::max (maximum, latency);

    std::vector<int> delays;
    delays.reserve (latencies.size());
    for (const auto latency : latencies)
    {
        // Negative latencies count as 0. With latencies 0, 256 and 100 and a room of 200, the
        // distances 256, 0 and 156 become delays of 200, 0 and 156. Capping before the cast keeps
        // the value within int.
        const std::int64_t behind = maximum - std::max (latency, (std::int64_t) 0);
        delays.push_back (room < 1 ? 0 : (int) std::max ((std::int64_t) 0, std::min (behind, (std::int64_t) room)));
    }
    return delays;
}

bool updateDelayCompensation (RoutingGraph& graph, bool delayCompensation)
{
    std::vector<size_t> compensatedStrips;
    std::vector<std::int64_t> latencies;
    for (size_t i = 0; i < graph.strips.size(); ++i)
    {
        auto& strip = *graph.strips[i];
        const auto latency = strip.latency();
        // Recorded for uncompensated strips too, since the later comparison goes through every
        // strip.
        strip.knownLatency = latency;
        if (strip.compensated.load())
        {
            // Remembers the strip's place in the graph, because the latency list skips
            // uncompensated strips and its indices differ.
            compensatedStrips.push_back (i);
            latencies.push_back (latency);
        }
    }

    const int room = graph.delayRoom();
    const auto delays = computeCompensationDelays (latencies, room);

    std::int64_t largest = 0, spread = 0;
    if (! latencies.empty())
    {
        const auto [smallestAt, largestAt] = std::minmax_element (latencies.begin(), latencies.end());
        largest = *largestAt;
        spread = *largestAt - *smallestAt;
    }
    const bool roomExceeded = delayCompensation && room < spread;

    // Each strip's new figures are worked out first and stored once: the audio thread
    // may read them at any moment, and a passing 0 would make it reset a strip's delay
    // line (a gap of silence) although its delay does not change.
    std::vector<int> newDelays (graph.strips.size(), 0);
    std::vector<bool> newSlowest (graph.strips.size(), false);
    for (size_t k = 0; k < compensatedStrips.size(); ++k)
    {
        // Strips tied for the largest latency are all flagged; when no latency is above 0, none
        // is.
        if (largest > 0 && latencies[k] == largest)
            newSlowest[compensatedStrips[k]] = true;
        if (delayCompensation)
            newDelays[compensatedStrips[k]] = delays[k];
    }

    for (size_t i = 0; i < graph.strips.size(); ++i)
    {
        graph.strips[i]->delay = newDelays[i];
        graph.strips[i]->slowest = newSlowest[i];
    }

    return roomExceeded;
}

bool compensationLatenciesChanged (const RoutingGraph& graph)
{
    for (const auto& strip : graph.strips)
        if (strip->latency() != strip->knownLatency.load())
            return true;
    return false;
}
