#pragma once

#include "engine/LevelStore.h"
#include "engine/RoutingGraph.h"
#include "engine/StripProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace engine_test
{
// A route with the given device channels that goes to the device output.
RoutePlan::Route deviceRoute (int stripId, int input, bool inputStereo, int output, bool outputStereo);

// The project's VST3 test plugins, made and prepared on the message thread.
// "Latency" of the delay plugin is one of 0, 64, 480, 1024, 2048 samples; it takes
// effect at the next prepare, which the graph does.
std::unique_ptr<juce::AudioPluginInstance> makeDelayPlugin (int latency, double sampleRate = 48000.0, int blockSize = 256);
std::unique_ptr<juce::AudioPluginInstance> makeSidechainPlugin (float mainGain, float sidechainGain);
std::unique_ptr<juce::AudioPluginInstance> makeGainPlugin (float gain);

// Sets a hosted parameter found by its name to a normalised value; false when missing.
// Releases the plugin first (it must be prepared again, as the graph does).
bool setParameter (juce::AudioPluginInstance& instance, const juce::String& name, float normalised);
// Chooses the delay plugin's latency; false when the choice does not exist.
bool chooseDelayLatency (juce::AudioPluginInstance& instance, int latency);

// A VST3 plugin reports a latency it changed while being prepared through the message
// loop; runs it until the instance reports the wanted latency. False on time-out.
bool waitForLatency (juce::AudioPluginInstance& instance, int latency);

// Appends a slot holding the instance to the strip; returns it.
RoutingGraph::Slot& addSlot (RoutingGraph::Strip& strip, int slotId, std::unique_ptr<juce::AudioPluginInstance> instance);

// Runs a graph the way the audio callback does for one device block: sub-blocks of
// at most maxBlockSize, the tap parity flipped once per sub-block, every strip of the
// processing order (and its child) processed, then every strip metered and mixed into
// the outputs. No fades, no workers.
class GraphRunner
{
public:
    // Device signals of length samples per channel, silent until a test fills them.
    GraphRunner (RoutingGraph& graph, int inputs, int outputs, int length);

    // Runs the whole length of the signals as device blocks of blockSize; the outputs
    // are emptied first.
    void runAll (int blockSize);

    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    LevelStore levels;
    int tapParity = 0;
    int subBlocks = 0;

private:
    RoutingGraph& graph;
    int total;
};

// Index of the first sample whose magnitude is above the threshold; -1 when none.
int firstSampleAbove (const std::vector<float>& samples, float threshold = 1.0e-6f);
}
