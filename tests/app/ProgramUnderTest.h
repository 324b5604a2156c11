#pragma once

// One launch of the built program under the test display, driven as a person would:
// its windows found by name among the visible windows of its process, keys typed with
// xdotool to its main window, the buttons of its question sheets and of its scan offer
// pressed, and the window manager's close request.
#include "platform/SpawnedProcess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace app_test
{
class ProgramUnderTest
{
public:
    explicit ProgramUnderTest (juce::StringArray arguments = {});
    ~ProgramUnderTest();

    bool started() const noexcept { return didStart; }
    bool isRunning() { return process.isRunning(); }
    SpawnedProcess& spawned() { return process; }

    // Its visible windows whose name matches the regular expression, oldest first.
    juce::Array<juce::uint64> windows (const juce::String& nameRegex);
    // The newest of them, once one is there; nothing by the deadline.
    std::optional<juce::uint64> waitForWindow (const juce::String& nameRegex);
    // The main window, searched for again each time: giving up the native title bar
    // makes a new native window.
    std::optional<juce::uint64> mainWindow() { return newest (windows ("^TENVORA$")); }
    // Waits until the main window shows (and the program still runs).
    bool waitForMainWindow();

    // Keys as xdotool names them ("ctrl+s", or several: "Down Return"), typed with the
    // main window focused.
    bool typeKeys (const juce::String& keys);
    // A click at a point of a window, in the window's own pixels.
    bool click (juce::uint64 window, int x, int y);
    // The Menu button of the main window at scale 1.
    bool openMenu();

    // The question sheet with this title: its confirm button ("Quit", "Save") or its
    // second one ("Don't Save"), once the sheet is there.
    enum class SheetButton { confirm, second };
    bool pressSheetButton (const juce::String& titleRegex, SheetButton which);
    // The quit question's Quit, then the end of the process.
    bool confirmQuitAndWait();
    // The VST3-scan offer answered with "Not Now".
    bool declineScanOffer();

    // WM_DELETE_WINDOW to the main window, as a window manager's close button sends it.
    bool requestClose();
    bool waitForExit();

private:
    static std::optional<juce::uint64> newest (const juce::Array<juce::uint64>& ids)
    {
        return ids.isEmpty() ? std::nullopt : std::optional<juce::uint64> (ids.getLast());
    }

    SpawnedProcess process;
    bool didStart = false;
};

// The title of the program's quit question as a regular expression.
inline const char* quitQuestionTitle() { return "^Quit TENVORA\\?$"; }

// For a program started otherwise, known by its process id: the newest of its visible
// windows whose name matches, and a button of its question sheet of that title.
std::optional<juce::uint64> waitForWindowOf (int processId, const juce::String& nameRegex);
bool pressSheetButtonOf (int processId, const juce::String& titleRegex, ProgramUnderTest::SheetButton which);
}
