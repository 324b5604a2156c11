#include "model/RoutingSession.h"

bool RoutingSession::Plugin::namesVst3() const
{
    return pluginFormat.has_value() && *pluginFormat == "VST3"
        && pluginIdentifier.has_value() && pluginUniqueId.has_value();
}

bool RoutingSession::Plugin::namesAudioUnit() const
{
    const bool vst3Word = pluginFormat.has_value() && *pluginFormat == "VST3";
    return ! vst3Word && componentType.has_value() && componentSubType.has_value()
        && componentManufacturer.has_value();
}

juce::String pluginKey (const PluginComponent& plugin)
{
    if (plugin.format == PluginComponent::audioUnit)
    {
        // juce::String of a uint32 is written as an unsigned value, never negative.
        return "au:" + juce::String (plugin.componentType)
             + ":" + juce::String (plugin.componentSubType)
             + ":" + juce::String (plugin.componentManufacturer);
    }

    return "vst3:" + juce::String (plugin.uniqueId) + ":" + plugin.identifier;
}
