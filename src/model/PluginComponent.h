#pragma once

#include <juce_core/juce_core.h>

// One catalogue entry as the rest of the program holds it: a plain value copied into
// every slot, pending build and graph slot. It lives with the model (not the
// catalogue) because the model's records hold it by value.
struct PluginComponent
{
    enum Format : int { audioUnit = 0, vst3 = 1 };

    int format = vst3;
    juce::uint32 componentType = 0;
    juce::uint32 componentSubType = 0;
    juce::uint32 componentManufacturer = 0;
    juce::String identifier;   // the VST3 plugin file's path
    int uniqueId = 0;
    juce::String name;
    juce::String manufacturer;

    // Same plugin: same format and, for VST3, same unique id and file; for an Audio
    // Unit, the same three codes. Name and manufacturer do not take part.
    bool isSamePlugin (const PluginComponent& other) const noexcept;
};
