#include "engine/DelayLine.h"

#include <cstdlib>
#include <cstring>

namespace
{
// One run of samples through the line: each sample takes the place of the one read.
// With the read and the write range apart, the loop can be vectorised.
void swapThroughLine (float* __restrict in, float* __restrict lineWrite, const float* __restrict lineRead, int run) noexcept
{
    for (int i = 0; i < run; ++i)
    {
        const float out = lineRead[i];
        lineWrite[i] = in[i];
        in[i] = out;
    }
}

// The read position just ahead of the write position (a delay close to the capacity):
// nothing the run writes is read in it, so reading a stretch before writing it gives
// the ring's result. In stretches of a small stack buffer; worth it for longer runs only.
void swapThroughLineReadAhead (float* in, float* lineWrite, const float* lineRead, int run) noexcept
{
    constexpr int stretch = 64;
    float held[stretch];
    for (int done = 0; done < run; done += stretch)
    {
        const int n = juce::jmin (stretch, run - done);
        std::memcpy (held, lineRead + done, (size_t) n * sizeof (float));
        std::memmove (lineWrite + done, in + done, (size_t) n * sizeof (float));
        std::memcpy (in + done, held, (size_t) n * sizeof (float));
    }
}

// A delay shorter than the run reads, further on, what the run has just written; going
// forwards sample by sample gives exactly the ring's result.
void swapThroughLineOverlapping (float* in, float* lineWrite, const float* lineRead, int run) noexcept
{
    for (int i = 0; i < run; ++i)
    {
        const float out = lineRead[i];
        lineWrite[i] = in[i];
        in[i] = out;
    }
}
}

void DelayLine::prepare (int newCapacity)
{
    newCapacity = juce::jmax (0, newCapacity);
    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != newCapacity)
    {
        buffer.setSize (2, newCapacity, false, false, false);
        buffer.clear();
    }
    else if (! buffer.hasBeenCleared())
    {
        buffer.clear();
    }
    writePosition = 0;
}

void DelayLine::reset() noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
    writePosition = 0;
}

void DelayLine::process (float* const* channels, int numChannels, int numSamples, int delay) noexcept
{
    const int size = capacity();
    const int d = juce::jmin (delay, room());
    if (d < 1 || numSamples < 1 || channels == nullptr)
        return;

    const int count = juce::jmin (2, numChannels);
    for (int ch = 0; ch < count; ++ch)
    {
        float* samples = channels[ch];
        if (samples == nullptr)
            continue;

        // getWritePointer marks the line as holding signal.
        float* line = buffer.getWritePointer (ch);
        int write = writePosition;
        int read = write - d;
        if (read < 0)
            read += size;

        // Runs between the wrap points of the write and the read position, so the inner
        // loop needs no modulo.
        int done = 0;
        while (done < numSamples)
        {
            const int run = juce::jmin (numSamples - done, size - write, size - read);
            if (read > write && read - write < run && run >= 32)
                swapThroughLineReadAhead (samples + done, line + write, line + read, run);
            else if (std::abs (read - write) >= run)
                swapThroughLine (samples + done, line + write, line + read, run);
            else
                swapThroughLineOverlapping (samples + done, line + write, line + read, run);
            done += run;
            write += run;
            read += run;
            if (write == size)
                write = 0;
            if (read == size)
                read = 0;
        }
    }

    writePosition = (int) (((long long) writePosition + numSamples) % size);
}
