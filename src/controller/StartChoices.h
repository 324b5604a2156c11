#pragma once

#include "model/ChannelStrip.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// The choices a start makes about a device before it opens it: the rate and buffer
// size it asks for, and how many channels the strips need when the device will not
// open with all of its channels.

struct SampleRateChoice
{
    double rate = 0.0;
    bool offered = false;   // the requested rate is among the device's rates
};

// The requested rate when the device lists one less than 1 Hz from it, else the
// device's current rate.
SampleRateChoice chooseSampleRate (const juce::Array<double>& available, double requested, double current);

struct BufferSizeChoice
{
    int size = 0;
    std::optional<std::pair<int, int>> range;   // first and last listed size; unset when none is listed
    bool replaced = false;                      // the request is not listed and another size is used
};

// The requested size when the device lists no sizes or lists it; otherwise the
// default size when that is listed, else the listed size nearest to the request (the
// one listed first on equal distance).
BufferSizeChoice chooseBufferSize (const juce::Array<int>& available, int requested, int defaultSize);

// The input and output channels the strips use, each the highest channel a strip
// asks for plus one (plus one more for a stereo pair), capped at the listed count (a
// listed count below 2 counts as 1), and at least 1.
std::pair<int, int> neededChannels (const std::vector<ChannelStrip>& channels, int listedInputs, int listedOutputs);
