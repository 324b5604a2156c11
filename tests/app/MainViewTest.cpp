// The main view on its own with a real host controller on a scripted device: where
// every part of the top bar and the device row lies, the ideal height, the layout of
// tiny sizes, the status lines and their clicks, the device row's texts and colours,
// the pages, the hover-help rule, what the painting shows in each engine state, and
// the transport's swipe with synthetic mouse events.
#include "AppTestSupport.h"
#include "MainViewTestSupport.h"

#include "../controller/ControllerTestSupport.h"
#include "catalogue/PluginCatalog.h"
#include "model/Constants.h"
#include "support/TestPlugins.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/kit/Theme.h"

using namespace testing_support;
using view_test::ViewRig;

namespace
{
// Every component under the root, the root included.
void forEachComponent (juce::Component& root, const std::function<void (juce::Component&)>& f)
{
    f (root);
    for (auto* child : root.getChildren())
        forEachComponent (*child, f);
}

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// The view's pixel over its background, as an opaque colour.
juce::Colour over (juce::Colour background, juce::Colour colour) { return background.overlaidWith (colour); }

int brightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = kit_test::pixel (image, x, y);
            n += (c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230) ? 1 : 0;
        }
    return n;
}

struct BoundsCase
{
    const char* name;
    std::function<juce::Rectangle<int> (MainComponent&)> bounds;
    juce::Rectangle<int> expected;
};
}

// Guards against a part of the top bar or the device row away from its fixed place at
// the natural width, or strips off their 51 px on a 59 px pitch.
TEST (MainView, partsLieAtTheirPlacesAt1088Wide)
{
    ViewRig rig;
    auto& v = *rig.view;
    const BoundsCase cases[] = {
        { "device box", [] (MainComponent& m) { return m.getDeviceBox().getBounds(); }, { 30, 84, 320, 22 } },
        { "scan text", [] (MainComponent& m) { return m.getScanTextArea(); }, { 30, 107, 320, 12 } },
        { "refresh", [] (MainComponent& m) { return m.getRefreshButton().getBounds(); }, { 358, 87, 16, 16 } },
        { "gear", [] (MainComponent& m) { return m.getDriverSettingsButton().getBounds(); }, { 380, 87, 16, 16 } },
        { "rate", [] (MainComponent& m) { return m.getSampleRateBox().getBounds(); }, { 433, 84, 130, 22 } },
        { "rate info", [] (MainComponent& m) { return m.getSampleRateInfo().getBounds(); }, { 433, 107, 180, 12 } },
        { "buffer", [] (MainComponent& m) { return m.getBufferSizeBox().getBounds(); }, { 600, 84, 150, 22 } },
        { "latency info", [] (MainComponent& m) { return m.getLatencyInfo().getBounds(); }, { 600, 107, 300, 12 } },
        { "open", [] (MainComponent& m) { return m.getOpenButton().getBounds(); }, { 874, 85, 52, 20 } },
        { "save as", [] (MainComponent& m) { return m.getSaveAsButton().getBounds(); }, { 940, 85, 52, 20 } },
        { "save", [] (MainComponent& m) { return m.getSaveButton().getBounds(); }, { 1006, 85, 52, 20 } },
        { "session name", [] (MainComponent& m) { return m.getSessionNameArea(); }, { 874, 109, 184, 12 } },
        { "transport", [] (MainComponent& m) { return m.getTransport().getBounds(); }, { 922, 8, 150, 38 } },
        { "page bar", [] (MainComponent& m) { return m.getPageBar().getBounds(); }, { 16, 133, 1056, 26 } },
        { "viewport", [] (MainComponent& m) { return m.getViewport().getBounds(); }, { 16, 167, 1070, 482 } },
        { "strips holder", [] (MainComponent& m) { return m.getStripsHolder().getBounds(); }, { 0, 0, 1044, 12 * 59 - 8 } },
        { "strip 1", [] (MainComponent& m) { return m.getStrip (0).getBounds(); }, { 0, 0, 1044, 51 } },
        { "strip 2", [] (MainComponent& m) { return m.getStrip (1).getBounds(); }, { 0, 59, 1044, 51 } },
        { "strip 13", [] (MainComponent& m) { return m.getStrip (12).getBounds(); }, { 0, 0, 1044, 51 } },
        { "strip 24", [] (MainComponent& m) { return m.getStrip (23).getBounds(); }, { 0, 11 * 59, 1044, 51 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.bounds (v), c.expected) << c.name;
    EXPECT_EQ (v.getStrip (0).getBadgeBounds(), juce::Rectangle<float> (10.0f, 9.5f, 32.0f, 32.0f));
}

// Guards against window buttons that do not start 18 px after the version text, are not
// 40 px apart, leave a gap for a hidden button, or leave the rehearsal button out.
TEST (MainView, windowButtonsFollowTheVersionTextAndCloseUp)
{
    struct Menus final : juce::MenuBarModel
    {
        juce::StringArray getMenuBarNames() override { return { "File" }; }
        juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
        void menuItemSelected (int, int) override {}
    } menus;
    ViewRig rig;
    auto& v = *rig.view;
    const int x0 = juce::roundToInt (16.0f + 74.67f + 8.0f + Theme::font (13.0f, false).getStringWidthFloat ("v1.3.0") + 2.0f) + 18;

    EXPECT_EQ (v.getMinimiseButton().getBounds(), juce::Rectangle<int> (x0, 12, 34, 30));
    EXPECT_EQ (v.getDefaultSizeButton().getX(), x0 + 40);
    EXPECT_EQ (v.getFullScreenButton().getX(), x0 + 80);
    EXPECT_EQ (v.getRehearsalButton().getBounds(), juce::Rectangle<int> (x0 + 120, 12, 34, 30));

    v.setMenuModel (&menus);
    EXPECT_EQ (v.getMenuButton().getBounds(), juce::Rectangle<int> (x0, 12, 34, 30));
    EXPECT_EQ (v.getRehearsalButton().getX(), x0 + 160);

    v.setFullScreen (true);
    EXPECT_FALSE (v.getMinimiseButton().isVisible());
    EXPECT_EQ (v.getDefaultSizeButton().getX(), x0 + 40);
    EXPECT_EQ (v.getRehearsalButton().getX(), x0 + 120);
    v.setMenuModel (nullptr);
}

// Guards against an ideal height that misses the page bar, the snapshot bar or a status
// line, and a height hook that fires without a change or with another delta.
TEST (MainView, idealHeightAndItsHook)
{
    ViewRig rig;
    auto& v = *rig.view;
    struct Case { int perPage; int height; };
    for (const auto c : { Case { 12, 875 }, Case { 8, 639 }, Case { 24, 1549 } })
    {
        v.setChannelsPerPage (c.perPage);
        EXPECT_EQ (v.getIdealHeight(), c.height) << c.perPage;
    }

    v.setChannelsPerPage (12);
    const int viewportY = v.getViewport().getY();
    rig.host->setSnapshotsEnabled (true);
    rig.settle();
    EXPECT_EQ (v.getIdealHeight(), 875 + 52);
    EXPECT_EQ (v.getPageBar().getY(), 133 + 52);
    EXPECT_EQ (v.getViewport().getY(), viewportY + 52);

    rig.host->noticeMessage = "A notice";
    rig.host->notifyChange (false);
    rig.settle();
    rig.host->notifyChange (false);
    rig.settle();
    EXPECT_EQ (v.getIdealHeight(), 875 + 52 + 38);
    rig.host->setSnapshotsEnabled (false);
    rig.settle();
    EXPECT_EQ (rig.deltas, (std::vector<int> { 52, 38, -52 }));
}

// Guards against negative sizes (a crash or an assertion in the framework) when the
// view is made smaller than its bars.
TEST (MainView, tinySizesGiveNoNegativeSizes)
{
    ViewRig rig;
    rig.host->noticeMessage = "A notice";
    rig.host->errorMessage = "An error";
    rig.host->notifyChange (false);
    rig.settle();
    for (int w = 0; w <= 40; w += 4)
        for (int h = 0; h <= 70; h += 5)
        {
            rig.view->setSize (w, h);
            forEachComponent (*rig.view, [&] (juce::Component& c) {
                EXPECT_GE (c.getWidth(), 0) << w << " x " << h << " " << c.getName();
                EXPECT_GE (c.getHeight(), 0) << w << " x " << h << " " << c.getName();
            });
            EXPECT_GE (rig.view->getSessionNameArea().getWidth(), 0);
            EXPECT_GE (rig.view->noticeArea().getHeight(), 0);
            // It paints too.
            const auto image = rig.view->createComponentSnapshot ({ 0, 0, juce::jmax (1, w), juce::jmax (1, h) }, true, 1.0f);
            EXPECT_TRUE (image.isValid() || w == 0 || h == 0);
        }
}

// Guards against status lines elsewhere than the very bottom, a viewport that does not
// make room for them, or a click that does not dismiss the line clicked.
TEST (MainView, statusLinesLieAtTheBottomAndAClickDismissesOne)
{
    ViewRig rig;
    auto& v = *rig.view;
    const int fullViewport = v.getViewport().getHeight();
    ASSERT_EQ (v.getViewport().getBottom(), 657 - 8);

    rig.host->noticeMessage = "Notice";
    rig.host->errorMessage = "Error";
    rig.host->notifyChange (false);
    rig.settle();
    EXPECT_EQ (v.noticeArea(), juce::Rectangle<int> (0, 657 - 76, 1088, 38));
    EXPECT_EQ (v.errorArea(), juce::Rectangle<int> (0, 657 - 38, 1088, 38));
    EXPECT_EQ (v.getViewport().getHeight(), fullViewport - 76);

    // Each line has a 2 px rule in its full colour on top, over its tinted band.
    const auto image = rig.snapshot();
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 500, 657 - 76), Theme::warning, 3));
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 500, 657 - 38 + 1), Theme::danger, 3));
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 500, 657 - 60), over (Theme::windowBackground, Theme::warning.withAlpha ((juce::uint8) 0x24)), 3));

    v.mouseDown (view_test::mouseEvent (v, { 500.0f, 657.0f - 60.0f }));
    EXPECT_TRUE (rig.host->noticeMessage.isEmpty());
    EXPECT_EQ (rig.host->errorMessage, "Error");
    rig.settle();
    EXPECT_EQ (v.getViewport().getHeight(), fullViewport - 38);
    v.mouseDown (view_test::mouseEvent (v, { 500.0f, 657.0f - 10.0f }));
    EXPECT_TRUE (rig.host->errorMessage.isEmpty());
    rig.settle();
    EXPECT_EQ (v.getViewport().getHeight(), fullViewport);
    EXPECT_EQ (rig.deltas, (std::vector<int> { 76, -38, -38 }));
}

// Guards against a device row that shows a device when none is chosen, a gear button
// that can be pressed without one, or another text for the requested buffer.
TEST (MainView, deviceRowWithoutADevice)
{
    ViewRig rig;
    auto& v = *rig.view;
    EXPECT_EQ (v.getDeviceBox().getSelectedId(), 1);
    EXPECT_EQ (v.getDeviceBox().getText(), utf8 ("\xe2\x80\x94"));
    EXPECT_FALSE (v.getDriverSettingsButton().isEnabled());
    EXPECT_TRUE (v.getSampleRateInfo().getText().isEmpty());
    EXPECT_EQ (v.getLatencyInfo().getText(), utf8 ("\xe2\x89\x88 5.3 ms buffer, one way (requested)"));
    EXPECT_EQ (v.getLatencyInfo().findColour (juce::Label::textColourId), Theme::textFaint);
    EXPECT_EQ (v.getLatencyInfo().getTooltip(),
               "The real input-to-output latency (device safety offsets, device and plugin latency included) is shown here once running.");
    EXPECT_EQ (v.getSampleRateBox().getText(), "48000 Hz");
    EXPECT_EQ (v.getBufferSizeBox().getText(), "256 samples");
}

// Guards against buffer sizes offered outside what the device takes, or a request
// outside that range shown as if it would be used.
TEST (MainView, deviceRowOfADeviceThatTakesOnly64To2048)
{
    auto device = view_test::box();
    device.bufferSizes = { 64, 128, 256, 512, 1024, 2048 };
    ViewRig rig ({ device });
    auto& v = *rig.view;
    rig.host->setBufferSize (32);
    rig.host->applyDeviceList ({ view_test::entryOf ("Box") });
    rig.host->selectDevice (view_test::entryOf ("Box"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->supportedBufferRange().has_value(); }));
    rig.settle();

    for (size_t i = 0; i < bufferSizeChoices.size(); ++i)
        EXPECT_EQ (v.getBufferSizeBox().isItemEnabled ((int) i + 1), bufferSizeChoices[i] >= 64) << bufferSizeChoices[i];
    EXPECT_EQ (v.getBufferSizeBox().getText(), "32 samples");
    EXPECT_EQ (v.getLatencyInfo().getText(), utf8 ("Device only supports 64\xe2\x80\x93" "2048 samples"));
    EXPECT_EQ (v.getLatencyInfo().findColour (juce::Label::textColourId), Theme::warning);
    EXPECT_TRUE (v.getLatencyInfo().getTooltip().isEmpty());
    EXPECT_TRUE (v.getDriverSettingsButton().isEnabled());
    EXPECT_EQ (v.getDeviceBox().getText(), "Box (2 in / 2 out)");
}

// Guards against a device rate that differs from the request shown in the faint colour,
// or the running latency text, colour and tooltip taken from the wrong figures.
TEST (MainView, deviceRowWhileRunningAtAnotherRate)
{
    auto device = view_test::box();
    device.runsAt = 44100.0;
    device.sampleRates = { 44100.0 };
    ViewRig rig ({ device });
    auto& v = *rig.view;
    rig.host->setDelayCompensation (true);
    ASSERT_TRUE (rig.startOn ("Box")) << rig.host->errorMessage;
    rig.settle();

    EXPECT_EQ (v.getSampleRateInfo().getText(), "device: 44100 Hz");
    EXPECT_EQ (v.getSampleRateInfo().findColour (juce::Label::textColourId), Theme::warning);
    const auto& info = *rig.host->engineInfo();
    const double roundTrip = (double) (info.inputLatency + info.bufferSize + info.outputLatency + info.bufferSize) / 44100.0 * 1000.0;
    EXPECT_EQ (v.getLatencyInfo().getText(),
               utf8 ("\xe2\x89\x88 ") + juce::String::formatted ("%.1f", roundTrip) + " ms round trip (device: 256 samples)");
    EXPECT_EQ (v.getLatencyInfo().findColour (juce::Label::textColourId), Theme::textFaint);
    const auto tip = v.getLatencyInfo().getTooltip();
    EXPECT_TRUE (tip.startsWith (utf8 ("Input \xe2\x89\x88 ") + juce::String::formatted ("%.1f", (info.inputLatency + 256) / 44.1)
                                 + " ms (256-sample buffer + " + juce::String (info.inputLatency) + " frames device latency"))
        << tip;
    EXPECT_TRUE (tip.contains ("The buffer alone is 5.8 ms one way.")) << tip;
    EXPECT_TRUE (tip.endsWith (" Delay compensation is on: every strip is held back to match the slowest, so that latency is on all of them."))
        << tip;

    // Without delay compensation the sentence goes.
    rig.host->setDelayCompensation (false);
    EXPECT_FALSE (MainComponent::describe (*rig.host->engineInfo()).contains ("Delay compensation"));
}

// Guards against the device box rebuilt when nothing changed (the user would lose the
// open list), or kept when a device's name or channel count changed.
TEST (MainView, theDeviceBoxIsRebuiltOnlyWhenTheListChanged)
{
    ViewRig rig;
    auto& v = *rig.view;
    const std::vector<DeviceEntry> list { view_test::entryOf ("Box"), view_test::entryOf ("Other") };
    rig.host->applyDeviceList (list);
    rig.settle();
    ASSERT_EQ (v.getDeviceBox().getNumItems(), 3);
    EXPECT_EQ (v.getDeviceBox().getItemText (2), "Other (2 in / 2 out)");
    v.getDeviceBox().changeItemText (3, "marked");

    rig.host->applyDeviceList (list);
    rig.host->notifyChange (false);
    rig.settle();
    EXPECT_EQ (v.getDeviceBox().getItemText (2), "marked");

    rig.host->applyDeviceList ({ view_test::entryOf ("Box"), view_test::entryOf ("Other", 2, 4) });
    rig.settle();
    EXPECT_EQ (v.getDeviceBox().getItemText (2), "Other (2 in / 4 out)");
}

// Guards against a session name cut at the first dot, or a name shown for no file.
TEST (MainView, theSessionNameIsTheFileNameWithoutItsLastExtension)
{
    ViewRig rig;
    EXPECT_EQ (rig.view->sessionName(), "untitled session");
    const auto file = rig.home.home().getChildFile ("Shows").getChildFile ("Main.v2.json");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (rig.host->saveSession (file));
    rig.settle();
    EXPECT_EQ (rig.view->sessionName(), "Main.v2");
}

namespace
{
struct PageCase
{
    const char* name;
    int fromPerPage, fromPage, toPerPage;
    int expectedPage, firstShown, lastShown;   // strip numbers from 1
    bool pageBar;
};

class MainViewPages : public ::testing::TestWithParam<PageCase> {};
}

// Guards against a page size change that loses the strips shown, points past the last
// page, shows strips of other pages, or keeps the page bar of a single page.
TEST_P (MainViewPages, thePageKeepsTheFirstStripShown)
{
    const auto& c = GetParam();
    ViewRig rig;
    auto& v = *rig.view;
    v.setChannelsPerPage (c.fromPerPage);
    v.showPage (c.fromPage);
    v.setChannelsPerPage (c.toPerPage);
    EXPECT_EQ (v.getCurrentPage(), c.expectedPage);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (v.getStrip (i).isVisible(), i + 1 >= c.firstShown && i + 1 <= c.lastShown) << "strip " << i + 1;
    EXPECT_EQ (v.getPageBar().isVisible(), c.pageBar);
}

INSTANTIATE_TEST_SUITE_P (Cases, MainViewPages,
    ::testing::Values (PageCase { "twelveOnPageOneToEight", 12, 1, 8, 1, 9, 16, true },
                       PageCase { "eightOnPageTwoToTwentyFour", 8, 2, 24, 0, 1, 24, false },
                       PageCase { "eightOnPageTwoToTwelve", 8, 2, 12, 1, 13, 24, true },
                       PageCase { "tenIsTwelve", 8, 1, 10, 0, 1, 12, true },
                       PageCase { "sameCountChangesNothing", 8, 2, 8, 2, 17, 24, true }),
    [] (const auto& p) { return std::string (p.param.name); });

// Guards against a page bar click that selects one past the last page at its last pixel
// column, or another page than the one under the pointer.
TEST (MainView, aPageBarClickSelectsThePageUnderThePointer)
{
    ViewRig rig;
    auto& v = *rig.view;
    v.setChannelsPerPage (8);
    auto& bar = v.getPageBar();
    const int w = bar.getWidth();
    struct Case { int x; int page; };
    for (const auto c : { Case { w - 1, 2 }, Case { 0, 0 }, Case { w / 3 + 1, 1 }, Case { w / 3 - 1, 0 } })
    {
        bar.mouseDown (view_test::mouseEvent (bar, { (float) c.x, 10.0f }));
        EXPECT_EQ (v.getCurrentPage(), c.page) << c.x;
    }
}

// Guards against tips shown with hover help off on controls other than a strip, or
// hidden with it on.
TEST (MainView, hoverHelpOffLeavesOnlyTheStripsTips)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    ViewRig rig;
    auto& v = *rig.view;
    // Tips are given only to a program in the foreground.
    v.addToDesktop (0);
    v.setVisible (true);
    v.toFront (true);
    ASSERT_TRUE (runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
    auto& tips = v.getTooltipWindow();
    const bool before = Theme::HoverHelp;
    Theme::HoverHelp = true;
    EXPECT_EQ (tips.getTipFor (v.getMinimiseButton()), "Minimize");
    EXPECT_TRUE (tips.getTipFor (v.getRehearsalButton()).startsWith ("Rehearsal mode: "));
    // A tip with a character beyond ASCII reads as written, not as its UTF-8 bytes.
    EXPECT_EQ (tips.getTipFor (v.getOpenButton()), juce::String::fromUTF8 ("Open Session\xe2\x80\xa6"));
    Theme::HoverHelp = false;
    EXPECT_TRUE (tips.getTipFor (v.getMinimiseButton()).isEmpty());
    EXPECT_TRUE (tips.getTipFor (v.getRehearsalButton()).isEmpty());
    EXPECT_TRUE (tips.getTipFor (v.getLatencyInfo()).isEmpty());
    Theme::HoverHelp = before;
}

// Guards against the wrong tint of the top bar, a frame drawn while stopped or in the
// wrong colour, a "DC ON" badge without delay compensation, and a transport that does
// not show its state (blue with the play icon; a red track with the white knob at its
// left end).
TEST (MainView, thePaintingShowsTheEngineState)
{
    ViewRig rig;
    auto image = rig.snapshot();
    const auto transportColour = kit_test::pixel (image, 922 + 10, 8 + 19);
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 500, 5), Theme::windowBackground, 2));
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 1, 300), Theme::windowBackground, 2));
    EXPECT_TRUE (kit_test::close (transportColour, Theme::accent, 3));
    EXPECT_GT (brightPixels (image, { 922 + 40, 8 + 10, 30, 18 }), 30);   // the play icon left of "Start"
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 788, 95), Theme::panel, 2));   // no "DC ON"

    rig.host->setDelayCompensation (true);
    ASSERT_TRUE (rig.startOn ("Box"));
    rig.settle();
    image = rig.snapshot();
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 500, 5), over (Theme::windowBackground, Theme::danger.withAlpha ((juce::uint8) 0x2e)), 2));
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 1, 300), Theme::danger, 3));
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 922 + 9, 8 + 9), juce::Colours::white, 16));   // the knob's corner
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 922 + 140, 8 + 19), Theme::danger.withMultipliedBrightness (0.5f), 3));
    EXPECT_FALSE (kit_test::close (kit_test::pixel (image, 788, 95), Theme::panel, 2));   // "DC ON"

    rig.host->setRehearsalMode (true);
    rig.settle();
    image = rig.snapshot();
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 500, 5), over (Theme::windowBackground, Theme::rehearsal.withAlpha ((juce::uint8) 0x29)), 2));
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 1, 300), Theme::rehearsal, 3));
    EXPECT_TRUE (rig.view->getRehearsalButton().shownOn);
}

// Guards against joins drawn between strips that are not chained or lie on another
// page, or missing between a chained pair.
TEST (MainView, chainedStripsAreJoinedAcrossTheGap)
{
    ViewRig rig;
    auto& v = *rig.view;
    rig.host->setInputFromAbove (1);
    rig.settle();
    ASSERT_TRUE (rig.host->channels[1].inputFromAbove);
    const auto image = rig.snapshot();
    // The gap between strips 1 and 2 (y 51 to 59 in the holder, 167 + 51 in the view).
    const int gapY = v.getViewport().getY() + 54;
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 16 + 500, gapY), Theme::panel, 2));
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 16 + 20, gapY), over (Theme::panel, Theme::accent.withAlpha ((juce::uint8) 0x24)), 2));
    // Strips 2 and 3 are not chained: the window background shows between them.
    EXPECT_TRUE (kit_test::close (kit_test::pixel (image, 16 + 500, gapY + 59), Theme::windowBackground, 2));
    EXPECT_EQ (v.getStrip (1).getBadgeBounds(), juce::Rectangle<float> (10.0f, 0.0f, 32.0f, 41.5f));
    EXPECT_EQ (v.getStrip (0).getBadgeBounds(), juce::Rectangle<float> (10.0f, 9.5f, 32.0f, 41.5f));
}

//==============================================================================
// The transport on a running scripted device, pressed with synthetic events.
namespace
{
struct Swipe
{
    explicit Swipe (MainComponent::TransportButton& b) : button (b) {}
    void press (float x) { down = { x, 19.0f }; button.mouseDown (view_test::mouseEvent (button, down)); }
    void drag (float x) { button.mouseDrag (view_test::mouseEvent (button, { x, 19.0f }, juce::ModifierKeys::leftButtonModifier, down)); }
    void release (float x) { button.mouseUp (view_test::mouseEvent (button, { x, 19.0f }, {}, down)); }
    MainComponent::TransportButton& button;
    juce::Point<float> down;
};
}

// Guards against a running engine that a tap stops, a knob that cannot be grabbed at its
// edge or is grabbed from the track, a swipe one pixel short that stops, a knob that
// stays where it was let go, and a full swipe that does not stop.
TEST (MainView, swipeToStop)
{
    ViewRig rig;
    ASSERT_TRUE (rig.startOn ("Box"));
    rig.settle();
    auto& t = rig.view->getTransport();
    ASSERT_EQ (t.getBounds(), juce::Rectangle<int> (922, 8, 150, 38));
    EXPECT_FLOAT_EQ (t.travel(), 112.0f);
    EXPECT_EQ (t.knobBounds(), juce::Rectangle<float> (5.0f, 5.0f, 28.0f, 28.0f));

    Swipe swipe (t);
    // A tap on the knob, and one on the track.
    for (const float x : { 19.0f, 100.0f })
    {
        swipe.press (x);
        swipe.release (x);
        runMessageLoopFor (20);
        EXPECT_TRUE (rig.host->running());
    }

    // A press more than 2 px right of the knob moves nothing.
    swipe.press (5.0f + 28.0f + 2.5f);
    EXPECT_FALSE (t.isKnobHeld());
    swipe.drag (120.0f);
    EXPECT_EQ (t.getProgress(), 0.0f);
    swipe.release (120.0f);

    // Grabbed at the edge of its 2 px margin, dragged 111 of 112 px: it springs back.
    swipe.press (3.0f);
    ASSERT_TRUE (t.isKnobHeld());
    swipe.drag (3.0f + 111.0f);
    EXPECT_NEAR (t.getProgress(), 111.0f / 112.0f, 1.0e-5f);
    swipe.release (3.0f + 111.0f);
    EXPECT_TRUE (rig.host->running());
    ASSERT_TRUE (t.isSpringingBack());
    const float before = t.getProgress();
    t.springStep();
    EXPECT_NEAR (t.getProgress(), before * 0.7f, 1.0e-5f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! t.isSpringingBack(); }));
    EXPECT_EQ (t.getProgress(), 0.0f);
    EXPECT_TRUE (rig.host->running());

    // The whole way: the engine stops.
    swipe.press (19.0f);
    swipe.drag (19.0f + 112.0f);
    EXPECT_FALSE (rig.host->running());
    EXPECT_EQ (t.getProgress(), 0.0f);
    swipe.release (19.0f + 112.0f);
    EXPECT_EQ (controller_test::countLogLines ("Engine stopped"), 1);
}

// Guards against a click while the engine starts that starts it again or is ignored
// (the start must be abandoned), and a click while stopped that does not start it.
TEST (MainView, aClickWhileStartingAbandonsTheStart)
{
    auto late = view_test::box();
    late.channelsLateByReads = 1000000;   // the start waits for channels that never come
    HostController::Options options;
    options.activeChannelWaitMs = 10 * patientMs;
    ViewRig rig ({ late }, options);
    rig.host->channels[0].inputChannel = 0;
    rig.host->channels[0].outputChannel = 0;
    rig.host->selectDevice (view_test::entryOf ("Box"));
    rig.settle();

    rig.view->getTransport().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->starting(); }));
    runMessageLoopFor (50);
    ASSERT_TRUE (rig.host->starting());

    rig.view->getTransport().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.host->starting(); }));
    EXPECT_FALSE (rig.host->running());
    EXPECT_EQ (controller_test::countLogLines ("Starting on"), 0);
}

// Guards against a logo click that does not open the About window (or does not close
// it when open), a double click on the logo that toggles full screen, a top bar that
// does not toggle it elsewhere, and a window drag in full screen.
TEST (MainView, theLogoAndTheTopBarTakeTheirClicks)
{
    ViewRig rig;
    auto& v = *rig.view;
    int abouts = 0, toggles = 0;
    v.onShowAbout = [&] { ++abouts; };
    v.onToggleFullScreen = [&] { ++toggles; };
    ASSERT_EQ (v.titleArea(), juce::Rectangle<int> (16, 11, 75, 32));

    v.mouseDown (view_test::mouseEvent (v, { 40.0f, 20.0f }));
    EXPECT_EQ (abouts, 1);
    v.mouseDoubleClick (view_test::mouseEvent (v, { 40.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier, {}, 2));
    EXPECT_EQ (toggles, 0);
    v.mouseDoubleClick (view_test::mouseEvent (v, { 600.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier, {}, 2));
    EXPECT_EQ (toggles, 1);

    // With the About window open, the click closes it (posted) and opens nothing.
    aboutWindowHolder = std::make_unique<juce::DocumentWindow> ("About", juce::Colours::black, 0);
    v.mouseDown (view_test::mouseEvent (v, { 40.0f, 20.0f }));
    EXPECT_NE (aboutWindowHolder, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([] { return aboutWindowHolder == nullptr; }));
    EXPECT_EQ (abouts, 1);
}

namespace
{
// Pixels of the warning colour (the scan text) in an area of the view.
int warningPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = kit_test::pixel (image, x, y);
            n += ((int) c.getRed() - (int) c.getBlue() > 40 && c.getGreen() > c.getBlue()) ? 1 : 0;
        }
    return n;
}
}

// Guards against a scan whose progress the device row does not show while it runs, or
// whose text stays once the scan has ended.
TEST (MainView, theScanProgressShowsWhileAScanRuns)
{
    ViewRig rig;
    auto& catalogue = PluginCatalog::getInstance();
    TempFolder folder;
    // A bundle that hangs in the scanner child: the scan runs until it is stopped.
    const auto bundle = folder.path().getChildFile ("TenvoraTestHang.vst3").getChildFile ("Contents/x86_64-linux");
    ASSERT_TRUE (bundle.createDirectory());
    ASSERT_TRUE (testPluginBundle ("TenvoraTestHang").getChildFile ("Contents/x86_64-linux/TenvoraTestHang.so")
                     .createSymbolicLink (bundle.getChildFile ("TenvoraTestHang.so"), true));
    const auto oldOptions = catalogue.scanOptions;
    catalogue.scanOptions.folders = juce::FileSearchPath (folder.path().getFullPathName());
    catalogue.scanOptions.replyDeadlineMs = 10 * patientMs;
    const juce::String variable ("VORATEN_SCANNER_EXECUTABLE");
    ::setenv (variable.toRawUTF8(), app_test::programBinary().getFullPathName().toRawUTF8(), 1);

    const auto area = rig.view->getScanTextArea();
    EXPECT_EQ (warningPixels (rig.snapshot(), area), 0);
    catalogue.startScan (PluginComponent::vst3);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return warningPixels (rig.snapshot(), area) > 20; }));

    catalogue.stopVst3Scan();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return warningPixels (rig.snapshot(), area) == 0; }));
    ::unsetenv (variable.toRawUTF8());
    catalogue.scanOptions = oldOptions;
}
