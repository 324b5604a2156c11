// The linear stand-in for juce::KnownPluginList: the same list and the same file,
// checked against KnownPluginList itself.
#include "catalogue/KnownTypeList.h"

#include <gtest/gtest.h>

namespace
{
juce::PluginDescription type (const juce::String& file, int uid, int deprecatedUid, const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    d.deprecatedUid = deprecatedUid;
    d.manufacturerName = "Maker";
    return d;
}

// Duplicates of every kind: the same identity again (twice), the same file with
// another id, the same ids in another file, only the deprecated id differing.
std::vector<juce::PluginDescription> descriptionsWithDuplicates()
{
    return {
        type ("/p/A.vst3", 1, 11, "A"),
        type ("/p/B.vst3", 2, 12, "B"),
        type ("/p/A.vst3", 1, 11, "A again"),
        type ("/p/A.vst3", 3, 13, "A other id"),
        type ("/p/C.vst3", 1, 11, "C same ids"),
        type ("/p/B.vst3", 2, 99, "B other deprecated id"),
        type ("/p/A.vst3", 1, 11, "A third time"),
        type ("/p/D.vst3", 0, 0, "D"),
    };
}

juce::String describe (const std::vector<juce::PluginDescription>& types)
{
    juce::StringArray lines;
    for (const auto& d : types)
        lines.add (d.name + " | " + d.fileOrIdentifier + " | " + juce::String (d.uniqueId) + " | " + juce::String (d.deprecatedUid));
    return lines.joinIntoString ("\n");
}

std::vector<juce::PluginDescription> typesOf (const juce::KnownPluginList& list)
{
    std::vector<juce::PluginDescription> types;
    for (const auto& d : list.getTypes())
        types.push_back (d);
    return types;
}
}

// Guards against the stand-in listing other types, or in another order, than
// KnownPluginList given the same descriptions by addType.
TEST (KnownTypeList, ListsWhatKnownPluginListListsInItsOrder)
{
    juce::KnownPluginList juceList;
    for (const auto& d : descriptionsWithDuplicates())
        juceList.addType (d);

    KnownTypeList list (descriptionsWithDuplicates());
    EXPECT_EQ (describe (list.getTypes()), describe (typesOf (juceList)));
    EXPECT_EQ (list.getNumTypes(), juceList.getNumTypes());

    EXPECT_FALSE (list.addType (type ("/p/B.vst3", 2, 12, "B replaced")));
    EXPECT_TRUE (list.addType (type ("/p/E.vst3", 5, 15, "E")));
    juceList.addType (type ("/p/B.vst3", 2, 12, "B replaced"));
    juceList.addType (type ("/p/E.vst3", 5, 15, "E"));
    EXPECT_EQ (describe (list.getTypes()), describe (typesOf (juceList)));

    juce::StringArray ofA;
    for (const auto* d : list.getTypesForFile ("/p/A.vst3"))
        ofA.add (d->name);
    EXPECT_EQ (ofA, juce::StringArray ({ "A third time", "A other id" }));
    EXPECT_TRUE (list.getTypesForFile ("/p/none.vst3").empty());
}

// Guards against the plugin list file changing with the faster way of writing it:
// the bytes are those of KnownPluginList::createXml written the same way.
TEST (KnownTypeList, WritesTheSameFileAsKnownPluginList)
{
    juce::KnownPluginList juceList;
    for (const auto& d : descriptionsWithDuplicates())
        juceList.addType (d);

    EXPECT_EQ (KnownTypeList (descriptionsWithDuplicates()).createXml()->toString(), juceList.createXml()->toString());
    EXPECT_EQ (KnownTypeList().createXml()->toString(), juce::KnownPluginList().createXml()->toString());
}

// Guards against a file reading back differently from KnownPluginList::recreateFromXml:
// exclusions and other elements are passed over, duplicates in the file collapse the
// same way, another root element holds nothing.
TEST (KnownTypeList, ReadsAFileAsKnownPluginListRecreatesIt)
{
    juce::KnownPluginList written;
    for (const auto& d : descriptionsWithDuplicates())
        written.addType (d);
    auto xml = written.createXml();
    xml->createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/p/Crashed.vst3");
    xml->createNewChildElement ("OTHER");
    xml->addChildElement (type ("/p/A.vst3", 1, 11, "A from a second entry").createXml().release());

    juce::KnownPluginList read;
    read.recreateFromXml (*xml);
    EXPECT_EQ (describe (KnownTypeList::typesFromXml (*xml)), describe (typesOf (read)));

    juce::XmlElement other ("LIST");
    other.addChildElement (type ("/p/A.vst3", 1, 11, "A").createXml().release());
    EXPECT_TRUE (KnownTypeList::typesFromXml (other).empty());
}
