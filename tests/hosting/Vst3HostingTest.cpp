// The real hosting path, end to end through JUCE's VST3 format: describe a bundle,
// create an instance, prepare it, process audio and move its state around. Runs on
// the project's own test plugins and on third-party plugins from Debian's packages.
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_support;

namespace
{
// Each instance is prepared with these values, and the audio buffers are allocated at the same
// block length. A block also has to be longer than the 64 samples of delay tested below, or the
// delayed impulse would land outside it.
constexpr double rate = 48000.0;
constexpr int block = 256;

// Writes the same 1 kHz sine to each channel. The offset counts samples since the start of the
// stream: a period is 48 samples and a block is 256, so blocks that all began at phase zero would
// jump at their edges.
void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, int offset = 0)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (i + offset) / rate));
}

// Takes the first parameter whose name, cut to 64 characters, matches exactly. The plugin keeps
// ownership, and no match gives nullptr, so callers check before use.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// Gives the ratio of output to input RMS on channel 0, for the last block alone. The earlier
// blocks let a parameter change reach the processor and settle. At least one block is needed, as
// zero blocks would divide 0 by 0.
float processAndMeasureGain (juce::AudioPluginInstance& plugin, int blocks = 4)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    float in = 0, out = 0;
    for (int b = 0; b < blocks; ++b)
    {
        fillSine (buffer, 0.5f, b * block);
        in = buffer.getRMSLevel (0, 0, block);
        // The plugin overwrites the buffer in place, so the input level has to be measured before
        // this call.
        plugin.processBlock (buffer, midi);
        out = buffer.getRMSLevel (0, 0, block);
    }
    return out / in;
}
}

// The gain is measured from audio after every step (defaults, changed, muted, restored, copied to
// another instance), so a parameter that changes only on the host's side does not pass.
TEST (Vst3Hosting, ProjectGainPluginProcessesAndRoundTripsItsState)
{
    auto loaded = loadVst3 (testPluginBundle ("TenvoraTestGain"), rate, block);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;

    EXPECT_EQ (loaded.description.name, "Tenvora Test Gain");
    EXPECT_EQ (loaded.description.pluginFormatName, "VST3");
    EXPECT_EQ (loaded.description.numInputChannels, 2);
    EXPECT_EQ (loaded.description.numOutputChannels, 2);

    auto* gain = parameterNamed (plugin, "Gain");
    auto* mute = parameterNamed (plugin, "Mute");
    auto* mode = parameterNamed (plugin, "Mode");
    ASSERT_TRUE (gain && mute && mode);
    EXPECT_EQ (mute->getNumSteps(), 2);   // a VST3 host sees a boolean as two steps
    EXPECT_EQ (mode->getNumSteps(), 3);

    EXPECT_NEAR (processAndMeasureGain (plugin), 1.0f, 1.0e-4f);

    gain->setValueNotifyingHost (0.25f);   // 0..2 range: 0.5 linear
    EXPECT_NEAR (processAndMeasureGain (plugin), 0.5f, 1.0e-3f);

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);

    // Both parameters move away from the saved values, or the restore below would pass without
    // doing anything. Gain is now at its top, 2.0 linear, so the silence can come only from the
    // mute.
    gain->setValueNotifyingHost (1.0f);
    mute->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (processAndMeasureGain (plugin), 0.0f, 1.0e-6f);

    plugin.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (gain->getValue(), 0.25f, 1.0e-4f);
    // A two-step parameter is off anywhere below the middle, so no exact value is asked for.
    EXPECT_LT (mute->getValue(), 0.5f);
    EXPECT_NEAR (processAndMeasureGain (plugin), 0.5f, 1.0e-3f);

    // A second instance takes the first one's state.
    auto second = loadVst3 (testPluginBundle ("TenvoraTestGain"), rate, block);
    ASSERT_NE (second.instance, nullptr) << second.error;
    // A fresh instance starts at unity, as measured above, so a gain of 0.5 here can come only
    // from the state block.
    second.instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (processAndMeasureGain (*second.instance), 0.5f, 1.0e-3f);
}

TEST (Vst3Hosting, ProjectDelayPluginReportsAndAppliesItsLatency)
{
    auto loaded = loadVst3 (testPluginBundle ("TenvoraTestDelay"), rate, block);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    EXPECT_EQ (plugin.getLatencySamples(), 64);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    buffer.clear();
    // An impulse at sample 10, delayed by 64, comes out at sample 74.
    buffer.setSample (0, 10, 1.0f);
    plugin.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 74), 1.0f);
    // The range covers samples 0 to 73, which shows that nothing arrives early and no undelayed
    // signal leaks through.
    EXPECT_EQ (buffer.getMagnitude (0, 0, 74), 0.0f);
}

TEST (Vst3Hosting, ProjectSidechainPluginOffersASidechainBus)
{
    auto loaded = loadVst3 (testPluginBundle ("TenvoraTestSidechain"), rate, block);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    // The test has to stop here if the second input bus is missing, because the next lines
    // dereference it.
    ASSERT_EQ (plugin.getBusCount (true), 2);
    EXPECT_EQ (plugin.getBus (true, 1)->getName(), "Sidechain");
    ASSERT_TRUE (plugin.getBus (true, 1)->isEnabled());

    // Main input silent, sidechain carries a constant: the output is the sidechain.
    juce::AudioBuffer<float> buffer (plugin.getTotalNumInputChannels(), block);
    // Both stereo input buses share one buffer in bus order: main on channels 0 and 1, sidechain
    // on 2 and 3. The output comes back on channels 0 and 1.
    ASSERT_EQ (buffer.getNumChannels(), 4);
    buffer.clear();
    for (int ch = 2; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, block);
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 100), 0.25f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 100), 0.25f);
}

TEST (Vst3Hosting, ThirdPartyPluginsFromDebian)
{
    // ZamComp: a compressor written by someone else; ZaMaximX2 reports a known latency.
    auto comp = loadVst3 (systemPluginBundle ("ZamComp"), rate, block);
    ASSERT_NE (comp.instance, nullptr) << comp.error;
    EXPECT_FALSE (comp.description.manufacturerName.isEmpty());
    EXPECT_GE (comp.instance->getTotalNumOutputChannels(), 1);

    // JUCE uses the same channels for input and output, so the buffer needs the larger of the two
    // counts. A plugin with one input and two outputs needs two channels.
    juce::AudioBuffer<float> buffer (juce::jmax (comp.instance->getTotalNumInputChannels(),
                                                 comp.instance->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        fillSine (buffer, 0.5f, b * block);
        comp.instance->processBlock (buffer, midi);
        peak = juce::jmax (peak, buffer.getMagnitude (0, 0, block));
    }
    // Only the presence of sound is checked, over all eight blocks, because a compressor's exact
    // output depends on its own default settings.
    EXPECT_GT (peak, 0.0f);
    EXPECT_TRUE (std::isfinite (peak));

    // Nothing is compared here; the plugin only has to take back its own state without crashing.
    juce::MemoryBlock state;
    comp.instance->getStateInformation (state);
    comp.instance->setStateInformation (state.getData(), (int) state.getSize());

    auto maxim = loadVst3 (systemPluginBundle ("ZaMaximX2"), rate, block);
    ASSERT_NE (maxim.instance, nullptr) << maxim.error;
    // 480 samples are 10 ms at the 48 kHz used here.
    EXPECT_EQ (maxim.instance->getLatencySamples(), 480);
}
