#include "engine/LevelStore.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void LevelStore::raise (int meter, int strip, const Energy& energy) noexcept
{
    const int pair = pairIndex (meter, strip);
    if (pair < 0)
        return;
    raiseCell (values[(size_t) (2 * pair)], energy.peak);

    // The root only when it can raise the cell: a mean square at most the square of what
    // the cell holds has a root, rounded to float, of at most that value (the square of a
    // float is exact in double). Between two takes of the meter timer nearly every
    // sub-block is of that kind. A NaN compares false and is never stored.
    auto& rmsCell = values[(size_t) (2 * pair + 1)];
    const double held = std::bit_cast<float> (rmsCell.load (std::memory_order_relaxed));
    if (energy.meanSquare > held * held)
        raiseCell (rmsCell, (float) std::sqrt (energy.meanSquare));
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

namespace
{
// The running peak and sum of squares of one channel, eight samples a step in
// independent lanes (a single running sum would make every addition wait for the one
// before). maxps hands back its second operand when the first is NaN, so a NaN sample
// never raises the peak; it does reach the sum.
struct Accumulator
{
#if defined(__SSE2__)
    __m128 peaks = _mm_setzero_ps();
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();

    void addEight (const float* samples) noexcept
    {
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 a = _mm_loadu_ps (samples);
        const __m128 b = _mm_loadu_ps (samples + 4);
        peaks = _mm_max_ps (_mm_and_ps (a, absMask), peaks);
        peaks = _mm_max_ps (_mm_and_ps (b, absMask), peaks);
        const __m128d a0 = _mm_cvtps_pd (a), a1 = _mm_cvtps_pd (_mm_movehl_ps (a, a));
        const __m128d b0 = _mm_cvtps_pd (b), b1 = _mm_cvtps_pd (_mm_movehl_ps (b, b));
        s0 = _mm_add_pd (s0, _mm_mul_pd (a0, a0));
        s1 = _mm_add_pd (s1, _mm_mul_pd (a1, a1));
        s2 = _mm_add_pd (s2, _mm_mul_pd (b0, b0));
        s3 = _mm_add_pd (s3, _mm_mul_pd (b1, b1));
    }

    static constexpr int step = 8;
#else
    static constexpr int step = 0;
    void addEight (const float*) noexcept {}
#endif

    LevelStore::Energy finish (const float* samples, int from, int numSamples) const noexcept
    {
        float peak = 0.0f;
        double sumOfSquares = 0.0;
#if defined(__SSE2__)
        alignas (16) float peakLanes[4];
        _mm_store_ps (peakLanes, peaks);
        for (const float p : peakLanes)
            peak = peak < p ? p : peak;
        alignas (16) double sumLanes[2];
        _mm_store_pd (sumLanes, _mm_add_pd (_mm_add_pd (s0, s1), _mm_add_pd (s2, s3)));
        sumOfSquares = sumLanes[0] + sumLanes[1];
#endif
        for (int i = from; i < numSamples; ++i)
        {
            const float magnitude = std::abs (samples[i]);
            if (magnitude > peak)
                peak = magnitude;
            sumOfSquares += (double) samples[i] * (double) samples[i];
        }
        return { peak, sumOfSquares / numSamples };
    }
};
}

LevelStore::Energy LevelStore::measureEnergy (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples < 1)
        return {};

    Accumulator channel;
    int i = 0;
    if constexpr (Accumulator::step > 0)
        for (; i + Accumulator::step <= numSamples; i += Accumulator::step)
            channel.addEight (samples + i);
    return channel.finish (samples, i, numSamples);
}

LevelStore::Level LevelStore::toLevel (const Energy& energy) noexcept
{
    return { energy.peak, (float) std::sqrt (energy.meanSquare) };
}

LevelStore::Level LevelStore::measure (const float* samples, int numSamples) noexcept
{
    return toLevel (measureEnergy (samples, numSamples));
}

#if defined(__x86_64__)
namespace
{
// Machines with AVX take eight samples of both channels a step in 256-bit registers:
// half the instructions of the SSE2 steps. Decided once, before main.
const bool cpuHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// The running peak and sum of squares of one channel in 256-bit registers, eight samples
// a step: the peak in eight float lanes, the sum in two times four double lanes.
struct AvxAccumulator
{
    __m256 peaks;
    __m256d low, high;
};

__attribute__ ((target ("avx"))) inline void addEightAvx (AvxAccumulator& a, const float* samples) noexcept
{
    const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 x = _mm256_loadu_ps (samples);
    a.peaks = _mm256_max_ps (_mm256_and_ps (x, absMask), a.peaks);   // a NaN keeps the peak
    const __m256d l = _mm256_cvtps_pd (_mm256_castps256_ps128 (x));
    const __m256d h = _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1));
    a.low = _mm256_add_pd (a.low, _mm256_mul_pd (l, l));
    a.high = _mm256_add_pd (a.high, _mm256_mul_pd (h, h));
}

__attribute__ ((target ("avx"))) inline LevelStore::Energy finishAvx (const AvxAccumulator& a, const float* samples,
                                                                     int from, int numSamples, double inverseCount) noexcept
{
    alignas (32) float peakLanes[8];
    alignas (32) double sumLanes[4];
    _mm256_store_ps (peakLanes, a.peaks);
    _mm256_store_pd (sumLanes, _mm256_add_pd (a.low, a.high));
    float peak = 0.0f;
    for (const float p : peakLanes)
        peak = peak < p ? p : peak;
    double sumOfSquares = (sumLanes[0] + sumLanes[1]) + (sumLanes[2] + sumLanes[3]);
    for (int j = from; j < numSamples; ++j)
    {
        const float magnitude = std::abs (samples[j]);
        if (magnitude > peak)
            peak = magnitude;
        sumOfSquares += (double) samples[j] * (double) samples[j];
    }
    return { peak, sumOfSquares * inverseCount };
}

__attribute__ ((target ("avx"))) void measurePairAvx (const float* first, const float* second, int numSamples,
                                                      LevelStore::Energy& firstLevel, LevelStore::Energy& secondLevel) noexcept
{
    AvxAccumulator a { _mm256_setzero_ps(), _mm256_setzero_pd(), _mm256_setzero_pd() };
    AvxAccumulator b = a;
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
    {
        addEightAvx (a, first + i);
        addEightAvx (b, second + i);
    }
    // One division for both channels: they have the same length.
    const double inverseCount = 1.0 / numSamples;
    firstLevel = finishAvx (a, first, i, numSamples, inverseCount);
    secondLevel = finishAvx (b, second, i, numSamples, inverseCount);
}
}
#endif

#if defined(__x86_64__)
namespace
{
// Machines with AVX2 and FMA (nearly all since 2013) take sixteen samples of each
// channel a step: four running sums per channel instead of two, so the additions of one
// step do not wait for those of the last, and each square is added in one fused
// instruction (still in double precision, rounded once instead of twice).
const bool cpuHasAvx2Fma = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
}();

struct FmaAccumulator
{
    __m256 peaks0, peaks1;
    __m256d sums0, sums1, sums2, sums3;
};

__attribute__ ((target ("avx2,fma"))) inline void addSixteenFma (FmaAccumulator& a, const float* samples) noexcept
{
    const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 x = _mm256_loadu_ps (samples);
    const __m256 y = _mm256_loadu_ps (samples + 8);
    a.peaks0 = _mm256_max_ps (_mm256_and_ps (x, absMask), a.peaks0);   // a NaN keeps the peak
    a.peaks1 = _mm256_max_ps (_mm256_and_ps (y, absMask), a.peaks1);
    const __m256d x0 = _mm256_cvtps_pd (_mm256_castps256_ps128 (x));
    const __m256d x1 = _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1));
    const __m256d y0 = _mm256_cvtps_pd (_mm256_castps256_ps128 (y));
    const __m256d y1 = _mm256_cvtps_pd (_mm256_extractf128_ps (y, 1));
    a.sums0 = _mm256_fmadd_pd (x0, x0, a.sums0);
    a.sums1 = _mm256_fmadd_pd (x1, x1, a.sums1);
    a.sums2 = _mm256_fmadd_pd (y0, y0, a.sums2);
    a.sums3 = _mm256_fmadd_pd (y1, y1, a.sums3);
}

// The largest of the eight lanes (a NaN lane never wins: maxps keeps its second operand).
__attribute__ ((target ("avx2,fma"))) inline float largestLane (__m256 v) noexcept
{
    __m128 m = _mm_max_ps (_mm256_extractf128_ps (v, 1), _mm256_castps256_ps128 (v));
    m = _mm_max_ps (_mm_movehl_ps (m, m), m);
    m = _mm_max_ss (_mm_shuffle_ps (m, m, 1), m);
    return _mm_cvtss_f32 (m);
}

__attribute__ ((target ("avx2,fma"))) inline void finishFma (const FmaAccumulator& a, const float* samples, int from,
                                                             int numSamples, float& peak, double& sumOfSquares) noexcept
{
    peak = largestLane (_mm256_max_ps (a.peaks1, a.peaks0));
    const __m256d sums = _mm256_add_pd (_mm256_add_pd (a.sums0, a.sums1), _mm256_add_pd (a.sums2, a.sums3));
    const __m128d half = _mm_add_pd (_mm256_extractf128_pd (sums, 1), _mm256_castpd256_pd128 (sums));
    sumOfSquares = _mm_cvtsd_f64 (_mm_add_sd (_mm_unpackhi_pd (half, half), half));
    for (int j = from; j < numSamples; ++j)
    {
        const float magnitude = std::abs (samples[j]);
        if (magnitude > peak)
            peak = magnitude;
        sumOfSquares += (double) samples[j] * (double) samples[j];
    }
}

__attribute__ ((target ("avx2,fma"))) void measurePairFma (const float* first, const float* second, int numSamples,
                                                           LevelStore::Energy& firstLevel, LevelStore::Energy& secondLevel) noexcept
{
    FmaAccumulator a { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                       _mm256_setzero_pd(), _mm256_setzero_pd() };
    FmaAccumulator b = a;
    int i = 0;
    for (; i + 16 <= numSamples; i += 16)
    {
        addSixteenFma (a, first + i);
        addSixteenFma (b, second + i);
    }
    float peakA, peakB;
    double sumA, sumB;
    finishFma (a, first, i, numSamples, peakA, sumA);
    finishFma (b, second, i, numSamples, peakB, sumB);
    const double inverseCount = 1.0 / numSamples;
    firstLevel = { peakA, sumA * inverseCount };
    secondLevel = { peakB, sumB * inverseCount };
}
}
#endif

void LevelStore::measurePair (const float* first, const float* second, int numSamples, Level& firstLevel,
                              Level& secondLevel) noexcept
{
    Energy a, b;
    measurePairEnergy (first, second, numSamples, a, b);
    firstLevel = toLevel (a);
    secondLevel = toLevel (b);
}

void LevelStore::measurePairEnergy (const float* first, const float* second, int numSamples, Energy& firstLevel,
                                    Energy& secondLevel) noexcept
{
    if (first == nullptr || second == nullptr || numSamples < 1)
    {
        firstLevel = measureEnergy (first, numSamples);
        secondLevel = measureEnergy (second, numSamples);
        return;
    }

#if defined(__x86_64__)
    if (cpuHasAvx2Fma)
        return measurePairFma (first, second, numSamples, firstLevel, secondLevel);
    if (cpuHasAvx)
        return measurePairAvx (first, second, numSamples, firstLevel, secondLevel);
#endif

    // The same steps as measure, for both channels in one loop: the two sums run side by
    // side instead of one after the other.
    Accumulator a, b;
    int i = 0;
    if constexpr (Accumulator::step > 0)
    {
        for (; i + Accumulator::step <= numSamples; i += Accumulator::step)
        {
            a.addEight (first + i);
            b.addEight (second + i);
        }
    }
    firstLevel = a.finish (first, i, numSamples);
    secondLevel = b.finish (second, i, numSamples);
}
