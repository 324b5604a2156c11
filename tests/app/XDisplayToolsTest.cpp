// The X display helpers the window tests stand on, checked against a plain JUCE
// window whose size, colour and input are known.
#include "support/MessageLoop.h"
#include "support/XvfbTools.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
struct ProbeContent final : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff2060c0)); }
    void mouseDown (const juce::MouseEvent& e) override
    {
        ++presses;
        lastSource = e.source.getType();
        lastPosition = e.getPosition();
    }
    int presses = 0;
    juce::MouseInputSource::InputSourceType lastSource = juce::MouseInputSource::InputSourceType::mouse;
    juce::Point<int> lastPosition;
};

struct ProbeWindow final : juce::DocumentWindow
{
    ProbeWindow() : juce::DocumentWindow ("TenvoraProbeWindow", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, false);
        setBounds (100, 120, 300, 200);
        setVisible (true);
    }
    void closeButtonPressed() override { ++closeRequests; }
    ProbeContent content;
    int closeRequests = 0;
};

bool haveDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }
}

// Guards against helpers that find no window, misread its geometry, capture the wrong
// pixels, lose injected input or fail to deliver a window manager's close request.
TEST (XDisplayTools, findMeasureCaptureInjectAndClose)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";

    ProbeWindow window;
    const auto id = waitForWindow ("^TenvoraProbeWindow$");
    ASSERT_TRUE (id.has_value());
    EXPECT_EQ (*id, windowIdOf (window));

    std::optional<WindowGeometry> geometry;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        geometry = readGeometry (*id);
        return geometry && geometry->width == 300 && geometry->height == 200;
    }));
    EXPECT_EQ (geometry->bounds(), juce::Rectangle<int> (100, 120, 300, 200));

    // The screen capture shows the window's colour where the window is, and a region
    // compared with a reference of that colour matches within the tolerance.
    juce::Image screen;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        screen = captureScreen();
        return coloursClose (pixelAt (screen, 250, 220), juce::Colour (0xff2060c0), 2);
    }));
    EXPECT_FALSE (coloursClose (pixelAt (screen, 50, 50), juce::Colour (0xff2060c0), 2));
    const auto reference = juce::File::createTempFile (".png");
    juce::Image solid (juce::Image::RGB, 20, 10, true);
    solid.clear (solid.getBounds(), juce::Colour (0xff2160c1));
    ASSERT_TRUE (savePng (solid, reference));
    const auto same = compareWithReference (screen, { 150, 150, 20, 10 }, reference, 2);
    EXPECT_TRUE (same.comparable);
    EXPECT_EQ (same.differingPixels, 0);
    const auto other = compareWithReference (screen, { 10, 10, 20, 10 }, reference, 2);
    EXPECT_EQ (other.differingShare(), 1.0);
    reference.deleteFile();

    // A real pointer click through xdotool, then injected mouse and touch presses.
    ASSERT_TRUE (runToolWhilePumping ({ "xdotool", "mousemove", "150", "170", "click", "1" }).finished);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.content.presses == 1; }));
    EXPECT_EQ (window.content.lastPosition, juce::Point<int> (50, 50));

    injectClick (window, { 30.0f, 40.0f });
    EXPECT_EQ (window.content.presses, 2);
    EXPECT_EQ (window.content.lastPosition, juce::Point<int> (30, 40));
    // JUCE's Linux peers have no touch sources: a touch event is delivered only where
    // the platform has them, and then as touch.
    const bool touchDelivered = injectClick (window, { 60.0f, 70.0f }, juce::MouseInputSource::InputSourceType::touch);
    EXPECT_EQ (touchDelivered, touchInputAvailable());
    EXPECT_EQ (window.content.presses, touchDelivered ? 3 : 2);
    if (touchDelivered)
    {
        EXPECT_EQ (window.content.lastSource, juce::MouseInputSource::InputSourceType::touch);
    }

    ASSERT_TRUE (sendWindowDelete (*id));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.closeRequests == 1; }));
}

// Guards against a private Xvfb that does not come up at the asked size.
TEST (XDisplayTools, privateServerHasTheAskedScreen)
{
    XvfbServer server (640, 480);
    ASSERT_TRUE (server.started());
    const char* old = std::getenv ("DISPLAY");
    const juce::String previous = old != nullptr ? old : "";
    ::setenv ("DISPLAY", server.displayName().toRawUTF8(), 1);
    const auto screen = readScreenGeometry();
    if (old != nullptr)
        ::setenv ("DISPLAY", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("DISPLAY");
    ASSERT_TRUE (screen.has_value());
    EXPECT_EQ (screen->width, 640);
    EXPECT_EQ (screen->height, 480);
}
