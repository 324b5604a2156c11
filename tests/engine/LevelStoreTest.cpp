/*
 * Tests the meter store in three ways: raising and taking its cells on one thread, measuring
 * sample buffers, and raising from several threads while another takes. Each meter of a strip
 * keeps a peak and an RMS that rise to their maximum until take() reads and empties them, so a
 * check by take() also resets what it looked at. Measurements are held against values worked out
 * by hand or by a plain loop, and the random data comes from fixed seeds.
 */
#include "engine/LevelStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One meter of one strip is raised, then all are taken. That pass empties the raised pair too, so
// each round starts from zero, and a wrong index shows up as a value in the wrong place.
TEST (LevelStore, EveryMeterOfEveryStripIsItsOwnPairOfCells)
{
    LevelStore store;
    ASSERT_EQ (store.numStrips, 24);

    for (int meter = 0; meter < LevelStore::numMeters; ++meter)
    {
        for (int strip = 0; strip < store.numStrips; ++strip)
        {
            store.raise (meter, strip, 0.75f, 0.5f);
            for (int m = 0; m < LevelStore::numMeters; ++m)
            {
                for (int s = 0; s < store.numStrips; ++s)
                {
                    const auto level = store.take (m, s);
                    const bool raised = m == meter && s == strip;
                    ASSERT_EQ (level.peak, raised ? 0.75f : 0.0f) << "meter " << m << " strip " << s;
                    ASSERT_EQ (level.rms, raised ? 0.5f : 0.0f) << "meter " << m << " strip " << s;
                }
            }
        }
    }
}

TEST (LevelStore, KeepsTheHighestValueUntilTakenAndThenReadsZero)
{
    LevelStore store;
    store.raise (LevelStore::outputLeft, 5, 0.5f, 0.2f);
    // The lower peak comes with the higher RMS, so the expected 0.5 and 0.3 stem from different
    // raises; keeping the pair of the louder raise would give 0.2 for the RMS.
    store.raise (LevelStore::outputLeft, 5, 0.25f, 0.3f);

    const auto first = store.take (LevelStore::outputLeft, 5);
    EXPECT_EQ (first.peak, 0.5f);
    EXPECT_EQ (first.rms, 0.3f);   // each cell keeps its own maximum

    const auto second = store.take (LevelStore::outputLeft, 5);
    EXPECT_EQ (second.peak, 0.0f);
    EXPECT_EQ (second.rms, 0.0f);
}

TEST (LevelStore, SilenceNanAndNegativeValuesNeverLowerOrRaiseACell)
{
    LevelStore store;
    store.raise (LevelStore::inputRight, 3, 0.4f, 0.1f);
    store.raise (LevelStore::inputRight, 3, 0.0f, 0.0f);
    store.raise (LevelStore::inputRight, 3, nan, nan);
    store.raise (LevelStore::inputRight, 3, -1.0f, -1.0f);

    const auto level = store.take (LevelStore::inputRight, 3);
    EXPECT_EQ (level.peak, 0.4f);
    EXPECT_EQ (level.rms, 0.1f);

    // The cells are empty by now, so a NaN that got through would be read back instead of zero.
    store.raise (LevelStore::inputRight, 3, nan, nan);
    const auto afterNan = store.take (LevelStore::inputRight, 3);
    EXPECT_EQ (afterNan.peak, 0.0f);
    EXPECT_EQ (afterNan.rms, 0.0f);
}

TEST (LevelStore, IgnoresMetersAndStripsOutOfRange)
{
    LevelStore store (2);
    store.raise (4, 0, 1.0f, 1.0f);
    store.raise (-1, 0, 1.0f, 1.0f);
    store.raise (0, 2, 1.0f, 1.0f);
    store.raise (0, -1, 1.0f, 1.0f);
    EXPECT_EQ (store.take (4, 0).peak, 0.0f);
    // All valid cells are looked at because an unchecked index could land on a neighbour: in a
    // flat table with 2 strips a meter, meter 0 strip 2 is the place of meter 1 strip 0.
    for (int m = 0; m < LevelStore::numMeters; ++m)
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ (store.take (m, s).peak, 0.0f);
}

TEST (LevelStore, ClearDropsEveryMeterAtOnce)
{
    LevelStore store;
    for (int m = 0; m < LevelStore::numMeters; ++m)
        for (int s = 0; s < store.numStrips; ++s)
            store.raise (m, s, 0.9f, 0.8f);
    store.clear();
    for (int m = 0; m < LevelStore::numMeters; ++m)
        for (int s = 0; s < store.numStrips; ++s)
            EXPECT_EQ (store.take (m, s).rms, 0.0f);
}

TEST (LevelStoreMeasure, PeakIsTheLargestMagnitudeAndRmsTheRootMeanSquare)
{
    // The largest magnitude is a negative sample, so the sign has to be dropped. The squares add
    // up to 0.9, and over 4 samples the root is that of 0.225, about 0.474.
    const std::vector<float> samples { 0.5f, -0.8f, 0.1f, 0.0f };
    const auto level = LevelStore::measure (samples.data(), (int) samples.size());
    EXPECT_EQ (level.peak, 0.8f);
    EXPECT_NEAR (level.rms, std::sqrt ((0.25 + 0.64 + 0.01) / 4.0), 1e-7);

    // 4800 samples at 48000 a second hold exactly ten cycles of 100 Hz; a broken cycle would shift
    // the RMS away from 0.5 / sqrt (2), about 0.354.
    std::vector<float> sine (4800);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float) std::sin (2.0 * std::numbers::pi * 100.0 * (double) i / 48000.0);
    EXPECT_NEAR (LevelStore::measure (sine.data(), (int) sine.size()).rms, 0.5 / std::sqrt (2.0), 1e-4);
}

TEST (LevelStoreMeasure, NoChannelOrNoSamplesMeasureZero)
{
    const float one = 1.0f;
    EXPECT_EQ (LevelStore::measure (nullptr, 64).peak, 0.0f);
    EXPECT_EQ (LevelStore::measure (&one, 0).peak, 0.0f);
    EXPECT_EQ (LevelStore::measure (&one, 0).rms, 0.0f);
}

TEST (LevelStoreMeasure, ANanSampleDoesNotRaiseThePeakAndItsRmsIsNotStored)
{
    // The largest magnitude follows the NaN, so the peak search has to go on past it, while the
    // sum of squares stays NaN from there on.
    const std::vector<float> samples { 0.25f, nan, -0.5f };
    const auto level = LevelStore::measure (samples.data(), (int) samples.size());
    EXPECT_EQ (level.peak, 0.5f);
    EXPECT_TRUE (std::isnan (level.rms));

    LevelStore store;
    store.raise (LevelStore::inputLeft, 0, level.peak, level.rms);
    const auto taken = store.take (LevelStore::inputLeft, 0);
    EXPECT_EQ (taken.peak, 0.5f);
    EXPECT_EQ (taken.rms, 0.0f);
}

// The audio side raises meters from mean squares and takes the root only when the cell
// would rise: every sequence of raises must leave what raising the roots themselves
// leaves, to the bit, including equal values, values whose roots round alike, NaN,
// infinity and silence.
TEST (LevelStore, RaisingByMeanSquareLeavesWhatRaisingByRmsLeaves)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<double> level (0.0, 1.0);
    const double inf = std::numeric_limits<double>::infinity();

    // The roots of the second sequence are 0.5, 0.5, 0.25 and 0.5, so it holds equal and lower
    // raises. In the fifth, 1.0e-42 is subnormal as a float though its root, 1.0e-21, is not:
    // rounding the square to float first would lose digits.
    std::vector<std::vector<double>> sequences {
        { 0.0, 0.0 },
        { 0.25, 0.25, 0.0625, 0.25 },
        { 0.5, std::nextafter (0.5, 1.0), std::nextafter (0.5, 0.0) },   // roots that round to one float
        { 0.1, std::numeric_limits<double>::quiet_NaN(), 0.05, 0.2 },
        { 1.0e-42, 1.0e-45, 0.0 },
        { 0.3, inf, 0.9 },
    };
    for (int s = 0; s < 20; ++s)
    {
        std::vector<double> values;
        for (int i = 0; i < 30; ++i)
            values.push_back (level (random) * level (random));
        sequences.push_back (values);
    }

    for (size_t s = 0; s < sequences.size(); ++s)
    {
        LevelStore byRms, byEnergy;
        for (size_t i = 0; i < sequences[s].size(); ++i)
        {
            const double meanSquare = sequences[s][i];
            const float peak = (float) (i % 3) * 0.25f;
            byRms.raise (LevelStore::outputRight, 7, peak, (float) std::sqrt (meanSquare));
            byEnergy.raise (LevelStore::outputRight, 7, LevelStore::Energy { peak, meanSquare });
            // Sequences of 30 are taken after raises 10, 20 and 30, so later raises meet an
            // emptied cell; the short ones are taken only after the loop.
            if (i % 10 == 9)   // the meter timer takes now and then
            {
                const auto a = byRms.take (LevelStore::outputRight, 7);
                const auto b = byEnergy.take (LevelStore::outputRight, 7);
                // Bits are compared because == treats 0.0 and -0.0 as equal.
                EXPECT_EQ (std::bit_cast<std::uint32_t> (a.rms), std::bit_cast<std::uint32_t> (b.rms)) << "sequence " << s << ", raise " << i;
                EXPECT_EQ (a.peak, b.peak);
            }
        }
        const auto a = byRms.take (LevelStore::outputRight, 7);
        const auto b = byEnergy.take (LevelStore::outputRight, 7);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (a.rms), std::bit_cast<std::uint32_t> (b.rms)) << "sequence " << s;
        EXPECT_EQ (a.peak, b.peak);
    }
}

// The stereo measurement runs its own vector steps (sixteen or eight samples at a time
// with a tail): at every length around those steps each channel must come out as the
// one-channel measurement and as a plain double-precision loop give it, wherever the
// peak and a NaN sit.
TEST (LevelStoreMeasure, BothChannelsOfAPairMeasureAsEachAloneAtEveryLength)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);

    for (const int n : { 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 2048 })
    {
        for (const int peakAt : { 0, n / 2, n - 1 })
        {
            std::vector<float> left ((size_t) n), right ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = sample (random);
                right[(size_t) i] = sample (random);
            }
            // Both peaks lie outside the noise's range of 0.5, so their place is known. They
            // differ in size and sit mirrored in the two channels, which shows channels that were
            // mixed up, and the left one is negative.
            left[(size_t) peakAt] = -0.9f;
            right[(size_t) (n - 1 - peakAt)] = 0.8f;

            double sumLeft = 0.0, sumRight = 0.0;
            for (int i = 0; i < n; ++i)
            {
                sumLeft += (double) left[(size_t) i] * left[(size_t) i];
                sumRight += (double) right[(size_t) i] * right[(size_t) i];
            }

            LevelStore::Level a, b;
            LevelStore::measurePair (left.data(), right.data(), n, a, b);
            const auto aloneLeft = LevelStore::measure (left.data(), n);
            const auto aloneRight = LevelStore::measure (right.data(), n);
            SCOPED_TRACE (testing::Message() << n << " samples, peak at " << peakAt);
            EXPECT_EQ (a.peak, 0.9f);
            EXPECT_EQ (b.peak, 0.8f);
            EXPECT_EQ (a.peak, aloneLeft.peak);
            EXPECT_EQ (b.peak, aloneRight.peak);
            EXPECT_NEAR (a.rms, std::sqrt (sumLeft / n), 1e-6);
            EXPECT_NEAR (b.rms, std::sqrt (sumRight / n), 1e-6);
            EXPECT_NEAR (a.rms, aloneLeft.rms, 1e-6);
            EXPECT_NEAR (b.rms, aloneRight.rms, 1e-6);

            // A NaN in one channel spoils that channel's RMS only and raises no peak.
            right[(size_t) peakAt] = nan;
            LevelStore::measurePair (left.data(), right.data(), n, a, b);
            EXPECT_NEAR (a.rms, std::sqrt (sumLeft / n), 1e-6);
            EXPECT_TRUE (std::isnan (b.rms));
            EXPECT_FALSE (std::isnan (b.peak));
            // Only an upper bound holds: at an odd length with the peak in the middle, such as 7
            // with peakAt 3, the NaN has replaced the 0.8 itself and the peak falls to the noise.
            EXPECT_LE (b.peak, 0.8f);
        }
    }
}

// Several threads raise every cell while one reader takes them; every value any writer
// raised must show up in some take: the largest value a reader ever sees per cell is the
// largest value written to it.
TEST (LevelStoreConcurrency, NoMaximumIsLostBetweenWritersAndATakingReader)
{
    LevelStore store;
    constexpr int writers = 4;
    constexpr int rounds = 20000;
    const int cells = LevelStore::numMeters * store.numStrips;

    // Each writer fills a row of its own, so the records need no lock; they are read after the
    // threads are joined.
    std::vector<std::vector<float>> writtenMax ((size_t) writers, std::vector<float> ((size_t) cells, 0.0f));
    std::atomic<int> running { writers };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
    {
        threads.emplace_back ([&, w]
        {
            std::mt19937 random ((unsigned) (w + 1));
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            for (int r = 0; r < rounds; ++r)
            {
                // 7 shares no factor with the 96 cells (4 meters of 24 strips), so each writer
                // comes to every cell once in 96 rounds, and the writers are one cell apart in the
                // same round.
                const int cell = (r * 7 + w) % cells;
                const float peak = value (random), rms = value (random) * 0.5f;
                store.raise (cell / store.numStrips, cell % store.numStrips, peak, rms);
                writtenMax[(size_t) w][(size_t) cell] = std::max (writtenMax[(size_t) w][(size_t) cell], peak);
            }
            running.fetch_sub (1);
        });
    }

    std::vector<float> seenMax ((size_t) cells, 0.0f);
    auto takeAll = [&]
    {
        for (int cell = 0; cell < cells; ++cell)
        {
            // Reading and emptying have to be one step: a raise that fell between a separate read
            // and reset would be lost, and with it perhaps the maximum.
            const auto level = store.take (cell / store.numStrips, cell % store.numStrips);
            seenMax[(size_t) cell] = std::max (seenMax[(size_t) cell], level.peak);
            EXPECT_LE (level.rms, 0.5f);
        }
    };
    while (running.load() > 0)
        takeAll();
    for (auto& thread : threads)
        thread.join();
    // Picks up what was raised after the last pass had gone by the cell; without it the newest
    // values could be missing from seenMax.
    takeAll();

    for (int cell = 0; cell < cells; ++cell)
    {
        float expected = 0.0f;
        for (int w = 0; w < writers; ++w)
            expected = std::max (expected, writtenMax[(size_t) w][(size_t) cell]);
        ASSERT_EQ (seenMax[(size_t) cell], expected) << "cell " << cell;
    }
}
}
