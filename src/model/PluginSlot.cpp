#include "model/PluginSlot.h"

#include <atomic>

namespace
{
// Slots may be built on any thread (a copy for a background writer, say), so the
// increment and the read are one atomic step.
std::atomic<int> slotCounter { 0 };
}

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
