#pragma once

#include <cstdint>

// The engine's clock for measuring its own load and each strip's cost: cheap enough to
// read twice per strip per sub-block. On x86-64 machines whose kernel keeps time with
// an invariant time-stamp counter (the clock source is "tsc"), it reads that counter
// directly, without the ordering fence of clock_gettime (a few nanoseconds instead of
// tens, and the surrounding work is not held up); elsewhere it is CLOCK_MONOTONIC in
// nanoseconds. Readings of different CPUs are comparable either way.
class PerformanceCounter
{
public:
    // Inline: the engine reads it twice per strip per sub-block.
    static std::int64_t now() noexcept
    {
#if defined(__x86_64__)
        if (timeStampCounterInUse)
            return (std::int64_t) __builtin_ia32_rdtsc();
#endif
        return monotonicNow();
    }

    // Ticks per second. The first call (made by the engine's constructor, on the message
    // thread) measures the counter against CLOCK_MONOTONIC for about a millisecond.
    static std::int64_t frequency() noexcept;

    static double toSeconds (std::int64_t ticks) noexcept { return (double) ticks * secondsPerTick(); }

    // Whether the time-stamp counter is used.
    static bool usesTimeStampCounter() noexcept;

    PerformanceCounter() = delete;

private:
    static double secondsPerTick() noexcept;
    static std::int64_t monotonicNow() noexcept;

    // Decided once, before main: the choice must not change between readings.
    static const bool timeStampCounterInUse;
};
