#include "EngineRig.h"

#include "EngineTestSupport.h"
#include "ProbeProcessor.h"

namespace engine_test
{
ManualDevice::ManualDevice (double sampleRate, int blockSize)
    : juce::AudioIODevice ("Manual", "Manual"), rate (sampleRate), block (blockSize)
{
}

void ManualDevice::setFormat (double sampleRate, int blockSize)
{
    rate = sampleRate;
    block = blockSize;
}

void RecordingListener::engineDeviceRestarted (double sampleRate, int bufferSize)
{
    calls.add ("restarted " + juce::String (sampleRate) + " " + juce::String (bufferSize));
}

void RecordingListener::engineDeviceStoppedUnexpectedly() { calls.add ("stopped"); }

void RecordingListener::engineDeviceFailed (const juce::String& message) { calls.add ("failed " + message); }

DeviceBuffers::DeviceBuffers (int inputCount, int outputCount, int capacity)
    : inputs ((size_t) inputCount, std::vector<float> ((size_t) capacity, 0.0f)),
      outputs ((size_t) outputCount, std::vector<float> ((size_t) capacity, 0.0f))
{
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());
}

void DeviceBuffers::call (RoutingEngine& engine, int numSamples)
{
    jassert (inputs.empty() || numSamples <= (int) inputs.front().size());
    engine.audioDeviceIOCallbackWithContext (inputPointers.data(), (int) inputPointers.size(), outputPointers.data(),
                                             (int) outputPointers.size(), numSamples, {});
}

void DeviceBuffers::fillInputs (float value)
{
    for (auto& channel : inputs)
        std::fill (channel.begin(), channel.end(), value);
}

void DeviceBuffers::fillInputsWithPattern (int block)
{
    for (size_t c = 0; c < inputs.size(); ++c)
        for (size_t i = 0; i < inputs[c].size(); ++i)
            inputs[c][i] = 0.5f * std::sin (0.001f * (float) ((size_t) block * inputs[c].size() + i) * (float) (c + 1))
                         + 0.01f * (float) c;
}

EngineRig::EngineRig() : engine (std::make_unique<RoutingEngine> (levels, listener)) {}

EngineRig::~EngineRig() = default;

std::unique_ptr<RoutingGraph> probeGraph (int count, int maxBlockSize, double sampleRate, float gain, int inputs,
                                          int outputs)
{
    auto graph = std::make_unique<RoutingGraph>();
    for (int s = 0; s < count; ++s)
    {
        auto& strip = graph->addStrip (deviceRoute (s, s % inputs, false, s % outputs, false));
        ProbeProcessor::Options options;
        options.mainInputs = 1;
        options.mainOutputs = 1;
        options.gain = gain;
        addSlot (strip, s + 1, std::make_unique<ProbeProcessor> (options));
    }
    graph->linkChainedStrips();
    graph->resetOrder();
    graph->prepare (sampleRate, maxBlockSize);
    graph->prepareDelayLines();
    return graph;
}

ProbeProcessor& probeOf (RoutingGraph& graph, int strip, int slot)
{
    return dynamic_cast<ProbeProcessor&> (*graph.strips[(size_t) strip]->slots[(size_t) slot].instance);
}

bool callUntilFadeState (RoutingEngine& engine, DeviceBuffers& buffers, int numSamples, int state, int maxCalls)
{
    for (int i = 0; i < maxCalls; ++i)
    {
        if (engine.fadeState.load() == state)
            return true;
        buffers.call (engine, numSamples);
    }
    return engine.fadeState.load() == state;
}
}
