#pragma once

#include "model/ChannelStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// One quick control of a channel: the slot and the parameter name as the slot stores it.
struct QuickControlRef
{
    int slotId = 0;
    juce::String parameter;
};

// The quick controls a plugin cell shows as sliders under a plugin's name: at most two
// per channel over all its slots, each slot filling its first before its second.
// Parameter names are compared ignoring case; only the default's search for a
// "Strength" parameter trims white space.
//
// Message thread only.
class QuickControls
{
public:
    // What the quick controls need of their owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        // The running instance of a slot, null when none.
        virtual juce::AudioPluginInstance* findInstance (int slotId) const = 0;
        virtual void notifyChange (bool edited) = 0;
    };

    explicit QuickControls (Context& context);

    std::vector<QuickControlRef> quickControls (int channel) const;
    bool addQuickControl (int channel, int slotId, const juce::String& parameter);
    void removeQuickControl (int channel, int slotId, const juce::String& parameter);
    bool replaceQuickControl (int channel, const QuickControlRef& old, int slotId, const juce::String& parameter);
    void clearQuickControls (int channel, int slotId);
    // The slot whose running plugin has a parameter named "Strength", shown while the
    // channel has no quick control of its own; 0 for none.
    int defaultQuickControlSlot (int channel) const;

    static constexpr int perChannel = 2;

private:
    PluginSlot* slotIn (int channel, int slotId);

    Context& context;
};
