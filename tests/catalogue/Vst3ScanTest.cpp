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

#include <chrono>
#include <cstdlib>
#include <map>
#include <unistd.h>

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
    juce::PluginDescription old;
    old.name = "Stale";
    old.pluginFormatName = "VST3";
    old.fileOrIdentifier = "/old/Stale.vst3";
    old.uniqueId = 99;
    const std::vector<juce::PluginDescription> stale { old };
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

struct StopCase
{
    const char* label;
    juce::File (*executable) (const juce::File& folder);
    bool byANewScan;   // stopped by starting again instead of by the picker's Stop
};

void PrintTo (const StopCase& c, std::ostream* os) { *os << c.label; }

juce::File slowScanner (const juce::File& folder) { return slowStartingScanner (folder, 3); }

class Vst3ScanStopping : public Vst3ScanTest, public ::testing::WithParamInterface<StopCase> {};

// Guards against a stop that aborts the program: with a scanner child that does not
// answer, JUCE's 4000 ms stop used to kill the scan thread by force, and the unwinding
// of the killed thread ended the process. The thread must end by itself in time, and
// no child may be left running or unreaped.
TEST_P (Vst3ScanStopping, AScanWhoseChildDoesNotAnswerStopsWithinTheStopTime)
{
    ForcedKillWatch forcedKills;
    ScannerChildWatch children;
    testing_support::TempFolder tools;
    ScopedEnvironment child ("VORATEN_SCANNER_EXECUTABLE", GetParam().executable (tools.path()).getFullPathName());
    linkTestBundle (plugins.path(), "TenvoraTestGain", "TenvoraTestGain");

    catalogue.startScan (PluginComponent::vst3);
    ASSERT_TRUE (waitUntil ([this] { return catalogue.getScanningPluginName() == "TenvoraTestGain"; }, testing_support::patientMs));
    testing_support::runMessageLoopFor (1500);   // deep into the wait for the child
    ASSERT_TRUE (catalogue.isScanning());

    const auto before = juce::Time::getMillisecondCounter();
    if (GetParam().byANewScan)
        catalogue.startScan (PluginComponent::vst3);
    else
        catalogue.stopVst3Scan();
    const auto stopMs = juce::Time::getMillisecondCounter() - before;
    RecordProperty ("stopMs", (int) stopMs);

    EXPECT_LT (stopMs, 4000u);
    EXPECT_EQ (forcedKills.count(), 0);
    EXPECT_EQ (catalogue.isScanning(), GetParam().byANewScan);

    catalogue.stopVst3Scan();
    EXPECT_EQ (forcedKills.count(), 0);
    EXPECT_TRUE (waitUntil ([&] { return children.running().empty(); }, testing_support::patientMs));
    EXPECT_TRUE (children.unreaped().empty());
}

INSTANTIATE_TEST_SUITE_P (Children, Vst3ScanStopping, ::testing::Values (
    StopCase { "OnlySleeps", sleepingScanner, false },
    StopCase { "StartsSlowly", slowScanner, false },
    StopCase { "OnlySleepsReplacedByANewScan", sleepingScanner, true }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

class Vst3ScanNotJoining : public Vst3ScanTest, public ::testing::WithParamInterface<StopCase> {};

// Guards against the same abort when the scan finishes by itself: its final publish
// stops the thread on the message thread while a child that never joined is ended.
TEST_P (Vst3ScanNotJoining, AScanWhoseChildNeverJoinsFinishesAndEndsTheChild)
{
    ForcedKillWatch forcedKills;
    ScannerChildWatch children;
    testing_support::TempFolder tools;
    ScopedEnvironment child ("VORATEN_SCANNER_EXECUTABLE", GetParam().executable (tools.path()).getFullPathName());
    const auto gain = linkTestBundle (plugins.path(), "TenvoraTestGain", "TenvoraTestGain");
    catalogue.scanOptions.scannerLimits.joinTimeoutMs = 500;

    ASSERT_TRUE (scanToTheEnd());
    EXPECT_EQ (forcedKills.count(), 0);
    EXPECT_EQ (countLogLinesContaining ("notice Scanning \"" + path (gain) + "\" failed"), 1);
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan found 0 effects"), 1);
    EXPECT_TRUE (children.running().empty());
    EXPECT_TRUE (children.unreaped().empty());
}

INSTANTIATE_TEST_SUITE_P (Children, Vst3ScanNotJoining, ::testing::Values (
    StopCase { "OnlySleeps", sleepingScanner, false },
    StopCase { "EndsAtOnce", scannerThatEndsAtOnce, false }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// Run only as the program of the quitting test below, in a process of its own.
TEST (Vst3ScanQuitHelper, DISABLED_EndsTheProgramMidScan)
{
    const char* folder = std::getenv ("TENVORA_TEST_SCAN_FOLDER");
    const char* marker = std::getenv ("TENVORA_TEST_QUIT_MARKER");
    ASSERT_NE (folder, nullptr);
    ASSERT_NE (marker, nullptr);

    auto& catalogue = PluginCatalog::getInstance();
    catalogue.scanOptions.folders = juce::FileSearchPath (folder);
    catalogue.startScan (PluginComponent::vst3);
    ASSERT_TRUE (waitUntil ([&] { return catalogue.getScanningPluginName().isNotEmpty(); }, testing_support::patientMs));
    testing_support::runMessageLoopFor (1500);

    // As the application ends: the message loop goes, then the process's statics,
    // the catalogue with its running scan among them.
    juce::File (marker).replaceWithText (juce::String (std::chrono::duration_cast<std::chrono::milliseconds> (
                                              std::chrono::steady_clock::now().time_since_epoch()).count()));
    juce::shutdownJuce_GUI();
    std::exit (0);
}

// Guards against quitting mid-scan aborting the program: the catalogue's destruction
// stops the scan, whose child does not answer, without killing the thread by force.
TEST_F (Vst3ScanTest, QuittingMidScanEndsTheProgramCleanly)
{
    testing_support::TempFolder tools;
    ScopedEnvironment child ("VORATEN_SCANNER_EXECUTABLE", sleepingScanner (tools.path()).getFullPathName());
    linkTestBundle (plugins.path(), "TenvoraTestGain", "TenvoraTestGain");
    const auto marker = tools.path().getChildFile ("quitting");
    ScopedEnvironment folderVariable ("TENVORA_TEST_SCAN_FOLDER", plugins.path().getFullPathName());
    ScopedEnvironment markerVariable ("TENVORA_TEST_QUIT_MARKER", marker.getFullPathName());

    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray {
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--gtest_also_run_disabled_tests",
        "--gtest_filter=Vst3ScanQuitHelper.DISABLED_EndsTheProgramMidScan" },
        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    const auto output = program.readAllProcessOutput();   // until it has ended
    ASSERT_TRUE (program.waitForProcessToFinish (testing_support::patientMs));
    const auto endedAt = std::chrono::duration_cast<std::chrono::milliseconds> (
                             std::chrono::steady_clock::now().time_since_epoch()).count();

    EXPECT_EQ (program.getExitCode(), 0u) << output;
    EXPECT_FALSE (output.contains ("killing thread by force")) << output;
    ASSERT_TRUE (marker.existsAsFile()) << output;
    const auto quitMs = endedAt - marker.loadFileAsString().getLargeIntValue();
    RecordProperty ("quitMs", (int) quitMs);
    EXPECT_LT (quitMs, 4000);
}

// Guards against plugin folders that hang a scan: links that make the folder search
// endless ("a -> ." and "b -> ." in one folder), a plugin that loops and one that
// sleeps forever. With a short deadline the scan finishes, and no scanner child is
// left running (the looping one would burn a core) or unreaped.
TEST_F (Vst3ScanTest, AFolderOfLoopingLinksAndStuckPluginsIsScannedToTheEnd)
{
    ScannerChildWatch children;
    const auto busy = linkTestBundle (plugins.path(), "TenvoraTestBusy", "TenvoraTestBusy");
    const auto hang = linkTestBundle (plugins.path(), "TenvoraTestHang", "TenvoraTestHang");
    const auto loops = plugins.path().getChildFile ("loops");
    ASSERT_TRUE (loops.createDirectory());
    ASSERT_EQ (::symlink (".", loops.getChildFile ("a").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (".", loops.getChildFile ("b").getFullPathName().toRawUTF8()), 0);
    catalogue.scanOptions.replyDeadlineMs = 1000;

    ASSERT_TRUE (scanToTheEnd());
    for (const auto& stuck : { busy, hang })
    {
        EXPECT_EQ (countLogLinesContaining ("notice Scanning \"" + path (stuck) + "\" gave up after 1 s"), 1) << path (stuck);
        EXPECT_EQ (countLogLinesContaining ("notice Scanning \"" + path (stuck) + "\" failed"), 1) << path (stuck);
    }
    EXPECT_EQ (countLogLinesContaining ("notice The VST3 scan found 0 effects"), 1);
    EXPECT_TRUE (children.running().empty());
    EXPECT_TRUE (children.unreaped().empty());
}

TEST (Vst3ScanNames, APluginFileShowsAsItsNameWithoutFolderOrExtension)
{
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf ("/usr/lib/vst3/ZamComp.vst3"), "ZamComp");
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf ("/x/My.Plugin.vst3"), "My.Plugin");
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf ("/x.d/NoExtension"), "NoExtension");
    EXPECT_EQ (PluginCatalog::Vst3Scan::displayNameOf (""), "");
}
