/*
 * Steers a separately launched program from the outside, by running xdotool while this process
 * keeps pumping its own message loop. The free functions know the target only by its process id,
 * and the class wraps them around the process it launched itself. Window ids are looked up afresh
 * for an action, turned into screen positions and handed to xdotool. A false or empty result
 * covers a missing window, a failed tool and a process that has ended, so callers cannot tell
 * these apart.
 */
#include "ProgramUnderTest.h"

#include "AppTestSupport.h"
#include "support/MessageLoop.h"
#include "support/XvfbTools.h"

#include <csignal>

using namespace testing_support;

namespace app_test
{
namespace
{
bool xdotool (const juce::StringArray& arguments)
{
    auto command = arguments;
    command.insert (0, "xdotool");
    const auto run = runToolWhilePumping (command);
    return run.finished && run.exitCode == 0;
}

// Windows of the process whose name matches: xdotool's search otherwise takes windows
// that meet either condition.
juce::Array<juce::uint64> windowsOf (int processId, const juce::String& nameRegex)
{
    juce::Array<juce::uint64> ids;
    const auto run = runToolWhilePumping ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (processId), "--name", nameRegex });
    // The exit code is left unchecked because a search without a match also exits non-zero; such a
    // run just yields an empty list.
    if (! run.finished)
        return ids;
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.trim().isNotEmpty() && line.trim().containsOnly ("0123456789"))
            ids.add ((juce::uint64) line.trim().getLargeIntValue());
    return ids;
}

bool clickIn (juce::uint64 window, int x, int y)
{
    // Read at each click because mousemove takes screen coordinates, while x and y count from the
    // window's corner.
    const auto g = readGeometry (window);
    // The pointer then leaves the window, so that no tip opens over what was clicked.
    return g && xdotool ({ "mousemove", juce::String (g->x + x), juce::String (g->y + y), "click", "1", "mousemove", "0", "0" });
}
}

std::optional<juce::uint64> waitForWindowOf (int processId, const juce::String& nameRegex)
{
    std::optional<juce::uint64> found;
    runMessageLoopUntil ([&] {
        const auto ids = windowsOf (processId, nameRegex);
        if (! ids.isEmpty())
            found = ids.getLast();
        // Signal 0 delivers nothing and only tests whether the process exists, so the wait ends
        // early once it is gone, with found still empty.
        return found.has_value() || ::kill (processId, 0) != 0;
    });
    return found;
}

bool pressSheetButtonOf (int processId, const juce::String& titleRegex, ProgramUnderTest::SheetButton which)
{
    const auto sheet = waitForWindowOf (processId, titleRegex);
    if (! sheet)
        return false;
    const auto g = readGeometry (*sheet);
    if (! g)
        return false;
    // The sheet is its question box at the interface scale, 380 px wide at scale 1; the
    // buttons lie in its bottom row from the right: confirm, then the second one.
    const float scale = (float) g->width / 380.0f;
    // For a sheet 760 px wide the scale is 2: confirm is clicked at x = 760 - 150 = 610, the
    // second button at 760 - 390 = 370, both 62 px above the bottom edge.
    const float fromRight = which == ProgramUnderTest::SheetButton::confirm ? 75.0f : 195.0f;
    return clickIn (*sheet, g->width - juce::roundToInt (fromRight * scale), g->height - juce::roundToInt (31.0f * scale));
}

ProgramUnderTest::ProgramUnderTest (juce::StringArray arguments)
{
    arguments.insert (0, programBinary().getFullPathName());
    didStart = process.start (arguments);
}

ProgramUnderTest::~ProgramUnderTest()
{
    if (process.isRunning())
        process.killAndReap();
}

juce::Array<juce::uint64> ProgramUnderTest::windows (const juce::String& nameRegex)
{
    return windowsOf (process.getProcessId(), nameRegex);
}

std::optional<juce::uint64> ProgramUnderTest::waitForWindow (const juce::String& nameRegex)
{
    std::optional<juce::uint64> found;
    runMessageLoopUntil ([&] {
        found = newest (windows (nameRegex));
        return found.has_value() || ! process.isRunning();
    });
    return found;
}

bool ProgramUnderTest::waitForMainWindow()
{
    // The wait also ends when the process does, so the check after it turns that case into false.
    return runMessageLoopUntil ([&] {
        const auto id = mainWindow();
        return (id && readGeometry (*id).has_value()) || ! process.isRunning();
    }) && process.isRunning();
}

bool ProgramUnderTest::typeKeys (const juce::String& keys)
{
    const auto id = mainWindow();
    if (! id || ! xdotool ({ "windowfocus", "--sync", juce::String (*id) }))
        return false;
    juce::StringArray command { "key", "--clearmodifiers", "--delay", "100" };
    // Each key becomes an argument of its own: "Down Return" is sent as two key presses, 100 ms
    // apart.
    command.addTokens (keys, " ", "");
    command.removeEmptyStrings();
    return xdotool (command);
}

bool ProgramUnderTest::click (juce::uint64 window, int x, int y)
{
    return clickIn (window, x, y);
}

bool ProgramUnderTest::openMenu()
{
    const auto id = mainWindow();
    return id && click (*id, 175, 31);
}

bool ProgramUnderTest::pressSheetButton (const juce::String& titleRegex, SheetButton which)
{
    return isRunning() && pressSheetButtonOf (process.getProcessId(), titleRegex, which);
}

bool ProgramUnderTest::confirmQuitAndWait()
{
    // A successful press only means that the click was sent; the exit wait shows whether it took
    // effect.
    return pressSheetButton (quitQuestionTitle(), SheetButton::confirm) && waitForExit();
}

bool ProgramUnderTest::declineScanOffer()
{
    const auto box = waitForWindow ("^Scan for VST3 plugins\\?$");
    // Escape answers with the box's last button, "Not Now".
    return box && xdotool ({ "windowfocus", "--sync", juce::String (*box) }) && xdotool ({ "key", "Escape" })
        && runMessageLoopUntil ([&] { return windows ("^Scan for VST3 plugins\\?$").isEmpty(); });
}

bool ProgramUnderTest::requestClose()
{
    // Returns once the request is sent, without waiting for a question or the exit.
    const auto id = mainWindow();
    return id && sendWindowDelete (*id);
}

bool ProgramUnderTest::waitForExit()
{
    return runMessageLoopUntil ([&] { return ! process.isRunning(); });
}
}
