/*
 * Derives a tempo from MIDI clock time stamps by measuring the span between the oldest and newest
 * tick kept.
 */
#include "controller/ClockTicks.h"

#include <cmath>

std::optional<double> ClockTicks::add (double t)
{
    if (! times.empty() && (t - times.back() > longestGap || t < times.back()))
        times.clear();

    times.push_back (t);
    if ((int) times.size() > maxTicks)
        times.pop_front();

    const int n = (int) times.size();
    const double span = times.back() - times.front();
    // 25 ticks over 0.5 s give 24 * 60 / (24 * 0.5) = 120.
    if (n > ticksPerBeat && span > 0.0)
        return (n - 1) * 60.0 / (ticksPerBeat * span);
    return std::nullopt;
}

double roundTempo (double bpm)
{
    return std::round (bpm * 10.0) / 10.0;   // std::round takes halves away from zero
}
