#pragma once

#include <juce_core/juce_core.h>

// One audio device as the device layer lists it.
struct DeviceEntry
{
    juce::String id;        // device type name, ":" and device name
    juce::String name;      // the device name
    int inputChannels = 0;  // input channel names the device reports
    int outputChannels = 0; // output channel names

    bool operator== (const DeviceEntry& other) const
    {
        return id == other.id && name == other.name
            && inputChannels == other.inputChannels && outputChannels == other.outputChannels;
    }

    bool operator!= (const DeviceEntry& other) const { return ! operator== (other); }
};
