#pragma once

#include <deque>
#include <optional>

// The tick times of one MIDI clock (24 ticks per quarter note) and the tempo they give:
// the last two beats at most, measured afresh after a gap or a time stamp going back.
struct ClockTicks
{
    static constexpr int maxTicks = 49;          // 48 intervals, two beats
    static constexpr int ticksPerBeat = 24;
    static constexpr double longestGap = 0.25;   // seconds between ticks before a restart

    // One tick at t seconds (the message's time stamp); the tempo in BPM once more than
    // one beat of ticks is there.
    std::optional<double> add (double t);
    void clear() { times.clear(); }
    int size() const noexcept { return (int) times.size(); }

    std::deque<double> times;   // oldest first
};

// A tempo as the program publishes it: rounded to 0.1 BPM, halves away from zero.
double roundTempo (double bpm);
