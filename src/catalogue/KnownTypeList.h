#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <unordered_map>
#include <vector>

// The plugin types juce::KnownPluginList holds after addType of each description in
// turn, without its cost: KnownPluginList compares every new type with every listed
// one and inserts at the front, so building a list of n types takes n² steps (20 000
// types took 23 s). Here a type is found by its identity in one step.
//
// The order is KnownPluginList's: the newest type first, and a type with the same
// file, uniqueId and deprecatedUid as a listed one replaces it where it stands.
class KnownTypeList
{
public:
    KnownTypeList() = default;
    explicit KnownTypeList (const std::vector<juce::PluginDescription>& descriptions);

    // True when the type was new; false when it replaced the type it duplicates.
    bool addType (const juce::PluginDescription& type);

    int getNumTypes() const noexcept { return (int) types.size(); }

    // Every type, in KnownPluginList's order.
    std::vector<juce::PluginDescription> getTypes() const;
    // The same, moved out; the list is empty afterwards.
    std::vector<juce::PluginDescription> takeTypes();

    // The listed types of one file, oldest first.
    std::vector<const juce::PluginDescription*> getTypesForFile (const juce::String& fileOrIdentifier) const;

    // The list as KnownPluginList::createXml writes it for a list with no exclusions:
    // "KNOWNPLUGINS" with one "PLUGIN" element per type, in the list's order.
    std::unique_ptr<juce::XmlElement> createXml() const;

    // The descriptions a "KNOWNPLUGINS" element holds, in the order
    // KnownPluginList::recreateFromXml would list them; none for any other element.
    static std::vector<juce::PluginDescription> typesFromXml (const juce::XmlElement& xml);

private:
    struct Identity
    {
        juce::String file;
        int deprecatedUid = 0, uniqueId = 0;
        bool operator== (const Identity&) const = default;
    };

    struct IdentityHash
    {
        size_t operator() (const Identity& i) const noexcept
        {
            return i.file.hash() ^ (std::hash<int>() (i.uniqueId) * 31u) ^ (std::hash<int>() (i.deprecatedUid) * 131u);
        }
    };

    static Identity identityOf (const juce::PluginDescription& d) { return { d.fileOrIdentifier, d.deprecatedUid, d.uniqueId }; }

    std::vector<juce::PluginDescription> types;   // oldest first: the reverse of the list's order
    std::unordered_map<Identity, size_t, IdentityHash> byIdentity;
    std::unordered_map<juce::String, std::vector<size_t>> byFile;
};
