#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The fixed part of the program's command table: ids, English names and descriptions,
// categories and default keys. What changes with the model (the Start/Stop and
// Lock/Unlock names, ticks, disabled states) is the application's to fill in when the
// command manager asks. Names and descriptions are translated when asked for.
namespace CommandTable
{
enum Id : int
{
    quit = juce::StandardApplicationCommandIDs::quit,
    openSession = 1,
    saveAs = 2,
    save = 3,
    actualSize = 4,
    zoomIn = 5,
    zoomOut = 6,
    startStop = 7,
    parallelProcessing = 8,
    hoverHelp = 9,
    touchscreenFriendly = 10,
    about = 12,
    checkForUpdates = 13,
    pagesOf8 = 14,
    pagesOf12 = 15,
    pageOf24 = 16,
    delayCompensation = 19,
    startOnLaunch = 20,
    autoRouting = 21,
    snapshots = 22,
    snapshotList = 23,
    periodicAutosave = 24,
    lockControls = 25
};

// The ids in the order the command manager is given them.
const std::vector<juce::CommandID>& allCommands();

// Name, description and category of a command as the table gives them; false for an
// id outside the table. Names and descriptions in English, with their placeholders.
struct Entry
{
    juce::CommandID id;
    const char* name;          // UTF-8
    const char* description;   // UTF-8
    const char* category;
};
const Entry* find (juce::CommandID id);

// The default keys of a command (Ctrl is the platform's command modifier).
juce::Array<juce::KeyPress> defaultKeys (juce::CommandID id);

// The page sizes the commands 14, 15 and 16 stand for, in that order.
inline constexpr int pageSizes[] = { 8, 12, 24 };
// id - 14 when that is 0, 1 or 2, else -1.
int pageSizeIndexForCommand (juce::CommandID id);
// "Three Pages of 8 Channels", "Two Pages of 12 Channels", "One Page of 24 Channels",
// translated, with the number word translated too.
juce::String pageSizeName (int channelsPerPage);
juce::String pageSizeDescription (int channelsPerPage);
// "One" to "Six" translated, digits otherwise.
juce::String numberWord (int n);
}
