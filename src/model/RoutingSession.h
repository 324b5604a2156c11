#pragma once

#include "model/MidiMapping.h"
#include "model/PluginComponent.h"
#include "model/SharedBlock.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

// The session document: the saved form of a whole setup. Plain values only; the
// file reader fills them, the host controller captures and applies them.
struct RoutingSession
{
    // The main window's view. A value of 0 or less means "not given".
    struct View
    {
        int channelsPerPage = 0;
        int windowWidth = 0;
        int windowHeight = 0;
        double zoom = 0.0;
    };

    // One stored plugin slot. Every field is optional; a default plugin names no plugin.
    struct Plugin
    {
        std::optional<juce::uint32> componentType;
        std::optional<juce::uint32> componentSubType;
        std::optional<juce::uint32> componentManufacturer;
        std::optional<juce::String> pluginName;
        SharedBlock pluginStateData;
        std::optional<juce::String> pluginFormat;
        std::optional<juce::String> pluginIdentifier;
        std::optional<int> pluginUniqueId;
        std::optional<juce::String> quickControl;
        std::optional<juce::String> quickControl2;
        std::optional<int> sidechainInput;
        std::optional<bool> sidechainStereo;
        std::optional<bool> sidechainCapable;
        std::optional<int> probedLatency;
        std::optional<int> probedInputs;
        std::optional<int> probedOutputs;
        std::optional<int> sidechainFromChannel;
        std::optional<int> sidechainFromPlugin;
        std::optional<bool> bypass;
        std::optional<double> tempoRatio;
        std::optional<juce::String> tempoSource;
        std::optional<bool> midiEnabled;
        std::optional<juce::String> midiDevice;
        std::vector<MidiMapping> midiMappings;

        // "VST3" exactly, with identifier and unique id set.
        bool namesVst3() const;
        // Any other format word (or none) with all three Audio Unit codes set.
        bool namesAudioUnit() const;
        bool namesPlugin() const { return namesVst3() || namesAudioUnit(); }
    };

    // One stored strip.
    struct Channel
    {
        std::vector<Plugin> plugins { Plugin {} };
        std::optional<int> inputChannel;
        bool inputFromAbove = false;
        std::optional<int> outputChannel;
        bool inputStereo = false;
        bool outputStereo = false;
        bool bypass = false;
        bool compensated = true;
        bool excludedFromSnapshots = false;
        int colour = 0;
        juce::String label;
    };

    // One plugin's part of a snapshot. The state is shared, not copied, between the
    // host's snapshot places and the sessions captured from them.
    struct PluginState
    {
        juce::String key;   // plugin identity text, see pluginKey
        SharedBlock state;
        std::optional<bool> bypass;
    };

    // A snapshot's states, one list per channel. Shared between copies like the states
    // themselves: a show holds hundreds of snapshots of about a hundred states each, and
    // a session capture or a recall copies them all. Reading never copies; edit() gives
    // a list of this snapshot's own to change.
    class SnapshotChannels
    {
    public:
        using Lists = std::vector<std::vector<PluginState>>;

        SnapshotChannels() = default;
        SnapshotChannels (Lists lists);
        SnapshotChannels (std::initializer_list<std::vector<PluginState>> lists) : SnapshotChannels (Lists (lists)) {}

        const Lists& lists() const noexcept;
        size_t size() const noexcept { return lists().size(); }
        bool empty() const noexcept { return lists().empty(); }
        const std::vector<PluginState>& operator[] (size_t index) const noexcept { return lists()[index]; }
        Lists::const_iterator begin() const noexcept { return lists().begin(); }
        Lists::const_iterator end() const noexcept { return lists().end(); }

        // The lists to change; copied first when another snapshot shares them.
        Lists& edit();

    private:
        std::shared_ptr<Lists> body;
    };

    struct Snapshot
    {
        int place = 0;
        juce::String name;
        juce::String notes;
        juce::String midi;
        SnapshotChannels channels;
    };

    std::optional<View> view;
    std::optional<juce::String> deviceUID;
    std::optional<juce::String> deviceName;
    double sampleRate = 48000.0;
    juce::uint32 bufferFrames = 256;
    std::vector<Channel> channels;
    std::vector<Snapshot> snapshots;
    int snapshotCount = 16;
    int currentSnapshot = -1;

    static constexpr int minSnapshotCount = 16;
    static constexpr int maxSnapshotCount = 200;
};

// The plugin identity text used by snapshots and the probe marker:
// "vst3:<signed unique id>:<identifier>" or "au:<type>:<subtype>:<manufacturer>"
// with the Audio Unit codes as unsigned decimals.
juce::String pluginKey (const PluginComponent& plugin);
// Whether a key is the identity text of this plugin, compared without building the
// text (a recall compares one key per slot).
bool isKeyOf (const juce::String& key, const PluginComponent& plugin);
