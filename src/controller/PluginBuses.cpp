/*
 * Finds a bus layout by trial: layoutFor() rewrites the plugin's current layout for one set of
 * widths, and setUpBuses() offers such layouts until one is accepted.
 */
#include "controller/PluginBuses.h"

#include <utility>

namespace
{
juce::AudioChannelSet setFor (int channels) { return channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono(); }

juce::AudioProcessor::BusesLayout layoutFor (const juce::AudioProcessor& processor, int inputs, int outputs, int sidechain)
{
    // Starting from the current layout keeps the number of buses; only their channel sets are
    // replaced.
    auto layout = processor.getBusesLayout();

    for (int i = 0; i < layout.inputBuses.size(); ++i)
    {
        if (i == 0)
            layout.inputBuses.getReference (i) = setFor (inputs);
        else if (i == 1)
            layout.inputBuses.getReference (i) = sidechain == 0 ? juce::AudioChannelSet::disabled() : setFor (sidechain);
        else
            layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
    }

    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? setFor (outputs) : juce::AudioChannelSet::disabled();

    return layout;
}
}

bool setUpBuses (juce::AudioProcessor& processor, int mainInputs, int mainOutputs, int sidechainWidth)
{
    const bool hasSidechainBus = processor.getBusCount (true) > 1;

    // The widths to try, in order: 2 gives 2, 1, 0; 1 gives 1, 0; and 0 gives just 0.
    int widths[3] = { sidechainWidth, 0, 0 };
    int widthCount = 1;
    if (sidechainWidth == 2)
        widths[widthCount++] = 1;
    if (sidechainWidth != 0)
        widths[widthCount++] = 0;

    const std::pair<int, int> pairs[] = {
        { mainInputs, mainOutputs }, { mainInputs, mainInputs }, { mainOutputs, mainOutputs }, { 2, 2 }, { 1, 1 }, { 1, 2 }
    };

    // The sidechain is the outer loop, so its width outranks the main pair. For 1 in, 2 out and a
    // sidechain of 2, the pair (1, 1) with a stereo sidechain is tried before (1, 2) with a mono
    // one.
    for (int w = 0; w < widthCount; ++w)
    {
        for (const auto& [inputs, outputs] : pairs)
        {
            const auto layout = layoutFor (processor, inputs, outputs, widths[w]);
            if (layout.inputBuses.size() != processor.getBusCount (true) || layout.outputBuses.size() != processor.getBusCount (false))
                continue;
            if (processor.checkBusesLayoutSupported (layout) && processor.setBusesLayout (layout))
                return hasSidechainBus;
        }
    }

    return hasSidechainBus;
}
