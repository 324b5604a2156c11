/*
 * Works out start settings from the lists and strips passed in, without calling the device or
 * changing its arguments.
 */
#include "controller/StartChoices.h"

#include <cmath>
#include <cstdlib>

SampleRateChoice chooseSampleRate (const juce::Array<double>& available, double requested, double current)
{
    // The requested value itself is returned, not the listed one: 48000 with 47999.6 listed gives
    // 48000.
    for (const auto rate : available)
        if (std::abs (rate - requested) < 1.0)
            return { requested, true };
    return { current, false };
}

BufferSizeChoice chooseBufferSize (const juce::Array<int>& available, int requested, int defaultSize)
{
    BufferSizeChoice choice;
    choice.size = requested;
    if (available.isEmpty())
        return choice;

    choice.range = std::make_pair (available.getFirst(), available.getLast());
    if (available.contains (requested))
        return choice;

    choice.replaced = true;
    if (available.contains (defaultSize))
    {
        choice.size = defaultSize;
        return choice;
    }

    choice.size = available.getFirst();
    // Only a strictly smaller distance replaces the choice: for 192 with 128 and 256 listed, 128
    // stays. The 64-bit cast keeps the subtraction from overflowing.
    for (const auto size : available)
        if (std::abs ((juce::int64) size - requested) < std::abs ((juce::int64) choice.size - requested))
            choice.size = size;
    return choice;
}

namespace
{
int capped (int needed, int listed)
{
    const int limit = listed < 2 ? 1 : listed;
    return juce::jmax (1, juce::jmin (needed, limit));
}
}

std::pair<int, int> neededChannels (const std::vector<ChannelStrip>& channels, int listedInputs, int listedOutputs)
{
    int inputs = 0;
    int outputs = 0;
    for (const auto& channel : channels)
    {
        // Channels count from 0, so a stereo pair from channel 6 needs 6 + 1 + 1 = 8.
        if (channel.inputChannel.has_value())
            inputs = juce::jmax (inputs, *channel.inputChannel + 1 + (channel.inputStereo ? 1 : 0));
        if (channel.outputChannel.has_value())
            outputs = juce::jmax (outputs, *channel.outputChannel + 1 + (channel.outputStereo ? 1 : 0));
    }
    // With no channel in use the count is 0 here, and capped raises it to 1.
    return { capped (inputs, listedInputs), capped (outputs, listedOutputs) };
}
