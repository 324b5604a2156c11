#pragma once

#include <optional>

// One channel strip's routing request, made from the live strips in channel order.
struct RouteRequest
{
    int stripId = 0;                    // the channel index 0..23
    std::optional<int> inputChannel;    // first device input channel
    bool inputStereo = false;           // uses inputChannel and inputChannel + 1
    std::optional<int> outputChannel;   // first device output channel
    bool outputStereo = false;
    bool inputFromAbove = false;        // takes the processed signal of the strip above
};
