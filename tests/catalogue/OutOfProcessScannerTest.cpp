// The application side of the out-of-process scan, against real scanner children
// (this build's TENVORA) and real bundles: good ones, third-party ones, ones that
// crash or hang the child, and a plain file that only looks like a bundle.
#include "CatalogueTestSupport.h"

#include "catalogue/OutOfProcessScanner.h"
#include "catalogue/ScannerProcess.h"
#include "catalogue/ScannerProtocol.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace catalogue_testing;

namespace
{
struct Examination
{
    bool result = false;
    juce::StringArray names;
    juce::StringArray manufacturers;
    juce::uint32 returnedAt = 0;   // when findPluginTypesFor returned, on the scanning thread
};

class OutOfProcessScannerTest : public ::testing::Test
{
protected:
    // Examines one file the way the scan thread does: off the message thread, while
    // the message thread runs (a silent child is reported there).
    Examination examine (OutOfProcessScanner& scanner, const juce::File& file)
    {
        Examination e;
        EXPECT_TRUE (runOffMessageThread ([&]
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            e.result = scanner.findPluginTypesFor (format, found, file.getFullPathName());
            e.returnedAt = juce::Time::getMillisecondCounter();
            for (auto* d : found)
            {
                e.names.add (d->name);
                e.manufacturers.add (d->manufacturerName);
            }
        }));
        return e;
    }

    static juce::String failureLine (const juce::File& f) { return "notice Scanning \"" + f.getFullPathName() + "\" failed"; }

    testing_support::TempHome home;
    testing_support::TempFolder plugins;
    ScopedScannerExecutable executable;
    ScopedEnvironment noDisplay { "DISPLAY", {} };
    std::atomic<bool> stop { false };
};
}

TEST_F (OutOfProcessScannerTest, OneChildExaminesGoodAndThirdPartyBundlesInARow)
{
    OutOfProcessScanner scanner ([this] { return stop.load(); });

    const auto gain = examine (scanner, testing_support::testPluginBundle ("TenvoraTestGain"));
    EXPECT_TRUE (gain.result);
    EXPECT_EQ (gain.names, juce::StringArray ({ "Tenvora Test Gain" }));
    EXPECT_EQ (gain.manufacturers, juce::StringArray ({ "TENVORA Tests" }));

    const auto sidechain = examine (scanner, testing_support::testPluginBundle ("TenvoraTestSidechain"));
    EXPECT_EQ (sidechain.names, juce::StringArray ({ "Tenvora Test Sidechain" }));

    const auto zam = examine (scanner, testing_support::systemPluginBundle ("ZamComp"));
    EXPECT_TRUE (zam.result);
    EXPECT_EQ (zam.names, juce::StringArray ({ "ZamComp" }));
    EXPECT_EQ (zam.manufacturers, juce::StringArray ({ "Damien Zammit" }));

    EXPECT_EQ (scanner.getLaunchCount(), 1);
    EXPECT_TRUE (logLines().isEmpty());
}

TEST_F (OutOfProcessScannerTest, APlainFileWithABundleNameIsExaminedAndHoldsNothing)
{
    const auto fake = plugins.path().getChildFile ("NotAPlugin.vst3");
    fake.replaceWithText ("just text");

    OutOfProcessScanner scanner ([this] { return stop.load(); });
    const auto e = examine (scanner, fake);
    EXPECT_TRUE (e.result);
    EXPECT_TRUE (e.names.isEmpty());

    // The child survived it and serves the next file.
    EXPECT_TRUE (examine (scanner, testing_support::testPluginBundle ("TenvoraTestDelay")).result);
    EXPECT_EQ (scanner.getLaunchCount(), 1);
}

TEST_F (OutOfProcessScannerTest, FiveCrashesInARowEachCostAChildAndTheSixthFileGetsAFreshOne)
{
    OutOfProcessScanner scanner ([this] { return stop.load(); });

    for (int i = 1; i <= 5; ++i)
    {
        const auto crash = linkTestBundle (plugins.path(), "TenvoraTestCrash", "TenvoraTestCrash" + juce::String (i));
        const auto e = examine (scanner, crash);
        EXPECT_FALSE (e.result) << i;
        EXPECT_EQ (countLogLinesContaining (failureLine (crash)), 1) << i;
        EXPECT_EQ (scanner.getLaunchCount(), i);
    }

    const auto good = examine (scanner, testing_support::testPluginBundle ("TenvoraTestGain"));
    EXPECT_TRUE (good.result);
    EXPECT_EQ (good.names, juce::StringArray ({ "Tenvora Test Gain" }));
    EXPECT_EQ (scanner.getLaunchCount(), 6);
    EXPECT_EQ (countLogLinesContaining ("failed"), 5);
}

TEST_F (OutOfProcessScannerTest, AHangingPluginIsGivenUpAtTheDeadlineAndTheNextFileGetsANewChild)
{
    OutOfProcessScanner scanner ([this] { return stop.load(); }, 1000);
    const auto hang = testing_support::testPluginBundle ("TenvoraTestHang");

    const auto e = examine (scanner, hang);
    EXPECT_FALSE (e.result);

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith ("notice Scanning \"" + hang.getFullPathName() + "\" gave up after 1 s")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith (failureLine (hang))) << lines[1];

    EXPECT_TRUE (examine (scanner, testing_support::testPluginBundle ("TenvoraTestGain")).result);
    EXPECT_EQ (scanner.getLaunchCount(), 2);
}

TEST_F (OutOfProcessScannerTest, AStopEndsTheWaitWithNothingFoundAndNoFailure)
{
    OutOfProcessScanner scanner ([this] { return stop.load(); });   // the full five minutes

    std::atomic<juce::uint32> stoppedAt { 0 };
    std::thread stopper ([&]
    {
        juce::Thread::sleep (1500);   // the child is inside the plugin by now
        stoppedAt = juce::Time::getMillisecondCounter();
        stop = true;
    });

    const auto e = examine (scanner, testing_support::testPluginBundle ("TenvoraTestHang"));
    // Measured on the scanning thread, so the message loop's own pace does not count.
    const auto waitedAfterStop = e.returnedAt - stoppedAt.load();
    stopper.join();

    EXPECT_TRUE (e.result);
    EXPECT_TRUE (e.names.isEmpty());
    EXPECT_LT (waitedAfterStop, 1000u);   // cut short within about one 50 ms slice
    EXPECT_TRUE (logLines().isEmpty());
}

TEST_F (OutOfProcessScannerTest, AChildThatNeverJoinsMakesTheFileFail)
{
    ScopedEnvironment notAScanner ("VORATEN_SCANNER_EXECUTABLE", "/bin/true");
    OutOfProcessScanner scanner ([this] { return stop.load(); });

    const auto gain = testing_support::testPluginBundle ("TenvoraTestGain");
    EXPECT_FALSE (examine (scanner, gain).result);
    EXPECT_EQ (countLogLinesContaining (failureLine (gain)), 1);
}

TEST_F (OutOfProcessScannerTest, AReplyThatCameWithALostConnectionStillCountsAsLost)
{
    ScannerProcess process;
    ASSERT_TRUE (process.isConnected());

    const auto nothing = process.waitForReply();
    EXPECT_EQ (nothing.kind, ScannerProcess::WaitKind::nothing);

    juce::OwnedArray<juce::PluginDescription> types;
    types.add (new juce::PluginDescription());
    types.getLast()->name = "Late";
    process.handleMessageFromWorker (ScannerProtocol::makeScanReply (types));
    process.handleConnectionLost();

    auto both = process.waitForReply();
    EXPECT_EQ (both.kind, ScannerProcess::WaitKind::lost);
    ASSERT_NE (both.reply, nullptr);   // its types are still handed on
    EXPECT_EQ (both.reply->getNumChildElements(), 1);

    // Both were cleared by that wait.
    EXPECT_EQ (process.waitForReply().kind, ScannerProcess::WaitKind::nothing);

    process.handleMessageFromWorker (juce::MemoryBlock ("garbage", 7));
    auto notXml = process.waitForReply();
    EXPECT_EQ (notXml.kind, ScannerProcess::WaitKind::reply);
    EXPECT_EQ (notXml.reply, nullptr);
}

struct ExecutableCase
{
    const char* label;
    std::function<juce::String (const juce::File& folder)> value;
    bool usesOverride;
};

void PrintTo (const ExecutableCase& c, std::ostream* os) { *os << c.label; }


class ScannerExecutableChoice : public ::testing::TestWithParam<ExecutableCase> {};

TEST_P (ScannerExecutableChoice, TheOverrideIsUsedOnlyWhenItNamesAnExistingFile)
{
    testing_support::TempFolder folder;
    const auto tool = folder.path().getChildFile ("scanner-tool");
    tool.replaceWithText ("#!/bin/sh\n");

    ScopedEnvironment variable ("VORATEN_SCANNER_EXECUTABLE", GetParam().value (folder.path()));
    const auto own = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (ScannerProcess::chooseExecutable(), GetParam().usesOverride ? tool : own);
}

INSTANTIATE_TEST_SUITE_P (Overrides, ScannerExecutableChoice, ::testing::Values (
    ExecutableCase { "Unset", [] (const juce::File&) { return juce::String(); }, false },
    ExecutableCase { "Folder", [] (const juce::File& f) { return f.getFullPathName(); }, false },
    ExecutableCase { "MissingFile", [] (const juce::File& f) { return f.getChildFile ("missing").getFullPathName(); }, false },
    ExecutableCase { "ExistingFile", [] (const juce::File& f) { return f.getChildFile ("scanner-tool").getFullPathName(); }, true }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });
