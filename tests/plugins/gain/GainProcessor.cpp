// A stereo gain with one parameter of each kind the host must handle: continuous
// (gain), boolean (mute), stepped (channel mode) and two counted ones of 64 and 65
// steps, and state that round-trips the parameters plus a free text the host cannot
// reach any other way.
//
// A copy of the bundle named TenvoraTestGainTempo also tells the tempo its play head
// gave it in its last block, as the property "seenTempo" of its state, so a host can
// check what tempo each plugin really receives.
#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <atomic>
#include <string>

namespace
{
void bundleMarker() {}

bool loadedAsTempoVariant()
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&bundleMarker), &info) == 0 || info.dli_fname == nullptr)
        return false;
    return std::string (info.dli_fname).find ("TenvoraTestGainTempo") != std::string::npos;
}

juce::StringArray numberedChoices (int count)
{
    juce::StringArray choices;
    for (int i = 1; i <= count; ++i)
        choices.add (juce::String (i));
    return choices;
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                             juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mute", 1 }, "Mute", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "Stereo", "Left Only", "Right Only" }, 0));
    // Two counted parameters that change nothing in the sound, one either side of the
    // most steps a host may still turn position by position. Lists, because the VST3
    // wrapper reports a step count only for parameters that say they are discrete.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "steps64", 1 }, "Steps 64", numberedChoices (64), 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "steps65", 1 }, "Steps 65", numberedChoices (65), 0));
    return layout;
}
}

class GainProcessor final : public juce::AudioProcessor
{
public:
    GainProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "TenvoraTestGain", makeLayout())
    {
        gain = parameters.getRawParameterValue ("gain");
        mute = parameters.getRawParameterValue ("mute");
        mode = parameters.getRawParameterValue ("mode");
    }

    const juce::String getName() const override { return "Tenvora Test Gain"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        return in == layouts.getMainOutputChannelSet()
            && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
        if (reportsTempo)
            if (auto* head = getPlayHead())
                if (const auto position = head->getPosition())
                    if (const auto bpm = position->getBpm())
                        seenTempo.store (*bpm);

        const float g = mute->load() > 0.5f ? 0.0f : gain->load();
        const int m = (int) mode->load();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const bool silenced = (m == 1 && ch == 1) || (m == 2 && ch == 0);
            buffer.applyGain (ch, 0, buffer.getNumSamples(), silenced ? 0.0f : g);
        }
    }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        auto state = parameters.copyState();
        state.setProperty ("note", note, nullptr);
        if (reportsTempo)
            state.setProperty ("seenTempo", seenTempo.load(), nullptr);
        if (auto xml = state.createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
        {
            auto state = juce::ValueTree::fromXml (*xml);
            if (state.hasType (parameters.state.getType()))
            {
                note = state.getProperty ("note").toString();
                parameters.replaceState (state);
            }
        }
    }

    juce::String note { "untouched" };

private:
    const bool reportsTempo = loadedAsTempoVariant();
    std::atomic<double> seenTempo { 0.0 };
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* mute = nullptr;
    std::atomic<float>* mode = nullptr;
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new GainProcessor(); }
