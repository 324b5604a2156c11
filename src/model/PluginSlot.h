#pragma once

#include "model/MidiMapping.h"
#include "model/PluginComponent.h"
#include "model/SharedBlock.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

struct ChannelStrip;

// The live record of one plugin slot. Its id comes from one process-wide counter
// (first id 1, never reused in a run); moving the value keeps the id, building a new
// slot always takes a new one.
struct PluginSlot
{
    PluginSlot();
    explicit PluginSlot (std::optional<PluginComponent> pluginToHold);

    PluginSlot (const PluginSlot&) = default;
    PluginSlot (PluginSlot&&) noexcept = default;
    PluginSlot& operator= (const PluginSlot&) = default;
    PluginSlot& operator= (PluginSlot&&) noexcept = default;

    int id;
    std::optional<PluginComponent> plugin;
    // The plugin's state while no instance runs it; shared, so a session capture or
    // a snapshot takes it without copying the bytes.
    SharedBlock state;
    juce::String quickControl;
    juce::String quickControl2;
    bool bypass = false;
    int sidechainInput = -1;
    bool sidechainStereo = false;
    bool sidechainCapable = false;
    int sidechainSource = 0;
    int probedLatency = -1;
    int probedInputs = -1;
    int probedOutputs = -1;
    double tempoRatio = 1.0;
    juce::String tempoSource;
    bool midiEnabled = false;
    juce::String midiDevice;
    std::vector<MidiMapping> midiMappings;

    bool isEmpty() const noexcept { return ! plugin.has_value(); }

    // Every field but the id and the plugin back to its default.
    void resetSettings();

    // The plugin's name, or the translated "No Plugin" for an empty slot.
    juce::String displayName() const;

    // What a copy of a plugin on another channel takes over from its source: the
    // sidechain input, the tempo settings and the probe results, and with withMidi the
    // MIDI settings. Never the bypass, the quick controls, the plugin-fed sidechain
    // source or the state.
    void copySettingsFrom (const PluginSlot& source, bool withMidi);

    // Gives a copy of this slot bound for the target channel as many of this slot's
    // quick controls as the target has room for (2 in all over its slots, the slot at
    // skipIndex not counted; a negative skipIndex counts every slot), first one first.
    void carryQuickControls (PluginSlot& copy, const ChannelStrip& target, int skipIndex) const;

    // Takes the next value of the process-wide slot counter.
    static int nextSlotId() noexcept;
    // The last id handed out (0 before the first slot of the run).
    static int lastSlotId() noexcept;
};
