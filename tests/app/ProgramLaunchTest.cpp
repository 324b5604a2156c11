// The built program started as a user starts it, under the test display with a
// temporary HOME and a /var/tmp of the test's own (JUCE's one-instance lock lies
// there): the first launch stores its console-link identity and nothing it pushed
// (only that its plugin-scan offer was made), a later launch keeps it; a run that never shut down (SIGKILL) is followed by a start
// that restores its autosave with its edit, or restarts its engine, and shows the
// notice; a second launch whose arguments merely mention the scanner id is refused.
#include "AppTestSupport.h"
#include "ProgramUnderTest.h"

#include "app/RunningMarker.h"
#include "controller/HostController.h"
#include "model/Log.h"
#include "platform/SpawnedProcess.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <optional>

using namespace testing_support;

namespace
{
// Strip labels hold ten characters at most.
const juce::String savedLabel = "Saved";
const juce::String editedLabel = "Edited";

// One launch of the built program and its main window.
class Program
{
public:
    explicit Program (juce::StringArray arguments = {})
    {
        arguments.insert (0, app_test::programBinary().getFullPathName());
        started = process.start (arguments);
    }

    ~Program()
    {
        if (process.isRunning())
            process.killAndReap();
    }

    bool isRunning() { return process.isRunning(); }
    SpawnedProcess& spawned() { return process; }

    // Its visible main window, searched for again each time: giving up the native
    // title bar makes a new native window.
    std::optional<juce::uint64> window()
    {
        const auto run = runToolWhilePumping (
            { "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (process.getProcessId()), "--name", "^TENVORA$" });
        const auto lines = juce::StringArray::fromLines (run.output.trim());
        if (! run.finished || run.exitCode != 0 || lines.isEmpty() || lines[lines.size() - 1].isEmpty())
            return std::nullopt;
        return (juce::uint64) lines[lines.size() - 1].getLargeIntValue();
    }

    std::optional<WindowGeometry> geometry()
    {
        const auto id = window();
        return id ? readGeometry (*id) : std::nullopt;
    }

    // Waits until the window shows at this size (and the program still runs). Without
    // a width, any width the window's rules give for the height will do.
    bool showsAt (std::optional<int> width, int height)
    {
        return runMessageLoopUntil ([&] {
            lastGeometry = geometry();
            return (lastGeometry && (! width || lastGeometry->width == *width) && lastGeometry->height == height) || ! isRunning();
        }) && isRunning();
    }

    // What the window looked like at the last look, for a failure's message.
    juce::String lastSeen() const
    {
        return lastGeometry ? lastGeometry->bounds().toString() : juce::String ("no window");
    }

    // The window manager's close request, its question answered with Quit, then the
    // end of the process.
    bool closeAndWait()
    {
        const auto id = window();
        return id && sendWindowDelete (*id)
            && app_test::pressSheetButtonOf (process.getProcessId(), app_test::quitQuestionTitle(),
                                             app_test::ProgramUnderTest::SheetButton::confirm)
            && runMessageLoopUntil ([&] { return ! isRunning(); });
    }

    // The first start's offer of a plugin scan, answered with "Not Now".
    bool declineScanOffer()
    {
        const auto box = app_test::waitForWindowOf (process.getProcessId(), "^Scan for VST3 plugins\\?$");
        return box && runToolWhilePumping ({ "xdotool", "windowfocus", "--sync", juce::String (*box) }).exitCode == 0
            && runToolWhilePumping ({ "xdotool", "key", "Escape" }).exitCode == 0;
    }

    bool started = false;

private:
    SpawnedProcess process;
    std::optional<WindowGeometry> lastGeometry;
};

// Whether a session file's text gives a strip this label.
bool holdsLabel (const juce::String& sessionText, const juce::String& label)
{
    return sessionText.contains ("\"label\": \"" + label + "\"");
}

// When a file was last written, to the nanosecond, and which inode it is: a write
// through a temporary gives a new inode even within one clock tick.
struct WriteStamp
{
    juce::int64 nanoseconds = 0;
    juce::uint64 inode = 0;
    bool operator== (const WriteStamp&) const = default;
};

WriteStamp writeStamp (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec, (juce::uint64) info.st_ino };
}

bool settingsHold (const juce::String& key)
{
    return app_test::readSettings().count (key) > 0;
}

int countLogLines (const juce::String& beginning)
{
    int n = 0;
    for (const auto& message : app_test::logMessages())
        n += message.startsWith (beginning) ? 1 : 0;
    return n;
}

struct Launching : public ::testing::Test
{
    void SetUp() override
    {
        if (! app_test::haveDisplay())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE (app_test::programBinary().existsAsFile());
        // Without it a TENVORA the user runs would take every launch's turn; the
        // tests of this program take turns among themselves through CTest.
        privateVarTmp = app_test::usePrivateVarTmp();
    }

    bool privateVarTmp = false;
};
}

// Guards against a first launch that stores a key it only pushed, or no identity, an
// identity that changes from launch to launch, a window at another size, or a close
// request that ends the program without its quit (no autosave, the marker left).
// The first launch's plugin list is empty, so it offers a scan once and stores that.
TEST_F (Launching, theFirstLaunchStoresItsIdentityOnceAndTheNextKeepsIt)
{
    JackServer jack;
    ASSERT_TRUE (jack.start()) << jack.error();
    TempHome home;

    juce::String firstId;
    for (int launch = 0; launch < 2; ++launch)
    {
        SCOPED_TRACE ("launch " + std::to_string (launch + 1));
        const auto autosave = HostController::autosaveFile();
        const auto beforeLaunch = writeStamp (autosave);
        Program program;
        ASSERT_TRUE (program.started);
        // The first opens at the default size; the second applies the view its autosave
        // kept, by the window's size rules.
        ASSERT_TRUE (program.showsAt (launch == 0 ? std::optional<int> (1088) : std::nullopt, 657))
            << program.lastSeen() << (privateVarTmp ? "" : " (another TENVORA may hold the lock)");
        if (launch == 0)
        {
            ASSERT_TRUE (program.declineScanOffer());
            // Shown first, then given its own frame (a new native window) and centred.
            const auto screen = readScreenGeometry();
            ASSERT_TRUE (screen.has_value());
            std::optional<WindowGeometry> g;
            EXPECT_TRUE (runMessageLoopUntil ([&] {
                g = program.geometry();
                return g && std::abs (g->x + g->width / 2 - screen->width / 2) <= 1
                    && std::abs (g->y + g->height / 2 - screen->height / 2) <= 1;
            })) << (g ? g->bounds().toString() : juce::String ("no window"));
        }

        // Stored by the settings file's own timer, 3 s after start-up made the identity.
        ASSERT_TRUE (runMessageLoopUntil ([] { return settingsHold ("ProLinkId"); }));
        const auto stored = app_test::readSettings();
        const auto id = stored.at ("ProLinkId");
        EXPECT_EQ (juce::Uuid (id).toString(), id);
        EXPECT_FALSE (juce::Uuid (id).isNull());
        for (const auto& [key, value] : stored)
            EXPECT_TRUE (key == "ProLinkId" || key == "WindowWidth" || key == "WindowHeight" || key == "InterfaceScale"
                         || key == "Vst3ScanOffered")
                << "start-up stored " << key << " = " << value;
        EXPECT_EQ (stored.count ("Vst3ScanOffered"), 1u);
        if (launch == 0)
            firstId = id;
        else
            EXPECT_EQ (id, firstId);

        ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Device list changed: 0 -> 1 devices") == 1; }))
            << app_test::logMessages().joinIntoString ("\n");
        EXPECT_EQ (RunningMarker::defaultFile().loadFileAsString(), "stopped");

        // The autosave of the device chosen (first launch) or the session restored
        // (second), then the quit's own.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return autosave.existsAsFile() && ! (writeStamp (autosave) == beforeLaunch); }));
        const auto beforeQuit = writeStamp (autosave);
        ASSERT_TRUE (program.closeAndWait()) << "the program did not quit";
        // The close request went through the quit, which wrote the autosave, and the
        // shutdown took the marker away.
        EXPECT_FALSE (writeStamp (autosave) == beforeQuit) << app_test::logMessages().joinIntoString ("\n");
        EXPECT_FALSE (RunningMarker::defaultFile().exists());
        appDataFolder().getChildFile ("Log.txt").deleteFile();
    }
}

// Run in a child process by the test below, never on its own: the application in this
// process opens the last session file, the strip's label is edited, the autosave that
// follows is written, and the process is killed before any shutdown.
TEST (KilledRun, DISABLED_editsTheSessionAndIsKilled)
{
    const auto ready = juce::SystemStats::getEnvironmentVariable ("TENVORA_KILLED_RUN_READY", {});
    ASSERT_TRUE (ready.isNotEmpty());
    app_test::AppUnderTest rig;
    rig.start();
    auto& host = rig.controller();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! host.applyingSession() && host.channels[0].label == savedLabel; }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! host.writerBusy() && host.autosaveDueAt() == 0.0; }));

    host.setChannelLabel (0, editedLabel);
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        return ! host.writerBusy() && holdsLabel (HostController::autosaveFile().loadFileAsString(), editedLabel);
    }));
    ASSERT_TRUE (juce::File (ready).replaceWithText ("edited"));
    std::raise (SIGKILL);
}

// Guards against a start after a crash that reopens the older session file and so
// loses the edits the autosave kept: nothing outside the program passes a crash word
// here, so the marker the killed run left is what must bring the autosave back, with
// the crash notice (the window grows by its status line).
TEST_F (Launching, aStartAfterAKilledRunRestoresItsEditedAutosave)
{
    TempHome home;
    TempFolder folder;
    const auto lastFile = folder.path().getChildFile ("Show.json");
    app_test::writeGainSession (lastFile, savedLabel);
    app_test::writeSettings ({ { "LastSessionFile", lastFile.getFullPathName() }, { "Vst3ScanOffered", "1" }, { "UpdateQuestionOff", "1" } });
    const auto settingsBefore = app_test::readSettings();

    const auto ready = folder.path().getChildFile ("ready");
    juce::StringPairArray environment;
    environment.set ("TENVORA_KILLED_RUN_READY", ready.getFullPathName());
    juce::String output;
    EXPECT_FALSE (runTestsInChildProcess ("KilledRun.DISABLED_editsTheSessionAndIsKilled", environment, output));
    ASSERT_TRUE (ready.existsAsFile()) << output;
    ASSERT_EQ (RunningMarker::defaultFile().loadFileAsString(), "stopped");
    ASSERT_TRUE (holdsLabel (HostController::autosaveFile().loadFileAsString(), editedLabel));
    const auto killedRunsAutosave = writeStamp (HostController::autosaveFile());

    Program program;
    ASSERT_TRUE (program.started);
    // 657 and the notice's status line (38).
    ASSERT_TRUE (program.showsAt (std::nullopt, 695)) << "no crash notice: " << program.lastSeen();
    // The restored session's own autosave comes a second after it was applied; had the
    // session file been opened, it would write that file's label.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! (writeStamp (HostController::autosaveFile()) == killedRunsAutosave); }));
    const auto autosave = HostController::autosaveFile().loadFileAsString();
    EXPECT_TRUE (holdsLabel (autosave, editedLabel));
    EXPECT_FALSE (holdsLabel (autosave, savedLabel));

    ASSERT_TRUE (program.closeAndWait());
    EXPECT_TRUE (holdsLabel (HostController::autosaveFile().loadFileAsString(), editedLabel));
    EXPECT_FALSE (RunningMarker::defaultFile().exists());
    EXPECT_EQ (app_test::readSettings().at ("LastSessionFile"), settingsBefore.at ("LastSessionFile"));
}

// Guards against a marker that does not say the engine ran, or a start after the
// kill that leaves the engine stopped or shows no notice.
TEST_F (Launching, aKillWhileTheEngineRunsIsFollowedByAStartWithTheEngineRunning)
{
    JackServer jack;
    ASSERT_TRUE (jack.start()) << jack.error();
    TempHome home;
    TempFolder folder;
    const auto lastFile = folder.path().getChildFile ("Show.json");
    app_test::writeGainSession (lastFile, savedLabel);
    app_test::writeSettings ({ { "LastSessionFile", lastFile.getFullPathName() }, { "StartOnLaunch", "1" }, { "Vst3ScanOffered", "1" }, { "UpdateQuestionOff", "1" } });

    {
        Program killed;
        ASSERT_TRUE (killed.started);
        ASSERT_TRUE (killed.showsAt (1088, 657));
        ASSERT_TRUE (runMessageLoopUntil ([] { return RunningMarker::defaultFile().loadFileAsString() == "running"; }))
            << app_test::logMessages().joinIntoString ("\n");
        EXPECT_EQ (countLogLines ("Engine started on \"system\""), 1);
        // Killed once the opened session's own autosave is written: that is what the
        // next start restores.
        ASSERT_TRUE (runMessageLoopUntil ([] { return holdsLabel (HostController::autosaveFile().loadFileAsString(), savedLabel); }));
        killed.spawned().killAndReap();
    }
    EXPECT_EQ (RunningMarker::defaultFile().loadFileAsString(), "running");

    Program program;
    ASSERT_TRUE (program.started);
    ASSERT_TRUE (program.showsAt (std::nullopt, 695)) << "no crash notice: " << program.lastSeen();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Engine started on \"system\"") == 2; }))
        << app_test::logMessages().joinIntoString ("\n");
    EXPECT_TRUE (runMessageLoopUntil ([] { return RunningMarker::defaultFile().loadFileAsString() == "running"; }));
    ASSERT_TRUE (program.closeAndWait());
    EXPECT_FALSE (RunningMarker::defaultFile().exists());
}

// Guards against a launch whose arguments merely contain the scanner id starting a
// second full program beside the first, with the same settings and autosave.
TEST_F (Launching, aSecondLaunchThatOnlyMentionsTheScannerIdIsRefused)
{
    TempHome home;
    app_test::writeSettings ({ { "Vst3ScanOffered", "1" }, { "UpdateQuestionOff", "1" } });
    Program first;
    ASSERT_TRUE (first.started);
    ASSERT_TRUE (first.showsAt (1088, 657));

    Program second ({ "--after-crash=x", "--TenvoraPluginScan:no-such-pipe" });
    ASSERT_TRUE (second.started);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! second.isRunning(); })) << "a second program runs beside the first";
    EXPECT_TRUE (first.isRunning());
    // The refused launch never reached start-up: the first run's marker stays.
    EXPECT_EQ (RunningMarker::defaultFile().loadFileAsString(), "stopped");
    ASSERT_TRUE (first.closeAndWait());
}
