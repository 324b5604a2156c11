/*
 * Holds the fixed data of the commands and answers lookups by id. The ids to register, the texts
 * and the default keys are kept in three separate places, so a new command needs an entry in the
 * table and a place in the order list, plus a case in defaultKeys() if it has a key. The page-size
 * commands have empty texts in the table: their id becomes an index into pageSizes, and the size
 * found there is what pageSizeName() and pageSizeDescription() turn into translated text.
 */
#include "app/CommandTable.h"

#include "model/TranslateWithArgs.h"
#include "ui/kit/ControlLock.h"

namespace CommandTable
{
namespace
{
// Every English text here reaches the translation as it stands, so each is marked
// for the translation files.
const Entry entries[] = {
    { quit, NEEDS_TRANS ("Quit"), NEEDS_TRANS ("Quits the application"), "Application" },
    { openSession, NEEDS_TRANS ("Open Session\xe2\x80\xa6"), NEEDS_TRANS ("Opens a saved session"), "File" },
    { saveAs, NEEDS_TRANS ("Save As\xe2\x80\xa6"), NEEDS_TRANS ("Saves the current session to a file of your choice"), "File" },
    { save, NEEDS_TRANS ("Save"), NEEDS_TRANS ("Overwrites the current session file with the current setup"), "File" },
    { actualSize, NEEDS_TRANS ("Actual Size"), NEEDS_TRANS ("Draws the interface at 100%"), "View" },
    { zoomIn, NEEDS_TRANS ("Zoom In"), NEEDS_TRANS ("Draws the interface larger"), "View" },
    { zoomOut, NEEDS_TRANS ("Zoom Out"), NEEDS_TRANS ("Draws the interface smaller"), "View" },
    // The name is "Stop" while the engine runs or starts.
    { startStop, NEEDS_TRANS ("Start"), NEEDS_TRANS ("Starts or stops the audio"), "Settings" },
    { parallelProcessing, NEEDS_TRANS ("Parallel Processing"),
      NEEDS_TRANS ("Spreads the channels over processor cores instead of running them one after another"), "Settings" },
    { hoverHelp, NEEDS_TRANS ("Hover Text Help"),
      NEEDS_TRANS ("Shows a hint when the pointer rests on a control. The plugin boxes keep theirs either way"), "View" },
    { touchscreenFriendly, NEEDS_TRANS ("Touchscreen Friendly"),
      NEEDS_TRANS ("Larger text and taller rows in menus and pickers, and the big buttons of the main window in place of the "
                   "system's title bar on a plugin's window"),
      "View" },
    { about, NEEDS_TRANS ("About %1"), NEEDS_TRANS ("Shows what this is and what it's built on"), "Application" },
    { checkForUpdates, NEEDS_TRANS ("Check for Updates\xe2\x80\xa6"),
      NEEDS_TRANS ("Asks the website whether a newer version can be downloaded"), "Application" },
    // The names and descriptions of the page sizes are made by pageSizeName and
    // pageSizeDescription.
    { pagesOf8, "", "", "View" },
    { pagesOf12, "", "", "View" },
    { pageOf24, "", "", "View" },
    { delayCompensation, NEEDS_TRANS ("Delay Compensation"),
      NEEDS_TRANS ("Holds every channel back to line up with the one whose plugins add the most latency"), "Settings" },
    { startOnLaunch, NEEDS_TRANS ("Start Engine on Launch"),
      NEEDS_TRANS ("Loads the last session when the app opens and starts the engine, if its audio device is connected"),
      "Settings" },
    { autoRouting, NEEDS_TRANS ("Auto Routing"),
      NEEDS_TRANS ("Hands the channels out in order when a device is chosen: strip 1 to input 1 and output 1, and so on"),
      "Settings" },
    { snapshots, NEEDS_TRANS ("Snapshots"),
      NEEDS_TRANS ("Shows the snapshot row under the device bar, and the list of snapshots in a window: what every plugin's "
                   "parameters were set to, recalled with a click"),
      "View" },
    { snapshotList, NEEDS_TRANS ("Snapshot List\xe2\x80\xa6"), NEEDS_TRANS ("Opens the list of snapshots in a window of its own"),
      "View" },
    { periodicAutosave, NEEDS_TRANS ("Autosave Every 10 Minutes"),
      NEEDS_TRANS ("Besides saving a moment after every change to the setup, writes the autosave every ten minutes, so that "
                   "what was changed inside a plugin is not lost to a crash"),
      "Settings" },
    // The name is "Unlock Controls" while locked.
    { lockControls, NEEDS_TRANS ("Lock Controls"),
      NEEDS_TRANS ("Locks the windows against the mouse and keyboard, as a console does over ProLink"), "View" },
};

juce::KeyPress ctrl (int key, bool shift = false)
{
    // The text character of 0 lets the press match whatever character the keyboard reports with
    // it. Letter keys compare without regard to case, so Save and Save As are told apart by the
    // shift modifier alone.
    return juce::KeyPress (key, shift ? juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier
                                      : juce::ModifierKeys::commandModifier,
                           0);
}
}

const std::vector<juce::CommandID>& allCommands()
{
    // The numbers are the values of Id: 1 to 10 run from openSession to touchscreenFriendly, 12
    // and 13 are about and checkForUpdates, 19 to 25 run from delayCompensation to lockControls,
    // and the page sizes 14 to 16 come last. The list is built on the first call and kept, so the
    // returned reference stays valid.
    static const std::vector<juce::CommandID> order { quit, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 19, 20, 21, 22, 23, 24, 25,
                                                      14, 15, 16 };
    return order;
}

const Entry* find (juce::CommandID id)
{
    // The result points into the static table, so callers neither free it nor need to copy it. It
    // is null for an id without an entry, such as 11. The texts come back untranslated, with the
    // %1 in the name of about still to be filled in.
    for (const auto& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

juce::Array<juce::KeyPress> defaultKeys (juce::CommandID id)
{
    switch (id)
    {
        case quit:          return { ctrl ('q') };
        case openSession:   return { ctrl ('o') };
        case saveAs:        return { ctrl ('s', true) };
        case save:          return { ctrl ('s') };
        case actualSize:    return { ctrl ('0') };
        // Two presses, because on many keyboard layouts plus is the shifted equals key; the second
        // one lets the command work without shift.
        case zoomIn:        return { ctrl ('+'), ctrl ('=') };
        case zoomOut:       return { ctrl ('-') };
        case startStop:     return { ctrl ('r') };
        // The one key combination that also unlocks from the lock overlay.
        case lockControls:  return { ControlLock::unlockKey() };
        // Commands without a default key, and unknown ids, give an empty array.
        default:            return {};
    }
}

int pageSizeIndexForCommand (juce::CommandID id)
{
    // Relies on the three page-size ids being consecutive and in the order of pageSizes. pagesOf12
    // gives 15 - 14 = 1, and pageSizes[1] is 12; delayCompensation gives 5 and so -1.
    const int index = id - pagesOf8;
    return index >= 0 && index <= 2 ? index : -1;
}

juce::String numberWord (int n)
{
    // The array holds the English words only; translation happens at each call, so the result
    // follows the language in use at that moment.
    static const char* const words[] = { NEEDS_TRANS ("One"), NEEDS_TRANS ("Two"),  NEEDS_TRANS ("Three"),
                                         NEEDS_TRANS ("Four"), NEEDS_TRANS ("Five"), NEEDS_TRANS ("Six") };
    // 3 reads words[2], "Three", while 0 and 7 fall through and come back as digits. The bound of
    // 6 must match the length of the array.
    if (n >= 1 && n <= 6)
        return translateText (words[n - 1]);
    return juce::String (n);
}

juce::String pageSizeName (int channelsPerPage)
{
    // A single page has its own text because the other one uses the plural "Pages".
    if (channelsPerPage >= 24)
        return translateWith ("One Page of %1 Channels", juce::String (channelsPerPage));
    // Expects a divisor of 24 greater than 0, as this is an integer division: 8 gives 3 pages and
    // 12 gives 2. The count goes in as a word and the size as digits, each through its own
    // placeholder, so a translation can put them in another order.
    return translateWith2 ("%1 Pages of %2 Channels", numberWord (24 / channelsPerPage), juce::String (channelsPerPage));
}

juce::String pageSizeDescription (int channelsPerPage)
{
    // Uses the same limit as pageSizeName(), so the name and the description of a size agree on
    // whether there are tabs.
    if (channelsPerPage >= 24)
        return translateText ("Shows every channel in one list, scrolled when the window is too short");
    return translateWith ("Shows the channels %1 at a time, with tabs between the pages", juce::String (channelsPerPage));
}
}
