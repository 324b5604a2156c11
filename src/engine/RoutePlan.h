#pragma once

#include <vector>

// The device routes planned from the strips' requests for one device's input and
// output channel counts: one route per strip the device can carry, in request order.
struct RoutePlan
{
    struct Route
    {
        int stripId = 0;
        int inputChannel = 0;          // 0 for a strip fed from above
        bool inputStereo = false;      // fed from above: the width the strip above hands down
        int outputChannel = 0;         // 0 when the output is not used
        bool outputStereo = false;
        bool fromAbove = false;        // fed by the previous route's strip
        bool toDeviceOutput = false;   // the strip's signal is added into the device outputs
        bool feedsNext = false;        // the next route's strip is fed from this one
        bool sourceStereo = false;     // width handed to the strip below: the strip's input width
        bool outputEnabled = false;    // the requested output fits the device

        bool operator== (const Route&) const = default;
    };

    int deviceInputs = 0;
    int deviceOutputs = 0;
    std::vector<Route> routes;
};
