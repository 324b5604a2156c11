/*
 * Converts a buffer in place between mono and stereo width.
 */
#include "engine/RemixChannels.h"

void remixChannels (juce::AudioBuffer<float>& buffer, int from, int to, int numSamples) noexcept
{
    if (from == to || from <= 0 || to <= 0 || numSamples < 1 || buffer.getNumChannels() < 2)
        return;
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());

    if (from == 1 && to == 2)
    {
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    }
    else if (from == 2 && to == 1)
    {
        // Leaving before getWritePointer matters, because that call drops the clear flag.
        if (buffer.hasBeenCleared())
            return;
        float* left = buffer.getWritePointer (0);
        const float* right = buffer.getReadPointer (1);
        // Halving keeps equal channels at their level: 0.5 and 0.5 give 0.5.
        for (int i = 0; i < numSamples; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;
    }
}
