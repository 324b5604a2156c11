#pragma once

#include "engine/LevelStore.h"
#include "engine/RoutingEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <vector>

class ProbeProcessor;

namespace engine_test
{
// A device that only reports its rate and block size; the test makes the callbacks.
class ManualDevice final : public juce::AudioIODevice
{
public:
    ManualDevice (double sampleRate, int blockSize);

    void setFormat (double sampleRate, int blockSize);

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { rate.load() }; }
    juce::Array<int> getAvailableBufferSizes() override { return { block.load() }; }
    int getDefaultBufferSize() override { return block.load(); }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block.load(); }
    double getCurrentSampleRate() override { return rate.load(); }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    std::atomic<double> rate;
    std::atomic<int> block;
};

// Writes down every listener call, in order, as text ("restarted 44100 128",
// "stopped", "failed <message>"); message thread only.
struct RecordingListener final : RoutingEngine::Listener
{
    void engineDeviceRestarted (double sampleRate, int bufferSize) override;
    void engineDeviceStoppedUnexpectedly() override;
    void engineDeviceFailed (const juce::String& message) override;

    juce::StringArray calls;
};

// The device's channel buffers for callbacks made by hand.
class DeviceBuffers
{
public:
    DeviceBuffers (int inputs, int outputs, int capacity);

    // One callback of numSamples (at most the capacity) with these buffers; the
    // outputs are what the engine wrote.
    void call (RoutingEngine& engine, int numSamples);

    void fillInputs (float value);
    // Each input channel gets a different, repeatable pattern; block moves it on.
    void fillInputsWithPattern (int block);

    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;

private:
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

// An engine with its meters and a recording listener.
struct EngineRig
{
    EngineRig();
    ~EngineRig();

    LevelStore levels;
    RecordingListener listener;
    std::unique_ptr<RoutingEngine> engine;
};

// A prepared graph of count mono strips, strip s from device input s % inputs to
// device output s % outputs, each with one probe of the given gain.
std::unique_ptr<RoutingGraph> probeGraph (int count, int maxBlockSize, double sampleRate = 48000.0,
                                          float gain = 1.0f, int inputs = 2, int outputs = 2);

ProbeProcessor& probeOf (RoutingGraph& graph, int strip, int slot = 0);

// Runs body in a forked child and returns what it returned; empty, with a test failure,
// when the child did not end normally. The child ends with _exit, running no destructors.
std::string inChildProcess (const std::function<std::string()>& body);

// In a child process: sets the real-time priority and nice limits (soft and hard) and
// gives up root for the user nobody (glibc does both for every thread of the process).
// False when the system refused; lowering limits is always allowed.
bool dropPrivileges (long realtimeLimit = 0, long niceLimit = 0);

// Calls the callback until the fade state is the wanted one or the calls run out;
// true when it was reached.
bool callUntilFadeState (RoutingEngine& engine, DeviceBuffers& buffers, int numSamples, int state, int maxCalls);

// Makes an engine's strip workers start and stop helping while it runs: their help rule
// is given a clock that makes every pass look light, or heavy, by turns of
// callbacksPerTurn callbacks (one switcher at a time: the clock is shared).
// Made before the device start that makes the workers; call afterCallback on the audio
// thread after each callback; turns counts how often the workers started or stopped
// helping.
class HelpSwitcher
{
public:
    HelpSwitcher (RoutingEngine& engine, int callbacksPerTurn);
    void afterCallback() noexcept;

    int turns = 0;

private:
    StripWorkers& workers;
    const int perTurn;
    int callbacks = 0;
    bool wasHelping = true;
};
}
