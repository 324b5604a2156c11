/*
 * Builds the popup menu for a slot's sidechain, puts its present source into words and turns a
 * chosen item id into a setter call. Showing the menu checks the channel and slot, lays out the
 * items and returns; the result arrives later, is filtered by id range and then applied. Slots are
 * passed on by id, since the strips may change while the menu is open. The source lies in two slot
 * fields, a source slot id where 0 means none and a device input where a negative value means
 * none, and the description gives an existing source slot precedence.
 */
#include "controller/SidechainMenu.h"

#include "model/TranslateWithArgs.h"

SidechainMenu::SidechainMenu (Context& owner) : context (owner) {}

namespace
{
// The pointer leads into the strips' own storage and holds only until their slots change, so
// callers use it at once. channelOut is written only when the slot is found.
const PluginSlot* findSlot (const std::vector<ChannelStrip>& channels, int slotId, int* channelOut = nullptr)
{
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        for (const auto& slot : channels[(size_t) c].slots)
        {
            if (slot.id == slotId)
            {
                if (channelOut != nullptr)
                    *channelOut = c;
                return &slot;
            }
        }
    }
    return nullptr;
}
}

bool SidechainMenu::hasSidechain (const PluginSlot& slot) const
{
    if (slot.sidechainInput >= 0)
        return true;
    // The source id can outlive its slot, so it is looked up and not just compared with 0. With a
    // left-over id and no device input, build ticks "None".
    return slot.sidechainSource != 0 && findSlot (context.channels(), slot.sidechainSource) != nullptr;
}

juce::String SidechainMenu::stripLabel (int channel) const
{
    auto text = translateWithInt ("Strip %1", channel + 1);
    const auto& channels = context.channels();
    // An index outside the strips still gives a numbered text; the test only guards the label
    // lookup.
    if (channel >= 0 && channel < (int) channels.size() && channels[(size_t) channel].label.isNotEmpty())
        text << " " << channels[(size_t) channel].label;
    return text;
}

juce::String SidechainMenu::describe (const PluginSlot& slot) const
{
    if (slot.sidechainSource != 0)
    {
        int sourceChannel = 0;
        // If the source slot is gone, the text falls back to the device input, or to "None"
        // without one.
        if (const auto* source = findSlot (context.channels(), slot.sidechainSource, &sourceChannel))
            return stripLabel (sourceChannel) + ", " + source->displayName();
    }
    if (slot.sidechainInput < 0)
        return translateText ("None");
    // Inputs are stored from 0 and shown from 1: a stored 2 reads "Inputs 3-4" in stereo and
    // "Input 3" in mono.
    if (slot.sidechainStereo)
        return translateWithInts ("Inputs %1-%2", slot.sidechainInput + 1, slot.sidechainInput + 2);
    return translateWithInt ("Input %1", slot.sidechainInput + 1);
}

juce::String SidechainMenu::lateText() const
{
    // The running device's values take precedence over the requested ones. The delay is one block:
    // 256 frames at 48000 Hz are 256 / 48000 * 1000 = 5.33, shown as 5.3 ms. A rate of 0 gives 0.0
    // instead of a division by zero.
    const double buffer = (double) context.deviceBufferSize().value_or (context.bufferSize());
    const double rate = context.deviceSampleRate().value_or (context.sampleRate());
    const double ms = rate > 0.0 ? buffer / rate * 1000.0 : 0.0;
    return translateWith ("(%1 ms late)", juce::String (ms, 1));
}

juce::PopupMenu SidechainMenu::build (int channel, const PluginSlot& slot) const
{
    const auto& channels = context.channels();
    const int inputs = std::max (context.deviceInputs(), 0);

    juce::PopupMenu menu;
    menu.addItem (noneId, translateText ("None"), true, ! hasSidechain (slot));
    menu.addSeparator();

    juce::PopupMenu mono;
    // Input 3 alone and the pair 3-4 both store 2, so the tick depends on the stereo flag as well.
    for (int n = 0; n < inputs; ++n)
        mono.addItem (monoBase + n, juce::String (n + 1), true, slot.sidechainInput == n && ! slot.sidechainStereo);

    juce::PopupMenu stereo;
    // A pair needs its second input to exist: 5 inputs give 1-2 and 3-4, and input 5 is offered
    // only under Mono.
    for (int n = 0; n + 1 < inputs; n += 2)
        stereo.addItem (stereoBase + n, juce::String (n + 1) + "-" + juce::String (n + 2), true,
                        slot.sidechainInput == n && slot.sidechainStereo);

    menu.addSubMenu (translateText ("Mono"), mono, inputs > 0);
    menu.addSubMenu (translateText ("Stereo"), stereo, inputs > 1);
    menu.addSeparator();

    const auto late = lateText();
    // If the slot isn't found this stays -1, and the strip's own plugins then all carry the late
    // text.
    int ownPosition = -1;
    if (channel >= 0 && channel < (int) channels.size())
        ownPosition = channels[(size_t) channel].indexOfSlot (slot.id);

    juce::PopupMenu fromPlugin;
    bool anyPlugin = false;
    bool otherHeaderAdded = false;

    // The strip's own earlier plugins are read in the same block; later ones and every
    // other strip's from the previous block, hence the late text.
    const auto addChannel = [&] (int c, bool ownStrip)
    {
        juce::PopupMenu strip;
        bool any = false;
        const auto& slots = channels[(size_t) c].slots;
        // The limit keeps ids unique: position 8 of channel 0 would get 3008, the id of position 0
        // in channel 1.
        for (int i = 0; i < (int) slots.size() && i < positionsPerChannel; ++i)
        {
            const auto& candidate = slots[(size_t) i];
            // A slot can't be its own source, and an empty one has no plugin whose name could be
            // read below.
            if (candidate.isEmpty() || candidate.id == slot.id)
                continue;
            auto text = candidate.plugin->name;
            if (! ownStrip || i > ownPosition)
                text << "  " << late;
            strip.addItem (pluginBase + positionsPerChannel * c + i, text, true, candidate.id == slot.sidechainSource);
            any = true;
        }
        // A strip with nothing to offer adds no header either, so "Other strips" appears once,
        // above the first strip that has a candidate.
        if (! any)
            return;
        if (ownStrip)
            fromPlugin.addSectionHeader (translateText ("This strip"));
        else if (! otherHeaderAdded)
        {
            fromPlugin.addSectionHeader (translateText ("Other strips"));
            otherHeaderAdded = true;
        }
        fromPlugin.addSubMenu (stripLabel (c), strip, true);
        anyPlugin = true;
    };

    if (channel >= 0 && channel < (int) channels.size())
        addChannel (channel, true);
    for (int c = 0; c < (int) channels.size(); ++c)
        if (c != channel)
            addChannel (c, false);

    menu.addSubMenu (translateText ("From a plugin"), fromPlugin, anyPlugin);
    return menu;
}

// A dismissed popup menu returns 0, which applyChoice would take for a mono input: 0 - 100 = -100.
// Its callers therefore have to filter ids through this first.
bool SidechainMenu::isSourceItem (int id)
{
    // The plugin range reaches 3383 although the menu builds no id above 3191 (24
    // channels of 8 positions); applying such an id finds no position and does nothing.
    return id == noneId || (id >= monoBase && id <= 1999) || (id >= pluginBase && id <= 3383);
}

void SidechainMenu::applyChoice (int channel, int slotId, int id)
{
    if (id < pluginBase)
    {
        const bool isMono = id < stereoBase;
        // "None" lies below stereoBase and so counts as mono, hence its own test here. Id 102
        // gives mono input 2, and 1004 gives the stereo pair that starts at input 4.
        const int input = id == noneId ? -1 : (isMono ? id - monoBase : id - stereoBase);
        context.setSidechainInput (channel, slotId, input, id != noneId && ! isMono);
        return;
    }

    // Undoes the numbering used in build: 3019 - 3000 = 19, and 19 / 8 = 2 with remainder 3, so
    // channel 2, position 3.
    const int c = (id - pluginBase) / positionsPerChannel;
    const int i = (id - pluginBase) % positionsPerChannel;
    const auto& channels = context.channels();
    // The strips may have changed while the menu was open; a position that no longer exists
    // changes nothing.
    if (c < 0 || c >= (int) channels.size() || i >= (int) channels[(size_t) c].slots.size())
        return;
    // From here on the source is named by slot id, so the link no longer depends on the position.
    context.setSidechainFromPlugin (channel, slotId, channels[(size_t) c].slots[(size_t) i].id);
}

void SidechainMenu::show (int channel, int slotId, juce::Component& anchor)
{
    const auto& channels = context.channels();
    if (channel < 0 || channel >= (int) channels.size())
        return;
    const int index = channels[(size_t) channel].indexOfSlot (slotId);
    if (index < 0)
        return;

    auto menu = build (channel, channels[(size_t) channel].slots[(size_t) index]);
    const auto alive = context.aliveToken();
    // The menu outlives this call, so the callback holds the slot's id and not a reference to it,
    // and it tests the alive token before it uses the context.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                        [this, alive, channel, slotId] (int result)
                        {
                            if (alive->load() && isSourceItem (result))
                                applyChoice (channel, slotId, result);
                        });
}
