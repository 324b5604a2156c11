#pragma once

#include "engine/LevelStore.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

// Values HostController and its collaborators hand to each other and to the views.

// A plugin that would not load.
struct LoadFailure
{
    int channel = 0;
    int slotId = 0;
    juce::String pluginName;
    juce::String message;
    bool whenChosen = false;   // while being looked at after it was chosen; false: during a start
};

// The displayed levels of one channel: input left (or mono), input right, output left
// (or mono), output right; linear amplitude.
struct MeterDisplay
{
    struct Level
    {
        float peak = 0.0f;
        float rms = 0.0f;
    };
    std::array<Level, LevelStore::numMeters> meters {};
};

// What the device row shows about the running engine.
struct EngineInfo
{
    double sampleRate = 0.0;      // rate of the running graph
    int bufferSize = 0;           // its block size
    int inputLatency = 0;         // device input latency beyond one buffer, samples
    int outputLatency = 0;        // device output latency beyond one buffer, samples
    int deviceOutputs = 0;        // output channels of the device as listed
    double pluginLatency = 0.0;   // seconds: the largest strip latency
    bool delayCompensation = false;
};

// Captured by every function the controller or a collaborator posts or hands to
// another thread; false once the controller's destructor has begun.
using AliveToken = std::shared_ptr<std::atomic<bool>>;

// The program's monotonic clock in seconds; every due time and time stamp of the
// controller is in it, 0 meaning none.
double hostNowSeconds();

// A rate rounded to the nearest whole number (halves away from zero) and " Hz".
juce::String hostFormatHz (double rate);
