/*
 * Keeps plugin descriptions in the order they were added, with two indexes into that vector: by
 * identity, to catch duplicates, and by file, for lookups. getTypes, takeTypes and the XML give
 * the newest first; typesFromXml turns that order round again.
 */
#include "catalogue/KnownTypeList.h"

#include <algorithm>

KnownTypeList::KnownTypeList (const std::vector<juce::PluginDescription>& descriptions)
{
    types.reserve (descriptions.size());
    byIdentity.reserve (descriptions.size());

    for (const auto& d : descriptions)
        addType (d);
}

bool KnownTypeList::addType (const juce::PluginDescription& type)
{
    // types.size() is the index the new entry will get, so it is read before the push_back below.
    const auto [entry, isNew] = byIdentity.try_emplace (identityOf (type), types.size());

    if (! isNew)
    {
        // A repeat takes over the old place: adding A, B, A leaves the second A in front of B.
        types[entry->second] = type;
        return false;
    }

    byFile[type.fileOrIdentifier].push_back (types.size());
    types.push_back (type);
    return true;
}

std::vector<juce::PluginDescription> KnownTypeList::getTypes() const
{
    return { types.rbegin(), types.rend() };
}

std::vector<juce::PluginDescription> KnownTypeList::takeTypes()
{
    auto taken = std::move (types);
    std::reverse (taken.begin(), taken.end());
    *this = {};
    return taken;
}

// The pointers lead straight into types, so they hold only until the list is next changed.
std::vector<const juce::PluginDescription*> KnownTypeList::getTypesForFile (const juce::String& fileOrIdentifier) const
{
    std::vector<const juce::PluginDescription*> found;

    if (const auto entry = byFile.find (fileOrIdentifier); entry != byFile.end())
        for (const auto index : entry->second)
            found.push_back (&types[index]);

    return found;
}

std::unique_ptr<juce::XmlElement> KnownTypeList::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");

    // Appending walks the children every time; prepending does not. The oldest type
    // goes last, so it is prepended first.
    for (const auto& type : types)
        xml->prependChildElement (type.createXml().release());

    return xml;
}

std::vector<juce::PluginDescription> KnownTypeList::typesFromXml (const juce::XmlElement& xml)
{
    if (! xml.hasTagName ("KNOWNPLUGINS"))
        return {};

    KnownTypeList list;
    const auto count = (size_t) xml.getNumChildElements();
    list.types.reserve (count);
    list.byIdentity.reserve (count);

    for (const auto* element : xml.getChildIterator())
    {
        juce::PluginDescription description;
        if (! element->hasTagName ("BLACKLISTED") && description.loadFromXml (*element))
            list.addType (description);
    }

    // The XML runs newest first, so C, B, A is added in that order and reversed to A, B, C, from
    // which the constructor rebuilds the same list.
    return list.takeTypes();
}
