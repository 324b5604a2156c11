// Whole scans through the catalogue, as the picker starts them: real bundles in a
// temporary VST3 folder, scanner children of this build, a temporary HOME for the
// plugin list, the crash record and the log.
#include "CatalogueTestSupport.h"

#include "catalogue/PluginCatalog.h"
#include "catalogue/Vst3Scan.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <map>

using namespace catalogue_testing;

namespace
{
class Vst3ScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetCatalogue();
        useFolders ({ plugins.path() });
        // Only a safety net: a loaded machine can take seconds to start a scanner child
        // and load a plugin in it. A test that wants a bundle given up sets a short one.
        catalogue.scanOptions.replyDeadlineMs = 120000;
    }

    void TearDown() override { resetCatalogue(); }

    void useFolders (const std::vector<juce::File>& folders)
    {
        juce::FileSearchPath path;
        for (const auto& f : folders)
            path.add (f);
        catalogue.scanOptions.folders = path;
    }

    void linkGoodBundles (const juce::File& folder)
    {
        for (auto name : { "TenvoraTestGain", "TenvoraTestDelay", "TenvoraTestSidechain" })
            linkTestBundle (folder, name, name);
    }

    void linkThirdPartyBundles (const juce::File& folder)
    {
        for (const auto& name : systemBundleNames())
            linkSystemBundle (folder, name);
    }

    bool scanToTheEnd (int timeoutMs = 120000)
    {
        catalogue.startScan (PluginComponent::vst3);
        return waitUntil ([this] { return ! catalogue.isScanning(); }, timeoutMs);
    }

    const PluginComponent* listed (const juce::String& identifier) const
    {
        for (const auto& c : catalogue.vst3)
            if (c.identifier == identifier)
                return &c;
        return nullptr;
    }

    // When each listed file was last examined, by file.
    std::map<juce::String, juce::int64> examinedTimes() const
    {
        std::map<juce::String, juce::int64> times;
        for (const auto& d : catalogue.vst3Descriptions)
            times[d.fileOrIdentifier] = d.lastInfoUpdateTime.toMilliseconds();
        return times;
    }

    testing_support::TempHome home;
    testing_support::TempFolder plugins;
    ScopedScannerExecutable executable;
    ScopedEnvironment noDisplay { "DISPLAY", {} };
    PluginCatalog& catalogue = PluginCatalog::getInstance();
};

juce::String path (const juce::File& f) { return f.getFullPathName(); }
}

TEST_F (Vst3ScanTest, AFullScanListsTheGoodPluginsAndSurvivesTheBadOnes)
{
    linkGoodBundles (plugins.path());
    linkThirdPartyBundles (plugins.path());
    const auto crash = linkTestBundle (plugins.path(), "TenvoraTestCrash", "TenvoraTestCrash");
    const auto fake = plugins.path().getChildFile ("NotAPlugin.vst3");
    fake.replaceWithText ("not a plugin");

    ASSERT_TRUE (scanToTheEnd());
    EXPECT_TRUE (catalogue.isReady (PluginComponent::vst3));

    // The good ones, with their names and manufacturers.
    for (auto [bundle, name] : { std::pair { "TenvoraTestGain", "Tenvora Test Gain" },
                                 std::pair { "TenvoraTestDelay", "Tenvora Test Delay" },
                                 std::pair { "TenvoraTestSidechain", "Tenvora Test Sidechain" } })
    {
        const auto* c = listed (path (plugins.path().getChildFile (juce::String (bundle) + ".vst3")));
        ASSERT_NE (c, nullptr) << bundle;
        EXPECT_EQ (c->name, name);
        EXPECT_EQ (c->manufacturer, "TENVORA Tests");
        EXPECT_NE (c->uniqueId, 0);
    }

    const auto thirdParty = systemBundleNames();
    for (const auto& name : thirdParty)
    {
        const auto* c = listed (path (plugins.path().getChildFile (name + ".vst3")));
        ASSERT_NE (c, nullptr) << name;
        EXPECT_EQ (c->manufacturer, "Damien Zammit");
    }

    const auto effects = (int) catalogue.vst3.size();
    EXPECT_EQ (effects, 3 + thirdParty.size());
    EXPECT_EQ (listed (path (crash)), nullptr);
    EXPECT_EQ (listed (path (fake)), nullptr);
    EXPECT_TRUE (std::is_sorted (catalogue.vst3.begin(), catalogue.vst3.end(),
                                 [] (const auto& a, const auto& b) { return a.name.compareNatural (b.name) < 0; }));

    // The bad ones reach the log only. The crash is excluded for the rest of the scan,
    // so only the plain file counts as skipped.
    EXPECT_EQ (countLogLinesContaining ("notice Scanning \"" + path (crash) + "\" failed"), 1);
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan skipped 1 plugin(s) that wouldn't load"), 1);
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan found " + juce::String (effects) + " effects"), 1);

    // The crash record is emptied after every file, since this process survived them all.
    ASSERT_TRUE (PluginCatalog::scanPedalFile().existsAsFile());
    EXPECT_TRUE (PluginCatalog::scanPedalFile().loadFileAsString().trim().isEmpty());

    // The list file holds every description and no exclusions.
    auto xml = juce::parseXML (PluginCatalog::vst3ListFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), (int) catalogue.vst3Descriptions.size());
    EXPECT_EQ (xml->getChildByName ("BLACKLISTED"), nullptr);

    // A hanging bundle, given up at a short deadline. It comes in a rescan, where it is
    // the only file examined: every other bundle is listed and unchanged, so no good
    // one has to answer within that deadline on a loaded machine. (The crash and the
    // plain file go first, as they would be examined again.)
    ASSERT_TRUE (crash.deleteRecursively (false));
    ASSERT_TRUE (fake.deleteFile());
    const auto hang = linkTestBundle (plugins.path(), "TenvoraTestHang", "TenvoraTestHang");
    catalogue.scanOptions.replyDeadlineMs = 1000;

    ASSERT_TRUE (scanToTheEnd());
    EXPECT_EQ (listed (path (hang)), nullptr);
    EXPECT_EQ ((int) catalogue.vst3.size(), effects);
    EXPECT_EQ (countLogLinesContaining ("notice Scanning \"" + path (hang) + "\" gave up after 1 s"), 1);
    EXPECT_EQ (countLogLinesContaining ("notice Scanning \"" + path (hang) + "\" failed"), 1);
    // Excluded for the rest of the scan too, so not counted as skipped.
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan skipped"), 1);
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan found " + juce::String (effects) + " effects"), 2);
    EXPECT_TRUE (PluginCatalog::scanPedalFile().loadFileAsString().trim().isEmpty());
    xml = juce::parseXML (PluginCatalog::vst3ListFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), (int) catalogue.vst3Descriptions.size());
    EXPECT_EQ (xml->getChildByName ("BLACKLISTED"), nullptr);
}

TEST_F (Vst3ScanTest, ARescanExaminesOnlyNewOrChangedBundlesAndKeepsRemovedOnes)
{
    linkGoodBundles (plugins.path());
    linkThirdPartyBundles (plugins.path());
    ASSERT_TRUE (scanToTheEnd());
    const auto first = examinedTimes();
    ASSERT_EQ (first.size(), 3 + (size_t) systemBundleNames().size());

    juce::Thread::sleep (20);   // so a new examination shows a new time
    ASSERT_TRUE (scanToTheEnd());
    EXPECT_EQ (examinedTimes(), first);

    // A touched bundle is examined again; the others are not.
    const auto gain = plugins.path().getChildFile ("TenvoraTestGain.vst3");
    ASSERT_TRUE (gain.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    ASSERT_TRUE (scanToTheEnd());
    auto after = examinedTimes();
    EXPECT_GT (after[path (gain)], first.at (path (gain)));
    after[path (gain)] = first.at (path (gain));
    EXPECT_EQ (after, first);

    // A bundle removed from disk stays listed: a scan only adds and replaces.
    const auto delay = plugins.path().getChildFile ("TenvoraTestDelay.vst3");
    ASSERT_TRUE (delay.deleteRecursively (false));
    ASSERT_TRUE (scanToTheEnd());
    EXPECT_NE (listed (path (delay)), nullptr);
}

TEST_F (Vst3ScanTest, StoppingDuringAnExaminationKeepsTheInterimPublishAndMakesNoFinalOne)
{
    // The scan goes through the folders from the last one back: the good bundles
    // first, then the hanging one, which it is still waiting for when it is stopped.
    testing_support::TempFolder hanging;
    const auto hang = linkTestBundle (hanging.path(), "TenvoraTestHang", "TenvoraTestHang");
    linkGoodBundles (plugins.path());
    useFolders ({ hanging.path(), plugins.path() });
    catalogue.scanOptions.replyDeadlineMs = 120000;
    catalogue.scanOptions.publishIntervalMs = 0;

    catalogue.startScan (PluginComponent::vst3);
    ASSERT_TRUE (waitUntil ([this] { return catalogue.getScanningPluginName() == "TenvoraTestHang"
                                         && catalogue.vst3.size() == 3; }, 30000));
    EXPECT_GT (catalogue.getScanProgress(), 0.0);
    EXPECT_LT (catalogue.getScanProgress(), 1.0);
    testing_support::runMessageLoopFor (500);   // the child is inside the plugin now
    ASSERT_TRUE (catalogue.isScanning());

    const auto before = juce::Time::getMillisecondCounter();
    catalogue.stopVst3Scan();
    const auto stopMs = juce::Time::getMillisecondCounter() - before;
    RecordProperty ("stopMs", (int) stopMs);
    EXPECT_LT (stopMs, 4000u);

    testing_support::runMessageLoopFor (300);   // anything still posted arrives now
    EXPECT_FALSE (catalogue.isScanning());
    EXPECT_EQ (catalogue.vst3.size(), 3u);
    EXPECT_EQ (countLogLinesContaining ("The VST3 scan found"), 0);
    EXPECT_EQ (countLogLinesContaining ("The VST3 scan skipped 1 plugin(s) that wouldn't load"), 1);   // the hanging one
    EXPECT_EQ (countLogLinesContaining (path (hang)), 0);

    const auto xml = juce::parseXML (PluginCatalog::vst3ListFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 3);
}

TEST_F (Vst3ScanTest, APublishOfAReplacedScanNeitherEndsNorOverwritesTheNewerOne)
{
    linkTestBundle (plugins.path(), "TenvoraTestHang", "TenvoraTestHang");
    catalogue.scanOptions.replyDeadlineMs = 120000;

    catalogue.startScan (PluginComponent::vst3);
    const auto olderGeneration = catalogue.scanGeneration;
    ASSERT_TRUE (waitUntil ([this] { return catalogue.getScanningPluginName() == "TenvoraTestHang"; }, testing_support::patientMs));

    // Starting again stops the running scan first.
    catalogue.startScan (PluginComponent::vst3);
    EXPECT_EQ (catalogue.scanGeneration, olderGeneration + 1);
    ASSERT_TRUE (catalogue.isScanning());

    // The older scan's final and interim publishes arrive late.
    juce::KnownPluginList stale;
    juce::PluginDescription old;
    old.name = "Stale";
    old.pluginFormatName = "VST3";
    old.fileOrIdentifier = "/old/Stale.vst3";
    old.uniqueId = 99;
    stale.addType (old);
    PluginCatalog::Vst3Scan::publish (stale, true, olderGeneration);
    PluginCatalog::Vst3Scan::publish (stale, false, olderGeneration);
    testing_support::runMessageLoopFor (200);

    EXPECT_TRUE (catalogue.isScanning());
    EXPECT_TRUE (catalogue.vst3.empty());
    EXPECT_FALSE (PluginCatalog::vst3ListFile().exists());

    // The running scan's own publish is taken.
    PluginCatalog::Vst3Scan::publish (stale, false, catalogue.scanGeneration);
    EXPECT_TRUE (waitUntil ([this] { return catalogue.vst3.size() == 1; }, testing_support::patientMs));
    EXPECT_TRUE (catalogue.isScanning());
}

TEST_F (Vst3ScanTest, WithNoBundlesAtAllTheKnownListIsPublishedAtTheEnd)
{
    juce::PluginDescription known;
    known.name = "Remembered";
    known.pluginFormatName = "VST3";
    known.fileOrIdentifier = "/gone/Remembered.vst3";
    known.uniqueId = 5;
    catalogue.setVst3Descriptions ({ known }, false, false);

    PluginCatalog::scanPedalFile().create();
    PluginCatalog::scanPedalFile().replaceWithText ("/gone/Crashed.vst3\n");

    ASSERT_TRUE (scanToTheEnd());
    EXPECT_EQ (catalogue.vst3.size(), 1u);
    EXPECT_EQ (countLogLinesContaining ("skipped"), 0);
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan found 1 effects"), 1);
    EXPECT_TRUE (PluginCatalog::vst3ListFile().existsAsFile());
    EXPECT_FALSE (PluginCatalog::scanPedalFile().exists());   // deleted at the start
}

TEST (Vst3ScanNames, APluginFileShowsAsItsNameWithoutFolderOrExtension)
{
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf ("/usr/lib/vst3/ZamComp.vst3"), "ZamComp");
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf ("/x/My.Plugin.vst3"), "My.Plugin");
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf ("/x.d/NoExtension"), "NoExtension");
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf (""), "");
}
