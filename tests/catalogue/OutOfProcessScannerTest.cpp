// The application side of the out-of-process scan, against real scanner children
// (this build's TENVORA) and real bundles: good ones, third-party ones, ones that
// crash or hang the child, and a plain file that only looks like a bundle.
#include "CatalogueTestSupport.h"

#include "catalogue/OutOfProcessScanner.h"
#include "catalogue/ScannerProcess.h"
#include "catalogue/ScannerProtocol.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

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

    // No scanner child of this test is left running or unreaped.
    void expectNoChildLeft()
    {
        EXPECT_TRUE (waitUntil ([this] { return children.running().empty(); }, testing_support::patientMs));
        EXPECT_TRUE (children.unreaped().empty());
    }

    testing_support::TempHome home;
    testing_support::TempFolder plugins;
    ScopedScannerExecutable executable;
    ScopedEnvironment noDisplay { "DISPLAY", {} };
    std::atomic<bool> stop { false };
    ScannerChildWatch children;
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

// Guards against a crashing plugin taking the scan down, or its children piling up
// unreaped.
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
    EXPECT_TRUE (children.unreaped().empty());   // each crashed child was reaped
    scanner.scanFinished();
    expectNoChildLeft();
}

class OutOfProcessScannerGivingUp : public OutOfProcessScannerTest, public ::testing::WithParamInterface<const char*> {};

// Guards against a child that is given up on running on: stuck in a plugin that
// sleeps, or burning a core in one that loops, it must end for real and be reaped.
TEST_P (OutOfProcessScannerGivingUp, APluginThatNeverReturnsIsGivenUpAtTheDeadlineAndItsChildEnds)
{
    OutOfProcessScanner scanner ([this] { return stop.load(); }, 1000);
    const auto stuck = linkTestBundle (plugins.path(), GetParam(), GetParam());

    const auto e = examine (scanner, stuck);
    EXPECT_FALSE (e.result);

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith ("notice Scanning \"" + stuck.getFullPathName() + "\" gave up after 1 s")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith (failureLine (stuck))) << lines[1];

    // Gone at once, before any other file is looked at.
    EXPECT_TRUE (children.running().empty());
    EXPECT_TRUE (children.unreaped().empty());

    EXPECT_TRUE (examine (scanner, testing_support::testPluginBundle ("TenvoraTestGain")).result);
    EXPECT_EQ (scanner.getLaunchCount(), 2);
    scanner.scanFinished();
    expectNoChildLeft();
}

INSTANTIATE_TEST_SUITE_P (Plugins, OutOfProcessScannerGivingUp, ::testing::Values ("TenvoraTestHang", "TenvoraTestBusy"),
                          [] (const auto& testCase) { return std::string (testCase.param); });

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

    // The child is still inside the plugin; the end of the scan kills it.
    scanner.scanFinished();
    expectNoChildLeft();
}

struct NotJoiningCase
{
    const char* label;
    juce::File (*make) (const juce::File& folder);
};

void PrintTo (const NotJoiningCase& c, std::ostream* os) { *os << c.label; }

class OutOfProcessScannerNotJoining : public OutOfProcessScannerTest, public ::testing::WithParamInterface<NotJoiningCase> {};

// Guards against a child that never joins the pipe holding the scan (each of JUCE's
// writes to it waited 8 s) or being left behind: the file fails once the child has
// ended or the join time-out has passed, and the child is killed and reaped.
TEST_P (OutOfProcessScannerNotJoining, TheFileFailsAndTheChildIsEnded)
{
    testing_support::TempFolder tools;
    ScopedEnvironment notAScanner ("VORATEN_SCANNER_EXECUTABLE", GetParam().make (tools.path()).getFullPathName());
    ScannerProcess::Limits limits;
    limits.joinTimeoutMs = 1000;
    OutOfProcessScanner scanner ([this] { return stop.load(); }, OutOfProcessScanner::defaultReplyDeadlineMs, limits);

    const auto gain = testing_support::testPluginBundle ("TenvoraTestGain");
    EXPECT_FALSE (examine (scanner, gain).result);
    EXPECT_EQ (countLogLinesContaining (failureLine (gain)), 1);
    expectNoChildLeft();
}

INSTANTIATE_TEST_SUITE_P (Executables, OutOfProcessScannerNotJoining, ::testing::Values (
    NotJoiningCase { "EndsAtOnce", scannerThatEndsAtOnce },
    NotJoiningCase { "OnlySleeps", sleepingScanner }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// Guards against a child that no longer answers at all (here: stopped while inside a
// plugin, so not even JUCE's pings come) keeping the file and the child: it counts
// as lost after the silence time-out and is killed, though the reply deadline is far.
TEST_F (OutOfProcessScannerTest, AChildThatFallsSilentIsLostAndKilled)
{
    ScannerProcess::Limits limits;
    limits.silenceTimeoutMs = 2500;
    OutOfProcessScanner scanner ([this] { return stop.load(); }, OutOfProcessScanner::defaultReplyDeadlineMs, limits);
    const auto hang = testing_support::testPluginBundle ("TenvoraTestHang");

    std::atomic<bool> stopped { false };
    std::thread stopper ([&]
    {
        std::vector<int> found;
        for (int i = 0; i < testing_support::patientMs / 10 && ! stopped; ++i)
        {
            found = children.running();
            if (found.size() == 1
                && juce::File ("/proc/" + juce::String (found[0]) + "/maps").loadFileAsString().contains ("TenvoraTestHang.so"))
            {
                ::kill (found[0], SIGSTOP);
                stopped = true;
            }
            juce::Thread::sleep (10);
        }
    });

    const auto e = examine (scanner, hang);
    stopper.join();

    ASSERT_TRUE (stopped.load());
    EXPECT_FALSE (e.result);
    EXPECT_EQ (countLogLinesContaining (failureLine (hang)), 1);
    EXPECT_EQ (countLogLinesContaining ("gave up"), 0);
    EXPECT_TRUE (children.running().empty());
    EXPECT_TRUE (children.unreaped().empty());
}

// Guards against the reply and the loss being taken apart: the child replies and
// ends, both seen in the same wait. The file fails (it is excluded for the rest of
// the scan), yet the types of the reply are handed on.
TEST_F (OutOfProcessScannerTest, AReplyThatCameWithALostConnectionFailsTheFileButKeepsItsTypes)
{
    testing_support::TempFolder tools, rendezvous;
    ScopedEnvironment scripted ("VORATEN_SCANNER_EXECUTABLE",
                                scriptedScanner (tools.path(), "reply-then-exit:" + rendezvous.path().getFullPathName()).getFullPathName());

    // The stop question is asked before every wait. Once the child holds the request,
    // it is let go and the question waits until the child has replied and ended, so
    // that the next wait finds both.
    const auto ready = rendezvous.path().getChildFile ("ready");
    bool released = false;
    OutOfProcessScanner scanner ([&]
    {
        if (! released && ready.existsAsFile())
        {
            released = true;
            const int child = ready.loadFileAsString().getIntValue();
            rendezvous.path().getChildFile ("go").create();
            for (int i = 0; i < testing_support::patientMs / 5 && ! canBeReaped (child); ++i)
                juce::Thread::sleep (5);
        }
        return false;
    });

    const auto file = plugins.path().getChildFile ("Any.vst3");
    const auto e = examine (scanner, file);
    ASSERT_TRUE (released);
    EXPECT_FALSE (e.result);
    EXPECT_EQ (e.names, juce::StringArray ({ "Late" }));
    EXPECT_EQ (countLogLinesContaining (failureLine (file)), 1);
    expectNoChildLeft();
}

class OutOfProcessScannerNestedReplies : public OutOfProcessScannerTest, public ::testing::WithParamInterface<int> {};

// Guards against a reply nested deep enough to overflow the stack of JUCE's XML
// parser: it counts as a reply that is not XML (true, nothing found) and the child
// goes on serving.
TEST_P (OutOfProcessScannerNestedReplies, AreRepliesThatHoldNothing)
{
    testing_support::TempFolder tools;
    ScopedEnvironment scripted ("VORATEN_SCANNER_EXECUTABLE",
                                scriptedScanner (tools.path(), "nested:" + juce::String (GetParam())).getFullPathName());
    OutOfProcessScanner scanner ([this] { return stop.load(); });

    for (auto name : { "First.vst3", "Second.vst3" })
    {
        const auto e = examine (scanner, plugins.path().getChildFile (name));
        EXPECT_TRUE (e.result) << name;
        EXPECT_TRUE (e.names.isEmpty()) << name;
    }

    EXPECT_EQ (scanner.getLaunchCount(), 1);
    EXPECT_TRUE (logLines().isEmpty());
    scanner.scanFinished();
    expectNoChildLeft();
}

INSTANTIATE_TEST_SUITE_P (Levels, OutOfProcessScannerNestedReplies, ::testing::Values (1000, 100000, 1000000));

// Guards against a child that makes the application read without end: a reply longer
// than the pipe's limit breaks the connection, the file fails and the child is killed.
TEST_F (OutOfProcessScannerTest, AReplyOverTheLimitFailsTheFile)
{
    testing_support::TempFolder tools;
    const auto tooLong = (juce::int64) ScannerPipe::maxMessageBytes + 1;
    ScopedEnvironment scripted ("VORATEN_SCANNER_EXECUTABLE",
                                scriptedScanner (tools.path(), "bytes:" + juce::String (tooLong)).getFullPathName());
    OutOfProcessScanner scanner ([this] { return stop.load(); });

    const auto file = plugins.path().getChildFile ("Any.vst3");
    EXPECT_FALSE (examine (scanner, file).result);
    EXPECT_EQ (countLogLinesContaining (failureLine (file)), 1);
    expectNoChildLeft();
}

// Guards against a plugin that allocates without end taking the machine's memory: the
// child runs under an address-space ceiling.
TEST_F (OutOfProcessScannerTest, AChildRunsUnderAnAddressSpaceCeiling)
{
    OutOfProcessScanner scanner ([this] { return stop.load(); });
    ASSERT_TRUE (examine (scanner, testing_support::testPluginBundle ("TenvoraTestGain")).result);

    const auto running = children.running();
    ASSERT_EQ (running.size(), 1u);
    // "Max address space   <soft>   <hard>   bytes"
    juce::StringArray lines;
    juce::File ("/proc/" + juce::String (running[0]) + "/limits").readLines (lines);
    juce::StringArray addressSpace;
    for (const auto& l : lines)
        if (l.startsWith ("Max address space"))
            addressSpace.addTokens (l.fromFirstOccurrenceOf ("space", false, false), " ", {});
    addressSpace.removeEmptyStrings();

    const auto ceiling = juce::String ((juce::int64) ScannerProcess::Limits().addressSpaceLimit);
    EXPECT_EQ (addressSpace.joinIntoString (" "), ceiling + " " + ceiling + " bytes");
    scanner.scanFinished();
    expectNoChildLeft();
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
