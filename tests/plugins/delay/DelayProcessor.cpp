// A plugin with a fixed latency that it both reports and applies: the output is the
// input delayed by exactly the reported number of samples. The latency is chosen by
// a stepped parameter (kept in the state) and takes effect at the next prepare or
// state load, where the host expects latency to change.
//
// A copy of the bundle named TenvoraTestDelayHuge lies instead: it reports 2^30
// samples (over six hours at 48 kHz) and passes its input through unchanged, as a
// plugin with a broken latency report would.
//
// It also has a parameter that does nothing, named "strength " with a trailing blank,
// for the host's search of a "Strength" parameter, which trims names.
//
// A copy named TenvoraTestDelayResizing has an editor of its own (the others have
// none) that resizes itself whenever "strength " changes: 120 + 480 × strength px wide
// and 80 + 240 × strength px high (360 × 200 at the default), the way plugin editors
// that fold out a panel do.
#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <string>

namespace
{
void bundleMarker() {}

bool loadedAsVariant (const char* bundleName)
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&bundleMarker), &info) == 0 || info.dli_fname == nullptr)
        return false;
    return std::string (info.dli_fname).find (bundleName) != std::string::npos;
}

bool loadedAsHugeVariant()
{
    return loadedAsVariant ("TenvoraTestDelayHuge");
}

bool loadedAsResizingVariant()
{
    return loadedAsVariant ("TenvoraTestDelayResizing");
}

constexpr int hugeLatency = 1 << 30;

const juce::StringArray latencyChoices { "0", "64", "480", "1024", "2048" };
constexpr int maxLatency = 2048;
constexpr int defaultChoice = 1;   // 64 samples

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "latency", 1 }, "Latency",
                                                              latencyChoices, defaultChoice));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "strength", 1 }, "strength ",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    return layout;
}
}

// Takes the size the strength asks for at once and after every change of it; the
// change may come on any thread, the new size is taken on the message thread.
class ResizingEditor final : public juce::AudioProcessorEditor,
                             private juce::AudioProcessorParameter::Listener,
                             private juce::AsyncUpdater
{
public:
    ResizingEditor (juce::AudioProcessor& owner, juce::AudioProcessorParameter& strengthParameter)
        : AudioProcessorEditor (owner), strength (strengthParameter)
    {
        setResizable (false, false);
        takeSize();
        strength.addListener (this);
    }

    ~ResizingEditor() override
    {
        strength.removeListener (this);
        cancelPendingUpdate();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff2e7d32u));
        g.setColour (juce::Colours::white);
        g.drawRect (getLocalBounds(), 2);
    }

private:
    void takeSize()
    {
        const float s = strength.getValue();
        setSize (120 + juce::roundToInt (480.0f * s), 80 + juce::roundToInt (240.0f * s));
    }

    void parameterValueChanged (int, float) override { triggerAsyncUpdate(); }
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override { takeSize(); }

    juce::AudioProcessorParameter& strength;
};

class DelayProcessor final : public juce::AudioProcessor,
                             private juce::AudioProcessorValueTreeState::Listener,
                             private juce::AsyncUpdater
{
public:
    DelayProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "TenvoraTestDelay", makeLayout())
    {
        parameters.addParameterListener ("latency", this);
        applyChosenLatency();
    }

    ~DelayProcessor() override
    {
        cancelPendingUpdate();
        parameters.removeParameterListener ("latency", this);
    }

    const juce::String getName() const override { return "Tenvora Test Delay"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    bool hasEditor() const override { return resizing; }
    juce::AudioProcessorEditor* createEditor() override
    {
        if (! resizing)
            return nullptr;
        return new ResizingEditor (*this, *parameters.getParameter ("strength"));
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        return in == layouts.getMainOutputChannelSet()
            && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }

    void prepareToPlay (double, int) override
    {
        applyChosenLatency();
        line.setSize (2, maxLatency + 1);
        line.clear();
        writePos = 0;
    }

    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
        const int delay = activeLatency.load();
        const int size = line.getNumSamples();
        if (delay == 0 || size == 0)
            return;

        const int channels = juce::jmin (buffer.getNumChannels(), line.getNumChannels());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const int readPos = (writePos - delay + size) % size;
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* data = buffer.getWritePointer (ch);
                line.setSample (ch, writePos, data[i]);
                data[i] = line.getSample (ch, readPos);
            }
            writePos = (writePos + 1) % size;
        }
    }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
            if (xml->hasTagName (parameters.state.getType()))
                parameters.replaceState (juce::ValueTree::fromXml (*xml));
        applyChosenLatency();
    }

private:
    int chosenLatency() const
    {
        const auto index = (int) parameters.getRawParameterValue ("latency")->load();
        return latencyChoices[juce::jlimit (0, latencyChoices.size() - 1, index)].getIntValue();
    }

    void applyChosenLatency()
    {
        const int latency = huge ? hugeLatency : chosenLatency();
        activeLatency.store (huge ? 0 : latency);
        if (getLatencySamples() != latency)
            setLatencySamples (latency);
    }

    // A parameter change may arrive on the audio thread; the latency report goes
    // out from the message thread.
    void parameterChanged (const juce::String&, float) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { applyChosenLatency(); }

    const bool huge = loadedAsHugeVariant();
    const bool resizing = loadedAsResizingVariant();
    juce::AudioProcessorValueTreeState parameters;
    juce::AudioBuffer<float> line;
    int writePos = 0;
    std::atomic<int> activeLatency { 0 };
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new DelayProcessor(); }
