/*
 * Gives slots their ids and decides which settings survive when a slot changes plugin or is copied
 * to another channel. Both constructors draw a new id, while the defaulted copy operations
 * duplicate the source's id. copySettingsFrom and carryQuickControls write into a slot the caller
 * already has and leave its id and plugin alone.
 */
#include "model/PluginSlot.h"

#include "model/ChannelStrip.h"
#include "model/TranslateWithArgs.h"

#include <atomic>

namespace
{
// Slots may be built on any thread (a copy for a background writer, say), so the
// increment and the read are one atomic step.
std::atomic<int> slotCounter { 0 };
}

// fetch_add returns the value before the increment, so the 1 is added again to make the first id
// 1.
int PluginSlot::nextSlotId() noexcept { return slotCounter.fetch_add (1) + 1; }
int PluginSlot::lastSlotId() noexcept { return slotCounter.load(); }

PluginSlot::PluginSlot() : PluginSlot (std::nullopt) {}

PluginSlot::PluginSlot (std::optional<PluginComponent> pluginToHold)
    : id (nextSlotId()), plugin (std::move (pluginToHold))
{
}

void PluginSlot::resetSettings()
{
    state.reset();
    quickControl = {};
    quickControl2 = {};
    bypass = false;
    sidechainInput = -1;
    sidechainStereo = false;
    sidechainCapable = false;
    sidechainSource = 0;
    probedLatency = -1;
    probedInputs = -1;
    probedOutputs = -1;
    tempoRatio = 1.0;
    tempoSource = {};
    midiEnabled = false;
    midiDevice = {};
    midiMappings.clear();
}

juce::String PluginSlot::displayName() const { return plugin.has_value() ? plugin->name : translateText ("No Plugin"); }

void PluginSlot::copySettingsFrom (const PluginSlot& source, bool withMidi)
{
    sidechainInput = source.sidechainInput;
    sidechainStereo = source.sidechainStereo;
    sidechainCapable = source.sidechainCapable;
    tempoRatio = source.tempoRatio;
    tempoSource = source.tempoSource;
    probedLatency = source.probedLatency;
    probedInputs = source.probedInputs;
    probedOutputs = source.probedOutputs;

    if (withMidi)
    {
        midiEnabled = source.midiEnabled;
        midiDevice = source.midiDevice;
        midiMappings = source.midiMappings;
    }
}

void PluginSlot::carryQuickControls (PluginSlot& copy, const ChannelStrip& target, int skipIndex) const
{
    int used = 0;
    for (int i = 0; i < (int) target.slots.size(); ++i)
    {
        if (i == skipIndex)
            continue;
        const auto& slot = target.slots[(size_t) i];
        used += (slot.quickControl.isNotEmpty() ? 1 : 0) + (slot.quickControl2.isNotEmpty() ? 1 : 0);
    }
    // Room can be 0 or less when the target is full, and then the copy ends up with no quick
    // controls.
    const int room = 2 - used;

    // Cleared first because the copy may already hold controls that the target has no room for.
    copy.quickControl = {};
    copy.quickControl2 = {};
    if (room > 0 && quickControl.isNotEmpty())
        copy.quickControl = quickControl;
    // The second control follows only a first one: with one place left it is dropped, and a source
    // holding only a second control passes on nothing.
    if (room >= 2 && quickControl2.isNotEmpty() && copy.quickControl.isNotEmpty())
        copy.quickControl2 = quickControl2;
}
