#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// An in-process plugin for the engine's tests, where a case needs exact control of a
// plugin's buses, latency and output. It records what it was handed in its last
// processBlock (every channel) and the tempo its play head told it; its main output
// channel k is main input channel min(k, inputs - 1) times a gain. A plugin without
// outputs scales channel 0 in place. Nothing in processBlock allocates.
class ProbeProcessor final : public juce::AudioPluginInstance
{
public:
    struct Options
    {
        int mainInputs = 2;
        int mainOutputs = 2;
        int sidechainInputs = 0;   // a second input bus when above 0
        int latency = 0;
        float gain = 1.0f;
    };

    explicit ProbeProcessor (Options options);

    void setReportedLatency (int samples) { setLatencySamples (samples); }
    void setGain (float newGain) { gain.store (newGain); }

    // What the last processBlock was given, before the probe wrote its output.
    const juce::AudioBuffer<float>& lastInput() const { return recorded; }
    int lastNumSamples() const { return recordedSamples; }
    int lastNumChannels() const { return recordedChannels; }
    double lastBpm() const { return bpm.load(); }
    int blocksProcessed() const { return blocks.load(); }

    const juce::String getName() const override { return "Probe"; }
    void fillInPluginDescription (juce::PluginDescription& description) const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    static BusesProperties busesFor (const Options& options);

    const Options options;
    std::atomic<float> gain;
    juce::AudioBuffer<float> recorded;
    int recordedSamples = 0;
    int recordedChannels = 0;
    std::atomic<double> bpm { 0.0 };
    std::atomic<int> blocks { 0 };
};
