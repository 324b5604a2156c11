/*
 * Tells which plugin a stored slot names, writes and checks plugin identity texts, and shares
 * snapshot lists between copies until one is changed. pluginKey and isKeyOf hold the same text
 * layout twice, once for writing and once for reading, so a change to one needs the same change in
 * the other. SnapshotChannels hands out its lists through lists() for reading and edit() for
 * writing.
 */
#include "model/RoutingSession.h"

bool RoutingSession::Plugin::namesVst3() const
{
    return pluginFormat.has_value() && *pluginFormat == "VST3"
        && pluginIdentifier.has_value() && pluginUniqueId.has_value();
}

bool RoutingSession::Plugin::namesAudioUnit() const
{
    // A slot marked "VST3" is not taken for an Audio Unit, even when its identifier is absent and
    // all three codes are set.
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

namespace
{
// Moves past a decimal number written as pluginKey writes it and compares its value.
bool takeNumber (juce::String::CharPointerType& p, juce::int64 expected)
{
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (! p.isDigit())
        return false;

    juce::int64 value = 0;
    while (p.isDigit())
    {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the next multiplication by 10 cannot overflow 64 bits
        // however long the digits run.
        if (value > 0xffffffffLL)
            return false;
        ++p;
    }
    return (negative ? -value : value) == expected;
}

bool takeText (juce::String::CharPointerType& p, const char* text)
{
    // A key that ends early fails here as well, since its terminating zero matches no character of
    // the text.
    for (; *text != 0; ++text, ++p)
        if (*p != (juce::juce_wchar) (unsigned char) *text)
            return false;
    return true;
}
}

bool isKeyOf (const juce::String& key, const PluginComponent& plugin)
{
    auto p = key.getCharPointer();

    if (plugin.format == PluginComponent::audioUnit)
        return takeText (p, "au:") && takeNumber (p, plugin.componentType) && takeText (p, ":")
            && takeNumber (p, plugin.componentSubType) && takeText (p, ":")
            && takeNumber (p, plugin.componentManufacturer) && p.isEmpty();

    // The identifier comes last and is compared with the whole rest of the key, so it may contain
    // colons itself.
    return takeText (p, "vst3:") && takeNumber (p, plugin.uniqueId) && takeText (p, ":")
        && p.compare (plugin.identifier.getCharPointer()) == 0;
}

//==============================================================================
RoutingSession::SnapshotChannels::SnapshotChannels (Lists lists)
{
    // Empty lists leave the body null, which lists() answers with one static empty list.
    if (! lists.empty())
        body = std::make_shared<Lists> (std::move (lists));
}

const RoutingSession::SnapshotChannels::Lists& RoutingSession::SnapshotChannels::lists() const noexcept
{
    static const Lists none;
    return body != nullptr ? *body : none;
}

RoutingSession::SnapshotChannels::Lists& RoutingSession::SnapshotChannels::edit()
{
    // Shared bodies are never written: another copy (perhaps one a writer thread is
    // reading) keeps the lists it has. A count of 1 means no other copy exists.
    if (body == nullptr)
        body = std::make_shared<Lists>();
    else if (body.use_count() > 1)
        body = std::make_shared<Lists> (*body);
    // The reference is good for writing only until this object is copied; after that the body is
    // shared, and edit() has to be called again.
    return *body;
}
