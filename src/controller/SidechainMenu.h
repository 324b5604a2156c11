#pragma once

#include "controller/ControllerTypes.h"
#include "model/ChannelStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

// The menu of a plugin's sidechain sources (no sidechain, a device input or pair, the
// output of another plugin slot), the texts that describe a slot's source, and the
// translation of a chosen item into the sidechain setters. Item ids share one space:
//
//     10                no sidechain
//     100 + n           mono device input n (0-based)
//     1000 + n          the stereo pair n, n + 1 (even n)
//     3000 + 8 c + i    the plugin at position i of channel c
//
// A plugin id is positional: applied later, it names whatever slot sits there then.
//
// Message thread only; the menu is shown asynchronously and its choice is applied when
// the user makes it, through the setters, which look the slot up again.
class SidechainMenu
{
public:
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        // The selected device's input channels, 0 while no device is selected.
        virtual int deviceInputs() const = 0;
        // The block size and rate the device runs at (set while running), and those asked for.
        virtual std::optional<int> deviceBufferSize() const = 0;
        virtual std::optional<double> deviceSampleRate() const = 0;
        virtual int bufferSize() const = 0;
        virtual double sampleRate() const = 0;
        virtual void setSidechainInput (int channel, int slotId, int inputChannel, bool stereo) = 0;
        virtual void setSidechainFromPlugin (int channel, int slotId, int sourceSlotId) = 0;
        // Set to false when the controller goes: a menu still open then does nothing.
        virtual const AliveToken& aliveToken() const = 0;
    };

    static constexpr int noneId = 10;
    static constexpr int monoBase = 100;
    static constexpr int stereoBase = 1000;
    static constexpr int pluginBase = 3000;
    static constexpr int positionsPerChannel = 8;

    explicit SidechainMenu (Context& context);

    // Whether the slot has a sidechain: an input, or a source slot that still exists.
    bool hasSidechain (const PluginSlot& slot) const;
    // "Strip 3" and, when the channel has a label, a blank and the label.
    juce::String stripLabel (int channel) const;
    // The Sidechain button's text: the source strip and plugin, "None", or the input(s).
    juce::String describe (const PluginSlot& slot) const;
    // The late text of a plugin fed from the previous block: "(5.3 ms late)".
    juce::String lateText() const;
    // The menu for the slot of the channel.
    juce::PopupMenu build (int channel, const PluginSlot& slot) const;
    // The ids above (10, 100 to 1999, 3000 to 3383); 0 and anything else are not.
    static bool isSourceItem (int id);
    // Applies a chosen id to the slot with that id in the channel.
    void applyChoice (int channel, int slotId, int id);
    // Builds the menu for the slot and shows it at the anchor; the choice is applied
    // when the user makes it. Nothing when the channel holds no slot with the id.
    void show (int channel, int slotId, juce::Component& anchor);

private:
    Context& context;

    JUCE_DECLARE_NON_COPYABLE (SidechainMenu)
};
