/*
 * Supplies the parts of which engine tests build a RoutingGraph and runs that graph without an
 * engine. Test plugins are loaded from VST3 bundles, set through normalised parameters and added
 * to strips as slots; a plugin that fails to load is reported as a test failure and returned as
 * null. The runner cuts whole signals into device blocks and these into sub-blocks, and in each it
 * processes the strips in graph order before it mixes them.
 */
#include "EngineTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

namespace engine_test
{
RoutePlan::Route deviceRoute (int stripId, int input, bool inputStereo, int output, bool outputStereo)
{
    RoutePlan::Route route;
    route.stripId = stripId;
    route.inputChannel = input;
    route.inputStereo = inputStereo;
    route.outputChannel = output;
    route.outputStereo = outputStereo;
    route.toDeviceOutput = true;
    route.outputEnabled = true;
    route.sourceStereo = inputStereo;
    return route;
}

namespace
{
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundle, double sampleRate, int blockSize)
{
    auto loaded = testing_support::loadVst3 (testing_support::testPluginBundle (bundle), sampleRate, blockSize);
    // A function that returns a value cannot use the ASSERT macros, so the failure is noted, the
    // null goes on to the caller, and each maker here tests for it before setting parameters.
    EXPECT_NE (loaded.instance, nullptr) << loaded.error;
    return std::move (loaded.instance);
}
}

bool setParameter (juce::AudioPluginInstance& instance, const juce::String& name, float normalised)
{
    // A VST3 plugin that is processing takes a new value only with its next block;
    // released, it takes it at once, and the graph prepares it again anyway.
    instance.releaseResources();
    for (auto* parameter : instance.getParameters())
    {
        if (parameter->getName (100) == name)
        {
            parameter->setValueNotifyingHost (normalised);
            return true;
        }
    }
    return false;
}

bool chooseDelayLatency (juce::AudioPluginInstance& instance, int latency)
{
    // The position in the list, divided by 4, is the normalised value: 480 is entry 2 and becomes
    // 0.5. A latency that is not listed, such as 100, returns false and leaves the plugin
    // untouched.
    const int choices[] = { 0, 64, 480, 1024, 2048 };
    for (int i = 0; i < 5; ++i)
        if (choices[i] == latency)
            return setParameter (instance, "Latency", (float) i / 4.0f);
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> makeDelayPlugin (int latency, double sampleRate, int blockSize)
{
    auto instance = load ("TenvoraTestDelay", sampleRate, blockSize);
    if (instance != nullptr)
    {
        EXPECT_TRUE (chooseDelayLatency (*instance, latency));
    }
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> makeSidechainPlugin (float mainGain, float sidechainGain)
{
    auto instance = load ("TenvoraTestSidechain", 48000.0, 256);
    if (instance != nullptr)
    {
        EXPECT_TRUE (setParameter (*instance, "Main", mainGain));
        EXPECT_TRUE (setParameter (*instance, "Sidechain", sidechainGain));
    }
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> makeGainPlugin (float gain)
{
    auto instance = load ("TenvoraTestGain", 48000.0, 256);
    if (instance != nullptr)
    {
        // The normalised value is half the gain, so 1.5 is sent as 0.75 and a gain of 2 is the
        // largest that fits.
        EXPECT_TRUE (setParameter (*instance, "Gain", gain / 2.0f));
    }
    return instance;
}

bool waitForLatency (juce::AudioPluginInstance& instance, int latency)
{
    return testing_support::runMessageLoopUntil ([&] { return instance.getLatencySamples() == latency; });
}

RoutingGraph::Slot& addSlot (RoutingGraph::Strip& strip, int slotId, std::unique_ptr<juce::AudioPluginInstance> instance)
{
    const int inputs = strip.route.inputStereo ? 2 : 1;
    strip.slots.emplace_back (slotId, PluginComponent {}, std::move (instance), inputs, inputs, 0);
    return strip.slots.back();
}

GraphRunner::GraphRunner (RoutingGraph& g, int inputCount, int outputCount, int length)
    : inputs ((size_t) inputCount, std::vector<float> ((size_t) length, 0.0f)),
      outputs ((size_t) outputCount, std::vector<float> ((size_t) length, 0.0f)),
      graph (g),
      total (length)
{
}

void GraphRunner::runAll (int blockSize)
{
    for (auto& channel : outputs)
        channel.assign ((size_t) total, 0.0f);

    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;

    for (int blockStart = 0; blockStart < total; blockStart += blockSize)
    {
        const int numSamples = juce::jmin (blockSize, total - blockStart);
        inputPointers.clear();
        for (auto& channel : inputs)
            inputPointers.push_back (channel.data() + blockStart);
        outputPointers.clear();
        for (auto& channel : outputs)
            outputPointers.push_back (channel.data() + blockStart);

        // Offsets count from the start of the device block, to which the pointers have been moved
        // already: 256 samples with a maxBlockSize of 100 give lengths 100, 100 and 56.
        // maxBlockSize must be above 0, or the loop never moves on.
        for (int offset = 0; offset < numSamples; offset += graph.maxBlockSize)
        {
            StripProcessor::BlockContext context;
            context.inputs = inputPointers.data();
            context.inputCount = (int) inputPointers.size();
            context.offset = offset;
            context.length = juce::jmin (numSamples - offset, graph.maxBlockSize);
            // The flip comes before the use, so a new runner's first sub-block has parity 1; the
            // parity carries over to the next runAll.
            tapParity ^= 1;
            context.tapParity = tapParity;
            ++subBlocks;

            for (int i = 0; i < (int) graph.order.size(); ++i)
                StripProcessor::stripJob (graph, i, context, levels);
            for (auto& strip : graph.strips)
                StripProcessor::mixStripOutput (*strip, context, outputPointers.data(), (int) outputPointers.size(), levels);
        }
    }
}

int firstSampleAbove (const std::vector<float>& samples, float threshold)
{
    // A NaN compares false and is passed over, as is a sample exactly at the threshold.
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs (samples[i]) > threshold)
            return (int) i;
    return -1;
}
}
