// The catalogue's lists, its file and the picker's list operations, without a scan.
#include "CatalogueTestSupport.h"

#include "catalogue/PluginCatalog.h"
#include "model/Log.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace catalogue_testing;

namespace
{
// Gives each description a deprecatedUid 1000 above its uniqueId, so the two ids never agree by
// accident and a test can tell which one was used. Tests that need a missing id, an empty name or
// an instrument change the returned copy.
juce::PluginDescription vst3Description (const juce::String& name, int uid, const juce::String& maker = "Maker")
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name + " (descriptive)";
    d.pluginFormatName = "VST3";
    d.manufacturerName = maker;
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = uid;
    d.deprecatedUid = uid + 1000;
    return d;
}

// Leaves the format and all ids at their defaults. The "/p/" path differs from the "/plugins/"
// paths of vst3Description, so an entry does not match a stored description by file unless a test
// changes its identifier.
PluginComponent entry (const juce::String& name, const juce::String& maker)
{
    PluginComponent c;
    c.name = name;
    c.manufacturer = maker;
    c.identifier = "/p/" + name;
    return c;
}

juce::StringArray namesOf (const std::vector<PluginComponent>& list)
{
    juce::StringArray names;
    for (const auto& c : list)
        names.add (c.name);
    return names;
}

// Change messages that are pending together may be merged into one callback, so tests should ask
// for at least one call and not for an exact number.
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// The catalogue is a singleton that keeps its state from test to test, so it is reset both before
// and after each one.
class PluginCatalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetCatalogue();
        catalogue.addChangeListener (&changes);
    }

    void TearDown() override
    {
        // The singleton outlives this fixture, so the listener has to be removed before the
        // counter is destroyed or the catalogue would keep a dangling pointer.
        catalogue.removeChangeListener (&changes);
        resetCatalogue();
    }

    // Declared first, so it is constructed before getInstance() is called below and destroyed
    // after the other members.
    testing_support::TempHome home;
    PluginCatalog& catalogue = PluginCatalog::getInstance();
    ChangeCounter changes;
};
}

TEST_F (PluginCatalogTest, EffectsAreListedSortedWithFallbacksAndWithoutInstruments)
{
    // With uniqueId 0 the listed id has to come from deprecatedUid, which is why 4242 is expected
    // below.
    auto noUid = vst3Description ("Zeta", 0);
    noUid.deprecatedUid = 4242;
    auto noName = vst3Description ("", 7);
    noName.descriptiveName = "Descriptive Only";
    auto synth = vst3Description ("Synth", 9);
    synth.isInstrument = true;

    // Neither flag is set here. In the tests below, the first goes with the list file being
    // written, and both together with the effect count being logged.
    catalogue.setVst3Descriptions ({ noUid, vst3Description ("alpha", 1), noName, synth }, false, false);

    // The order ignores case: a plain comparison of characters would put "alpha" after "Zeta". The
    // nameless plugin is sorted under its descriptive name.
    EXPECT_EQ (namesOf (catalogue.vst3), juce::StringArray ({ "alpha", "Descriptive Only", "Zeta" }));
    EXPECT_EQ (catalogue.vst3Descriptions.size(), 4u);   // the instrument is still known
    EXPECT_TRUE (catalogue.vst3Loaded);

    const auto& zeta = catalogue.vst3.back();
    EXPECT_EQ (zeta.uniqueId, 4242);
    EXPECT_EQ (zeta.format, PluginComponent::vst3);
    EXPECT_EQ (zeta.identifier, "/plugins/Zeta.vst3");
    EXPECT_EQ (zeta.manufacturer, "Maker");
    EXPECT_EQ (zeta.componentType, 0u);

    // describe() finds the stored description through its deprecated id.
    const auto described = catalogue.describe (zeta);
    // isDuplicateOf compares the file and the ids, so the description must come back with its own
    // uniqueId of 0 and not with the 4242 that the list shows.
    EXPECT_TRUE (described.isDuplicateOf (noUid));
    EXPECT_EQ (described.descriptiveName, "Zeta (descriptive)");

    // Change messages arrive through the message loop, so the counter can't be relied on until the
    // loop has run.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([this] { return changes.count >= 1; }));
}

TEST_F (PluginCatalogTest, DescribingAnUnknownPluginGivesADescriptionThatCanBeTried)
{
    catalogue.setVst3Descriptions ({ vst3Description ("Known", 5) }, false, false);

    auto unknown = entry ("Stray", "Nobody");
    unknown.uniqueId = 77;
    const auto d = catalogue.describe (unknown);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.fileOrIdentifier, "/p/Stray");
    EXPECT_EQ (d.uniqueId, 77);
    EXPECT_EQ (d.deprecatedUid, 0);
    EXPECT_EQ (d.name, "Stray");
    EXPECT_EQ (d.manufacturerName, "Nobody");
    EXPECT_FALSE (d.isInstrument);

    // Same file, other id: not the known description either.
    auto sameFile = unknown;
    // The stored description for this file has the ids 5 and 1005. The entry asks for 77, which
    // matches neither, so a new description is built from the entry.
    sameFile.identifier = "/plugins/Known.vst3";
    EXPECT_EQ (catalogue.describe (sameFile).name, "Stray");
}

TEST_F (PluginCatalogTest, DescribingAnAudioUnitSpellsItsCodes)
{
    PluginComponent au;
    au.format = PluginComponent::audioUnit;
    au.componentType = 0x61756678;          // "aufx"
    au.componentSubType = 0x64656C79;       // "dely"
    au.componentManufacturer = 0x6170706C;  // "appl"
    au.name = "AUDelay";
    au.manufacturer = "Apple";

    const auto d = catalogue.describe (au);
    EXPECT_EQ (d.pluginFormatName, "AudioUnit");
    EXPECT_EQ (d.category, "Effect");
    // The order is type, subtype, manufacturer, each code spelled from its highest byte down:
    // 0x61756678 gives 61 'a', 75 'u', 66 'f', 78 'x'.
    EXPECT_EQ (d.fileOrIdentifier, "AudioUnit:Effects/aufx,dely,appl");
    EXPECT_EQ (d.descriptiveName, "AUDelay");
    EXPECT_EQ (d.uniqueId, 0);
}

TEST_F (PluginCatalogTest, APublishedListIsWrittenInJucesFormAndReadBackOncePerRun)
{
    auto synth = vst3Description ("Synth", 9);
    synth.isInstrument = true;
    catalogue.setVst3Descriptions ({ vst3Description ("Comp", 1), synth }, true, false);

    const auto file = PluginCatalog::vst3ListFile();
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    // Compared as raw text because an XML parser would accept other line endings and a different
    // header without complaint.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));
    EXPECT_EQ (xml->getNumChildElements(), 2);   // instruments are written too
    EXPECT_EQ (xml->getChildByName ("BLACKLISTED"), nullptr);
    EXPECT_EQ (countLogLinesContaining ("The VST3 scan found"), 0);   // not finished

    // A new run: nothing loaded yet; getList loads nothing, getPlugins does.
    resetCatalogue();
    // The reset clears what is in memory but leaves the file on disk, so an empty result shows
    // that getList does not read it.
    EXPECT_TRUE (catalogue.getList (PluginComponent::vst3).empty());
    std::vector<PluginComponent> handed;
    // The list is checked right after this call, so the callback has to run before getPlugins
    // returns.
    catalogue.getPlugins (PluginComponent::vst3, [&] (const auto& list) { handed = list; });
    EXPECT_EQ (namesOf (handed), juce::StringArray ({ "Comp" }));
    // Both descriptions come back from the file although only "Comp" is handed out: instruments
    // are left out of the effect list on reading too.
    EXPECT_EQ (catalogue.vst3Descriptions.size(), 2u);
    EXPECT_TRUE (catalogue.isReady (PluginComponent::vst3));

    // Once per run: a changed file is not read again.
    file.replaceWithText ("<KNOWNPLUGINS/>");
    catalogue.loadVst3List();
    // The file now holds no plugins, so the one remaining effect can only come from memory.
    EXPECT_EQ (catalogue.vst3.size(), 1u);
    EXPECT_TRUE (logLines().isEmpty());   // reading logs nothing
}

TEST_F (PluginCatalogTest, AMissingOrBrokenListFileCountsAsLoadedAndEmpty)
{
    catalogue.loadVst3List();
    EXPECT_TRUE (catalogue.vst3Loaded);
    EXPECT_TRUE (catalogue.vst3.empty());

    resetCatalogue();
    // create() also makes the missing parent folders, which replaceWithText needs. The text
    // written next breaks off inside an attribute, so it can't be parsed.
    PluginCatalog::vst3ListFile().create();
    PluginCatalog::vst3ListFile().replaceWithText ("<KNOWNPLUGINS><PLUGIN name=");
    catalogue.loadVst3List();
    EXPECT_TRUE (catalogue.vst3Loaded);
    EXPECT_TRUE (catalogue.vst3.empty());
}

class PluginCatalogNestedFile : public PluginCatalogTest, public ::testing::WithParamInterface<int> {};

// Guards against a list file nested deep enough to overflow the stack of JUCE's XML
// parser, which crashed the program at every start: it reads as a broken file, empty
// and counted as loaded.
TEST_P (PluginCatalogNestedFile, ReadsAsABrokenFile)
{
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS><PLUGIN name=\"Outer\" format=\"VST3\">";
    // The tags are never closed, so the text is malformed at every depth, and the well-formed
    // "Outer" element at the start must not be listed either.
    for (int i = 0; i < GetParam(); ++i)
        text << "<PLUGIN>";
    PluginCatalog::vst3ListFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (PluginCatalog::vst3ListFile().replaceWithText (text.toString()));

    catalogue.loadVst3List();
    EXPECT_TRUE (catalogue.vst3Loaded);
    EXPECT_TRUE (catalogue.vst3.empty());
    EXPECT_TRUE (catalogue.vst3Descriptions.empty());
    EXPECT_TRUE (logLines().isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Levels, PluginCatalogNestedFile, ::testing::Values (1000, 100000, 1000000));

TEST_F (PluginCatalogTest, AFinishedSavedPublishLogsTheEffectCountWithoutInstruments)
{
    auto synth = vst3Description ("Synth", 9);
    synth.isInstrument = true;
    catalogue.setVst3Descriptions ({ vst3Description ("A", 1), vst3Description ("B", 2), synth }, true, true);
    // Three descriptions are published but the line must say 2, and it must appear exactly once.
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan found 2 effects"), 1);
}

TEST_F (PluginCatalogTest, WithoutAScanProgressIsCompleteAndNoNameIsShown)
{
    EXPECT_FALSE (catalogue.isScanning());
    EXPECT_EQ (catalogue.getScanProgress(), 1.0);
    EXPECT_TRUE (catalogue.getScanningPluginName().isEmpty());
}

TEST_F (PluginCatalogTest, TheAudioUnitListIsEmptyAndReadyOnRequest)
{
    EXPECT_FALSE (catalogue.isReady (PluginComponent::audioUnit));
    int calls = 0;
    // The count is read right after the call, so the callback has to run exactly once before
    // getPlugins returns.
    catalogue.getPlugins (PluginComponent::audioUnit, [&] (const auto& list) { ++calls; EXPECT_TRUE (list.empty()); });
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (catalogue.isReady (PluginComponent::audioUnit));

    resetCatalogue();
    // Starts as false, so the check fails both when the callback never runs and when it reports
    // failure.
    bool completed = false;
    catalogue.requestAudioUnitList ([&] (bool ok) { completed = ok; });
    EXPECT_TRUE (completed);
    EXPECT_TRUE (catalogue.audioUnitsReady);
}

// The label becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits or underscores.
struct FilterCase
{
    const char* label;
    const char* search;
    std::vector<const char*> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// FilterCase. Without it, failures would print the raw bytes of the struct.
void PrintTo (const FilterCase& c, std::ostream* os) { *os << c.label; }


class CatalogueFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P (CatalogueFilter, MatchesNameOrManufacturerIgnoringCase)
{
    const std::vector<PluginComponent> plugins {
        entry ("Reverb", "Acme"), entry ("Chorus", "Verbworks"), entry ("Gate", ""), entry ("Delay", "Verbworks")
    };

    juce::StringArray expected;
    for (auto* e : GetParam().expected)
        expected.add (e);

    // Matches keep the order of the input, so the expected names are listed in that order and not
    // sorted.
    EXPECT_EQ (namesOf (filterPluginComponents (GetParam().search, plugins)), expected);
}

// For "verb", Reverb matches by name, Chorus and Delay by their maker Verbworks, and Gate by
// neither. A search of only blanks is trimmed to nothing and so keeps every plugin. "Unknown"
// finds nothing, although Gate has no maker: the heading used for grouping is not part of the
// component.
INSTANTIATE_TEST_SUITE_P (Searches, CatalogueFilter, ::testing::Values (
    FilterCase { "Empty", "", { "Reverb", "Chorus", "Gate", "Delay" } },
    FilterCase { "AllBlank", " \t ", { "Reverb", "Chorus", "Gate", "Delay" } },
    FilterCase { "NameOrManufacturer", "verb", { "Reverb", "Chorus", "Delay" } },
    FilterCase { "TrimmedAndCaseless", "  GATE ", { "Gate" } },
    FilterCase { "UnknownHeadingIsNotSearched", "Unknown", {} }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST (CatalogueSorting, NaturalOrderIgnoringCase)
{
    std::vector<PluginComponent> plugins { entry ("EQ 10", ""), entry ("eq 2", ""), entry ("Alpha", ""), entry ("EQ 2b", "") };
    sortPluginComponentsByName (plugins);
    // Digits compare as numbers, so 2 comes before 10, where plain text order would put "EQ 10"
    // first.
    EXPECT_EQ (namesOf (plugins), juce::StringArray ({ "Alpha", "eq 2", "EQ 2b", "EQ 10" }));
    // Names that differ only in case compare as equal, so the list above avoids such a pair, whose
    // order this comparison would not settle.
    EXPECT_EQ (juce::String ("eq").compareNatural ("EQ"), 0);
}

TEST (CatalogueGrouping, GroupsByManufacturerWithCaseKeptApartAndUnknownLast)
{
    const std::vector<PluginComponent> plugins {
        entry ("Zed", "Acme"), entry ("Bee", "ACME"), entry ("Alp", "Acme"), entry ("Orphan", ""), entry ("Tube", "Bolt")
    };

    const auto groups = groupPluginsByManufacturer (plugins);
    // Stops the test on a wrong size, because the groups are indexed up to 3 below.
    ASSERT_EQ (groups.size(), 4u);

    // Acme and ACME are two groups, next to each other in either order.
    juce::StringArray firstTwo { groups[0].manufacturer, groups[1].manufacturer };
    // Sorting with case taken into account puts "ACME" before "Acme" whichever group came first,
    // so the check does not depend on their order.
    firstTwo.sort (false);
    EXPECT_EQ (firstTwo, juce::StringArray ({ "ACME", "Acme" }));
    const auto& acme = groups[0].manufacturer == "Acme" ? groups[0] : groups[1];
    // "Zed" was given before "Alp", so this also checks that plugins are sorted within their
    // group.
    EXPECT_EQ (namesOf (acme.plugins), juce::StringArray ({ "Alp", "Zed" }));

    EXPECT_EQ (groups[2].manufacturer, "Bolt");
    EXPECT_EQ (groups[3].manufacturer, "Unknown Manufacturer");
    EXPECT_EQ (namesOf (groups[3].plugins), juce::StringArray ({ "Orphan" }));
}
