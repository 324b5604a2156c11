// The application object built in the test process, started with a chosen command
// line in a temporary HOME: what start-up pushes from the settings file into each
// object (and that it writes nothing back), what the write-back hooks store, the
// defaults of an empty file, the folder migration, the command-line words, the view
// hooks, the message box, the running marker and what shutdown closes.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "controller/HostController.h"
#include "model/Constants.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/ControlLock.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/kit/Native.h"
#include "ui/main/MainComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using app_test::AppUnderTest;
using app_test::haveDisplay;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
// Puts the process-wide interface flags and the environment back after a test.
struct ProcessState
{
    ProcessState() { ::unsetenv ("VORATEN_PROLINK_ADDRESS"); }
    ~ProcessState()
    {
        Theme::HoverHelp = true;
        Theme::TouchscreenFriendly = false;
        ControlLock::getInstance().setLocked (false);
        ::unsetenv ("VORATEN_PROLINK_ADDRESS");
    }
};

// The keys the window keeps for itself; start-up may write them (the window's rules).
bool isWindowKey (const juce::String& key)
{
    return key == "WindowWidth" || key == "WindowHeight" || key == "InterfaceScale";
}

bool isUuidText (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef") && juce::Uuid (text).toString() == text
        && ! juce::Uuid (text).isNull();
}

struct PushCase
{
    const char* key;
    const char* stored;
    std::function<bool (TenvoraApplication&)> reached;
};
}

// Guards against a stored setting that never reaches its object, reaches the wrong
// one, or a start-up that writes a key back (a hook filled before its value went in).
TEST (ApplicationSettings, startUpPushesEveryStoredKeyAndWritesNothingBack)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    ProcessState processState;
    ::setenv ("VORATEN_PROLINK_ADDRESS", "[::1]:9", 1);

    const juce::String id = "0123456789abcdef0123456789abcdef";
    auto host = [] (TenvoraApplication& a) -> HostController& { return *a.getHostController(); };
    const std::vector<PushCase> cases {
        { "AutoRouting", "1", [&] (auto& a) { return host (a).autoRouting(); } },
        { "PeriodicAutosave", "0", [&] (auto& a) { return ! host (a).periodicAutosave(); } },
        { "ParallelStrips", "0", [&] (auto& a) { return ! host (a).routingEngine().parallel.load(); } },
        { "DelayCompensation", "1", [&] (auto& a) { return host (a).routingEngine().delayCompensation; } },
        { "HoverHelp", "0", [] (auto&) { return ! Theme::HoverHelp; } },
        { "TouchscreenFriendly", "1", [] (auto&) { return Theme::TouchscreenFriendly; } },
        { "RehearsalNoticeOff", "1", [&] (auto& a) { return host (a).rehearsalNoticeOff; } },
        { "SnapshotNoticeOff", "1", [&] (auto& a) { return host (a).snapshotNoticeOff; } },
        { "SnapshotMidiDevice", "test-input-7", [&] (auto& a) { return host (a).snapshotMidi.device == "test-input-7"; } },
        { "SnapshotMidiPrevious", "note:1:60",
          [&] (auto& a) { return MidiTrigger::toString (host (a).snapshotMidi.previous) == "note:1:60"; } },
        { "SnapshotMidiNext", "cc:2:20", [&] (auto& a) { return MidiTrigger::toString (host (a).snapshotMidi.next) == "cc:2:20"; } },
        { "Snapshots", "1", [&] (auto& a) { return host (a).snapshotsEnabled() && host (a).snapshotMidi.enabled; } },
        { "ProLinkId", id.toRawUTF8(),
          [&] (auto& a) {
              const auto bytes = host (a).proLink.getIdentifier();
              return std::memcmp (bytes.data(), juce::Uuid (id).getRawData(), 16) == 0
                  && host (a).proLink.getOwnName() == "TENVORA 1.3.0";
          } },
        { "ProLinkInterface", "lo", [&] (auto& a) { return host (a).proLink.getAdapter() == "lo"; } },
        { "ProLinkRelay", "0", [&] (auto& a) { return ! host (a).proLink.relayEnabled.load(); } },
        { "TapTempoMidi", "note:3:61", [&] (auto& a) { return MidiTrigger::toString (host (a).tapTempoTrigger()) == "note:3:61"; } },
        { "MidiClock", "off", [&] (auto& a) { return host (a).tempoSource() == "off"; } },
        { "ProLink", "1", [&] (auto& a) { return host (a).proLink.enabled.load(); } },
        { "InterfaceScale", "1.5", [] (auto& a) { return a.getMainWindow()->chosenScale == 1.5f; } },
    };

    std::map<juce::String, juce::String> stored;
    for (const auto& c : cases)
        stored[c.key] = c.stored;
    // The size the window takes at 1.5, so that its own rules store nothing new either.
    stored["WindowWidth"] = "1632";
    stored["WindowHeight"] = "986";
    // The plugin-scan offer, made once, stores its own flag.
    stored["Vst3ScanOffered"] = "1";
    app_test::writeSettings (stored);
    const auto bytesBefore = TenvoraApplication::settingsFile().loadFileAsString();

    AppUnderTest rig;
    auto& app = rig.start();
    ASSERT_NE (app.getMainWindow(), nullptr);
    runMessageLoopUntil ([&] { return app.getMainWindow()->isShowing(); });
    runMessageLoopFor (200);

    for (const auto& c : cases)
        EXPECT_TRUE (c.reached (app)) << c.key << " = " << c.stored << " did not reach its object";
    EXPECT_EQ (rig.controller().proLink.getConsoleAddress(), "[::1]:9");

    EXPECT_FALSE (app.getSettings()->needsToBeSaved()) << "start-up changed a setting";
    rig.stop();
    EXPECT_EQ (TenvoraApplication::settingsFile().loadFileAsString(), bytesBefore);
}

// Guards against an empty settings file giving anything but the defaults, or a first
// start that stores any pushed key besides the console-link identity (and the flag of
// the plugin-scan offer it makes, the plugin list being empty).
TEST (ApplicationSettings, anEmptyFileGivesEveryDefaultAndOnlyTheIdentityIsStored)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    ProcessState processState;
    app_test::writeSettings ({});

    AppUnderTest rig;
    auto& app = rig.start();
    auto& host = rig.controller();
    runMessageLoopFor (200);

    EXPECT_FALSE (host.autoRouting());
    EXPECT_TRUE (host.periodicAutosave());
    EXPECT_TRUE (host.routingEngine().parallel.load());
    EXPECT_FALSE (host.routingEngine().delayCompensation);
    EXPECT_TRUE (Theme::HoverHelp);
    EXPECT_FALSE (Theme::TouchscreenFriendly);
    EXPECT_FALSE (host.rehearsalNoticeOff);
    EXPECT_FALSE (host.snapshotNoticeOff);
    EXPECT_TRUE (host.snapshotMidi.device.isEmpty());
    EXPECT_EQ (host.snapshotMidi.previous.kind, MidiTrigger::none);
    EXPECT_EQ (host.snapshotMidi.next.kind, MidiTrigger::none);
    EXPECT_FALSE (host.snapshotsEnabled());
    EXPECT_TRUE (host.proLink.getAdapter().isEmpty());
    EXPECT_TRUE (host.proLink.relayEnabled.load());
    EXPECT_TRUE (host.proLink.getConsoleAddress().isEmpty());
    EXPECT_EQ (host.tapTempoTrigger().kind, MidiTrigger::none);
    EXPECT_EQ (host.tempoSource(), "prolink");
    EXPECT_FALSE (host.proLink.enabled.load());
    EXPECT_FALSE (host.proLink.isThreadStarted());
    EXPECT_EQ (app.getMainWindow()->chosenScale, 1.0f);

    const auto idText = app.getSettings()->getValue ("ProLinkId");
    EXPECT_TRUE (isUuidText (idText)) << idText;
    const auto bytes = host.proLink.getIdentifier();
    EXPECT_EQ (std::memcmp (bytes.data(), juce::Uuid (idText).getRawData(), 16), 0);

    rig.stop();
    const auto written = app_test::readSettings();
    EXPECT_EQ (written.count ("ProLinkId"), 1u);
    for (const auto& [key, value] : written)
        EXPECT_TRUE (key == "ProLinkId" || key == "Vst3ScanOffered" || isWindowKey (key))
            << "start-up stored " << key << " = " << value;
}

// Guards against a hook that stores the wrong key or value, or one never filled.
TEST (ApplicationSettings, eachWriteBackHookStoresItsKey)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    testing_support::TempFolder folder;
    ProcessState processState;
    app_test::writeSettings ({});

    AppUnderTest rig;
    rig.start();
    auto& host = rig.controller();
    const auto sessionFile = folder.path().getChildFile ("Show.json");

    struct HookCase
    {
        const char* key;
        juce::String expected;
        std::function<void()> change;
    };
    const std::vector<HookCase> cases {
        { "RehearsalNoticeOff", "1", [&] { host.onRehearsalNoticeOff(); } },
        { "SnapshotNoticeOff", "1", [&] { host.onSnapshotNoticeOff(); } },
        { "SnapshotMidiDevice", "test-input-3", [&] { host.snapshotMidi.setDevice ("test-input-3"); } },
        { "SnapshotMidiPrevious", "note:1:60",
          [&] { host.snapshotMidi.setPreviousNextTrigger (SnapshotMidi::previousTarget, MidiTrigger::fromString ("note:1:60")); } },
        { "SnapshotMidiNext", "cc:4:9",
          [&] { host.snapshotMidi.setPreviousNextTrigger (SnapshotMidi::nextTarget, MidiTrigger::fromString ("cc:4:9")); } },
        { "ProLinkRelay", "0", [&] { host.proLink.setRelayEnabled (false); } },
        { "ProLinkInterface", "lo", [&] { host.proLink.setAdapter ("lo"); } },
        { "ProLink", "1", [&] { host.proLink.setEnabled (true); } },
        { "TapTempoMidi", "cc:1:64", [&] { host.setTapTempoTrigger (MidiTrigger::fromString ("cc:1:64")); } },
        { "MidiClock", "all", [&] { host.setTempoSource ("all"); } },
        { "LastSessionFile", sessionFile.getFullPathName(), [&] { ASSERT_TRUE (host.saveSession (sessionFile)); } },
    };

    for (const auto& c : cases)
    {
        c.change();
        EXPECT_EQ (rig.app().getSettings()->getValue (c.key), c.expected) << c.key;
    }

    rig.stop();
    auto written = app_test::readSettings();
    for (const auto& c : cases)
        EXPECT_EQ (written[c.key], c.expected) << c.key << " on disk after shutdown";
}

// Guards against the console's operation mode not reaching the control lock, or a lock
// that leaves the console-link window open.
TEST (Application, theConsolesOperationModeLocksTheControlsAndLockingClosesTheConsoleLinkWindow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    ProcessState processState;

    AppUnderTest rig;
    rig.start();
    proLinkWindowHolder = std::make_unique<juce::DocumentWindow> ("ProLink", juce::Colours::black, 0);

    rig.controller().proLink.onOperationMode (true);
    EXPECT_TRUE (ControlLock::getInstance().locked);
    EXPECT_EQ (proLinkWindowHolder, nullptr);

    rig.controller().proLink.onOperationMode (false);
    EXPECT_FALSE (ControlLock::getInstance().locked);
}

// Guards against a shutdown that leaves one of the held windows, the main window, the
// controller or the program's look behind, or keeps the running marker.
TEST (Application, shutdownClosesTheHeldWindowsAndLetsGoOfEverything)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    ProcessState processState;

    AppUnderTest rig;
    auto& app = rig.start();
    EXPECT_NE (dynamic_cast<Theme::LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_TRUE (RunningMarker::defaultFile().existsAsFile());
    EXPECT_TRUE (app.getMainWindow()->mainComponent().getMenuButton().isVisible());

    for (auto* holder : { &aboutWindowHolder, &snapshotListWindowHolder, &proLinkWindowHolder })
        *holder = std::make_unique<juce::DocumentWindow> ("held", juce::Colours::black, 0);

    rig.stop();
    EXPECT_EQ (aboutWindowHolder, nullptr);
    EXPECT_EQ (snapshotListWindowHolder, nullptr);
    EXPECT_EQ (proLinkWindowHolder, nullptr);
    EXPECT_EQ (app.getMainWindow(), nullptr);
    EXPECT_EQ (app.getHostController(), nullptr);
    EXPECT_EQ (app.getLoadMonitor(), nullptr);
    EXPECT_FALSE (app.aliveFlag()->load());
    EXPECT_EQ (dynamic_cast<Theme::LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_FALSE (RunningMarker::defaultFile().exists());
}

// Guards against a crash notice that still runs once shutdown has begun.
TEST (Application, aQuitBeforeTheCrashNoticeLeavesNoLateNotice)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    ProcessState processState;

    AppUnderTest rig;
    auto& app = rig.start ("--after-crash=running");
    rig.stop();
    EXPECT_FALSE (app.aliveFlag()->load());
    // The notice would have come by now; nothing may run into the deleted objects.
    runMessageLoopFor (TenvoraApplication::crashNoticeDelayMs + 500);
    EXPECT_EQ (app.getHostController(), nullptr);
}

// Guards against the question box of the controller's messages offering a Cancel
// button or no button at all, or showing without the main window.
TEST (Application, showMessageShowsABoxWithOneClosingButton)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    ProcessState processState;

    AppUnderTest rig;
    rig.start();
    rig.controller().showMessage ("A title", "A message.");

    ConfirmComponent* box = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        std::function<ConfirmComponent* (juce::Component&)> find = [&] (juce::Component& c) -> ConfirmComponent* {
            if (auto* found = dynamic_cast<ConfirmComponent*> (&c))
                return found;
            for (auto* child : c.getChildren())
                if (auto* found = find (*child))
                    return found;
            return nullptr;
        };
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && box == nullptr; ++i)
            box = find (*juce::Desktop::getInstance().getComponent (i));
        return box != nullptr;
    }));

    int visibleButtons = 0;
    juce::String label;
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->isVisible())
        {
            ++visibleButtons;
            label = button->getButtonText();
        }
    EXPECT_EQ (visibleButtons, 1);
    EXPECT_EQ (label, "OK");
    box->closeSheet();
    runMessageLoopFor (100);
}

// Guards against a captured view that is not the window's, a stored view applied
// against the window's size rules, a view of zeros that changes anything, or one
// applied in full screen.
TEST (Application, theViewHooksFollowTheWindowsRules)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::TempHome home;
    ProcessState processState;

    AppUnderTest rig;
    auto& app = rig.start();
    auto& host = rig.controller();
    auto& window = *app.getMainWindow();
    runMessageLoopUntil ([&] { return window.isShowing(); });

    auto view = host.getView();
    EXPECT_EQ (view.channelsPerPage, 12);
    EXPECT_EQ (view.windowWidth, window.getWidth());
    EXPECT_EQ (view.windowHeight, window.getHeight() - window.autoGrowth);
    EXPECT_DOUBLE_EQ (view.zoom, 1.0);

    // Nothing given: nothing changes.
    const auto before = window.getBounds();
    host.applyView ({});
    EXPECT_EQ (window.getBounds(), before);
    EXPECT_EQ (window.chosenScale, 1.0f);

    host.applyView ({ .channelsPerPage = 24, .windowWidth = 1400, .windowHeight = 800, .zoom = 1.25 });
    EXPECT_EQ (window.chosenScale, 1.25f);
    EXPECT_EQ (window.mainComponent().getStripsPerPage(), 24);
    EXPECT_EQ (window.getHeight(), window.autoGrowth + 800);
    EXPECT_EQ (window.getWidth(), std::max (1400, window.minimumWidthForHeight (window.getHeight())));
    view = host.getView();
    EXPECT_EQ (view.channelsPerPage, 24);
    EXPECT_EQ (view.windowHeight, 800);
    EXPECT_DOUBLE_EQ (view.zoom, 1.25);

    // Too small a size for the scale: the window keeps what the view needs.
    host.applyView ({ .channelsPerPage = 0, .windowWidth = 300, .windowHeight = 100, .zoom = 0.0 });
    EXPECT_EQ (window.getHeight(), window.autoGrowth + window.minimumSize().y);
    EXPECT_EQ (window.getWidth(), std::max (window.minimumSize().x, window.minimumWidthForHeight (window.getHeight())));

    window.mainComponent().onToggleFullScreen();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return Native::isFullScreen (window); }));
    const auto fullScreenBounds = window.getBounds();
    host.applyView ({ .channelsPerPage = 8, .windowWidth = 1200, .windowHeight = 700, .zoom = 2.0 });
    EXPECT_EQ (window.getBounds(), fullScreenBounds);
    EXPECT_EQ (window.chosenScale, 1.25f);
    EXPECT_EQ (window.mainComponent().getStripsPerPage(), 24);
    window.mainComponent().onToggleFullScreen();
    runMessageLoopUntil ([&] { return ! Native::isFullScreen (window); });
}

//==============================================================================
// Guards against a state word cut or found wrongly: only the text right after the
// first "--after-crash=" up to a blank counts.
TEST (ApplicationCommandLine, theCrashWordIsTheTextUpToTheNextBlank)
{
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "--after-crash=running", "running" },
        { "--after-crash=loop --other", "loop" },
        { "--other --after-crash=x", "x" },
        { "--after-crash=first --after-crash=second", "first" },
        { "--after-crash= running", "" },
        { "--after-crash=", "" },
        { "", "" },
        { "--after-crash", "" },
    };
    for (const auto& [commandLine, word] : cases)
        EXPECT_EQ (TenvoraApplication::crashStateWord (commandLine), word) << commandLine;
}

// Guards against an argument that merely contains the scanner id making a scanner child
// (and with it a second full instance beside the first).
TEST (ApplicationCommandLine, onlyALineBeginningWithTheScannerArgumentIsAScannerChild)
{
    const std::vector<std::pair<juce::String, bool>> cases {
        { "--TenvoraPluginScan:pipe-name", true },
        { "  --TenvoraPluginScan:pipe-name", true },
        { "--after-crash=x --TenvoraPluginScan:pipe-name", false },
        { "/home/user/TenvoraPluginScan.json", false },
        { "--open=--TenvoraPluginScan:pipe-name", false },
        { "TenvoraPluginScan", false },
        { "--TenvoraPluginScan", false },
        { "", false },
    };
    for (const auto& [commandLine, child] : cases)
        EXPECT_EQ (TenvoraApplication::isScannerChildCommandLine (commandLine), child) << commandLine;
}

// Guards against a scanner argument without a parent to join leaving the program
// without its window, or a mere mention of the id being taken for a scanner start.
TEST (ApplicationCommandLine, aScannerArgumentWithNoParentStartsTheOrdinaryProgram)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    for (const juce::String commandLine : { "--TenvoraPluginScan:no-such-pipe", "--x --TenvoraPluginScan:no-such-pipe" })
    {
        SCOPED_TRACE (commandLine.toStdString());
        testing_support::TempHome home;
        ProcessState processState;
        AppUnderTest rig;
        auto& app = rig.start (commandLine);
        EXPECT_FALSE (app.isScannerChild());
        EXPECT_NE (app.getMainWindow(), nullptr);
        EXPECT_NE (app.getHostController(), nullptr);
        EXPECT_NE (app.getSettings(), nullptr);
    }
}

//==============================================================================
namespace
{
struct MigrationCase
{
    const char* name;
    bool voraten, orvante, tenvoraAsFile;
    const char* movedFrom;   // nullptr: nothing moved
};

void PrintTo (const MigrationCase& c, std::ostream* os) { *os << c.name; }

class SettingsMigration : public ::testing::TestWithParam<MigrationCase>
{
};

void makeOldFolder (const juce::File& folder, const juce::String& name)
{
    ASSERT_TRUE (folder.createDirectory());
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (folder.getChildFile (name + ".settings"), options);
    settings.setValue ("InterfaceScale", name == "VORATEN" ? 1.5 : 1.25);
    ASSERT_TRUE (settings.save());
    ASSERT_TRUE (folder.getChildFile ("Log.txt").replaceWithText (name));
}
}

// Guards against a migration that moves the wrong earlier folder, both, one over an
// existing settings path, or leaves the settings file under its old name.
TEST_P (SettingsMigration, movesTheFirstEarlierFolderIntoPlace)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    testing_support::TempHome home;
    ProcessState processState;
    const auto config = home.configFolder();
    const auto settingsFolder = config.getChildFile ("TENVORA");
    ASSERT_TRUE (config.createDirectory());
    if (c.voraten)
        makeOldFolder (config.getChildFile ("VORATEN"), "VORATEN");
    if (c.orvante)
        makeOldFolder (config.getChildFile ("ORVANTE"), "ORVANTE");
    if (c.tenvoraAsFile)
    {
        ASSERT_TRUE (settingsFolder.replaceWithText ("a file"));
    }

    AppUnderTest rig;
    auto& app = rig.start();

    const juce::String moved (c.movedFrom != nullptr ? c.movedFrom : "");
    for (const juce::String earlier : { "VORATEN", "ORVANTE" })
    {
        const bool present = earlier == "VORATEN" ? c.voraten : c.orvante;
        EXPECT_EQ (config.getChildFile (earlier).isDirectory(), present && earlier != moved) << earlier;
        if (present && earlier != moved)
        {
            EXPECT_TRUE (config.getChildFile (earlier).getChildFile (earlier + ".settings").existsAsFile());
        }
    }
    if (moved.isNotEmpty())
    {
        EXPECT_TRUE (settingsFolder.getChildFile ("TENVORA.settings").existsAsFile());
        EXPECT_FALSE (settingsFolder.getChildFile (moved + ".settings").exists());
        EXPECT_EQ (settingsFolder.getChildFile ("Log.txt").loadFileAsString().substring (0, moved.length()), moved);
        EXPECT_EQ (app.getMainWindow()->chosenScale, moved == "VORATEN" ? 1.5f : 1.25f);
    }
    else
    {
        EXPECT_EQ (settingsFolder.existsAsFile(), c.tenvoraAsFile);
        EXPECT_EQ (app.getMainWindow()->chosenScale, 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, SettingsMigration,
                          ::testing::Values (MigrationCase { "bothEarlierFolders", true, true, false, "VORATEN" },
                                             MigrationCase { "onlyOrvante", false, true, false, "ORVANTE" },
                                             MigrationCase { "onlyVoraten", true, false, false, "VORATEN" },
                                             MigrationCase { "settingsPathIsAFile", true, true, true, nullptr },
                                             MigrationCase { "noEarlierFolder", false, false, false, nullptr }),
                          [] (const ::testing::TestParamInfo<MigrationCase>& row) { return std::string (row.param.name); });

// Guards against a migration over a settings folder that already exists.
TEST (SettingsMigrationFolder, anExistingSettingsFolderIsLeftAsItIs)
{
    testing_support::TempFolder folder;
    const auto settingsFolder = folder.path().getChildFile ("TENVORA");
    ASSERT_TRUE (settingsFolder.createDirectory());
    ASSERT_TRUE (folder.path().getChildFile ("VORATEN").createDirectory());
    TenvoraApplication::migrateSettingsFolder (settingsFolder);
    EXPECT_TRUE (folder.path().getChildFile ("VORATEN").isDirectory());
    EXPECT_TRUE (settingsFolder.isDirectory());
}
