/*
 * Builds a plugin's buses and latency from its options, then records each block it is handed
 * before overwriting it in place. Preparing sizes the record, so it has to come before processing
 * for any audio to be kept. The gain, tempo and block count are atomics, while the recorded audio
 * and its sizes are plain members.
 */
#include "ProbeProcessor.h"

namespace
{
juce::AudioChannelSet channelSet (int channels)
{
    if (channels == 1)
        return juce::AudioChannelSet::mono();
    if (channels == 2)
        return juce::AudioChannelSet::stereo();
    return juce::AudioChannelSet::discreteChannels (channels);
}

}

// The main input is added before the sidechain, so its channels come first in the process buffer;
// processBlock relies on that. A count of zero leaves the bus out.
juce::AudioProcessor::BusesProperties ProbeProcessor::busesFor (const Options& options)
{
    juce::AudioProcessor::BusesProperties buses;
    if (options.mainInputs > 0)
        buses = buses.withInput ("Input", channelSet (options.mainInputs), true);
    if (options.mainOutputs > 0)
        buses = buses.withOutput ("Output", channelSet (options.mainOutputs), true);
    if (options.sidechainInputs > 0)
        buses = buses.withInput ("Sidechain", channelSet (options.sidechainInputs), true);
    return buses;
}

ProbeProcessor::ProbeProcessor (Options newOptions)
    : AudioPluginInstance (busesFor (newOptions)), options (newOptions), gain (newOptions.gain)
{
    setLatencySamples (options.latency);
}

void ProbeProcessor::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = getName();
    description.pluginFormatName = "Internal";
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
}

void ProbeProcessor::prepareToPlay (double, int maximumExpectedSamplesPerBlock)
{
    const int channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels(), 1);
    recorded.setSize (channels, juce::jmax (1, maximumExpectedSamplesPerBlock));
    recorded.clear();
    // Zero sizes mark that no block has arrived since preparing; the block count and tempo carry
    // over.
    recordedSamples = 0;
    recordedChannels = 0;
}

void ProbeProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Clipped to the prepared size, so a longer block is recorded in part but still processed in
    // full.
    const int n = juce::jmin (buffer.getNumSamples(), recorded.getNumSamples());
    recordedChannels = juce::jmin (buffer.getNumChannels(), recorded.getNumChannels());
    recordedSamples = n;
    for (int ch = 0; ch < recordedChannels; ++ch)
        recorded.copyFrom (ch, 0, buffer, ch, 0, n);

    // Without a play head, position or tempo, the last stored tempo stays.
    if (auto* head = getPlayHead())
        if (auto position = head->getPosition())
            if (auto tempo = position->getBpm())
                bpm.store (*tempo);

    const float g = gain.load();
    if (options.mainOutputs == 0)
    {
        buffer.applyGain (0, 0, buffer.getNumSamples(), g);
    }
    else
    {
        // Highest channel first, so every output reads an input not yet overwritten.
        for (int k = juce::jmin (options.mainOutputs, buffer.getNumChannels()) - 1; k >= 0; --k)
        {
            if (options.mainInputs > 0)
            {
                // With one input, two outputs and gain 0.5, channel 1 copies the raw channel 0 and
                // is scaled, then channel 0 is scaled. The other order would give channel 1 a gain
                // of 0.25.
                const int from = juce::jmin (k, options.mainInputs - 1);
                if (from != k)
                    buffer.copyFrom (k, 0, buffer, from, 0, buffer.getNumSamples());
                buffer.applyGain (k, 0, buffer.getNumSamples(), g);
            }
            else
            {
                // With no main input, the channel may still hold sidechain or old samples.
                buffer.clear (k, 0, buffer.getNumSamples());
            }
        }
    }
    blocks.fetch_add (1);
}
