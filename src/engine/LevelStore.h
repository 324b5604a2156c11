#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// The lock-free meter store between the threads that process audio and the
// interface. For every strip it keeps the peak and RMS level of the strip's input and
// output, each cell raised with a compare-and-swap maximum by any thread that
// processes audio, and read and reset in one step by the main window's meter timer.
// No allocation after construction; raise is wait-free unless two threads race on
// the same cell.
class LevelStore
{
public:
    enum Meter : int
    {
        inputLeft = 0,    // input left, or the mono input
        inputRight = 1,
        outputLeft = 2,   // output left, or the mono output
        outputRight = 3
    };

    static constexpr int numMeters = 4;

    struct Level
    {
        float peak = 0.0f;
        float rms = 0.0f;
    };

    // What the audio side measures of a channel: its peak and the mean of its squared
    // samples (summed in double precision). The RMS is the root of the mean square,
    // taken only when it is stored.
    struct Energy
    {
        float peak = 0.0f;
        double meanSquare = 0.0;
    };

    explicit LevelStore (int stripCount = 24);

    LevelStore (const LevelStore&) = delete;
    LevelStore& operator= (const LevelStore&) = delete;

    // Raises each of the meter's two cells to the given value when it is larger than
    // what the cell holds. NaN and negative values never raise a cell. A meter or
    // strip out of range is ignored.
    void raise (int meter, int strip, float peak, float rms) noexcept;

    // The same for a measured energy: the RMS cell is raised to the root of its mean
    // square, computed only when it is larger than what the cell holds.
    void raise (int meter, int strip, const Energy& energy) noexcept;

    // Exchanges the meter's two cells with 0 and returns what they held: the highest
    // sub-block peak and RMS since the previous take.
    Level take (int meter, int strip) noexcept;

    // Stores 0 into every cell, so that the meters drop at once.
    void clear() noexcept;

    // Peak (largest absolute sample) and RMS of one channel of a sub-block; the sum of
    // squares is kept in double precision. Zero for a null channel or no samples.
    static Level measure (const float* samples, int numSamples) noexcept;

    // Both channels of a stereo signal at once, each as measure gives it (to the last
    // bits of the RMS, which the order of the additions may change).
    static void measurePair (const float* first, const float* second, int numSamples, Level& firstLevel,
                             Level& secondLevel) noexcept;

    // The energy of one channel, and of both channels of a stereo signal; what measure
    // and measurePair give before their roots.
    static Energy measureEnergy (const float* samples, int numSamples) noexcept;
    static void measurePairEnergy (const float* first, const float* second, int numSamples, Energy& firstLevel,
                                   Energy& secondLevel) noexcept;
    static Level toLevel (const Energy& energy) noexcept;

    const int numStrips;

private:
    // Meter m of strip s is the pair m * numStrips + s; its peak is cell 2 * pair,
    // its RMS cell 2 * pair + 1. Each cell holds the bit pattern of a float.
    int pairIndex (int meter, int strip) const noexcept;
    static void raiseCell (std::atomic<std::uint32_t>& cell, float value) noexcept;

    std::unique_ptr<std::atomic<std::uint32_t>[]> values;
};
