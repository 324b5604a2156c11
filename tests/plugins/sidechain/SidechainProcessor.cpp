// A plugin with a sidechain input bus: the output is the main input times "Main" plus
// the sidechain input times "Sidechain", so a test can see exactly what reached the
// sidechain by silencing one or the other.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// The IDs "main" and "sidechain" are the keys the constructor looks up, so they must change
// together. Both gains default to 1, which gives the plain sum of the two inputs.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "main", 1 }, "Main",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "sidechain", 1 }, "Sidechain",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f));
    return layout;
}
}

class SidechainProcessor final : public juce::AudioProcessor
{
public:
    // The order of the withInput calls sets the bus index: "Input" is input bus 0 and "Sidechain"
    // input bus 1, the numbers used in the layout check and in processBlock.
    SidechainProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                              .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "TenvoraTestSidechain", makeLayout())
    {
        // Looked up once, so that processBlock needs no search by name. The pointers refer to
        // values held by parameters and last as long as it does.
        mainGain = parameters.getRawParameterValue ("main");
        sidechainGain = parameters.getRawParameterValue ("sidechain");
    }

    const juce::String getName() const override { return "Tenvora Test Sidechain"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    // Main input and output must match, as processBlock works in place. The sidechain may differ
    // from them or be disabled: a stereo main with a mono sidechain is accepted.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        if (in != layouts.getMainOutputChannelSet())
            return false;
        if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
            return false;
        const auto side = layouts.getChannelSet (true, 1);
        return side.isDisabled() || side == juce::AudioChannelSet::mono() || side == juce::AudioChannelSet::stereo();
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
        // A view of the main channels inside buffer, not a copy, so what is written to it is the
        // output.
        auto main = getBusBuffer (buffer, true, 0);
        const float m = mainGain->load();
        const float s = sidechainGain->load();
        // Done before the sidechain is looked at, so "Main" also applies when the method returns
        // early.
        main.applyGain (m);

        if (getBus (true, 1) == nullptr || ! getBus (true, 1)->isEnabled())
            return;

        auto side = getBusBuffer (buffer, true, 1);
        // Without a channel the index below would come out as -1.
        if (side.getNumChannels() == 0)
            return;

        // A main channel beyond the sidechain's last takes that last one: with a mono sidechain,
        // channel 1 reads jmin (1, 0) = 0, so both sides get it. With a mono main, only the
        // sidechain's first channel is added. For example, 0.4 on the main at gain 0.5 and 0.2 on
        // the sidechain at gain 1 give 0.4.
        for (int ch = 0; ch < main.getNumChannels(); ++ch)
            main.addFrom (ch, 0, side, juce::jmin (ch, side.getNumChannels() - 1), 0, main.getNumSamples(), s);
    }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    // Data that is not readable as XML, or whose root tag is not this plugin's state type, is
    // ignored and the current values stay.
    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
            if (xml->hasTagName (parameters.state.getType()))
                parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* mainGain = nullptr;
    std::atomic<float>* sidechainGain = nullptr;
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new SidechainProcessor(); }
