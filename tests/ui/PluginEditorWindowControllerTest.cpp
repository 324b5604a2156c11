// The real plugin editor window as a whole controller makes and keeps it, on a JACK
// server with the dummy backend: the application's factory, the bar the controller's
// records fill, and the native window's life from the first open to the stop, found
// and measured on the display with xdotool and xwininfo.
#include "ControllerTestSupport.h"
#include "KitTestSupport.h"
#include "controller/HostController.h"
#include "support/JackServer.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"
#include "ui/kit/ControlLock.h"
#include "ui/strips/PluginEditorWindow.h"
#include "ui/strips/TouchFrame.h"

using testing_support::runMessageLoopUntil;

namespace
{
const juce::String menuMark = juce::String::fromUTF8 (" \xe2\x96\xbe");

class EditorWindowOnController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (kit_test::haveDisplay());
        ASSERT_TRUE (jack.start()) << jack.error();
        installPluginEditorWindows();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 4, 4 });
    }

    void TearDown() override
    {
        ControlLock::getInstance().setLocked (false);
        if (controller != nullptr)
            controller_test::release (controller);
        EditorWindow::setFactory ({});
    }

    bool start()
    {
        controller->startEngine (false);
        return runMessageLoopUntil ([this] { return ! controller->starting(); }) && controller->running();
    }

    PluginEditorWindow* windowOf (int slotId) const
    {
        return const_cast<PluginEditorWindow*> (dynamic_cast<const PluginEditorWindow*> (controller->editorWindowFor (slotId)));
    }

    // The X window shown under the title, once it is the window's own.
    static bool shownUnder (const juce::String& title, const PluginEditorWindow& window)
    {
        return runMessageLoopUntil ([&] {
            return window.isShowing()
                && testing_support::findWindows ("^" + title + "$").contains (testing_support::windowIdOf (window));
        });
    }

    static bool inTree (juce::uint64 windowId)
    {
        const auto tree = testing_support::runToolWhilePumping ({ "xwininfo", "-root", "-tree" });
        return tree.finished && tree.output.contains ("0x" + juce::String::toHexString ((juce::int64) windowId) + " ");
    }

    kit_test::ScopedThemeLook look;
    testing_support::JackServer jack { { .inputs = 4, .outputs = 4 } };
    testing_support::TempHome home;
    std::unique_ptr<HostController> controller;
};
}

// Guards against a controller that opens no real window, a bar that shows other texts
// than the controller's records give, a close that deletes the window or an open that
// makes a new one, a label that does not retitle it, a touch switch that leaves its
// frame, and a stop that leaves the native window on the display.
TEST_F (EditorWindowOnController, TheRealWindowFromTheFirstOpenToTheStop)
{
    controller_test::route (controller->channels[2], 0, 0);
    const auto zamComp = controller_test::systemPlugin ("ZamComp");
    const int id = controller_test::addPlugin (controller->channels[2], zamComp);
    ASSERT_TRUE (start()) << controller->errorMessage;

    controller->openEditor (2, id);
    auto* window = windowOf (id);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (&window->shownProcessor(), controller->findInstance (id));
    ASSERT_TRUE (shownUnder (zamComp.name, *window));
    const auto xId = testing_support::windowIdOf (*window);

    // The bar as the controller fills it: the tempo the plugin follows and MIDI off.
    auto& frame = window->touchFrame();
    EXPECT_EQ (frame.getBarHeight(), 34);
    EXPECT_TRUE (frame.tempoCaption.isVisible());
    EXPECT_EQ (frame.tempoButton.getButtonText(), juce::String::fromUTF8 ("1:1 the same") + menuMark);
    EXPECT_EQ (frame.midiButton.getButtonText(), "MIDI off" + menuMark);
    EXPECT_FALSE (frame.learnButton.isVisible());
    EXPECT_EQ (window->editorComponent().getBounds(), juce::Rectangle<int> (0, 34, 800, 107));
    const auto shown = testing_support::readGeometry (xId);
    ASSERT_TRUE (shown.has_value());
    EXPECT_EQ (shown->width, frame.getWidth());
    EXPECT_EQ (shown->height, frame.getHeight());

    controller->setChannelLabel (2, "Lead Vox");
    EXPECT_TRUE (shownUnder ("Lead Vox", *window));

    // Closed as a window manager closes it: hidden, and the next open shows the same one.
    ASSERT_TRUE (testing_support::sendWindowDelete (xId));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! window->isVisible(); }));
    EXPECT_FALSE (controller->editorShowing (id));
    controller->openEditor (2, id);
    EXPECT_EQ (windowOf (id), window);
    EXPECT_EQ (&window->touchFrame(), &frame);
    EXPECT_TRUE (shownUnder ("Lead Vox", *window));
    EXPECT_EQ (testing_support::windowIdOf (*window), xId);

    // Both forms, the window always the frame's size on the display.
    for (const bool touch : { true, false })
    {
        SCOPED_TRACE (touch ? "touch" : "normal");
        controller->setTouchscreenFriendly (touch);
        EXPECT_EQ (window->isUsingNativeTitleBar(), ! touch);
        EXPECT_EQ (frame.getBarHeight(), touch ? 56 : 34);
        EXPECT_EQ (frame.tempoButton.getButtonText(),
                   (touch ? "Tempo: " : "") + juce::String::fromUTF8 ("1:1 the same") + menuMark);
        EXPECT_TRUE (shownUnder ("Lead Vox", *window));
        EXPECT_TRUE (runMessageLoopUntil ([&] {
            const auto g = testing_support::readGeometry (testing_support::windowIdOf (*window));
            return g && g->width == frame.getWidth() && g->height == frame.getHeight();
        }));
    }

    // The lock takes the plugin's window away and brings it back.
    ControlLock::getInstance().setLocked (true);
    EXPECT_FALSE (window->editorComponent().isShowing());
    EXPECT_TRUE (frame.lockOverlay.isShowing());
    ControlLock::getInstance().setLocked (false);
    EXPECT_TRUE (window->editorComponent().isShowing());

    // The stop deletes the window: its native window leaves the display.
    const auto lastId = testing_support::windowIdOf (*window);
    ASSERT_TRUE (inTree (lastId));
    controller->captureStateAndTearDown();
    EXPECT_EQ (controller->editorWindowCount(), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! inTree (lastId); }));

    // A new start: the same slot gets a new window around the new instance.
    ASSERT_TRUE (start()) << controller->errorMessage;
    controller->openEditor (2, id);
    auto* again = windowOf (id);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (&again->shownProcessor(), controller->findInstance (id));
    EXPECT_TRUE (shownUnder ("Lead Vox", *again));
}
