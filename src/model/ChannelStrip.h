#pragma once

#include "model/PluginSlot.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The live record of one of the 24 channel strips. The chain always holds 1 to 4
// slots: an emptied single slot stays as an empty slot, and every change of the
// list goes through the operations below so that rule holds everywhere.
struct ChannelStrip
{
    static constexpr int maxSlots = 4;
    static constexpr int maxLabelLength = 10;

    explicit ChannelStrip (int stripId);

    int id;
    std::vector<PluginSlot> slots;
    bool bypass = false;
    bool compensated = true;
    bool excludedFromSnapshots = false;
    int colour = 0;
    juce::String label;
    std::optional<int> inputChannel;
    std::optional<int> outputChannel;
    bool inputStereo = false;
    bool outputStereo = false;
    bool inputFromAbove = false;

    int indexOfSlot (int slotId) const;
    void setSlots (std::vector<PluginSlot> newSlots);
    void resetSlots();
    void setSlotPlugin (std::optional<PluginComponent> newPlugin, int index);
    bool insertSlot (PluginSlot slot, int index);
    void appendPlugin (const PluginComponent& newPlugin);
    bool moveSlot (int from, int to);
    bool canAddSlot() const;
    bool hasAnyPlugin() const;
    void setLabel (const juce::String& newLabel);
    // The title of a slot's editor window: the label when there is one, else the
    // slot's display name.
    juce::String titleFor (const PluginSlot& slot) const;
};
