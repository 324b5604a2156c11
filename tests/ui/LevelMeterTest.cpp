// The strip's level meter: its scale, the colours of its bar and peak mark, the two
// bars of a stereo side, and repainting only when what it shows changed.
#include "KitTestSupport.h"

#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "ui/strips/LevelMeterComponent.h"

#include <cmath>

using kit_test::close;
using kit_test::pixel;

namespace
{
struct PositionCase
{
    const char* name;
    float x;
    float expected;
};

std::ostream& operator<< (std::ostream& out, const PositionCase& c) { return out << c.name; }

class MeterPosition : public ::testing::TestWithParam<PositionCase> {};

// A meter of the given size showing the values, drawn as it would be on screen.
juce::Image snapshot (LevelMeterComponent& meter, const LevelMeterComponent::Shown& values, int w = 105, int h = 4)
{
    meter.setSize (w, h);
    meter.show (values);
    return meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
}

// Counts the meter's repaint requests: JUCE hands every request of a visible component
// to its cached image first, whether or not it is on the screen.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++requests; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++requests; return true; }
    void releaseResources() override {}
    int requests = 0;
};

class LevelMeter : public ::testing::Test
{
protected:
    testing_support::TempHome home;
    HostController host;
    LevelMeterComponent meter { host, 0, true };
};
}

// Guards against a scale that is not two thirds linear and one third logarithmic, or
// that lets a value at or below zero, or one over full scale, leave the track.
TEST_P (MeterPosition, FollowsTheScale)
{
    EXPECT_NEAR (meterPosition (GetParam().x), GetParam().expected, 5e-4f);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MeterPosition,
    ::testing::Values (PositionCase { "Half", 0.5f, 0.633f },
                       PositionCase { "FullScale", 1.0f, 1.0f },
                       PositionCase { "Minus60dB", 1e-3f, 0.000667f },
                       PositionCase { "Minus80dB", 1e-4f, 0.0000667f },
                       PositionCase { "Zero", 0.0f, 0.0f },
                       PositionCase { "Negative", -0.5f, 0.0f },
                       PositionCase { "OverFullScale", 2.0f, 1.0f },
                       PositionCase { "NotANumber", std::nanf (""), 0.0f }),
    [] (const ::testing::TestParamInfo<PositionCase>& param) { return std::string (param.param.name); });

// Guards against the bar's colour switching at another level than 0.7 and 1.0.
TEST_F (LevelMeter, TheBarIsAmberFromSevenTenthsAndRedFromFullScale)
{
    struct Case { float level; juce::Colour colour; };
    for (const auto& c : { Case { 0.6999f, Theme::meterNormal }, Case { 0.7f, Theme::meterWarning },
                           Case { 0.9999f, Theme::meterWarning }, Case { 1.0f, Theme::meterOver } })
    {
        SCOPED_TRACE (c.level);
        const auto image = snapshot (meter, { 0.0f, c.level, 0.0f, 0.0f, false });
        EXPECT_TRUE (close (pixel (image, 20, 2), c.colour, 2)) << pixel (image, 20, 2).toString();
        EXPECT_EQ (pixel (image, 20, 2).getAlpha(), 255);
    }
}

// Guards against a bar longer or shorter than its place on the scale, or a silent meter
// that draws anything but its track.
TEST_F (LevelMeter, TheBarEndsAtItsPlaceOnTheScaleAndSilenceShowsOnlyTheTrack)
{
    auto image = snapshot (meter, { 0.0f, 0.5f, 0.0f, 0.0f, false });   // ends at 0.633 × 105 = 66.5
    EXPECT_TRUE (close (pixel (image, 65, 2), Theme::meterNormal, 2));
    EXPECT_EQ (pixel (image, 65, 2).getAlpha(), 255);
    EXPECT_EQ (pixel (image, 68, 2).getARGB(), Theme::meterTrack.getARGB());

    image = snapshot (meter, {});
    for (int x : { 2, 50, 100 })
        EXPECT_EQ (pixel (image, x, 2).getARGB(), Theme::meterTrack.getARGB()) << "x " << x;
}

// Guards against a peak mark in the wrong colour or place, or one that leaves the track
// above full scale.
TEST_F (LevelMeter, ThePeakMarkIsWhiteBelowFullScaleAndRedFromItInsideTheTrack)
{
    auto image = snapshot (meter, { 0.5f, 0.0f, 0.0f, 0.0f, false });   // mark from 66.5 to 68
    const auto mark = pixel (image, 67, 2);
    EXPECT_GE (mark.getRed(), 250);
    EXPECT_GE (mark.getGreen(), 250);
    EXPECT_GT (mark.getAlpha(), Theme::meterTrack.getAlpha() + 150);
    EXPECT_EQ (pixel (image, 64, 2).getARGB(), Theme::meterTrack.getARGB());
    EXPECT_EQ (pixel (image, 70, 2).getARGB(), Theme::meterTrack.getARGB());

    for (float peak : { 1.0f, 4.0f })
    {
        SCOPED_TRACE (peak);
        image = snapshot (meter, { peak, 0.0f, 0.0f, 0.0f, false });   // mark from 103.5 to 105
        EXPECT_TRUE (close (pixel (image, 104, 2), Theme::meterOver, 2)) << pixel (image, 104, 2).toString();
        EXPECT_GT (pixel (image, 104, 2).getAlpha(), 230);   // the mark's rounded corners cut in a little
        EXPECT_EQ (pixel (image, 102, 2).getARGB(), Theme::meterTrack.getARGB());
    }

    image = snapshot (meter, { 0.9999f, 0.0f, 0.0f, 0.0f, false });
    EXPECT_GE (pixel (image, 104, 2).getGreen(), 250);   // white, not red, just below full scale
}

// Guards against a stereo side drawn as one bar, bars of the wrong height or without
// the 1 px gap, or the channels swapped: at 4 px, rows 0 and 3 are the two bars' whole
// rows, rows 1 and 2 are each half bar and half gap.
TEST_F (LevelMeter, AFourPixelStereoMeterDrawsTwoBarsOfOneAndAHalfPixels)
{
    const auto image = snapshot (meter, { 0.0f, 0.5f, 0.0f, 0.8f, true });
    EXPECT_TRUE (close (pixel (image, 20, 0), Theme::meterNormal, 2));
    EXPECT_EQ (pixel (image, 20, 0).getAlpha(), 255);
    EXPECT_TRUE (close (pixel (image, 20, 3), Theme::meterWarning, 2));
    EXPECT_EQ (pixel (image, 20, 3).getAlpha(), 255);
    // The half-covered rows also take a little of the white track beneath.
    EXPECT_TRUE (close (pixel (image, 20, 1), Theme::meterNormal, 10));
    EXPECT_NEAR (pixel (image, 20, 1).getAlpha(), 128, 12);
    EXPECT_TRUE (close (pixel (image, 20, 2), Theme::meterWarning, 10));
    EXPECT_NEAR (pixel (image, 20, 2).getAlpha(), 128, 12);

    // The left bar ends at 0.633 × 105, the right one at 0.8's place further on.
    EXPECT_EQ (pixel (image, 75, 0).getARGB(), Theme::meterTrack.getARGB());
    EXPECT_TRUE (close (pixel (image, 75, 3), Theme::meterWarning, 2));
}

// Guards against a meter that repaints on every timer tick (48 of them every 33 ms)
// instead of only when one of its five shown values changed, or that misses a change
// of the side from mono to stereo while its levels stay the same.
TEST (LevelMeterRepaint, RepaintsOnlyWhenWhatItShowsChanged)
{
    testing_support::TempHome home;
    HostController host;
    LevelMeterComponent meter { host, 3, false };
    meter.setSize (105, 4);
    meter.setVisible (true);
    auto* counter = new RepaintCounter();
    meter.setCachedComponentImage (counter);   // the meter owns it from here

    const auto repaintsAfter = [&] (auto&& change) {
        counter->requests = 0;
        change();
        return counter->requests;
    };

    EXPECT_EQ (repaintsAfter ([&] { meter.update(); }), 0);   // all silent, as shown
    EXPECT_EQ (repaintsAfter ([&] { host.setOutput (3, std::nullopt, true); meter.update(); }), 1);
    EXPECT_TRUE (meter.shownValues().stereo);
    EXPECT_EQ (repaintsAfter ([&] { meter.update(); }), 0);
    EXPECT_EQ (repaintsAfter ([&] { host.setInput (3, std::nullopt, true); meter.update(); }), 0);   // the other side

    auto values = meter.shownValues();
    for (float* v : { &values.leftPeak, &values.leftLevel, &values.rightPeak, &values.rightLevel })
    {
        *v = 0.25f;
        EXPECT_EQ (repaintsAfter ([&] { meter.show (values); }), 1);
        EXPECT_EQ (repaintsAfter ([&] { meter.show (values); }), 0);
    }
    EXPECT_EQ (repaintsAfter ([&] { meter.update(); }), 1);   // back to the silent display values
    EXPECT_EQ (meter.shownValues(), (LevelMeterComponent::Shown { 0.0f, 0.0f, 0.0f, 0.0f, true }));
}

// Guards against a meter that repaints too little of itself when its values move: the
// stale columns would stay on the screen. Every pixel that differs between the full
// pictures of the two values, at scales 1 and 2, lies in the area show() repaints.
TEST_F (LevelMeter, TheRepaintedColumnsHoldEveryPixelThatChanges)
{
    using Shown = LevelMeterComponent::Shown;
    const std::pair<Shown, Shown> cases[] = {
        { { 0.5f, 0.3f, 0.0f, 0.0f, false }, { 0.55f, 0.35f, 0.0f, 0.0f, false } },   // both move up
        { { 0.55f, 0.35f, 0.0f, 0.0f, false }, { 0.5f, 0.3f, 0.0f, 0.0f, false } },   // both move down
        { { 0.0f, 0.0f, 0.0f, 0.0f, false }, { 0.2f, 0.1f, 0.0f, 0.0f, false } },     // from silence
        { { 0.2f, 0.002f, 0.0f, 0.0f, false }, { 0.2f, 0.0f, 0.0f, 0.0f, false } },   // a bar shorter than its corners goes
        { { 0.6f, 0.69f, 0.0f, 0.0f, false }, { 0.6f, 0.71f, 0.0f, 0.0f, false } },   // turns amber: the whole bar
        { { 0.99f, 0.5f, 0.0f, 0.0f, false }, { 1.2f, 0.5f, 0.0f, 0.0f, false } },    // the mark turns red at the end
        { { 0.8f, 0.5f, 0.0f, 0.0f, false }, { 0.3f, 0.5f, 0.0f, 0.0f, false } },     // the mark jumps behind the bar
        { { 0.5f, 0.3f, 0.4f, 0.2f, true }, { 0.5f, 0.3f, 0.45f, 0.25f, true } },     // the right bar only
        { { 0.5f, 0.3f, 0.4f, 0.2f, true }, { 0.6f, 0.1f, 0.9f, 0.75f, true } },      // both bars
        { { 0.5f, 0.3f, 0.0f, 0.0f, false }, { 0.5f, 0.3f, 0.0f, 0.0f, true } },      // mono to stereo
    };
    for (const float scale : { 1.0f, 2.0f })
        for (const auto& [before, after] : cases)
        {
            meter.setSize (105, 4);
            meter.show (before);
            const auto a = meter.createComponentSnapshot (meter.getLocalBounds(), true, scale);
            const auto area = meter.changedArea (before, after);
            meter.show (after);
            const auto b = meter.createComponentSnapshot (meter.getLocalBounds(), true, scale);
            ASSERT_EQ (a.getBounds(), b.getBounds());

            int changed = 0, outside = 0;
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    {
                        ++changed;
                        if (! area.contains ((int) ((float) x / scale), (int) ((float) y / scale)))
                            ++outside;
                    }
            EXPECT_GT (changed, 0) << "scale " << scale << ", to " << after.leftPeak << "/" << after.leftLevel;
            EXPECT_EQ (outside, 0) << "scale " << scale << ", to " << after.leftPeak << "/" << after.leftLevel
                                   << ", area " << area.toString();
        }

    // A small move repaints a few columns, not the whole meter.
    meter.setSize (105, 4);
    EXPECT_LT (meter.changedArea (cases[0].first, cases[0].second).getWidth(), 105 / 2);
}

// Guards against a meter that takes the clicks meant for its strip.
TEST_F (LevelMeter, LetsClicksThroughToTheStrip)
{
    bool self = true, children = true;
    meter.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}
