/*
 * Lets tests observe and drive real X windows by running command-line tools and reading their text
 * or image output. Nearly every query goes through one runner that pumps the message loop while
 * the tool works, because a window of this very process may have to answer it. Pointer input takes
 * another path, straight into the component's peer. The same runner starts this test program again
 * as a child, for tests that need another environment such as a private X server's display.
 */
#include "support/XvfbTools.h"

#include "support/MessageLoop.h"

#include <csignal>
#include <cstdlib>
#include <signal.h>

extern "C" int tenvoraSendWindowDelete (unsigned long window);

namespace testing_support
{
// A program that cannot be started and one that is killed at the deadline look the same to
// callers: finished is false, exitCode is -1 and output is empty.
ToolResult runToolWhilePumping (const juce::StringArray& arguments, int timeoutMs)
{
    ToolResult result;
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    // The tools' output is a few lines, well within a pipe's buffer, so it is read
    // once they have ended.
    result.finished = runMessageLoopUntil ([&] { return ! process.isRunning(); }, timeoutMs);
    if (! result.finished)
    {
        process.kill();
        return result;
    }
    result.output = process.readAllProcessOutput();
    result.exitCode = (int) process.getExitCode();
    return result;
}

juce::Array<juce::uint64> findWindows (const juce::String& nameRegex)
{
    juce::Array<juce::uint64> ids;
    const auto run = runToolWhilePumping ({ "xdotool", "search", "--onlyvisible", "--name", nameRegex });
    if (! run.finished)
        return ids;
    // The output also holds stderr, so only lines made purely of digits are taken as ids:
    // "4194311" is kept, a warning is skipped. The emptiness test is needed because containsOnly
    // is true for an empty string.
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.trim().containsOnly ("0123456789") && line.trim().isNotEmpty())
            ids.add ((juce::uint64) line.trim().getLargeIntValue());
    return ids;
}

// Each check runs xdotool through findWindows, which pumps the message loop itself, so message
// loops nest here. The id is kept from the successful check, sparing a second search that might
// find something else.
std::optional<juce::uint64> waitForWindow (const juce::String& nameRegex, int timeoutMs)
{
    std::optional<juce::uint64> found;
    runMessageLoopUntil ([&] {
        const auto ids = findWindows (nameRegex);
        if (! ids.isEmpty())
            found = ids.getFirst();
        return found.has_value();
    }, timeoutMs);
    return found;
}

juce::uint64 windowIdOf (const juce::Component& topLevel)
{
    // On X11 the native handle is the window's number carried in a pointer, hence the cast through
    // a pointer-sized integer.
    if (auto* peer = topLevel.getPeer())
        return (juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle();
    return 0;
}

namespace
{
// Accepts the output only if all four values were found, so a partly read geometry is never
// returned. Keys must start the trimmed line, which keeps "Border width:" from being taken for
// "Width:".
std::optional<WindowGeometry> parseXwininfo (const ToolResult& run)
{
    if (! run.finished || run.exitCode != 0)
        return std::nullopt;
    WindowGeometry g;
    int seen = 0;
    for (const auto& raw : juce::StringArray::fromLines (run.output))
    {
        const auto line = raw.trim();
        auto valueOf = [&] (const char* key, int& into) {
            if (line.startsWith (key))
            {
                into = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
                ++seen;
            }
        };
        valueOf ("Absolute upper-left X:", g.x);
        valueOf ("Absolute upper-left Y:", g.y);
        valueOf ("Width:", g.width);
        valueOf ("Height:", g.height);
    }
    if (seen < 4)
        return std::nullopt;
    return g;
}

// The tool writes to a temporary PNG, which is deleted whether or not the capture worked. A tool
// that fails or times out gives a null image.
juce::Image captureWith (const juce::String& windowArgument)
{
    const auto file = juce::File::createTempFile (".png");
    const auto run = runToolWhilePumping ({ "import", "-window", windowArgument, "png:" + file.getFullPathName() });
    juce::Image image;
    if (run.finished && run.exitCode == 0)
        image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}
}

std::optional<WindowGeometry> readGeometry (juce::uint64 windowId)
{
    return parseXwininfo (runToolWhilePumping ({ "xwininfo", "-id", juce::String (windowId) }));
}

std::optional<WindowGeometry> readScreenGeometry()
{
    return parseXwininfo (runToolWhilePumping ({ "xwininfo", "-root" }));
}

juce::Image captureScreen() { return captureWith ("root"); }
juce::Image captureWindow (juce::uint64 windowId) { return captureWith (juce::String (windowId)); }

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    if (! image.isValid() || ! image.getBounds().contains (x, y))
        return juce::Colours::black;
    return image.getPixelAt (x, y);
}

// Alpha is ignored. With a tolerance of 3, red 100 and 103 are close, 100 and 104 are not.
bool coloursClose (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// Returning early leaves totalPixels at 0, for which differingShare() gives 1.0, so an impossible
// comparison reads as wholly different rather than as a match.
RegionComparison compareWithReference (const juce::Image& image, juce::Rectangle<int> region,
                                       const juce::File& referencePng, int perPixelTolerance)
{
    RegionComparison result;
    const auto reference = juce::ImageFileFormat::loadFrom (referencePng);
    if (! image.isValid() || ! reference.isValid() || reference.getWidth() != region.getWidth()
        || reference.getHeight() != region.getHeight() || ! image.getBounds().contains (region))
        return result;

    result.comparable = true;
    for (int y = 0; y < region.getHeight(); ++y)
        for (int x = 0; x < region.getWidth(); ++x)
        {
            // The reference starts at its own origin: for a region at (10, 20), image pixel (10,
            // 20) is compared with reference pixel (0, 0).
            const auto a = image.getPixelAt (region.getX() + x, region.getY() + y);
            const auto b = reference.getPixelAt (x, y);
            // The worst channel decides: (10, 10, 10) against (12, 15, 10) gives 5, so the pixel
            // counts as differing at a tolerance of 4 but not at 5.
            const int difference = juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                                               std::abs ((int) a.getGreen() - (int) b.getGreen()),
                                               std::abs ((int) a.getBlue() - (int) b.getBlue()));
            result.largestDifference = juce::jmax (result.largestDifference, difference);
            if (difference > perPixelTolerance)
                ++result.differingPixels;
            ++result.totalPixels;
        }
    return result;
}

juce::File referenceScreenshot (const juce::String& fileName)
{
    return juce::File (TENVORA_SOURCE_DIR).getChildFile ("docs/screenshots").getChildFile (fileName);
}

bool savePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so an old image must go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

bool touchInputAvailable()
{
   #if JUCE_LINUX
    return false;   // JUCE 7's Linux peers refuse every touch source
   #else
    return true;
   #endif
}

bool injectPointer (juce::Component& topLevel, juce::Point<float> positionInPeer, juce::ModifierKeys buttons,
                    juce::MouseInputSource::InputSourceType type)
{
    auto* peer = topLevel.getPeer();
    if (peer == nullptr)
        return false;
    // Replaces only the mouse buttons and keeps keyboard modifiers. The result is also stored
    // globally, where it stays until something changes it, so a press needs a later call with no
    // buttons to release it.
    const auto mods = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons.getRawFlags());
    juce::ModifierKeys::currentModifiers = mods;
    const auto time = juce::Time::getCurrentTime().toMilliseconds();
    peer->handleMouseEvent (type, positionInPeer, mods,
                            type == juce::MouseInputSource::InputSourceType::touch ? 1.0f : juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, time, {}, 0);
    if (type != juce::MouseInputSource::InputSourceType::touch)
        return true;
    // A touch source exists once the platform accepted one.
    for (int i = 0; i < juce::Desktop::getInstance().getNumMouseSources(); ++i)
        if (auto* source = juce::Desktop::getInstance().getMouseSource (i); source != nullptr && source->isTouch())
            return true;
    return false;
}

// Sends a move without buttons, a press and a release. Each call stands before its "&& delivered",
// so short-circuiting cannot skip it and the release is sent even when the press reported failure.
bool injectClick (juce::Component& topLevel, juce::Point<float> positionInPeer, juce::MouseInputSource::InputSourceType type)
{
    bool delivered = injectPointer (topLevel, positionInPeer, {}, type);
    delivered = injectPointer (topLevel, positionInPeer, juce::ModifierKeys::leftButtonModifier, type) && delivered;
    return injectPointer (topLevel, positionInPeer, {}, type) && delivered;
}

bool sendWindowDelete (juce::uint64 windowId)
{
    return tenvoraSendWindowDelete ((unsigned long) windowId) != 0;
}

// Tries up to 20 random display numbers from 300 to 899. If none works, started() stays false.
XvfbServer::XvfbServer (int width, int height, const juce::StringArray& extraArguments)
{
    const auto xvfb = juce::File ("/usr/bin/Xvfb");
    // A display number nobody holds: Xvfb refuses one whose lock file exists.
    for (int attempt = 0; attempt < 20 && ! running; ++attempt)
    {
        number = 300 + juce::Random::getSystemRandom().nextInt (600);
        if (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            continue;
        juce::StringArray arguments { xvfb.getFullPathName(), displayName(), "-screen", "0",
                                      juce::String (width) + "x" + juce::String (height) + "x24", "-nolisten", "tcp" };
        arguments.addArray (extraArguments);
        process = std::make_unique<SpawnedProcess>();
        if (! process->start (arguments))
            continue;
        const juce::File socket ("/tmp/.X11-unix/X" + juce::String (number));
        // The socket's appearance means the server can be reached. Waiting also stops if the
        // process ends, for instance because another server took the number after the lock check;
        // the next attempt then draws a new one.
        running = runMessageLoopUntil ([&] { return socket.exists() || ! process->isRunning(); })
               && process->isRunning();
        if (! running)
            process->killAndReap();
    }
}

XvfbServer::~XvfbServer()
{
    if (process == nullptr || ! process->isRunning())
        return;
    ::kill (process->getProcessId(), SIGTERM);
    if (process->waitForEnd (5000))
        return;
    // Killed, it leaves its lock file and socket: nobody else can have taken the number
    // while they were there, so they are this server's to remove.
    process->killAndReap();
    juce::File ("/tmp/.X" + juce::String (number) + "-lock").deleteFile();
    juce::File ("/tmp/.X11-unix/X" + juce::String (number)).deleteFile();
}

// The changed variables stay in force in this process until the child ends, so code run by the
// message loop meanwhile sees them too. If the child times out, output is empty and the result is
// false.
bool runTestsInChildProcess (const juce::String& gtestFilter, const juce::StringPairArray& environment,
                             juce::String& output, int timeoutMs)
{
    // The child inherits this process's environment, so the variables are set around
    // its start and put back afterwards.
    struct Saved { juce::String name; bool had; juce::String value; };
    std::vector<Saved> saved;
    for (const auto& key : environment.getAllKeys())
    {
        const char* old = std::getenv (key.toRawUTF8());
        // Whether the variable existed is kept apart from its value, so that one set to an empty
        // string is put back and not removed.
        saved.push_back ({ key, old != nullptr, old != nullptr ? juce::String (old) : juce::String() });
        ::setenv (key.toRawUTF8(), environment[key].toRawUTF8(), 1);
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Starts this same executable, with disabled tests allowed, so the filter can pick tests that
    // an ordinary run leaves out.
    const auto run = runToolWhilePumping ({ self, "--gtest_filter=" + gtestFilter, "--gtest_also_run_disabled_tests" },
                                          timeoutMs);

    for (const auto& s : saved)
    {
        if (s.had)
            ::setenv (s.name.toRawUTF8(), s.value.toRawUTF8(), 1);
        else
            ::unsetenv (s.name.toRawUTF8());
    }
    output = run.output;
    // The exit code alone is not enough: GoogleTest also exits with 0 when tests were skipped, so
    // a skipped test is looked for in the output and counts as failure.
    return run.finished && run.exitCode == 0 && run.output.contains ("[  PASSED  ]")
        && ! run.output.contains ("[  SKIPPED ]");
}
}
