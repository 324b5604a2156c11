// Quitting, with the application started in this process: the one question asked
// (which, and its texts, by engine state and session), one question for any number of
// requests, the answers (Quit, Cancel, Save, Don't Save) and what each leaves on disk,
// a failed Save that keeps the program running with the save's error line, the quit
// through the lock, and a quit while a chosen plugin's probe is queued, which must not
// leave its marker behind for the next start to take the healthy plugin out.
#include "AppRig.h"

#include "../controller/ControllerTestSupport.h"
#include "support/XvfbTools.h"
#include "ui/SheetTestSupport.h"
#include "support/TestPlugins.h"

#include <cstdlib>

#include <sys/stat.h>

using namespace testing_support;
using app_test::AppRig;

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// When a file was last written (to the nanosecond) and which inode it is.
std::pair<juce::int64, juce::uint64> writeStamp (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec, (juce::uint64) info.st_ino };
}

struct QuitCase
{
    const char* name;
    const char* engine;   // "stopped", "starting" or "running"
    bool editedSession;
    const char* title;
    const char* message;
    const char* confirm;
    const char* second;
};

const QuitCase quitCases[] = {
    { "stoppedWithoutSessionFile", "stopped", false, "Quit TENVORA?", "The session is kept and opens again at the next launch.", "Quit", "" },
    { "startingWithoutSessionFile", "starting", false, "Quit TENVORA?", "The session is kept and opens again at the next launch.", "Quit", "" },
    { "runningWithoutSessionFile", "running", false, "Quit TENVORA?", "The engine is running; quitting stops the sound.", "Quit", "" },
    { "editedSessionFile", "stopped", true, "Save changes to \"Main.show\"?",
      "The session has changes that are not saved in its file. Without saving, the file stays as it was.", "Save", "Don't Save" },
    { "editedSessionFileWhileRunning", "running", true, "Save changes to \"Main.show\"?",
      "The session has changes that are not saved in its file. Without saving, the file stays as it was.", "Save", "Don't Save" },
};

// The application with "Main.show.json" in a folder of its own as its last session.
struct SessionRig
{
    explicit SessionRig (bool withSession)
        : file (folder.path().getChildFile ("Shows").getChildFile ("Main.show.json")),
          rig (withSession ? app_test::Settings { { "LastSessionFile", file.getFullPathName() } } : app_test::Settings {})
    {
        if (withSession)
            app_test::writeGainSession (file, "Vocal");
    }

    // Started, with the session opened and its own autosave written.
    bool start (bool edit)
    {
        rig.start();
        auto& host = rig.host();
        if (! runMessageLoopUntil ([&] { return ! host.applyingSession() && ! host.writerBusy() && host.autosaveDueAt() == 0.0; }))
            return false;
        if (edit)
        {
            if (host.sessionFile() != file)
                return false;
            host.setChannelLabel (0, "Edited");
        }
        return ! edit || host.hasUnsavedChanges();
    }

    TempFolder folder;
    juce::File file;
    AppRig rig;
};

class QuitQuestion : public ::testing::TestWithParam<QuitCase>
{
};
}

// Guards against a quit without a question, the wrong question for the session or the
// engine ("running" while still starting), a file name shown with its last extension,
// a destructive confirm button, or a second button on the plain quit question.
TEST_P (QuitQuestion, asksTheOneQuestionTheSessionAndTheEngineCallFor)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    SessionRig s (c.editedSession);
    ASSERT_TRUE (s.start (c.editedSession));
    auto& rig = s.rig;
    if (std::string (c.engine) != "stopped")
    {
        ASSERT_TRUE (rig.startEngineOn (std::string (c.engine) == "starting" ? "Late" : "Box"));
    }
    EXPECT_EQ (rig.host().hasUnsavedChanges(), c.editedSession);

    rig.app().systemRequestedQuit();
    auto* question = rig.waitForQuestion();
    ASSERT_NE (question, nullptr) << "no question";
    const auto& o = question->getOptions();
    EXPECT_EQ (o.title, utf8 (c.title));
    EXPECT_EQ (o.message, utf8 (c.message));
    EXPECT_EQ (o.confirmText, c.confirm);
    EXPECT_EQ (o.secondText, c.second);
    EXPECT_FALSE (o.destructive);
    EXPECT_FALSE (o.hideCancel);
    EXPECT_TRUE (rig.app().isQuitQuestionShowing());
    EXPECT_EQ (rig.quits, 0) << "quit before an answer";

    // Cancel: nothing happens, and the next request asks again.
    ASSERT_TRUE (rig.answer ("Cancel"));
    EXPECT_FALSE (rig.app().isQuitQuestionShowing());
    EXPECT_EQ (rig.quits, 0);
    rig.app().systemRequestedQuit();
    ASSERT_NE (rig.waitForQuestion(), nullptr) << "a cancelled question is not asked again";
}

INSTANTIATE_TEST_SUITE_P (Quit, QuitQuestion, ::testing::ValuesIn (quitCases),
                          [] (const ::testing::TestParamInfo<QuitCase>& param) { return std::string (param.param.name); });

// Guards against a second question for a second request (a double click on the close
// button, the quit command and the close button together), a quit from any of the
// program's ways that does not ask, and a locked program that cannot be quit.
TEST (Quitting, everyWayAsksOnceEvenWhileLocked)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    auto& window = *rig.app().getMainWindow();

    const std::pair<const char*, std::function<void()>> ways[] = {
        { "the close button", [&] { window.closeButtonPressed(); } },
        { "the quit command", [&] { rig.invoke (juce::StandardApplicationCommandIDs::quit); } },
        { "the Menu button's Quit", [&] { rig.view().onQuit(); } },
        { "the system", [&] { rig.app().systemRequestedQuit(); } },
    };
    for (const bool locked : { false, true })
    {
        ControlLock::getInstance().setLocked (locked);
        for (const auto& [name, request] : ways)
        {
            SCOPED_TRACE (juce::String (name) + (locked ? ", locked" : ""));
            request();
            ASSERT_NE (rig.waitForQuestion(), nullptr) << "no question";
            for (const auto& [other, again] : ways)
                again();
            runMessageLoopFor (100);
            EXPECT_EQ (kit_test::countSheets(), 1);
            ASSERT_TRUE (rig.answer ("Cancel"));
            EXPECT_EQ (rig.quits, 0);
        }
    }
    ControlLock::getInstance().setLocked (false);
}

// Guards against a Quit that does not quit or quits without writing the autosave, a
// "Don't Save" that writes the session file or leaves the autosave without the live
// state, and a Save that does not write the file before quitting.
TEST (Quitting, eachAnswerQuitsWithTheFilesItPromises)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    {
        SCOPED_TRACE ("Quit");
        AppRig rig;
        rig.start();
        const auto autosave = HostController::autosaveFile();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.host().writerBusy() && rig.host().autosaveDueAt() == 0.0; }));
        const auto before = writeStamp (autosave);
        rig.app().systemRequestedQuit();
        ASSERT_TRUE (rig.answer ("Quit"));
        EXPECT_EQ (rig.quits, 1);
        EXPECT_NE (writeStamp (autosave), before) << "no autosave at the quit";
    }
    for (const auto* answer : { "Don't Save", "Save" })
    {
        SCOPED_TRACE (answer);
        SessionRig s (true);
        ASSERT_TRUE (s.start (true));
        const auto autosave = HostController::autosaveFile();
        const auto bytes = s.file.loadFileAsString();
        s.rig.app().systemRequestedQuit();
        ASSERT_TRUE (s.rig.answer (answer));
        EXPECT_EQ (s.rig.quits, 1);
        EXPECT_TRUE (autosave.loadFileAsString().contains ("\"label\": \"Edited\""));
        if (std::string (answer) == "Save")
        {
            EXPECT_TRUE (s.file.loadFileAsString().contains ("\"label\": \"Edited\""));
        }
        else
        {
            EXPECT_EQ (s.file.loadFileAsString(), bytes) << "Don't Save wrote the session file";
        }
    }
}

// Guards against a failed Save at the quit that quits all the same, giving the changes
// up without the user knowing: the program stays with the save's error line and no
// file, the next quit asks again, and "Don't Save" then quits.
TEST (Quitting, aFailedSaveKeepsTheProgramRunningWithItsErrorAndTheNextQuitAsksAgain)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    SessionRig s (true);
    ASSERT_TRUE (s.start (true));
    auto& rig = s.rig;
    // The folder goes after the session was opened: the write has nowhere to go (which,
    // unlike a read-only folder, holds for root too).
    ASSERT_TRUE (s.file.getParentDirectory().deleteRecursively());

    rig.app().systemRequestedQuit();
    ASSERT_TRUE (rig.answer ("Save"));
    runMessageLoopFor (100);
    EXPECT_EQ (rig.quits, 0) << "a failed save quit";
    EXPECT_EQ (rig.host().errorMessage, utf8 ("Failed to save session to \xe2\x80\x9cMain.show.json\xe2\x80\x9d."));
    EXPECT_FALSE (s.file.exists());
    EXPECT_FALSE (rig.app().isQuitQuestionShowing());
    EXPECT_TRUE (rig.host().hasUnsavedChanges());

    rig.app().systemRequestedQuit();
    auto* again = rig.waitForQuestion();
    ASSERT_NE (again, nullptr) << "the next quit did not ask";
    EXPECT_EQ (again->getOptions().title, "Save changes to \"Main.show\"?");
    ASSERT_TRUE (rig.answer ("Don't Save"));
    EXPECT_EQ (rig.quits, 1);
    EXPECT_FALSE (s.file.exists());
}

// Guards against a quit while a newly chosen plugin's probe is under way that leaves
// the probe marker behind: the next start would then take the healthy plugin out of
// its channel as if it had brought the program down.
TEST (Quitting, aQuitDuringAProbeLeavesNoMarkerAndTheNextStartKeepsThePlugin)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    auto& host = rig.host();
    const auto gain = controller_test::testPlugin ("TenvoraTestGain");
    ASSERT_TRUE (host.channels[0].slots.size() >= 1 && host.channels[0].slots[0].isEmpty());

    host.setPlugin (0, 0, gain);
    // Its creation is posted and has not run yet: the probe is in flight.
    ASSERT_TRUE (host.probing());
    ASSERT_TRUE (HostController::probeMarkerFile().existsAsFile());

    rig.app().quitNow();
    EXPECT_EQ (rig.quits, 1);
    rig.stop();
    EXPECT_FALSE (HostController::probeMarkerFile().exists()) << "the quit left the probe marker";

    rig.restart ({});
    auto& next = rig.host();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! next.applyingSession(); }));
    runMessageLoopFor (200);
    ASSERT_FALSE (next.channels[0].slots.empty());
    ASSERT_TRUE (next.channels[0].slots[0].plugin.has_value()) << "the plugin was taken out";
    EXPECT_EQ (next.channels[0].slots[0].plugin->name, gain.name);
    EXPECT_FALSE (next.noticeMessage.contains ("brought the app down")) << next.noticeMessage;
}

// Guards against a quit that leaves a plugin scan running into the shutdown (its
// thread and child process outliving the program's objects).
TEST (Quitting, quitNowStopsAScanUnderWay)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    auto& catalogue = PluginCatalog::getInstance();
    const auto folders = catalogue.scanOptions.folders;
    catalogue.scanOptions.folders = juce::FileSearchPath (testing_support::testPluginFolder().getFullPathName());
    ::setenv ("VORATEN_SCANNER_EXECUTABLE", app_test::programBinary().getFullPathName().toRawUTF8(), 1);
    int changeMessages = 0;
    struct Counter final : juce::ChangeListener
    {
        explicit Counter (int& n) : count (n) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (changeMessages);

    catalogue.startScan (PluginComponent::vst3);
    ASSERT_TRUE (catalogue.isScanning());
    runMessageLoopFor (50);
    catalogue.addChangeListener (&counter);
    rig.app().quitNow();
    EXPECT_FALSE (catalogue.isScanning()) << "the scan goes on";
    EXPECT_EQ (rig.quits, 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changeMessages > 0; })) << "the catalogue's views were not told";
    catalogue.removeChangeListener (&counter);
    ::unsetenv ("VORATEN_SCANNER_EXECUTABLE");
    catalogue.scanOptions.folders = folders;
}
