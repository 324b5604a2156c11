/*
 * Scales each audio block in place by a constant and answers the rest of the JUCE plugin interface
 * with fixed values or empty bodies. The class keeps no data of its own, so processBlock does not
 * depend on an earlier prepareToPlay.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A stereo gain: the least a plugin can do, so a benchmark's figures are the host's
// own cost. Shared by the engine benchmarks; subclasses add a fixed workload.
class TrivialPlugin : public juce::AudioPluginInstance
{
public:
    TrivialPlugin()
        : AudioPluginInstance (BusesProperties()
                                   .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Trivial"; }
    // Sets the name alone; the other fields keep what the caller had in them.
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // JUCE skips the multiplication at a gain of exactly 1, or on a buffer flagged as clear; 0.999
    // keeps the work real, turning a sample of 1.0 into 0.999.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (0.999f); }
    using AudioProcessor::processBlock;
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
    // Leaves the block as it came, since there is no state to save.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
