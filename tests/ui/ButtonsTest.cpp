#include "KitTestSupport.h"

#include "ui/kit/SegmentedControl.h"
#include "ui/kit/SwitchButton.h"
#include "ui/kit/SymbolButton.h"
#include "ui/kit/Symbols.h"

using namespace kit_test;

namespace
{
juce::Image paintOf (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

juce::MouseEvent mouseEvent (juce::Component& c, float x, juce::ModifierKeys mods, bool dragged)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at (x, 5.0f);
    return juce::MouseEvent (source, at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, dragged);
}
}

// A disabled filled symbol button dims its background, or keeps its symbol at full
// strength.
TEST (SymbolButton, DisabledKeepsItsBackgroundAndDimsItsSymbol)
{
    SymbolButton button ("stop.fill", 20.0f, true);
    button.setSize (40, 40);
    EXPECT_EQ (button.getName(), "stop.fill");
    const auto enabled = paintOf (button);
    button.setEnabled (false);
    const auto disabled = paintOf (button);

    EXPECT_EQ (pixel (enabled, 3, 20), Theme::control);
    EXPECT_EQ (pixel (disabled, 3, 20), Theme::control);
    const auto dimmed = Theme::control.overlaidWith (Theme::textDim.withAlpha ((juce::uint8) juce::roundToInt (0x85 * 0.35f)));
    EXPECT_TRUE (close (pixel (enabled, 20, 20), Theme::control.overlaidWith (Theme::textDim), 2));
    EXPECT_TRUE (close (pixel (disabled, 20, 20), dimmed, 2)) << pixel (disabled, 20, 20).toString();
}

// A labelled symbol button narrower than its margins still draws its label: all it
// draws is the symbol centred on the zero-width area at x 8.
TEST (SymbolButton, TooNarrowForALabelDrawsNoLabel)
{
    SymbolButton button ("arrow.clockwise", 14.0f, false);
    button.setLabel ("Rescan");
    button.setSize (12, 30);
    const auto image = paintOf (button);
    juce::Image symbolOnly (juce::Image::ARGB, 12, 30, true);
    {
        juce::Graphics g (symbolOnly);
        drawSymbol (g, "arrow.clockwise", { 8.0f, 0.0f, 0.0f, 30.0f }, 14.0f, Theme::textDim);
    }
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), symbolOnly.getPixelAt (x, y)) << x << "," << y;

    button.setSize (120, 30);
    const auto wide = paintOf (button);
    int inked = 0;
    for (int x = 30; x < 120; ++x)
        for (int y = 0; y < 30; ++y)
            inked += wide.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT (inked, 20);   // the label
}

// The switch's knob sits at the wrong end, or a narrow switch's track is not centred.
TEST (SwitchButton, KnobFollowsTheStateAndANarrowTrackIsCentred)
{
    SwitchButton button;
    EXPECT_TRUE (button.getClickingTogglesState());
    button.setSize (80, 21);
    const auto off = paintOf (button);
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = paintOf (button);
    // Track from x 50 to 80, knob centre 8.5 px in from its left (off) or right (on) end.
    EXPECT_EQ (pixel (off, 58, 10), juce::Colour (0xffffffffu));
    EXPECT_EQ (pixel (on, 71, 10), juce::Colour (0xffffffffu));
    EXPECT_EQ (pixel (on, 53, 10), Theme::accent);
    EXPECT_NE (pixel (off, 71, 10), juce::Colour (0xffffffffu));

    button.setSize (20, 21);
    const auto narrow = paintOf (button);
    // 30 px track centred on 20 px: x from -5 to 25, so both edges are track or knob.
    EXPECT_GT (pixel (narrow, 0, 10).getAlpha(), 200);
    EXPECT_GT (pixel (narrow, 19, 10).getAlpha(), 200);
}

// The segment is chosen from the wrong position, a click on the selected one or a
// drag calls onChange, or a secondary press changes the selection.
TEST (SegmentedControl, ReleaseSelectsBySideAndOnlyChangesCall)
{
    SegmentedControl control ("Snapshots", "Places");
    control.setSize (101, 24);
    juce::Array<bool> changes;
    int secondary = 0;
    control.onChange = [&] (bool second) { changes.add (second); };
    control.onSecondaryClick = [&] (const juce::MouseEvent&) { ++secondary; };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    control.mouseUp (mouseEvent (control, 10.0f, left, false));      // already first
    EXPECT_TRUE (changes.isEmpty());
    control.mouseUp (mouseEvent (control, 70.0f, left, true));       // dragged
    EXPECT_TRUE (changes.isEmpty());
    control.mouseUp (mouseEvent (control, 50.4f, left, false));      // rounds to 50 < 50.5
    EXPECT_TRUE (changes.isEmpty());
    control.mouseUp (mouseEvent (control, 50.6f, left, false));      // rounds to 51 >= 50.5
    EXPECT_EQ (changes, juce::Array<bool> ({ true }));
    EXPECT_TRUE (control.selected);

    const juce::ModifierKeys alt (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    control.mouseDown (mouseEvent (control, 5.0f, alt, false));
    control.mouseUp (mouseEvent (control, 5.0f, alt, false));
    control.mouseDown (mouseEvent (control, 5.0f, right, false));
    control.mouseUp (mouseEvent (control, 5.0f, right, false));
    EXPECT_EQ (secondary, 2);
    EXPECT_TRUE (control.selected);

    control.setSelected (false);
    EXPECT_FALSE (control.selected);
    EXPECT_EQ (changes.size(), 1);   // setSelected calls nobody
}
