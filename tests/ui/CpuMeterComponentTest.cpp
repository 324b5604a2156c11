// The CPU meter: the bar's fill and mark colours and widths, the row painted for a
// reading (the DSP label, the three strengths of "P/P", the dropout count with its
// glow), the preferred width and where the reset button sits in it, and, with a real
// controller on a scripted device that the test plays as the audio thread would, the
// dropouts it counts showing in the row with the reset button, whose click zeroes them.
#include "KitTestSupport.h"

#include "controller/HostController.h"
#include "engine/SystemAudioDevices.h"
#include "model/TranslateWithArgs.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "ui/main/CpuMeterComponent.h"

#include <cmath>
#include <thread>

using kit_test::close;
using kit_test::pixel;
using testing_support::runMessageLoopUntil;

namespace
{
constexpr int rowHeight = 34;

juce::Image barImage (double v, double m)
{
    juce::Image image (juce::Image::ARGB, 80, 30, true);
    juce::Graphics g (image);
    g.fillAll (Theme::panel);
    CpuMeterComponent::drawBar (g, { 10.0f, 6.0f, 58.0f, 18.0f }, v, m);
    return image;
}

juce::Colour over (juce::Colour c) { return Theme::panel.overlaidWith (c); }

struct BarCase
{
    const char* name;
    double value;
    double mark;
    int fillProbeX;            // a pixel inside the fill, -1 for none
    juce::Colour fill;
    int markProbeX;            // a pixel of the mark, -1 for none
    juce::Colour markColour;
};

std::ostream& operator<< (std::ostream& out, const BarCase& c) { return out << c.name; }

class CpuMeterBar : public ::testing::TestWithParam<BarCase> {};

// Where the row's parts lie, as the painting takes its slices from the left.
struct Slices
{
    juce::Rectangle<float> cpuLabel, cpuBar, dspLabel, dspBar, pp, light, dropouts, count;
};

Slices slicesFor (int width, int height)
{
    const auto labels = Theme::font (12.0f, true, 0.0f);
    const auto count = CpuMeterComponent::countFont();
    auto area = juce::Rectangle<float> (12.0f, 6.0f, (float) width - 24.0f, (float) height - 12.0f);
    const auto take = [&] (float w) { return area.removeFromLeft (w); };
    const auto ceilWidth = [] (const juce::Font& f, const juce::String& t) { return std::ceil (f.getStringWidthFloat (t)); };
    Slices s;
    s.cpuLabel = take (ceilWidth (labels, "CPU"));
    take (8);
    s.cpuBar = take (58);
    take (16);
    s.dspLabel = take (ceilWidth (labels, "DSP"));
    take (8);
    s.dspBar = take (58);
    take (8);
    s.pp = take (20);
    take (8);
    s.light = take (9);
    take (5);
    s.dropouts = take (ceilWidth (count, translateText ("dropouts")));
    take (4);
    s.count = take (ceilWidth (count, "8888"));
    return s;
}

juce::Image row (const CpuMeterComponent::Reading& reading, int width = CpuMeterComponent::getPreferredWidth())
{
    juce::Image image (juce::Image::ARGB, width, rowHeight, true);
    juce::Graphics g (image);
    CpuMeterComponent::paintReading (g, width, rowHeight, reading);
    return image;
}

// The brightest pixel of a region, by its brightest channel.
int brightest (const juce::Image& image, juce::Rectangle<int> r)
{
    int best = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            best = std::max ({ best, (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() });
        }
    return best;
}

// Whether some pixel of a region is within tolerance of a colour.
bool anyPixel (const juce::Image& image, juce::Rectangle<int> r, juce::Colour colour, int tolerance)
{
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (close (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}
}

// Guards against fills in the wrong colour band (amber from 0.75, red from 0.9), a
// tiny load that vanishes instead of showing 2 px, a mark that turns red or leaves the
// bar's right end for a worst block over 1.
TEST_P (CpuMeterBar, FillAndMarkFollowTheirBands)
{
    const auto& c = GetParam();
    const auto image = barImage (c.value, c.mark);
    if (c.fillProbeX >= 0)
    {
        EXPECT_TRUE (close (pixel (image, c.fillProbeX, 15), c.fill, 3)) << pixel (image, c.fillProbeX, 15).toDisplayString (true);
    }
    if (c.markProbeX >= 0)
    {
        EXPECT_TRUE (close (pixel (image, c.markProbeX, 15), c.markColour, 3)) << pixel (image, c.markProbeX, 15).toDisplayString (true);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, CpuMeterBar,
    ::testing::Values (
        BarCase { "normal", 0.5, 0.0, 30, Theme::meterNormal, -1, {} },
        BarCase { "amberAt076", 0.76, 0.0, 40, Theme::warning, -1, {} },
        BarCase { "redAt09", 0.9, 0.0, 40, Theme::meterOver, -1, {} },
        BarCase { "redOverFull", 1.4, 0.0, 66, Theme::meterOver, -1, {} },
        BarCase { "tinyLoadTwoPixels", 0.001, 0.0, 11, Theme::meterNormal, 13, over (Theme::meterTrack) },
        BarCase { "noLoadOnlyTrack", 0.0, 0.0, 11, over (Theme::meterTrack), -1, {} },
        // The mark of a 1.3 block sits at r.x + r.w - 2 = 66 in amber, never red.
        BarCase { "worstOverFullAtTheEnd", 0.3, 1.3, -1, {}, 66, Theme::warning },
        BarCase { "worstOverFullEndsThere", 0.3, 1.3, -1, {}, 65, over (Theme::meterTrack) },
        BarCase { "worstAmberOverRed", 0.95, 0.8, -1, {}, 10 + 47, Theme::warning },
        BarCase { "worstLowGreen", 0.1, 0.5, -1, {}, 10 + 29, Theme::meterNormal }),
    [] (const auto& p) { return std::string (p.param.name); });

// Guards against a DSP label that is not amber after a block of 1.0 or more, not faint
// while stopped, and P/P strengths that do not follow running and the parallel setting.
TEST (CpuMeterRow, TheDspLabelAndPPShowTheEngineState)
{
    kit_test::ScopedThemeLook theme;
    const auto s = slicesFor (CpuMeterComponent::getPreferredWidth(), rowHeight);

    CpuMeterComponent::Reading runningOver;
    runningOver.running = true;
    runningOver.dsp = 0.5;
    runningOver.worst = 1.3;
    runningOver.parallel = true;
    const auto over = row (runningOver);
    kit_test::savePng (over, kit_test::outputFile ("cpu-meter-worst-over.png"));
    EXPECT_TRUE (anyPixel (over, s.dspLabel.toNearestInt(), Theme::warning, 24));
    EXPECT_TRUE (close (pixel (over, (int) s.dspBar.getRight() - 2, 17), Theme::warning, 3));

    auto runningFine = runningOver;
    runningFine.worst = 0.6;
    EXPECT_FALSE (anyPixel (row (runningFine), s.dspLabel.toNearestInt(), Theme::warning, 40));

    // Stopped: faint DSP, an empty track, P/P at 0.45 with the setting on and 0.2 off.
    CpuMeterComponent::Reading stoppedOn;
    stoppedOn.parallel = true;
    auto stoppedOff = stoppedOn;
    stoppedOff.parallel = false;
    const auto on = row (stoppedOn);
    const auto off = row (stoppedOff);
    kit_test::savePng (on, kit_test::outputFile ("cpu-meter-stopped.png"));
    EXPECT_LT (brightest (on, s.dspLabel.toNearestInt()), brightest (row (runningFine), s.dspLabel.toNearestInt()));
    EXPECT_TRUE (close (pixel (on, (int) s.dspBar.getCentreX(), 17), Theme::panel.overlaidWith (Theme::meterTrack), 3));

    const auto panel = (int) Theme::panel.getBlue();
    const auto strength = [&] (const juce::Image& image) {
        return (double) (brightest (image, s.pp.toNearestInt()) - panel) / (255.0 - panel);
    };
    const double weak = strength (off), mid = strength (on), strong = strength (over);
    EXPECT_NEAR (weak, 0.2, 0.06);
    EXPECT_NEAR (mid, 0.45, 0.08);
    EXPECT_NEAR (strong, 0.78, 0.12);
    // The glow of a running parallel engine lights pixels around the glyphs that the
    // same glyphs without a glow leave untouched.
    int glowPixels = 0;
    const auto ppArea = s.pp.toNearestInt().withY (0).withHeight (rowHeight);
    for (int y = ppArea.getY(); y < ppArea.getBottom(); ++y)
        for (int x = ppArea.getX(); x < ppArea.getRight(); ++x)
            if (on.getPixelAt (x, y) == Theme::panel && brightest (over, { x, y, 1, 1 }) >= (int) Theme::panel.getBlue() + 3)
                ++glowPixels;
    EXPECT_GE (glowPixels, 10);
    EXPECT_EQ (brightest (off, ppArea.withHeight (5)), brightest (on, ppArea.withHeight (5)));
}

// Guards against a dropout count that is not red with its glow, a zero count that is
// not faint, a fresh dropout light that does not light, and a count that takes more room
// than its slot (the reset button keeps its place at the preferred width).
TEST (CpuMeterRow, DropoutsShowRedWithAGlowAndTheLight)
{
    kit_test::ScopedThemeLook theme;
    const int width = CpuMeterComponent::getPreferredWidth();
    const auto s = slicesFor (width, rowHeight);
    EXPECT_EQ ((int) s.count.getRight() + 10, width - 34);

    CpuMeterComponent::Reading none;
    CpuMeterComponent::Reading three = none;
    three.dropouts = 3;
    three.freshDropout = true;
    const auto calm = row (none);
    const auto red = row (three);
    kit_test::savePng (red, kit_test::outputFile ("cpu-meter-dropouts.png"));

    EXPECT_TRUE (anyPixel (red, s.count.toNearestInt(), Theme::meterOver, 30));
    EXPECT_FALSE (anyPixel (calm, s.count.toNearestInt(), Theme::meterOver, 60));
    // The glow tints the panel red below the digits' 12 px band.
    const auto redness = [&] (const juce::Image& image) {
        int sum = 0;
        for (int y = 23; y < 28; ++y)
            for (int x = (int) s.count.getX(); x < (int) s.count.getX() + 12; ++x)
                sum += (int) image.getPixelAt (x, y).getRed() - (int) image.getPixelAt (x, y).getBlue();
        return sum;
    };
    EXPECT_GT (redness (red), 150);
    EXPECT_LT (redness (calm), 0);
    EXPECT_TRUE (close (pixel (red, (int) s.light.getCentreX(), 17), Theme::meterOver, 10));
    EXPECT_TRUE (close (pixel (calm, (int) s.light.getCentreX(), 17), Theme::panel.overlaidWith (Theme::meterTrack), 4));

    auto many = three;
    many.dropouts = 123456;
    const auto crowded = row (many);
    for (int y = 0; y < rowHeight; ++y)
        EXPECT_TRUE (close (crowded.getPixelAt (width - 30, y), red.getPixelAt (width - 30, y), 2)) << y;
}

namespace
{
testing_support::ScriptedDevice boxWithXruns (std::shared_ptr<std::atomic<int>> xruns)
{
    testing_support::ScriptedDevice d;
    d.name = "Box";
    d.xruns = std::move (xruns);
    return d;
}

}

// Guards against dropouts the controller counted that the row does not show, a reset
// button that stays hidden with dropouts or shows without any, and a click on it that
// does not zero the count.
TEST (CpuMeterWithController, CountedDropoutsShowAndTheResetButtonZeroesThem)
{
    kit_test::ScopedThemeLook theme;
    testing_support::TempHome home;
    auto xruns = std::make_shared<std::atomic<int>> (0);
    auto scripted = std::make_unique<testing_support::ScriptedDeviceType> ("Scripted", std::vector { boxWithXruns (xruns) });
    auto* type = scripted.get();
    testing_support::ScopedDeviceType scope (SystemAudioDevices::types(), std::move (scripted));
    double now = 1000.0;
    HostController::Options options;
    options.statisticsClock = [&now] { return now; };
    HostController host (options);
    CpuMeterComponent meter (host);
    meter.setSize (CpuMeterComponent::getPreferredWidth(), rowHeight);
    EXPECT_FALSE (meter.getResetButton().isVisible());

    host.channels[0].inputChannel = 0;
    host.channels[0].outputChannel = 0;
    host.selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
    host.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! host.starting(); }) && host.running()) << host.errorMessage;
    auto* callback = type->callbackOf ("Box");
    ASSERT_NE (callback, nullptr);

    // The test plays the device's audio thread: a loud input, block after block.
    constexpr int block = 256;
    std::vector<float> in (block, 0.5f), silent (block, 0.0f), outL (block), outR (block);
    const float* inputs[] = { in.data(), silent.data() };
    float* outputs[] = { outL.data(), outR.data() };
    const auto play = [&] { callback->audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, block, {}); };

    // One step of the controller's 100 ms timer, as the timer runs it.
    const auto tick = [&host] { static_cast<juce::Timer&> (host).timerCallback(); };
    const auto playLate = [&] (int blocks) {
        for (int i = 0; i < blocks; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (25));   // the gap makes the block late
            play();
        }
        host.updateMeterDisplay();
    };

    for (int i = 0; i < 8; ++i)
        play();
    ASSERT_TRUE (host.routingEngine().settled.load());
    tick();   // the settled start's figures begin afresh

    // Past the first seconds, with a signal shown: a late block (after the first one,
    // which has none before it to be late against) opens the window in which late
    // blocks are kept, three more follow with the device's three missed deadlines.
    now += 10.0;
    playLate (2);
    tick();
    playLate (3);
    xruns->store (3);
    tick();
    ASSERT_EQ (host.dropouts(), 3);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return meter.getResetButton().isVisible(); }));
    EXPECT_EQ (meter.read().dropouts, 3);

    const auto shown = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    const auto s = slicesFor (meter.getWidth(), rowHeight);
    EXPECT_TRUE (anyPixel (shown, s.count.toNearestInt(), Theme::meterOver, 30));

    meter.getResetButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.dropouts() == 0; }));
    EXPECT_EQ (host.worstBlockLoad(), 0.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! meter.getResetButton().isVisible(); }));
    host.captureStateAndTearDown();
}
