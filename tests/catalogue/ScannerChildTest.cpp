// The scanner child as the parent meets it: this build's TENVORA started in scanner
// mode, driven over JUCE's coordinator-worker pipe by a bare coordinator, with no
// display. Also the start of child mode, and the watchdog that ends a child whose
// parent died while a plugin holds the child's message thread.
#include "CatalogueTestSupport.h"

#include "catalogue/ScannerProcess.h"
#include "catalogue/ScannerProtocol.h"
#include "catalogue/ScannerWorker.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace catalogue_testing;

namespace
{
// A coordinator that keeps every reply, in order.
class RecordingCoordinator final : public juce::ChildProcessCoordinator
{
public:
    ~RecordingCoordinator() override { killWorkerProcess(); }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        replies.push_back (message);
    }

    void handleConnectionLost() override { lost = true; }

    std::vector<juce::MemoryBlock> takeReplies (size_t count, int timeoutMs)
    {
        waitUntil ([&] { const std::lock_guard<std::mutex> lock (mutex); return replies.size() >= count; }, timeoutMs);
        const std::lock_guard<std::mutex> lock (mutex);
        return replies;
    }

    std::atomic<bool> lost { false };

private:
    std::mutex mutex;
    std::vector<juce::MemoryBlock> replies;
};

juce::StringArray namesIn (const juce::MemoryBlock& reply)
{
    juce::StringArray names;
    const auto xml = ScannerProtocol::readScanReply (reply);
    if (xml == nullptr || ! xml->hasTagName ("LIST"))
        return { "<not a LIST>" };
    for (auto* e : xml->getChildIterator())
        names.add (e->getStringAttribute ("name"));
    return names;
}

juce::MemoryBlock requestFor (const juce::File& bundle)
{
    return ScannerProtocol::makeScanRequest ("VST3", bundle.getFullPathName());
}

class ScannerChildTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (coordinator.launchWorkerProcess (scannerExecutable(), "TenvoraPluginScan", 0, 0));
    }

    int childId()
    {
        std::vector<int> found;
        waitUntil ([&] { found = childProcessesOf ((int) ::getpid(), "TenvoraPluginScan"); return ! found.empty(); }, testing_support::patientMs);
        return found.size() == 1 ? found.front() : -1;
    }

    testing_support::TempHome home;
    ScopedEnvironment noDisplay { "DISPLAY", {} };
    RecordingCoordinator coordinator;
};
}

// Guards against a scanner child started with another command line than the one it
// recognises: the executable, then the scanner id and the pipe name as one argument.
TEST (ScannerChildCommandLine, IsTheScannerIdAndAPipeNameAsTheOnlyArgument)
{
    testing_support::TempHome home;
    ScopedScannerExecutable executable;
    ScopedEnvironment noDisplay ("DISPLAY", {});

    ScannerProcess process;
    ASSERT_TRUE (process.isConnected());

    const auto args = commandLineOf (process.getProcessId());
    ASSERT_EQ (args.size(), 2) << args.joinIntoString (" | ");
    EXPECT_EQ (juce::File (args[0]), scannerExecutable());
    EXPECT_TRUE (std::regex_match (args[1].toStdString(), std::regex ("--TenvoraPluginScan:p[0-9a-f]{1,16}"))) << args[1];
}

TEST_F (ScannerChildTest, AnswersRequestsSentBackToBackInOrder)
{
    ASSERT_TRUE (coordinator.sendMessageToWorker (requestFor (testing_support::testPluginBundle ("TenvoraTestGain"))));
    ASSERT_TRUE (coordinator.sendMessageToWorker (requestFor (testing_support::systemPluginBundle ("ZamEQ2"))));

    const auto replies = coordinator.takeReplies (2, testing_support::patientMs);
    ASSERT_EQ (replies.size(), 2u);
    EXPECT_EQ (namesIn (replies[0]), juce::StringArray ({ "Tenvora Test Gain" }));
    EXPECT_EQ (namesIn (replies[1]), juce::StringArray ({ "ZamEQ2" }));
    EXPECT_NE (static_cast<const char*> (replies[0].getData())[replies[0].getSize() - 1], '\0');
}

struct EmptyCase
{
    const char* label;
    juce::MemoryBlock request;
};

void PrintTo (const EmptyCase& c, std::ostream* os) { *os << c.label; }


class ScannerChildEmptyAnswers : public ScannerChildTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P (ScannerChildEmptyAnswers, AnswersWithAnEmptyList)
{
    ASSERT_TRUE (coordinator.sendMessageToWorker (GetParam().request));
    const auto replies = coordinator.takeReplies (1, testing_support::patientMs);
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_TRUE (namesIn (replies[0]).isEmpty()) << replies[0].toString();
}

INSTANTIATE_TEST_SUITE_P (Requests, ScannerChildEmptyAnswers, ::testing::Values (
    EmptyCase { "OnlyAFormatName", juce::MemoryBlock ("VST3", 5) },
    EmptyCase { "AnotherFormat", ScannerProtocol::makeScanRequest ("AudioUnit", "/usr/lib/vst3/ZamComp.vst3") },
    EmptyCase { "AMissingFile", ScannerProtocol::makeScanRequest ("VST3", "/nowhere/Missing.vst3") }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST_F (ScannerChildTest, EndsWhenItsParentLetsItGo)
{
    const int child = childId();
    ASSERT_GT (child, 0);
    ASSERT_TRUE (coordinator.sendMessageToWorker (requestFor (testing_support::testPluginBundle ("TenvoraTestDelay"))));
    ASSERT_EQ (coordinator.takeReplies (1, testing_support::patientMs).size(), 1u);

    coordinator.killWorkerProcess();
    EXPECT_TRUE (waitUntil ([&] { return hasEnded (child); }, testing_support::patientMs));
}

namespace
{
// The parent's end of a pipe pair, as far as a worker needs it to join: both FIFOs
// there and held open (read-write, so the worker's first ping does not wait).
class ParentPipeEnds
{
public:
    ParentPipeEnds()
    {
        name = "ptenvoratest" + juce::String::toHexString (juce::Random().nextInt64());
        for (auto suffix : { "_in", "_out" })
        {
            const auto path = "/tmp/" + name + suffix;
            ::mkfifo (path.toRawUTF8(), 0600);
            fds.push_back (::open (path.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        }
    }

    ~ParentPipeEnds()
    {
        for (auto fd : fds)
            ::close (fd);
        for (auto suffix : { "_in", "_out" })
            ::unlink (("/tmp/" + name + suffix).toRawUTF8());
    }

    juce::String name;

private:
    std::vector<int> fds;
};

struct CommandLineCase
{
    const char* label;
    const char* commandLine;   // "<pipe>" stands for the name of a pipe pair that exists
    bool makesAWorker;
};

void PrintTo (const CommandLineCase& c, std::ostream* os) { *os << c.label; }
}

class ScannerChildStart : public ::testing::TestWithParam<CommandLineCase> {};

// Guards against a scanner child that starts as a normal instance (or a normal start
// that turns into a child): only the scanner argument at the start of the trimmed
// command line, naming a pipe that exists, makes a worker, joined to that pipe.
TEST_P (ScannerChildStart, OnlyACommandLineThatBeginsWithTheScannerArgumentMakesAWorker)
{
    ParentPipeEnds parent;
    const auto commandLine = juce::String (GetParam().commandLine).replace ("<pipe>", parent.name);

    auto worker = startScannerWorker (commandLine);
    EXPECT_EQ (worker != nullptr, GetParam().makesAWorker) << commandLine;
    worker.reset();   // before the parent's ends go, so it never sees its connection lost
}

INSTANTIATE_TEST_SUITE_P (CommandLines, ScannerChildStart, ::testing::Values (
    CommandLineCase { "TheScannerArgument", "--TenvoraPluginScan:<pipe>", true },
    CommandLineCase { "WithBlanksAround", "   --TenvoraPluginScan:<pipe>  ", true },
    CommandLineCase { "FollowedByMore", "--TenvoraPluginScan:<pipe> --more", true },
    CommandLineCase { "NotAtTheStart", "session.json --TenvoraPluginScan:<pipe>", false },
    CommandLineCase { "AnotherId", "--TenvoraOther:<pipe>", false },
    CommandLineCase { "NoColon", "--TenvoraPluginScan<pipe>", false },
    CommandLineCase { "NoSuchPipe", "--TenvoraPluginScan:pdoesnotexist", false },
    CommandLineCase { "AnOrdinaryStart", "--open session.json", false }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

namespace
{
// The scanner child that ScriptedScanner starts (see CatalogueTestSupport.h).
class ScriptedWorker final : public juce::ChildProcessWorker
{
public:
    explicit ScriptedWorker (juce::String scriptText) : script (std::move (scriptText)) {}

    void handleMessageFromCoordinator (const juce::MemoryBlock&) override
    {
        if (script.startsWith ("nested:"))
        {
            const int levels = script.fromFirstOccurrenceOf (":", false, false).getIntValue();
            juce::MemoryOutputStream text;
            text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<LIST>";
            for (int i = 0; i < levels; ++i)
                text << "<PLUGIN>";
            text << "</LIST>";
            sendMessageToCoordinator (text.getMemoryBlock());
            return;
        }

        if (script.startsWith ("bytes:"))
        {
            juce::MemoryBlock reply ((size_t) script.fromFirstOccurrenceOf (":", false, false).getLargeIntValue(), true);
            sendMessageToCoordinator (reply);
            return;
        }

        if (script.startsWith ("reply-then-exit:"))
        {
            const juce::File folder (script.fromFirstOccurrenceOf (":", false, false));
            folder.getChildFile ("ready").replaceWithText (juce::String ((int) ::getpid()));
            waitUntilFileExists (folder.getChildFile ("go"));

            juce::OwnedArray<juce::PluginDescription> types;
            types.add (new juce::PluginDescription());
            types.getLast()->name = "Late";
            types.getLast()->pluginFormatName = "VST3";
            types.getLast()->fileOrIdentifier = "/late/Late.vst3";
            sendMessageToCoordinator (ScannerProtocol::makeScanReply (types));
            ::_exit (0);
        }
    }

    void handleConnectionLost() override { lost = true; }

    std::atomic<bool> lost { false };

private:
    static void waitUntilFileExists (const juce::File& f)
    {
        for (int i = 0; i < testing_support::patientMs / 5 && ! f.exists(); ++i)
            juce::Thread::sleep (5);
    }

    const juce::String script;
};
}

// Run only as a scanner child that a test starts through scriptedScanner.
TEST (ScriptedScannerChild, DISABLED_Serve)
{
    const char* argument = std::getenv ("TENVORA_SCANNER_ARGUMENT");
    const char* script = std::getenv ("TENVORA_SCRIPTED_CHILD");
    ASSERT_NE (argument, nullptr);
    ASSERT_NE (script, nullptr);

    ScriptedWorker worker (script);
    ASSERT_TRUE (worker.initialiseFromCommandLine (argument, "TenvoraPluginScan"));
    testing_support::runMessageLoopUntil ([&] { return worker.lost.load(); }, 600000);
}

// Run only as the parent of the watchdog test below, in a process of its own.
TEST (ScannerWatchdogHelper, DISABLED_ParentBusyInAHangingPlugin)
{
    const char* plugin = std::getenv ("TENVORA_TEST_HANG_PLUGIN");
    ASSERT_NE (plugin, nullptr);

    ScannerProcess child;
    ASSERT_TRUE (child.isConnected());
    ASSERT_TRUE (child.sendMessageToWorker (ScannerProtocol::makeScanRequest ("VST3", plugin)));

    for (;;)
        juce::Thread::sleep (1000);   // until the test kills this process
}

TEST (ScannerWatchdog, AChildStuckInAPluginEndsWithinAboutASecondOfItsParentsDeath)
{
    testing_support::TempHome home;
    ScopedScannerExecutable executable;
    ScopedEnvironment noDisplay ("DISPLAY", {});
    const auto hang = testing_support::testPluginBundle ("TenvoraTestHang");
    ScopedEnvironment plugin ("TENVORA_TEST_HANG_PLUGIN", hang.getFullPathName());

    juce::ChildProcess parent;
    ASSERT_TRUE (parent.start (juce::StringArray {
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--gtest_also_run_disabled_tests",
        "--gtest_filter=ScannerWatchdogHelper.DISABLED_ParentBusyInAHangingPlugin" }, 0));

    std::vector<int> parents, children;
    ASSERT_TRUE (waitUntil ([&] { parents = childProcessesOf ((int) ::getpid(), "ScannerWatchdogHelper"); return parents.size() == 1; }, testing_support::patientMs));
    ASSERT_TRUE (waitUntil ([&] { children = childProcessesOf (parents[0], "TenvoraPluginScan"); return children.size() == 1; }, testing_support::patientMs));
    const int child = children[0];

    // Busy inside the plugin: the hanging module is loaded and never returns.
    const auto maps = "/proc/" + juce::String (child) + "/maps";
    ASSERT_TRUE (waitUntil ([&] { return juce::File (maps).loadFileAsString().contains ("TenvoraTestHang.so"); }, testing_support::patientMs));
    juce::Thread::sleep (300);
    ASSERT_FALSE (hasEnded (child));

    ASSERT_TRUE (parent.kill());   // SIGKILL: the parent gets no chance to say goodbye
    const auto killedAt = juce::Time::getMillisecondCounter();
    parent.waitForProcessToFinish (2000);

    EXPECT_TRUE (waitUntil ([&] { return hasEnded (child); }, testing_support::patientMs));
    const auto endedAfterMs = juce::Time::getMillisecondCounter() - killedAt;
    RecordProperty ("childEndedAfterMs", (int) endedAfterMs);
    EXPECT_LE (endedAfterMs, 2500u);   // one watch interval, with room for a busy machine
}
