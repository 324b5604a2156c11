/*
 * Chooses between the time-stamp counter and CLOCK_MONOTONIC during static initialisation, and
 * measures the tick rate on the first request for it. Both conversions read the same stored
 * calibration, so they agree with each other and with the clock chosen.
 */
#include "platform/PerformanceCounter.h"

#include <fstream>
#include <string>

#include <time.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace
{
std::int64_t monotonicNanoseconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    // Widened before multiplying: 2 s and 5 ns become 2000000005.
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

// The kernel picks the time-stamp counter as its clock source only when it found it
// invariant and in step across CPUs.
bool kernelTrustsTimeStampCounter()
{
#if defined(__x86_64__)
    std::ifstream file ("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string source;
    return file >> source && source == "tsc";
#else
    return false;
#endif
}

// Decided and measured once, before main: the choice must not change between readings.
const bool useTimeStampCounter = kernelTrustsTimeStampCounter();

struct Calibration
{
    // The defaults fit nanosecond ticks and stay in force when the counter is not used or its
    // measurement is unusable.
    std::int64_t ticksPerSecond = 1000000000;
    double secondsPerTick = 1.0e-9;
};

Calibration calibrate() noexcept
{
    Calibration c;
#if defined(__x86_64__)
    if (useTimeStampCounter)
    {
        const auto ns0 = monotonicNanoseconds();
        const auto tsc0 = (std::int64_t) __rdtsc();
        std::int64_t ns1 = ns0;
        // Spins for at least 1 ms, so the small delay between reading the two clocks weighs little
        // in the ratio.
        while ((ns1 = monotonicNanoseconds()) - ns0 < 1000000) {}
        const auto tsc1 = (std::int64_t) __rdtsc();
        if (tsc1 > tsc0 && ns1 > ns0)
        {
            // 3000000 ticks over 1000000 ns give 3000000000 ticks per second.
            c.ticksPerSecond = (std::int64_t) ((double) (tsc1 - tsc0) * 1.0e9 / (double) (ns1 - ns0));
            c.secondsPerTick = 1.0 / (double) c.ticksPerSecond;
        }
    }
#endif
    return c;
}

const Calibration& calibration() noexcept
{
    // A function-local static is initialised once even when threads arrive together; later calls
    // skip the measurement.
    static const Calibration c = calibrate();
    return c;
}
}

// Initialisation within a source file runs in order of definition, so this must stay below
// useTimeStampCounter or it would copy false.
const bool PerformanceCounter::timeStampCounterInUse = useTimeStampCounter;

std::int64_t PerformanceCounter::monotonicNow() noexcept { return monotonicNanoseconds(); }

std::int64_t PerformanceCounter::frequency() noexcept { return calibration().ticksPerSecond; }
double PerformanceCounter::secondsPerTick() noexcept { return calibration().secondsPerTick; }
bool PerformanceCounter::usesTimeStampCounter() noexcept { return useTimeStampCounter; }
