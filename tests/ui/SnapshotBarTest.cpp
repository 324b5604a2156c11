// The snapshot bar on its own, with a real host controller: the boxes of each offset
// and how many a width shows, what each offset shows with and without a current place
// and at the 200-place limit, the far places softened through the blur, clicks past
// the end and on empty places, and the store menu that never opens past the limit.
#include "KitTestSupport.h"

#include "controller/HostController.h"
#include "engine/SystemAudioDevices.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "ui/main/SnapshotBar.h"

#include <cmath>

using kit_test::close;
using kit_test::pixel;
using testing_support::runMessageLoopUntil;

namespace
{
// Whether a menu was open; closes every menu and waits until their windows are gone.
bool closeMenus()
{
    const bool open = juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoopUntil ([] { return ! juce::PopupMenu::dismissAllActiveMenus(); });
    return open;
}

juce::MouseEvent pressAt (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, 1,
                             false);
}

testing_support::ScriptedDevice box()
{
    testing_support::ScriptedDevice d;
    d.name = "Box";
    return d;
}

// A bar 1056 px wide (the main window's at its natural width) over a controller that
// can start on a scripted device.
class SnapshotBarTest : public ::testing::Test
{
protected:
    SnapshotBarTest()
    {
        closeMenus();
        bar.setSize (1056, 44);
    }

    ~SnapshotBarTest() override
    {
        closeMenus();
        host.captureStateAndTearDown();
    }

    bool start()
    {
        host.channels[0].inputChannel = 0;
        host.channels[0].outputChannel = 0;
        host.selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
        host.startEngine (false);
        return runMessageLoopUntil ([this] { return ! host.starting(); }) && host.running();
    }

    // Stores every place (while stopped too) and, once running, makes one current.
    void storeAll()
    {
        for (int p = 0; p < (int) host.snapshotPlaces().size(); ++p)
            host.storeSnapshot (p, true);
    }

    juce::Image snapshot() { return bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f); }
    juce::Image paintedWith (bool softened)
    {
        juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
        juce::Graphics g (image);
        bar.paintBar (g, softened);
        return image;
    }

    kit_test::ScopedThemeLook theme;
    testing_support::TempHome home;
    testing_support::ScopedDeviceType type { SystemAudioDevices::types(),
                                             std::make_unique<testing_support::ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    HostController host;
    SnapshotBar bar { host };
};

// The variance of the pixels' brightness in a box, less its outline.
double variance (const juce::Image& image, juce::Rectangle<int> r)
{
    r = r.reduced (2);
    double sum = 0.0, squares = 0.0;
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const double v = 0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue();
            sum += v;
            squares += v * v;
            ++n;
        }
    const double mean = sum / n;
    return squares / n - mean * mean;
}

struct ReachCase
{
    int width;
    int reach;
};
}

// Guards against boxes off the 160 px pitch or the wrong width, and a bar that shows
// more or fewer places than its width holds (1056 px: -3..3; under 300: the current alone).
TEST (SnapshotBarGeometry, BoxesSitOnTheirPitchAndTheWidthDecidesHowManyShow)
{
    EXPECT_EQ (SnapshotBar::offsetBounds (1056, 0), juce::Rectangle<int> (403, 8, 250, 28));
    EXPECT_EQ (SnapshotBar::offsetBounds (1056, -1), juce::Rectangle<int> (243, 8, 150, 28));
    EXPECT_EQ (SnapshotBar::offsetBounds (1056, 1), juce::Rectangle<int> (663, 8, 150, 28));
    EXPECT_EQ (SnapshotBar::offsetBounds (1056, -3), juce::Rectangle<int> (-77, 8, 150, 28));
    EXPECT_EQ (SnapshotBar::offsetBounds (1056, 3), juce::Rectangle<int> (983, 8, 150, 28));

    for (const auto c : { ReachCase { 1056, 3 }, ReachCase { 299, 0 }, ReachCase { 300, 1 }, ReachCase { 619, 1 },
                          ReachCase { 620, 2 }, ReachCase { 940, 3 }, ReachCase { 0, 0 } })
        EXPECT_EQ (SnapshotBar::visibleReach (c.width), c.reach) << c.width;
}

// Guards against a bar without a current place that shows a neighbour on the left, or
// misnames the centre and the place to its right, or lets OVERWRITE store.
TEST_F (SnapshotBarTest, WithoutACurrentPlaceTheCentreSaysSoAndPlaceOneFollows)
{
    ASSERT_EQ (host.currentPlace(), -1);
    const auto centre = bar.lookAt (0);
    EXPECT_EQ (centre.kind, SnapshotBar::PlaceLook::place);
    EXPECT_EQ (centre.number, juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
    EXPECT_EQ (centre.name, "no snapshot");
    const auto right = bar.lookAt (1);
    EXPECT_EQ (right.kind, SnapshotBar::PlaceLook::place);
    EXPECT_EQ (right.number, "1");
    EXPECT_EQ (right.name, "empty");
    for (int k = -3; k < 0; ++k)
        EXPECT_EQ (bar.lookAt (k).kind, SnapshotBar::PlaceLook::nothing) << k;
    EXPECT_FALSE (bar.getOverwriteButton().isEnabled());

    // Drawn: the centre on a faint accent fill, the right box on the control colour,
    // nothing left of the centre (the panel shows).
    const auto image = snapshot();
    kit_test::savePng (image, kit_test::outputFile ("snapshot-bar-no-current.png"));
    const auto faint = Theme::panel.overlaidWith (Theme::accent.withAlpha (0.08f));
    EXPECT_TRUE (close (pixel (image, 648, 20), faint, 3)) << pixel (image, 648, 20).toDisplayString (true);
    EXPECT_TRUE (close (pixel (image, 808, 20), Theme::control, 3)) << pixel (image, 808, 20).toDisplayString (true);
    EXPECT_TRUE (close (pixel (image, 388, 20), Theme::panel, 3)) << pixel (image, 388, 20).toDisplayString (true);

    // A store makes its place current: the centre shows it and OVERWRITE can store.
    host.storeSnapshot (0, true);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return bar.getOverwriteButton().isEnabled(); }));
    EXPECT_EQ (bar.lookAt (0).name, "Snapshot 1");
    EXPECT_EQ (bar.lookAt (0).number, "1");
    EXPECT_EQ (bar.lookAt (1).name, "empty");
}

// Guards against places two or more steps away drawn sharp: after the fade alone their
// contrast would fall to the opacity's share, the blur takes more; and against far
// places that are not drawn at all.
TEST_F (SnapshotBarTest, FarPlacesAreBlurredAndFaded)
{
    // Wide enough that the boxes two and three steps away lie clear of the fades.
    bar.setSize (1600, 44);
    const int w = bar.getWidth();
    ASSERT_TRUE (start()) << host.errorMessage;
    storeAll();
    host.recallSnapshot (7);
    ASSERT_EQ (host.currentPlace(), 7);
    runMessageLoopUntil ([this] { return bar.getOverwriteButton().isEnabled(); });

    const auto soft = paintedWith (true);
    const auto sharp = paintedWith (false);
    kit_test::savePng (snapshot(), kit_test::outputFile ("snapshot-bar-current.png"));

    for (const int side : { -1, 1 })
    {
        const auto near = variance (soft, SnapshotBar::offsetBounds (w, side));
        ASSERT_GT (near, 1.0) << side;
        for (const int j : { 2, 3 })
        {
            const auto r = SnapshotBar::offsetBounds (w, side * j).getIntersection ({ 224, 0, w - 448, 44 });
            ASSERT_GE (r.getWidth(), 100) << side * j;
            const float opacity = std::max (0.72f - 0.12f * (float) (j - 2), 0.3f);
            const auto blurred = variance (soft, r);
            const auto faded = variance (sharp, r) * opacity * opacity;
            EXPECT_GT (blurred, 0.0) << side * j;
            EXPECT_LT (blurred, near) << side * j;
            EXPECT_LT (blurred, 0.9 * faded) << side * j;
        }
    }
}

// Guards against an add box shown at 200 places, boxes drawn past it, and a store menu
// that opens past the end at the limit (below it, the first place past the end has one).
TEST_F (SnapshotBarTest, TheAddBoxAndTheStoreMenuStopAtTwoHundredPlaces)
{
    ASSERT_TRUE (start()) << host.errorMessage;
    host.storeSnapshot (15, true);
    host.recallSnapshot (15);
    ASSERT_EQ (host.currentPlace(), 15);
    EXPECT_EQ (bar.lookAt (1).kind, SnapshotBar::PlaceLook::addBox);
    EXPECT_EQ (bar.lookAt (1).name, "+ add a place");
    EXPECT_EQ (bar.lookAt (2).kind, SnapshotBar::PlaceLook::nothing);

    bar.showStoreMenu (1);
    EXPECT_TRUE (closeMenus());

    while (host.snapshotPlaces().size() < 200)
        ASSERT_TRUE (host.addSnapshotPlace());
    host.moveSnapshot (15, 200);
    ASSERT_EQ (host.currentPlace(), 199);
    EXPECT_EQ (bar.lookAt (1).kind, SnapshotBar::PlaceLook::nothing);
    bar.showStoreMenu (1);
    EXPECT_FALSE (closeMenus());
    bar.showStoreMenu (0);
    EXPECT_TRUE (closeMenus());

    // A plain click past the end adds nothing either.
    bar.mouseDown (pressAt (bar, SnapshotBar::offsetBounds (1056, 2).getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (host.snapshotPlaces().size(), 200u);
}

// Guards against a click past the end that does not add exactly one place, a click on an
// empty place or on "no snapshot" that does anything, and a recall or notice from them.
TEST_F (SnapshotBarTest, PlainClicksAddPastTheEndAndIgnoreEmptyPlaces)
{
    const auto click = [this] (int offset, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier) {
        bar.mouseDown (pressAt (bar, SnapshotBar::offsetBounds (1056, offset).getCentre().toFloat(), mods));
    };
    click (0);   // "no snapshot"
    click (2);   // place 2, empty
    click (-2);  // nothing there
    EXPECT_EQ (host.snapshotPlaces().size(), 16u);
    EXPECT_FALSE (closeMenus());
    // The popup click on "no snapshot" has no place to store into.
    click (0, juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (closeMenus());

    ASSERT_TRUE (start()) << host.errorMessage;
    host.storeSnapshot (15, true);
    host.recallSnapshot (15);
    for (const int offset : { 1, 3 })
    {
        const auto before = host.snapshotPlaces().size();
        click (offset);
        EXPECT_EQ (host.snapshotPlaces().size(), before + 1) << offset;
    }
    EXPECT_EQ (host.currentPlace(), 15);
}

// Guards against the bar's blur, which clears, blurs and draws back only the far boxes
// with their rims inside the row's clip, showing anything else than blurring whole
// images of the bar's size would, as the look is defined.
TEST_F (SnapshotBarTest, TheBoxesBlurShowsWhatTheWholeImagesBlurShows)
{
    ASSERT_TRUE (start()) << host.errorMessage;
    storeAll();
    host.recallSnapshot (7);
    const int w = bar.getWidth(), h = bar.getHeight();

    juce::Image reference (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (reference);
        Theme::drawPanel (g, bar.getLocalBounds().toFloat(), 14.0f, Theme::panel);
        g.reduceClipRegion (14, 0, w - 28, h);
        for (int k = -1; k <= 1; ++k)
            bar.drawPlace (g, k);
        for (int j = 2; j <= 3; ++j)
        {
            juce::Image image (juce::Image::ARGB, w, h, true);
            {
                juce::Graphics ig (image);
                bar.drawPlace (ig, -j);
                bar.drawPlace (ig, j);
            }
            juce::ImageConvolutionKernel kernel (3);
            kernel.createGaussianBlur (0.35f + 0.1f * (float) (j - 1));
            juce::Image blurred (juce::Image::ARGB, w, h, true);
            kernel.applyToImage (blurred, image, image.getBounds());
            g.setOpacity (std::max (0.72f - 0.12f * (float) (j - 2), 0.3f));
            g.drawImageAt (blurred, 0, 0);
            g.setOpacity (1.0f);
        }
        g.setGradientFill (juce::ColourGradient (Theme::panel, 134.0f, 0.0f, Theme::panel.withAlpha (0.0f), 224.0f, 0.0f, false));
        g.fillRect (134.0f, 1.0f, 90.0f, (float) h - 2.0f);
        g.setGradientFill (juce::ColourGradient (Theme::panel, (float) (w - 134), 0.0f, Theme::panel.withAlpha (0.0f),
                                                 (float) (w - 224), 0.0f, false));
        g.fillRect ((float) (w - 224), 1.0f, 90.0f, (float) h - 2.0f);
    }

    // Twice: the second repaint reuses the bar's images.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto painted = paintedWith (true);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto a = painted.getPixelAt (x, y), b = reference.getPixelAt (x, y);
                worst = std::max ({ worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
            }
        EXPECT_LE (worst, 1) << "pass " << pass;
    }
}
