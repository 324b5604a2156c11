#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The machine's per-processor time counters, as the load monitor compares them from
// one reading to the next.
namespace ProcessorTimes
{
// One processor's counters, each only the low 32 bits of the system's counter (so a
// difference between two readings is taken modulo 2^32). Units are the system's clock
// ticks; only shares of their sums are used.
struct Sample
{
    std::uint32_t user = 0;         // user and nice
    std::uint32_t kernelBusy = 0;   // system, irq, softirq and steal
    std::uint32_t idle = 0;         // idle and iowait
    std::uint32_t reserved = 0;     // always 0
};

// The "cpu<N>" lines of a /proc/stat-formatted file, in the order listed (the summary
// "cpu" line is not a processor). Nothing when the file cannot be read or lists no
// processor; a line with too few fields counts its missing fields as 0.
std::optional<std::vector<Sample>> read (const std::string& path = "/proc/stat");
}
