#include "engine/LevelStore.h"

#include <bit>
#include <cmath>

static_assert (sizeof (float) == sizeof (std::uint32_t));
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);

LevelStore::LevelStore (int stripCount)
    : numStrips (stripCount > 0 ? stripCount : 0),
      values (std::make_unique<std::atomic<std::uint32_t>[]> ((size_t) (2 * numMeters * numStrips)))
{
    clear();
}

int LevelStore::pairIndex (int meter, int strip) const noexcept
{
    if (meter < 0 || meter >= numMeters || strip < 0 || strip >= numStrips)
        return -1;
    return meter * numStrips + strip;
}

void LevelStore::raiseCell (std::atomic<std::uint32_t>& cell, float value) noexcept
{
    auto seen = cell.load (std::memory_order_relaxed);
    // A NaN compares false, so it never replaces what the cell holds.
    while (value > std::bit_cast<float> (seen))
        if (cell.compare_exchange_weak (seen, std::bit_cast<std::uint32_t> (value), std::memory_order_relaxed))
            return;
}

void LevelStore::raise (int meter, int strip, float peak, float rms) noexcept
{
    const int pair = pairIndex (meter, strip);
    if (pair < 0)
        return;
    raiseCell (values[(size_t) (2 * pair)], peak);
    raiseCell (values[(size_t) (2 * pair + 1)], rms);
}

LevelStore::Level LevelStore::take (int meter, int strip) noexcept
{
    const int pair = pairIndex (meter, strip);
    if (pair < 0)
        return {};
    Level level;
    level.peak = std::bit_cast<float> (values[(size_t) (2 * pair)].exchange (0, std::memory_order_relaxed));
    level.rms = std::bit_cast<float> (values[(size_t) (2 * pair + 1)].exchange (0, std::memory_order_relaxed));
    return level;
}

void LevelStore::clear() noexcept
{
    for (int i = 0; i < 2 * numMeters * numStrips; ++i)
        values[(size_t) i].store (0, std::memory_order_relaxed);
}

LevelStore::Level LevelStore::measure (const float* samples, int numSamples) noexcept
{
    Level level;
    if (samples == nullptr || numSamples < 1)
        return level;

    float peak = 0.0f;
    double sumOfSquares = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const float magnitude = std::abs (samples[i]);
        if (magnitude > peak)
            peak = magnitude;
        sumOfSquares += (double) samples[i] * (double) samples[i];
    }

    level.peak = peak;
    level.rms = (float) std::sqrt (sumOfSquares / numSamples);
    return level;
}
