/*
 * Reads the high-resolution counter as seconds, fetching its tick rate once, and formats rates as
 * whole hertz.
 */
#include "controller/ControllerTypes.h"

#include <cmath>

double hostNowSeconds()
{
    static const double ticksPerSecond = (double) juce::Time::getHighResolutionTicksPerSecond();
    return (double) juce::Time::getHighResolutionTicks() * 1000.0 / ticksPerSecond / 1000.0;
}

juce::String hostFormatHz (double rate) { return juce::String ((juce::int64) std::round (rate)) + " Hz"; }
