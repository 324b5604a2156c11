#pragma once

#include "controller/ControllerTypes.h"
#include "controller/MidiInputs.h"
#include "model/ChannelStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The MIDI menu of a plugin: MIDI control on or off, the input it listens to (one or
// all), and per learned mapping its mode and its removal; and the MIDI button's text.
// Each item carries its action with the slot id and the mapping index taken when the
// menu was made; the operations it calls look the slot and the mapping up again, so an
// action on a slot or mapping that has gone changes nothing.
//
// Message thread only.
class MidiMenu
{
public:
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        // The MIDI inputs available now, in the system's order.
        virtual std::vector<MidiInputs::Device> midiInputs() const = 0;
        virtual void setPluginMidiEnabled (int slotId, bool on) = 0;
        virtual void setPluginMidiDevice (int slotId, const juce::String& identifier) = 0;
        virtual void setMappingMode (int slotId, int mapping, MidiMapping::Mode mode) = 0;
        virtual void removeMapping (int slotId, int mapping) = 0;
        virtual void clearMappings (int slotId) = 0;
        // Set to false when the controller goes: a menu still open then does nothing.
        virtual const AliveToken& aliveToken() const = 0;
    };

    explicit MidiMenu (Context& context);

    // "MIDI off", "MIDI: all inputs", "MIDI: <input name>" or "MIDI: input not connected".
    static juce::String statusText (const PluginSlot& slot, const std::vector<MidiInputs::Device>& inputs);
    juce::String statusText (const PluginSlot& slot) const { return statusText (slot, context.midiInputs()); }

    // The menu of the slot with the id (first match over the channels); empty when none.
    juce::PopupMenu build (int slotId) const;
    // Shows the slot's menu at the anchor; nothing when the slot is not found.
    void show (int slotId, juce::Component& anchor) const;

private:
    Context& context;

    JUCE_DECLARE_NON_COPYABLE (MidiMenu)
};
