// The application's commands, key shortcuts and menus, with the application started
// in this process: the table (ids in order, names, descriptions, categories, keys), the
// names, ticks and enabled states in each engine state with the controls locked and
// not, what each toggle changes and stores, the page sizes and the zoom, what the
// controls' lock lets through (keys included), and the File, View and Settings menus
// with the Language and "Tempo from" lists.
#include "AppRig.h"

#include "app/CommandTable.h"

using namespace testing_support;
using app_test::AppRig;

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

juce::KeyPress ctrl (int key, bool shift = false)
{
    return juce::KeyPress (key, juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0), 0);
}

struct CommandCase
{
    juce::CommandID id;
    const char* name;
    const char* description;
    const char* category;
    juce::Array<juce::KeyPress> keys;
};

const std::vector<CommandCase>& commandTable()
{
    static const std::vector<CommandCase> table {
        { juce::StandardApplicationCommandIDs::quit, "Quit", "Quits the application", "Application", { ctrl ('q') } },
        { 1, "Open Session\xe2\x80\xa6", "Opens a saved session", "File", { ctrl ('o') } },
        { 2, "Save As\xe2\x80\xa6", "Saves the current session to a file of your choice", "File", { ctrl ('s', true) } },
        { 3, "Save", "Overwrites the current session file with the current setup", "File", { ctrl ('s') } },
        { 4, "Actual Size", "Draws the interface at 100%", "View", { ctrl ('0') } },
        { 5, "Zoom In", "Draws the interface larger", "View", { ctrl ('+'), ctrl ('=') } },
        { 6, "Zoom Out", "Draws the interface smaller", "View", { ctrl ('-') } },
        { 7, "Start", "Starts or stops the audio", "Settings", { ctrl ('r') } },
        { 8, "Parallel Processing", "Spreads the channels over processor cores instead of running them one after another", "Settings", {} },
        { 9, "Hover Text Help", "Shows a hint when the pointer rests on a control. The plugin boxes keep theirs either way", "View", {} },
        { 10, "Touchscreen Friendly",
          "Larger text and taller rows in menus and pickers, and the big buttons of the main window in place of the system's title bar on a plugin's window",
          "View", {} },
        { 12, "About TENVORA", "Shows what this is and what it's built on", "Application", {} },
        { 13, "Check for Updates\xe2\x80\xa6", "Asks the website whether a newer version can be downloaded", "Application", {} },
        { 14, "Three Pages of 8 Channels", "Shows the channels 8 at a time, with tabs between the pages", "View", {} },
        { 15, "Two Pages of 12 Channels", "Shows the channels 12 at a time, with tabs between the pages", "View", {} },
        { 16, "One Page of 24 Channels", "Shows every channel in one list, scrolled when the window is too short", "View", {} },
        { 19, "Delay Compensation", "Holds every channel back to line up with the one whose plugins add the most latency", "Settings", {} },
        { 20, "Start Engine on Launch", "Loads the last session when the app opens and starts the engine, if its audio device is connected",
          "Settings", {} },
        { 21, "Auto Routing", "Hands the channels out in order when a device is chosen: strip 1 to input 1 and output 1, and so on",
          "Settings", {} },
        { 22, "Snapshots",
          "Shows the snapshot row under the device bar, and the list of snapshots in a window: what every plugin's parameters were set to, recalled with a click",
          "View", {} },
        { 23, "Snapshot List\xe2\x80\xa6", "Opens the list of snapshots in a window of its own", "View", {} },
        { 24, "Autosave Every 10 Minutes",
          "Besides saving a moment after every change to the setup, writes the autosave every ten minutes, so that what was changed inside a plugin is not lost to a crash",
          "Settings", {} },
        { 25, "Lock Controls", "Locks the windows against the mouse and keyboard, as a console does over ProLink", "View",
          { juce::KeyPress ('l', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0) } },
    };
    return table;
}

juce::String keysText (const juce::Array<juce::KeyPress>& keys)
{
    juce::StringArray texts;
    for (const auto& k : keys)
        texts.add (k.getTextDescription());
    return texts.joinIntoString (", ");
}

// A menu as text: "#id" for a command item (with its shown text), "—" for a separator,
// ">" and the name for a submenu, the text of any other item; a tick adds " *" and a
// disabled item " (off)".
juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        juce::String line;
        if (item.isSeparator)
            line = utf8 ("\xe2\x80\x94");
        else if (item.subMenu != nullptr)
            line = ">" + item.text;
        else if (item.commandManager != nullptr)
            line = "#" + juce::String (item.itemID) + " " + item.text;
        else
            line = item.text;
        if (item.isTicked)
            line << " *";
        if (! item.isEnabled && ! item.isSeparator)
            line << " (off)";
        lines.add (line);
    }
    return lines;
}

const juce::PopupMenu* subMenuNamed (const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr && it.getItem().text == name)
            return it.getItem().subMenu.get();
    return nullptr;
}

bool chooseItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().action)
        {
            it.getItem().action();
            return true;
        }
    return false;
}

bool isTicked (const juce::ApplicationCommandInfo& info) { return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0; }
bool isDisabled (const juce::ApplicationCommandInfo& info) { return (info.flags & juce::ApplicationCommandInfo::isDisabled) != 0; }

// The settings that turn every tick of the table the other way from the defaults.
const std::map<juce::String, juce::String> flippedSettings {
    { "ParallelStrips", "0" }, { "HoverHelp", "0" },    { "TouchscreenFriendly", "1" }, { "DelayCompensation", "1" },
    { "AutoRouting", "1" },    { "Snapshots", "1" },    { "PeriodicAutosave", "0" },
};

struct TickCase
{
    const char* settings;   // "defaults" or "flipped"
    std::set<int> ticked;
    std::set<int> disabled;
    int pageCommand;        // the page-size command invoked first, 0 for none
};

class CommandStates : public ::testing::TestWithParam<TickCase>
{
};
}

// Guards against a command missing from the table, in another place of its order, or
// with another name, description, category or default key.
TEST (Commands, theTableHoldsEveryCommandInItsOrderWithItsTextsAndKeys)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();

    juce::Array<juce::CommandID> ids;
    rig.app().getAllCommands (ids);
    const juce::Array<juce::CommandID> order { 0x1001, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 19, 20, 21, 22, 23, 24, 25, 14, 15, 16 };
    EXPECT_EQ (ids, order);

    for (const auto& c : commandTable())
    {
        SCOPED_TRACE ("command " + std::to_string (c.id));
        const auto info = rig.info (c.id);
        EXPECT_EQ (info.shortName, utf8 (c.name));
        EXPECT_EQ (info.description, utf8 (c.description));
        EXPECT_EQ (info.categoryName, c.category);
        EXPECT_EQ (keysText (info.defaultKeypresses), keysText (c.keys));
        // The key mappings the main window listens to are the table's.
        EXPECT_EQ (keysText (rig.app().getCommandManager().getKeyMappings()->getKeyPressesAssignedToCommand (c.id)),
                   keysText (c.keys));
    }
    // The lock command's key is the one that unlocks the lock overlay.
    EXPECT_EQ (rig.info (25).defaultKeypresses.getFirst(), ControlLock::unlockKey());

    // Outside the table the information is left alone.
    juce::ApplicationCommandInfo untouched (11);
    untouched.shortName = "unchanged";
    rig.app().getCommandInfo (11, untouched);
    EXPECT_EQ (untouched.shortName, "unchanged");
    EXPECT_FALSE (rig.invoke (11));
}

// Guards against a Start/Stop or Lock/Unlock name that does not follow the engine or
// the lock ("Stop" while still starting), a tick that does not follow its setting, and
// an enabled state other than the table's, in every engine state, locked or not.
TEST_P (CommandStates, followTheModelInEveryEngineStateLockedOrNot)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    AppRig rig (std::string (c.settings) == "flipped" ? flippedSettings : std::map<juce::String, juce::String> {});
    rig.start();
    if (c.pageCommand != 0)
    {
        ASSERT_TRUE (rig.invoke (c.pageCommand));
    }

    for (const auto* state : { "stopped", "starting", "running" })
    {
        if (std::string (state) == "starting")
        {
            ASSERT_TRUE (rig.startEngineOn ("Late"));
        }
        if (std::string (state) == "running")
        {
            rig.host().captureStateAndTearDown();
            ASSERT_TRUE (rig.startEngineOn ("Box"));
        }
        for (const bool locked : { false, true })
        {
            SCOPED_TRACE (juce::String (state) + (locked ? ", locked" : ", unlocked"));
            ControlLock::getInstance().setLocked (locked);
            for (const auto& entry : commandTable())
            {
                SCOPED_TRACE ("command " + std::to_string (entry.id));
                const auto info = rig.info (entry.id);
                juce::String name = utf8 (entry.name);
                if (entry.id == 7)
                    name = std::string (state) == "stopped" ? "Start" : "Stop";
                else if (entry.id == 25)
                    name = locked ? "Unlock Controls" : "Lock Controls";
                EXPECT_EQ (info.shortName, name);
                EXPECT_EQ (isTicked (info), c.ticked.count (entry.id) > 0);
                EXPECT_EQ (isDisabled (info), c.disabled.count (entry.id) > 0);
            }
        }
        ControlLock::getInstance().setLocked (false);
    }
}

INSTANTIATE_TEST_SUITE_P (Settings, CommandStates,
                          ::testing::Values (TickCase { "defaults", { 8, 9, 15, 24 }, { 23 }, 0 },
                                             TickCase { "flipped", { 10, 14, 19, 21, 22 }, {}, 14 },
                                             TickCase { "flipped", { 10, 16, 19, 21, 22 }, {}, 16 }),
                          [] (const ::testing::TestParamInfo<TickCase>& param) {
                              return std::string (param.param.settings) + "_page" + std::to_string (param.param.pageCommand);
                          });

namespace
{
struct ToggleCase
{
    juce::CommandID id;
    const char* key;
    std::function<bool (AppRig&)> state;
};
}

// Guards against a toggle that does not change its object, stores another key or the
// old value, leaves its tick behind, or acts while the controls are locked.
TEST (Commands, eachToggleFlipsItsObjectStoresItsSettingAndIsSwallowedWhileLocked)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig (app_test::Settings { { "DelayCompensationNoticeOff", "1" } });
    rig.start();

    const std::vector<ToggleCase> toggles {
        { 8, "ParallelStrips", [] (AppRig& r) { return r.host().routingEngine().parallel.load(); } },
        { 9, "HoverHelp", [] (AppRig&) { return Theme::HoverHelp; } },
        { 10, "TouchscreenFriendly", [] (AppRig&) { return Theme::TouchscreenFriendly; } },
        { 19, "DelayCompensation", [] (AppRig& r) { return r.host().routingEngine().delayCompensation; } },
        { 20, "StartOnLaunch", [] (AppRig& r) { return r.app().getSettings()->getBoolValue ("StartOnLaunch", false); } },
        { 21, "AutoRouting", [] (AppRig& r) { return r.host().autoRouting(); } },
        { 22, "Snapshots", [] (AppRig& r) { return r.host().snapshotsEnabled(); } },
        { 24, "PeriodicAutosave", [] (AppRig& r) { return r.host().periodicAutosave(); } },
    };

    auto& settings = *rig.app().getSettings();
    for (const auto& t : toggles)
    {
        SCOPED_TRACE (t.key);
        const bool before = t.state (rig);
        EXPECT_EQ (isTicked (rig.info (t.id)), before);

        ControlLock::getInstance().setLocked (true);
        EXPECT_TRUE (rig.invoke (t.id)) << "a swallowed command counts as handled";
        EXPECT_EQ (t.state (rig), before) << "acted while locked";
        EXPECT_FALSE (settings.containsKey (t.key)) << "stored while locked";
        ControlLock::getInstance().setLocked (false);

        for (const bool expected : { ! before, before })
        {
            EXPECT_TRUE (rig.invoke (t.id));
            runMessageLoopFor (20);   // the controller's change message
            EXPECT_EQ (t.state (rig), expected);
            EXPECT_EQ (settings.getValue (t.key), expected ? "1" : "0");
            EXPECT_EQ (isTicked (rig.info (t.id)), expected);
        }
    }
}

// Guards against page-size commands that show another size, leave the tick behind, or
// count pages wrongly, and zoom commands that step past the ends of the scale list.
TEST (Commands, thePageSizesAndTheZoomStepAsTheTableSays)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const std::pair<int, int> indexCases[] = { { 13, -1 }, { 14, 0 }, { 15, 1 }, { 16, 2 }, { 17, -1 }, { 0, -1 } };
    for (const auto& [id, index] : indexCases)
        EXPECT_EQ (CommandTable::pageSizeIndexForCommand (id), index) << id;
    const std::pair<int, const char*> words[] = { { 1, "One" }, { 2, "Two" }, { 3, "Three" }, { 4, "Four" },
                                                  { 5, "Five" }, { 6, "Six" }, { 7, "7" }, { 12, "12" } };
    for (const auto& [n, word] : words)
        EXPECT_EQ (CommandTable::numberWord (n), word);

    AppRig rig;
    rig.start();
    auto& window = *rig.app().getMainWindow();
    for (const auto& [id, size] : { std::pair { 14, 8 }, std::pair { 16, 24 }, std::pair { 15, 12 } })
    {
        EXPECT_TRUE (rig.invoke (id));
        EXPECT_EQ (rig.view().getStripsPerPage(), size);
        for (const int other : { 14, 15, 16 })
            EXPECT_EQ (isTicked (rig.info (other)), other == id) << id << " shown, " << other << " asked";
    }

    const std::pair<int, float> zoomSteps[] = { { 5, 1.1f }, { 5, 1.25f }, { 4, 1.0f }, { 6, 0.9f }, { 6, 0.75f }, { 6, 0.75f }, { 5, 0.9f } };
    for (const auto& [id, scale] : zoomSteps)
    {
        EXPECT_TRUE (rig.invoke (id));
        EXPECT_FLOAT_EQ (window.chosenScale, scale) << "after command " << id;
    }
}

// Guards against menus other than the table's: the items, their order and separators,
// the submenus, and a lock that leaves any other item in any menu.
TEST (Menus, holdTheTablesItemsAndOnlyUnlockWhileLocked)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    auto& app = rig.app();

    EXPECT_EQ (app.getMenuBarNames(), app_test::texts ({ "File", "View", "Settings" }));
    const auto dash = utf8 ("\xe2\x80\x94");
    EXPECT_EQ (describe (app.getMenuForIndex (0, "File")),
               app_test::texts ({ utf8 ("#1 Open Session\xe2\x80\xa6"), "#3 Save", utf8 ("#2 Save As\xe2\x80\xa6") }));
    EXPECT_EQ (describe (app.getMenuForIndex (1, "View")),
               app_test::texts ({ "#25 Lock Controls", dash, "#4 Actual Size", "#5 Zoom In", "#6 Zoom Out", dash,
                                    "#14 Three Pages of 8 Channels", "#15 Two Pages of 12 Channels *", "#16 One Page of 24 Channels",
                                    dash, "#22 Snapshots", utf8 ("#23 Snapshot List\xe2\x80\xa6 (off)"), dash, "#9 Hover Text Help *",
                                    "#10 Touchscreen Friendly" }));
    EXPECT_EQ (describe (app.getMenuForIndex (2, "Settings")),
               app_test::texts ({ "#7 Start", "#20 Start Engine on Launch", dash, "#8 Parallel Processing *", "#21 Auto Routing",
                                    "#19 Delay Compensation", "#24 Autosave Every 10 Minutes *", dash, ">Language", ">Tempo from",
                                    utf8 ("ProLink compatibility\xe2\x80\xa6"), dash, utf8 ("#13 Check for Updates\xe2\x80\xa6") }));
    EXPECT_TRUE (describe (app.getMenuForIndex (3, "")).isEmpty());

    ControlLock::getInstance().setLocked (true);
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ (describe (app.getMenuForIndex (index, "")), app_test::texts ({ "#25 Unlock Controls" })) << index;
    ControlLock::getInstance().setLocked (false);
    EXPECT_EQ (describe (app.getMenuForIndex (0, "File")).size(), 3);
}

// Guards against a Language list that ticks the running language instead of the
// stored one, ticks a code that differs only in case, or names the languages otherwise.
TEST (Menus, theLanguageListTicksTheStoredCodeOnly)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    const std::pair<const char*, int> cases[] = { { "en", 0 }, { "es", 1 }, { "zh", 2 }, { "ES", -1 }, { "fr", -1 } };
    for (const auto& [stored, ticked] : cases)
    {
        SCOPED_TRACE (stored);
        rig.app().getSettings()->setValue ("Language", stored);
        const auto settingsMenu = rig.app().getMenuForIndex (2, "Settings");
        const auto* languages = subMenuNamed (settingsMenu, "Language");
        ASSERT_NE (languages, nullptr);
        juce::StringArray expected { "English", utf8 ("Espa\xc3\xb1ol"), utf8 ("\xe4\xb8\xad\xe6\x96\x87") };
        if (ticked >= 0)
            expected.set (ticked, expected[ticked] + " *");
        EXPECT_EQ (describe (*languages), expected);
    }
}

// Guards against a "Tempo from" list that does not offer the inputs of the MIDI seam,
// ticks the wrong source, does not set and store the chosen one, or forgets a source
// whose input has gone (it stays the source, and nothing is ticked).
TEST (Menus, theTempoListOffersTheMidiInputsAndKeepsAGoneOne)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.midi.add ("in-a", "Input A");
    rig.midi.add ("in-b", "Input B");
    rig.start();
    auto tempoMenu = [&] {
        const auto settingsMenu = rig.app().getMenuForIndex (2, "Settings");
        const auto* menu = subMenuNamed (settingsMenu, "Tempo from");
        return menu != nullptr ? *menu : juce::PopupMenu();
    };
    const auto dash = utf8 ("\xe2\x80\x94");
    EXPECT_EQ (describe (tempoMenu()), app_test::texts ({ "ProLink *", "Taps only", dash, "MIDI clock: all inputs", "Input A", "Input B" }));

    for (const auto& [text, value] : { std::pair { "Input B", "in-b" }, std::pair { "Taps only", "off" },
                                       std::pair { "MIDI clock: all inputs", "all" }, std::pair { "Input B", "in-b" } })
    {
        ASSERT_TRUE (chooseItem (tempoMenu(), text));
        EXPECT_EQ (rig.host().tempoSource(), value);
        EXPECT_EQ (rig.app().getSettings()->getValue ("MidiClock"), value);
        EXPECT_TRUE (describe (tempoMenu()).contains (juce::String (text) + " *")) << text;
    }

    rig.midi.remove ("in-b");
    EXPECT_EQ (describe (tempoMenu()), app_test::texts ({ "ProLink", "Taps only", dash, "MIDI clock: all inputs", "Input A" }));
    EXPECT_EQ (rig.host().tempoSource(), "in-b");
    EXPECT_EQ (rig.app().getSettings()->getValue ("MidiClock"), "in-b");
}

namespace
{
struct MenuChanges final : juce::MenuBarModel::Listener
{
    void menuBarItemsChanged (juce::MenuBarModel*) override { ++changes; }
    void menuCommandInvoked (juce::MenuBarModel*, const juce::ApplicationCommandTarget::InvocationInfo&) override {}
    int changes = 0;
};
}

// Guards against a lock that leaves an open menu usable, menus not rebuilt when the
// lock changes, or keys that act through the lock overlay: the overlay takes every key
// but the unlock combination, and the shortcuts work again once unlocked.
TEST (ControlsLock, closesAnOpenMenuRebuildsTheMenusAndOnlyTheUnlockKeyPassesTheOverlay)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TempFolder folder;
    const auto show = folder.path().getChildFile ("Show.json");
    app_test::writeGainSession (show, "Vocal");
    AppRig rig (app_test::Settings { { "LastSessionFile", show.getFullPathName() } });
    rig.start();
    auto& host = rig.host();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.sessionFile() == show && ! host.applyingSession(); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! host.writerBusy(); }));
    auto& window = *rig.app().getMainWindow();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));

    MenuChanges changes;
    rig.app().addListener (&changes);
    auto& modal = *juce::ModalComponentManager::getInstance();

    // The Menu button's menu is open when the lock comes.
    rig.view().getMenuButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return modal.getNumModalComponents() > 0; })) << "the menu did not open";
    auto press = [&] (const juce::KeyPress& key) {
        window.getPeer()->handleKeyPress (key);
        runMessageLoopFor (50);   // the command is invoked by a posted message
    };
    ASSERT_TRUE (rig.invoke (25));
    EXPECT_TRUE (ControlLock::getInstance().locked);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return modal.getNumModalComponents() == 0; })) << "the menu stayed open";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.changes >= 1; })) << "the menus were not rebuilt";

    // Locked: Save by key or by command writes nothing; other keys do nothing either.
    const auto bytes = show.loadFileAsString();
    const auto modified = show.getLastModificationTime();
    press (ctrl ('s'));
    EXPECT_TRUE (rig.invoke (3));
    press (ctrl ('r'));
    press (ctrl ('0', false));
    runMessageLoopFor (200);
    EXPECT_FALSE (host.writerBusy());
    EXPECT_EQ (show.loadFileAsString(), bytes);
    EXPECT_EQ (show.getLastModificationTime(), modified);
    EXPECT_FALSE (host.running() || host.starting());

    // The one combination passes the overlay and unlocks; then the shortcut works.
    const int before = changes.changes;
    press (ControlLock::unlockKey());
    EXPECT_FALSE (ControlLock::getInstance().locked);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.changes > before; }));
    press (ControlLock::unlockKey());
    EXPECT_TRUE (ControlLock::getInstance().locked) << "the shortcut did not lock";
    press (ControlLock::unlockKey());
    EXPECT_FALSE (ControlLock::getInstance().locked);
    host.setChannelLabel (0, "Edited");
    press (ctrl ('s'));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return show.loadFileAsString().contains ("\"Edited\""); })) << "Ctrl+S saved nothing";
    rig.app().removeListener (&changes);
}

// Guards against menus that keep old names, ticks or enabled states after the model
// changed: every change message of the controller refreshes the command states, which
// the menu model hears as a change of its items.
TEST (Menus, followEveryChangeMessageOfTheController)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    MenuChanges changes;
    rig.app().addListener (&changes);
    runMessageLoopFor (100);
    const int before = changes.changes;
    rig.host().setSnapshotsEnabled (true);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.changes > before; })) << "the menus did not hear of the change";
    EXPECT_EQ (describe (rig.app().getMenuForIndex (1, "View"))[11], utf8 ("#23 Snapshot List\xe2\x80\xa6"));
    rig.app().removeListener (&changes);
}
