#pragma once

#include "platform/SpawnedProcess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

// Helpers for tests that look at real windows on the X display the test runs on
// (an Xvfb of the test command's): finding a window, reading its geometry, taking
// and probing screenshots, driving it with xdotool and closing it as a window
// manager would. The external tools run while this thread pumps the message loop,
// so that a JUCE window of this process can answer them.
namespace testing_support
{
// The result of an outside program run to its end.
struct ToolResult
{
    bool finished = false;   // false when it was still running at the deadline (then killed)
    int exitCode = -1;
    juce::String output;     // stdout and stderr
};

// Runs a program (no shell: the arguments go to it as they are) and pumps the message
// loop until it ends or the time runs out.
ToolResult runToolWhilePumping (const juce::StringArray& arguments, int timeoutMs = 30000);

// The X window ids of visible windows whose name matches the regular expression,
// found with `xdotool search --onlyvisible --name`.
juce::Array<juce::uint64> findWindows (const juce::String& nameRegex);
// Waits (pumping) until such a window exists; its id, or nothing by the deadline.
std::optional<juce::uint64> waitForWindow (const juce::String& nameRegex, int timeoutMs = 30000);

// The native X window of a component that is on the desktop, 0 when it has none.
juce::uint64 windowIdOf (const juce::Component& topLevel);

// A window's place on the screen and size as xwininfo reports them.
struct WindowGeometry
{
    int x = 0, y = 0, width = 0, height = 0;
    juce::Rectangle<int> bounds() const { return { x, y, width, height }; }
};
std::optional<WindowGeometry> readGeometry (juce::uint64 windowId);
// The root window's size: the screen of the display.
std::optional<WindowGeometry> readScreenGeometry();

// The whole screen (`import -window root`), an invalid image when the capture failed.
juce::Image captureScreen();
// One window's pixels (`import -window <id>`).
juce::Image captureWindow (juce::uint64 windowId);

// The colour at a pixel, opaque black outside the image.
juce::Colour pixelAt (const juce::Image& image, int x, int y);
// Whether a colour is within tolerance of another on each of red, green and blue.
bool coloursClose (juce::Colour a, juce::Colour b, int tolerance);

// A region of an image against a reference PNG (of the region's size): pixels whose
// red, green or blue differ by more than perPixelTolerance are counted.
struct RegionComparison
{
    bool comparable = false;     // the reference exists, has the region's size, and the region lies in the image
    int differingPixels = 0;
    int totalPixels = 0;
    int largestDifference = 0;
    double differingShare() const { return totalPixels > 0 ? (double) differingPixels / totalPixels : 1.0; }
};
RegionComparison compareWithReference (const juce::Image& image, juce::Rectangle<int> region,
                                       const juce::File& referencePng, int perPixelTolerance);
// A reference PNG under docs/screenshots/ of the source tree.
juce::File referenceScreenshot (const juce::String& fileName);
bool savePng (const juce::Image& image, const juce::File& file);

// Mouse or touch input handed to a window's peer exactly as the system's events
// are: position in the peer's coordinates, buttons as modifiers (none for a release).
// False when nothing was delivered: no peer, or touch where the platform has no touch
// sources (JUCE's Linux peers have none).
bool injectPointer (juce::Component& topLevel, juce::Point<float> positionInPeer, juce::ModifierKeys buttons,
                    juce::MouseInputSource::InputSourceType type = juce::MouseInputSource::InputSourceType::mouse);
// Whether the platform delivers touch input to JUCE's peers at all.
bool touchInputAvailable();
// A press and release at one point (a click or a tap); false when not delivered.
bool injectClick (juce::Component& topLevel, juce::Point<float> positionInPeer,
                  juce::MouseInputSource::InputSourceType type = juce::MouseInputSource::InputSourceType::mouse);

// Sends WM_DELETE_WINDOW to a top-level window, as a window manager does for its
// close button; true when the message was sent.
bool sendWindowDelete (juce::uint64 windowId);

// An Xvfb server of a test's own, for what needs a screen of a particular size or
// extra server arguments (e.g. {"-extension", "MIT-SHM"}); it ends with the object.
// Its display name is ":<number>". It is ended with SIGTERM, so that the server takes
// its lock file and socket away (a killed one leaves /tmp/.X<n>-lock behind, and that
// display number stays taken for every later server).
class XvfbServer
{
public:
    XvfbServer (int width, int height, const juce::StringArray& extraArguments = {});
    ~XvfbServer();
    bool started() const { return running; }
    juce::String displayName() const { return ":" + juce::String (number); }

private:
    int number = 0;
    bool running = false;
    std::unique_ptr<SpawnedProcess> process;
    JUCE_DECLARE_NON_COPYABLE (XvfbServer)
};

// Runs the tests of this test program matching the filter in a child process with
// the given environment variables set (e.g. DISPLAY of an XvfbServer); true when the
// child ran them all and they passed. The child's output goes into `output`.
bool runTestsInChildProcess (const juce::String& gtestFilter, const juce::StringPairArray& environment,
                             juce::String& output, int timeoutMs = 120000);
}
