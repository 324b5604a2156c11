// The built program on a JACK dummy server with a temporary HOME, driven as a person
// would with xdotool: its key shortcuts (Save, Start and Stop, Lock and Unlock, the
// lock swallowing the rest but not the close request's question), its quit question
// (asked once for many requests, "Don't Save" leaving the file, a failed Save keeping
// it running), the language chosen in its Menu and the next start in that language,
// against the reference pictures in docs/screenshots/, and its one-time offer of a
// plugin scan.
//
// TENVORA_WRITE_REFERENCES=1 writes the reference pictures anew from this run.
#include "AppTestSupport.h"
#include "ProgramUnderTest.h"

#include "controller/HostController.h"
#include "model/Constants.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testing_support;
using app_test::ProgramUnderTest;

namespace
{
bool writingReferences() { return juce::SystemStats::getEnvironmentVariable ("TENVORA_WRITE_REFERENCES", {}).isNotEmpty(); }

int countLog (const juce::String& beginning)
{
    int n = 0;
    for (const auto& m : app_test::logMessages())
        n += m.startsWith (beginning) ? 1 : 0;
    return n;
}

// When a file was last written (to the nanosecond) and which inode it is: a write
// through a temporary file gives a new inode even within one clock tick.
std::pair<juce::int64, juce::uint64> writeStamp (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec, (juce::uint64) info.st_ino };
}

bool onlyCrLf (const juce::String& text)
{
    return text.contains ("\r\n") && ! text.replace ("\r\n", "").containsAnyOf ("\r\n");
}

// The share of pixels of a region that differ between two pictures of the same size.
double differingShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    const auto file = juce::File::createTempFile (".png");
    savePng (b.getClippedImage (region), file);
    const auto share = compareWithReference (a, region, file, 24).differingShare();
    file.deleteFile();
    return share;
}

// The lock overlay darkens the whole view: a point of plain window background shows
// either colour.
const juce::Colour lockedBackground = Theme::windowBackground.overlaidWith (juce::Colour (0x73000000u));

class ProgramRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! app_test::haveDisplay())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE (app_test::programBinary().existsAsFile());
        app_test::usePrivateVarTmp();
        ASSERT_TRUE (jack.start()) << jack.error();
        home = std::make_unique<TempHome>();
        session = folder.path().getChildFile ("Shows").getChildFile ("Main.show.json");
        app_test::writeGainSession (session, "Vocal");
    }

    // A launch with the session as the last one and the scan offer made before.
    std::unique_ptr<ProgramUnderTest> launch (std::map<juce::String, juce::String> settings = {})
    {
        // On top of what an earlier launch stored.
        auto values = app_test::readSettings();
        for (const auto& [key, value] : settings)
            values[key] = value;
        values.emplace ("LastSessionFile", session.getFullPathName());
        values.emplace ("Vst3ScanOffered", "1");
        values.emplace ("UpdateQuestionOff", "1");
        values.emplace ("RehearsalNoticeOff", "1");
        app_test::writeSettings (values);
        // The log of an earlier launch in the same HOME stays.
        const int earlier = countLog ("Buffer sizes the device offers");
        auto program = std::make_unique<ProgramUnderTest>();
        EXPECT_TRUE (program->started());
        EXPECT_TRUE (program->waitForMainWindow());
        // The session's device is listed and chosen: the window takes input.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return countLog ("Buffer sizes the device offers") > earlier; }))
            << app_test::logMessages().joinIntoString ("\n");
        return program;
    }

    juce::Colour backgroundPixel (ProgramUnderTest& program)
    {
        const auto id = program.mainWindow();
        const auto shot = id ? captureWindow (*id) : juce::Image();
        return pixelAt (shot, 10, 300);
    }

    // Picks another sample rate in the device row: an edit of the session.
    bool editSampleRate (ProgramUnderTest& program)
    {
        const auto autosave = HostController::autosaveFile();
        const auto id = program.mainWindow();
        return id && program.click (*id, 500, 99) && runMessageLoopUntil ([&] { return ! program.windows ("^menu$").isEmpty(); })
            && program.typeKeys ("Up Return")
            && runMessageLoopUntil ([&] { return autosave.loadFileAsString().contains ("\"sampleRate\": 44100"); });
    }

    JackServer jack;
    std::unique_ptr<TempHome> home;
    TempFolder folder;
    juce::File session;
};
}

// Guards against shortcuts that do nothing or the wrong thing (Save not writing the
// file in the background with CR LF line ends, Start that does not start, a second
// Ctrl+R that does not stop), a lock that lets Save through or takes the quit's
// question away, and a lock the same keys do not undo.
TEST_F (ProgramRun, theKeysSaveStartStopLockAndUnlock)
{
    // Written with LF alone, so that a save shows in its bytes.
    session.replaceWithText (session.loadFileAsString().replace ("\r\n", "\n"));
    const auto before = writeStamp (session);
    auto program = launch();

    ASSERT_TRUE (program->typeKeys ("ctrl+s"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return writeStamp (session) != before && onlyCrLf (session.loadFileAsString()); }))
        << "Ctrl+S did not rewrite the file";

    ASSERT_TRUE (program->typeKeys ("ctrl+r"));
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLog ("Engine started on") == 1; })) << app_test::logMessages().joinIntoString ("\n");
    ASSERT_TRUE (program->typeKeys ("ctrl+r"));
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLog ("Engine stopped") >= 1; })) << app_test::logMessages().joinIntoString ("\n");

    ASSERT_TRUE (coloursClose (backgroundPixel (*program), Theme::windowBackground, 3));
    ASSERT_TRUE (program->typeKeys ("ctrl+shift+l"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return coloursClose (backgroundPixel (*program), lockedBackground, 3); })) << "not locked";

    // Locked: Save and Start by key do nothing; the close request still asks.
    const auto saved = writeStamp (session);
    ASSERT_TRUE (program->typeKeys ("ctrl+s"));
    ASSERT_TRUE (program->typeKeys ("ctrl+r"));
    // The stop kept the plugin's state in its slot: the session has changes now.
    const juce::String question ("^Save changes to \"Main\\.show\"\\?$");
    ASSERT_TRUE (program->requestClose());
    ASSERT_TRUE (program->waitForWindow (question).has_value()) << "the lock took the question away";
    const auto sheets = program->windows (question);
    ASSERT_FALSE (sheets.isEmpty());
    ASSERT_TRUE (runToolWhilePumping ({ "xdotool", "windowfocus", "--sync", juce::String (sheets.getLast()) }).exitCode == 0);
    ASSERT_TRUE (runToolWhilePumping ({ "xdotool", "key", "Escape" }).exitCode == 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return program->windows (question).isEmpty(); }));
    runMessageLoopFor (500);
    EXPECT_EQ (writeStamp (session), saved) << "saved while locked";
    EXPECT_EQ (countLog ("Engine started on"), 1) << "started while locked";
    EXPECT_TRUE (program->isRunning());

    ASSERT_TRUE (program->typeKeys ("ctrl+shift+l"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return coloursClose (backgroundPixel (*program), Theme::windowBackground, 3); }))
        << "not unlocked";
    ASSERT_TRUE (program->typeKeys ("ctrl+s"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return writeStamp (session) != saved; })) << "Ctrl+S after the unlock saved nothing";

    ASSERT_TRUE (program->requestClose());
    EXPECT_TRUE (program->confirmQuitAndWait());
}

// Guards against a second question for a second close request, a program that ends
// before its question is answered, and a Quit that does not end it.
TEST_F (ProgramRun, closeRequestsShowOneQuestionAndQuitEndsTheProgram)
{
    auto program = launch ({ { "LastSessionFile", "" } });
    ASSERT_TRUE (program->requestClose());
    ASSERT_TRUE (program->waitForWindow (app_test::quitQuestionTitle()).has_value()) << "no question";
    ASSERT_TRUE (program->requestClose());
    ASSERT_TRUE (program->requestClose());
    runMessageLoopFor (500);
    EXPECT_EQ (program->windows (app_test::quitQuestionTitle()).size(), 1);
    EXPECT_TRUE (program->isRunning()) << "ended without an answer";
    EXPECT_TRUE (program->confirmQuitAndWait());
}

// Guards against a "Don't Save" that writes the session file, a quit that leaves the
// autosave without the edit, and an edited session whose quit asks nothing.
TEST_F (ProgramRun, dontSaveLeavesTheSessionFileAndTheAutosaveKeepsTheEdit)
{
    auto program = launch();
    const auto bytes = session.loadFileAsString();
    ASSERT_TRUE (editSampleRate (*program));
    ASSERT_TRUE (program->requestClose());
    ASSERT_TRUE (program->waitForWindow ("^Save changes to \"Main\\.show\"\\?$").has_value()) << "no save question";
    ASSERT_TRUE (program->pressSheetButton ("^Save changes to \"Main\\.show\"\\?$", ProgramUnderTest::SheetButton::second));
    ASSERT_TRUE (program->waitForExit());
    EXPECT_EQ (session.loadFileAsString(), bytes);
    EXPECT_TRUE (HostController::autosaveFile().loadFileAsString().contains ("\"sampleRate\": 44100"));
}

// Guards against a failed Save at the quit that ends the program all the same, so
// that the edit is given up without the user knowing: it keeps running with the
// save's error line (the window grows by it) and no file, and the next quit asks
// again, where "Don't Save" quits.
TEST_F (ProgramRun, aFailedSaveAtTheQuitKeepsTheProgramRunningAndTheNextQuitAsksAgain)
{
    auto program = launch();
    ASSERT_TRUE (editSampleRate (*program));
    // The folder goes after the session was opened (unlike permissions, this holds for root).
    ASSERT_TRUE (session.getParentDirectory().deleteRecursively());
    const auto question = juce::String ("^Save changes to \"Main\\.show\"\\?$");

    ASSERT_TRUE (program->requestClose());
    ASSERT_TRUE (program->pressSheetButton (question, ProgramUnderTest::SheetButton::confirm));
    std::optional<WindowGeometry> g;
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        const auto id = program->mainWindow();
        g = id ? readGeometry (*id) : std::nullopt;
        return (g && g->height == 657 + 38) || ! program->isRunning();
    })) << "no error line: " << (g ? g->bounds().toString() : juce::String ("no window"));
    EXPECT_TRUE (program->isRunning()) << "a failed save quit";
    EXPECT_FALSE (session.exists());

    ASSERT_TRUE (program->requestClose());
    ASSERT_TRUE (program->pressSheetButton (question, ProgramUnderTest::SheetButton::second)) << "the next quit did not ask";
    EXPECT_TRUE (program->waitForExit());
    EXPECT_FALSE (session.exists());
}

namespace
{
struct LanguageCase
{
    const char* code;
    const char* displayName;
    int downs;   // to the language in the Language list, from English
    const char* picture;
};

class ProgramLanguage : public ProgramRun, public ::testing::WithParamInterface<LanguageCase>
{
};
}

// Guards against a choice in the Menu that is not stored at once or not told, a run
// that changes its texts before the restart, and a next start that is not in the
// chosen language or draws it with missing-character boxes (against the reference
// picture of the window with the Settings menu open).
TEST_P (ProgramLanguage, theLanguageChosenInTheMenuIsStoredAndTheNextStartShowsIt)
{
    const auto& c = GetParam();
    auto english = launch();
    const auto id = english->mainWindow();
    ASSERT_TRUE (id.has_value());
    const auto englishShot = captureWindow (*id);

    // Menu, Settings, its seventh entry (Language), then the language.
    ASSERT_TRUE (english->openMenu());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! english->windows ("^menu$").isEmpty(); }));
    juce::String keys = "Down Down Down Right Down Down Down Down Down Down Right";
    for (int i = 0; i < c.downs; ++i)
        keys << " Down";
    ASSERT_TRUE (english->typeKeys (keys + " Return"));

    const auto box = english->waitForWindow ("^Language$");
    ASSERT_TRUE (box.has_value()) << "no box";
    EXPECT_EQ (app_test::readSettings()["Language"], c.code) << "not on disk with the box";
    ASSERT_TRUE (runToolWhilePumping ({ "xdotool", "windowfocus", "--sync", juce::String (*box) }).exitCode == 0);
    ASSERT_TRUE (runToolWhilePumping ({ "xdotool", "key", "Return" }).exitCode == 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return english->windows ("^Language$").isEmpty(); }));
    // This run stays English.
    const auto row = juce::Rectangle<int> (0, 60, 1088, 70);
    EXPECT_LE (differingShare (captureWindow (*english->mainWindow()), englishShot, row), 0.003) << "the texts changed before a restart";
    ASSERT_TRUE (english->requestClose());
    ASSERT_TRUE (english->confirmQuitAndWait());

    auto translated = launch();
    ASSERT_TRUE (translated->openMenu());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! translated->windows ("^menu$").isEmpty(); }));
    ASSERT_TRUE (translated->typeKeys ("Down Down Down Right"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return translated->windows ("^menu$").size() == 2; })) << "the Settings menu did not open";
    runMessageLoopFor (300);
    const auto window = translated->mainWindow();
    ASSERT_TRUE (window.has_value());
    const auto g = readGeometry (*window);
    ASSERT_TRUE (g.has_value());
    const auto shot = captureScreen().getClippedImage (g->bounds());

    // The device row's captions are no longer the English ones.
    EXPECT_GT (differingShare (shot, englishShot, row), 0.01) << "the next start is still English";

    const auto reference = referenceScreenshot (c.picture);
    if (writingReferences())
        savePng (shot, reference);
    const auto comparison = compareWithReference (shot, shot.getBounds(), reference, 24);
    EXPECT_TRUE (comparison.comparable) << reference.getFullPathName();
    EXPECT_LE (comparison.differingShare(), 0.003) << c.picture << ": " << comparison.differingPixels << " pixels differ";

    ASSERT_TRUE (translated->typeKeys ("Escape Escape"));
}

INSTANTIATE_TEST_SUITE_P (Choice, ProgramLanguage,
                          ::testing::Values (LanguageCase { "es", "Espa\xc3\xb1ol", 1, "main-window-spanish.png" },
                                             LanguageCase { "zh", "\xe4\xb8\xad\xe6\x96\x87", 2, "main-window-chinese.png" }),
                          [] (const ::testing::TestParamInfo<LanguageCase>& param) { return std::string (param.param.code); });

// Guards against a first start with no plugins that does not offer a scan, an offer
// that is not stored, and one made again after "Not Now". Not run by default: once, on a
// loaded machine, the offer's window was not found within 30 s; the offer's rules run
// in-process in OffersTest. Run it with --gtest_also_run_disabled_tests.
TEST (ProgramScanOffer, DISABLED_aFirstStartWithoutPluginsOffersAScanOnce)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    app_test::usePrivateVarTmp();
    JackServer jack;
    ASSERT_TRUE (jack.start()) << jack.error();
    TempHome home;
    {
        ProgramUnderTest first;
        ASSERT_TRUE (first.waitForMainWindow());
        ASSERT_TRUE (first.declineScanOffer()) << "no offer";
        ASSERT_TRUE (first.requestClose());
        ASSERT_TRUE (first.confirmQuitAndWait());
    }
    EXPECT_EQ (app_test::readSettings()["Vst3ScanOffered"], "1");

    ProgramUnderTest second;
    ASSERT_TRUE (second.waitForMainWindow());
    // By the time the device list is in, start-up (the offer last) is long over.
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLog ("Device list changed") >= 2; }));
    EXPECT_TRUE (second.windows ("^Scan for VST3 plugins\\?$").isEmpty()) << "offered again";
    ASSERT_TRUE (second.requestClose());
    EXPECT_TRUE (second.confirmQuitAndWait());
}
