// The built program's main window on a JACK dummy server, driven as a person would
// with xdotool and looked at through screenshots: stopped, running and in rehearsal
// against the reference pictures in docs/screenshots/ (with sampled pixels of the top
// bar, the frame and the transport), the transport's swipe to stop, and the window at
// other interface scales, scaled back, against the one at scale 1.
//
// TENVORA_WRITE_REFERENCES=1 writes the reference pictures anew from this run.
#include "AppTestSupport.h"

#include "model/Constants.h"
#include "platform/SpawnedProcess.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// The window's frame of JUCE's own: the view lies 4 px inside the window's edges.
constexpr int frame = 4;

bool writingReferences() { return juce::SystemStats::getEnvironmentVariable ("TENVORA_WRITE_REFERENCES", {}).isNotEmpty(); }

int countLog (const juce::String& beginning)
{
    int n = 0;
    for (const auto& m : app_test::logMessages())
        n += m.startsWith (beginning) ? 1 : 0;
    return n;
}

bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    const auto run = runToolWhilePumping (command);
    return run.finished && run.exitCode == 0;
}

// One launch of the built program, its window and what it shows.
class Program
{
public:
    Program()
    {
        started = process.start ({ app_test::programBinary().getFullPathName() });
    }

    ~Program()
    {
        if (process.isRunning())
            process.killAndReap();
    }

    // Its visible main window, searched for again each time: giving up the native
    // title bar makes a new native window.
    std::optional<juce::uint64> window()
    {
        const auto run = runToolWhilePumping (
            { "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (process.getProcessId()), "--name", "^TENVORA$" });
        const auto lines = juce::StringArray::fromLines (run.output.trim());
        if (! run.finished || run.exitCode != 0 || lines.isEmpty() || lines[lines.size() - 1].isEmpty())
            return std::nullopt;
        return (juce::uint64) lines[lines.size() - 1].getLargeIntValue();
    }

    // Waits until the window is at this size, centred on the screen: it is shown first,
    // then given its own frame (a new native window) and centred.
    bool showsAt (int width, int height)
    {
        const auto screen = readScreenGeometry();
        return screen && runMessageLoopUntil ([&] {
            id = window();
            geometry = id ? readGeometry (*id) : std::nullopt;
            return (geometry && geometry->width == width && geometry->height == height
                    && std::abs (geometry->x + width / 2 - screen->width / 2) <= 1
                    && std::abs (geometry->y + height / 2 - screen->height / 2) <= 1)
                || ! process.isRunning();
        }) && process.isRunning();
    }

    juce::Image capture() { return id ? captureWindow (*id) : juce::Image(); }

    // Waits until a capture shows what the test waits for; the last capture is kept.
    bool shows (const std::function<bool (const juce::Image&)>& condition)
    {
        return runMessageLoopUntil ([&] {
            shot = capture();
            return shot.isValid() && condition (shot);
        });
    }

    // A point of the view, in screen coordinates (the view at scale 1).
    juce::Point<int> onScreen (int x, int y) const { return { geometry->x + frame + x, geometry->y + frame + y }; }

    bool click (int x, int y)
    {
        const auto p = onScreen (x, y);
        // The pointer then leaves the window, so that no tip opens over what was clicked.
        return xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y), "click", "1", "mousemove", "0", "0" });
    }

    bool isRunning() { return process.isRunning(); }

    bool started = false;
    std::optional<juce::uint64> id;
    std::optional<WindowGeometry> geometry;
    juce::Image shot;

private:
    SpawnedProcess process;
};

juce::Colour over (juce::Colour background, juce::Colour colour) { return background.overlaidWith (colour); }

bool topBarIs (const juce::Image& shot, juce::Colour c) { return coloursClose (pixelAt (shot, 500, 5), c, 3); }

const juce::Colour plainTopBar = Theme::windowBackground;
const juce::Colour runningTopBar = over (Theme::windowBackground, Theme::danger.withAlpha ((juce::uint8) 0x2e));
const juce::Colour rehearsalTopBar = over (Theme::windowBackground, Theme::rehearsal.withAlpha ((juce::uint8) 0x29));

// The whole capture against its reference picture; written anew when asked.
void compareWithItsReference (const juce::Image& shot, const juce::String& name)
{
    const auto reference = referenceScreenshot (name);
    if (writingReferences())
        savePng (shot, reference);
    const auto comparison = compareWithReference (shot, shot.getBounds(), reference, 24);
    EXPECT_TRUE (comparison.comparable) << reference.getFullPathName();
    EXPECT_LE (comparison.differingShare(), 0.003) << name << ": " << comparison.differingPixels << " pixels differ";
}

class ProgramWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE (app_test::programBinary().existsAsFile());
        app_test::usePrivateVarTmp();
        ASSERT_TRUE (jack.start()) << jack.error();
        home = std::make_unique<TempHome>();
        // A session on the JACK server's device with the gain plugin on strip 1.
        const auto session = home->home().getChildFile ("Show.json");
        app_test::writeGainSession (session, "Vocal");
        // No notice or offer lies over the window.
        settings = { { "LastSessionFile", session.getFullPathName() }, { "RehearsalNoticeOff", "1" }, { "Vst3ScanOffered", "1" }, { "UpdateQuestionOff", "1" } };
    }

    // Launches the program at a scale and waits for its window at that size.
    std::unique_ptr<Program> launch (float scale = 1.0f)
    {
        auto values = settings;
        values["InterfaceScale"] = juce::String (scale);
        app_test::writeSettings (values);
        auto program = std::make_unique<Program>();
        EXPECT_TRUE (program->started);
        EXPECT_TRUE (program->showsAt (juce::roundToInt (1088.0f * scale), juce::roundToInt (657.0f * scale)))
            << (program->geometry ? program->geometry->bounds().toString() : juce::String ("no window"));
        // The session's device is listed and chosen (its buffer sizes are asked then):
        // a Start before that would find no device.
        EXPECT_TRUE (runMessageLoopUntil ([] { return countLog ("Buffer sizes the device offers") == 1; }));
        return program;
    }

    // The view of a window at scale 1 is 8 px narrower than the window.
    static constexpr int viewWidth = 1088 - 2 * frame;
    // The transport's knob at the left end, in view coordinates.
    static juce::Point<int> knobCentre() { return { viewWidth - 166 + 5 + 14, 8 + 5 + 14 }; }

    JackServer jack { { .inputs = 2, .outputs = 2 } };
    std::unique_ptr<TempHome> home;
    std::map<juce::String, juce::String> settings;
};
}

// Guards against a window that does not show the engine's state as the reference
// pictures do: no tint and a blue Start with its play icon while stopped; the red tint,
// the red frame and the swipe track with the white knob at its left end while running;
// the rehearsal colour for both in rehearsal mode.
TEST_F (ProgramWindow, stoppedRunningAndRehearsalLookAsTheirReferences)
{
    auto program = launch();
    ASSERT_TRUE (program->shows ([] (const juce::Image& s) {
        return topBarIs (s, plainTopBar) && coloursClose (pixelAt (s, frame + viewWidth - 166 + 10, frame + 27), Theme::accent, 3);
    }));
    // No frame while stopped (the view's x 1; the window's own 4 px frame lies outside it).
    EXPECT_TRUE (coloursClose (pixelAt (program->shot, frame + 1, 300), Theme::windowBackground, 2));
    compareWithItsReference (program->shot, "main-window.png");

    ASSERT_TRUE (program->click (viewWidth - 166 + 75, 8 + 19));
    ASSERT_TRUE (program->shows ([] (const juce::Image& s) { return topBarIs (s, runningTopBar); }))
        << app_test::logMessages().joinIntoString ("\n");
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLog ("Engine started") == 1; }));
    // The latency text of the running engine is in: the picture has settled.
    ASSERT_TRUE (program->shows ([] (const juce::Image& s) {
        return topBarIs (s, runningTopBar) && coloursClose (pixelAt (s, frame + 1, 300), Theme::danger, 3)
            && coloursClose (pixelAt (s, frame + knobCentre().x - 10, frame + knobCentre().y - 10), juce::Colours::white, 20);
    }));
    runMessageLoopFor (200);
    program->shot = program->capture();
    compareWithItsReference (program->shot, "main-window-running.png");

    // The rehearsal button, after the four window buttons (the Menu button among them).
    const auto rehearsalButton = juce::Point<int> (juce::roundToInt (16.0f + 74.67f + 8.0f + Theme::font (13.0f, false).getStringWidthFloat ("v1.3.0") + 2.0f)
                                                       + 18 + 4 * 40 + 17,
                                                   12 + 15);
    ASSERT_TRUE (program->click (rehearsalButton.x, rehearsalButton.y));
    ASSERT_TRUE (program->shows ([] (const juce::Image& s) {
        return topBarIs (s, rehearsalTopBar) && coloursClose (pixelAt (s, frame + 1, 300), Theme::rehearsal, 3);
    }));
    runMessageLoopFor (200);
    program->shot = program->capture();
    compareWithItsReference (program->shot, "main-window-rehearsal.png");
}

// Guards against a transport that a click stops while running, that stops on a swipe
// one pixel short, whose knob stays where it was let go, or that a full swipe does not
// stop. Not run by default: on a loaded machine the program's first look at the devices
// can miss the JACK server, and a Start clicked before the session's strips are rebuilt
// on the late device fails; the swipe's rules are run in-process by MainViewTest. Run it
// with --gtest_also_run_disabled_tests.
TEST_F (ProgramWindow, DISABLED_theTransportStopsOnlyOnAFullSwipe)
{
    auto program = launch();
    ASSERT_TRUE (program->click (viewWidth - 166 + 75, 8 + 19));
    ASSERT_TRUE (program->shows ([] (const juce::Image& s) { return topBarIs (s, runningTopBar); }))
        << app_test::logMessages().joinIntoString ("\n");
    ASSERT_TRUE (runMessageLoopUntil ([] { return countLog ("Engine started") == 1; }));

    const auto knob = program->onScreen (knobCentre().x, knobCentre().y);
    const auto knobAt = [&] (int offset) {
        return [&, offset] (const juce::Image& s) {
            // The knob's white body 10 px left of its centre, and the track where it was.
            return coloursClose (pixelAt (s, frame + knobCentre().x - 10 + offset, frame + knobCentre().y), juce::Colours::white, 20);
        };
    };

    // A click on the knob changes nothing.
    ASSERT_TRUE (program->click (knobCentre().x, knobCentre().y));
    // Dragged 111 of its 112 px and let go: it springs back and the engine runs on.
    ASSERT_TRUE (xdotool ({ "mousemove", juce::String (knob.x), juce::String (knob.y), "mousedown", "1" }));
    for (int step = 1; step <= 3; ++step)
        ASSERT_TRUE (xdotool ({ "mousemove", juce::String (knob.x + 37 * step), juce::String (knob.y) }));
    ASSERT_TRUE (program->shows (knobAt (111)));
    EXPECT_TRUE (topBarIs (program->shot, runningTopBar));
    ASSERT_TRUE (xdotool ({ "mouseup", "1", "mousemove", "0", "0" }));
    ASSERT_TRUE (program->shows (knobAt (0)));
    EXPECT_TRUE (topBarIs (program->shot, runningTopBar));
    EXPECT_EQ (countLog ("Engine stopped"), 0);

    // The whole 112 px: the engine stops.
    ASSERT_TRUE (xdotool ({ "mousemove", juce::String (knob.x), juce::String (knob.y), "mousedown", "1" }));
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE (xdotool ({ "mousemove", juce::String (knob.x + 28 * step), juce::String (knob.y) }));
    ASSERT_TRUE (xdotool ({ "mouseup", "1", "mousemove", "0", "0" }));
    EXPECT_TRUE (runMessageLoopUntil ([] { return countLog ("Engine stopped") == 1; }));
    EXPECT_TRUE (program->shows ([] (const juce::Image& s) { return topBarIs (s, plainTopBar); }));
}

namespace
{
class ProgramWindowScale : public ProgramWindow, public ::testing::WithParamInterface<float> {};
}

// Guards against a size of the view that does not follow the interface scale: the
// window at 0.75, 1.25 and 2 is round(1088 s) x round(657 s) and, scaled back to
// 1088 x 657, shows the same picture as the reference at scale 1.
TEST_P (ProgramWindowScale, everySizeScales)
{
    const float scale = GetParam();
    auto program = launch (scale);
    ASSERT_TRUE (program->shows ([] (const juce::Image& s) { return coloursClose (pixelAt (s, 500, 5), plainTopBar, 3); }));
    // The device row's texts are in once the session's device is chosen.
    runMessageLoopFor (300);
    const auto shot = program->capture();
    ASSERT_EQ (shot.getWidth(), juce::roundToInt (1088.0f * scale));
    ASSERT_EQ (shot.getHeight(), juce::roundToInt (657.0f * scale));
    const auto back = shot.rescaled (1088, 657, juce::Graphics::highResamplingQuality);
    const auto name = "main-window-at-" + juce::String (scale, 2).replaceCharacter ('.', '-') + ".png";
    savePng (back, juce::File (TENVORA_BINARY_DIR).getChildFile ("screenshots").getChildFile (name));
    const auto comparison = compareWithReference (back, back.getBounds(), referenceScreenshot ("main-window.png"), 64);
    EXPECT_TRUE (comparison.comparable);
    EXPECT_LE (comparison.differingShare(), 0.02) << comparison.differingPixels << " pixels differ by more than 64";
}

INSTANTIATE_TEST_SUITE_P (Scales, ProgramWindowScale, ::testing::Values (0.75f, 1.25f, 2.0f),
                          [] (const auto& p) { return "scale" + juce::String (juce::roundToInt (p.param * 100)).toStdString(); });
