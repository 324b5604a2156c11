#include "engine/DelayLine.h"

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
        // loop needs no modulo. Going forwards sample by sample keeps the exact ring
        // semantics even where the two runs overlap (a delay shorter than the run).
        int done = 0;
        while (done < numSamples)
        {
            const int run = juce::jmin (numSamples - done, size - write, size - read);
            float* in = samples + done;
            float* lineWrite = line + write;
            const float* lineRead = line + read;
            for (int i = 0; i < run; ++i)
            {
                const float out = lineRead[i];
                lineWrite[i] = in[i];
                in[i] = out;
            }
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
