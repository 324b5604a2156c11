// The main window on the test's X display with a real host controller and a
// temporary settings file: its opening size and place, the scale rules, the growth
// for status lines, page sizes, full screen, settling and the close request.
#include "app/MainWindow.h"
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "engine/SystemAudioDevices.h"
#include "ui/kit/Native.h"
#include "ui/kit/ScaledHolder.h"
#include "ui/main/MainComponent.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;

namespace
{
bool haveDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

juce::Rectangle<int> userArea() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea; }

struct WindowRig
{
    WindowRig()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;   // saved only when asked
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Test.settings"), options);
    }

    ~WindowRig()
    {
        window.reset();
        if (controller != nullptr)
        {
            const auto alive = controller->aliveToken();
            controller.reset();
            runMessageLoopUntil ([&alive] { return alive.use_count() == 1; });
        }
    }

    MainWindow& open()
    {
        controller = std::make_unique<HostController>();
        monitor = std::make_unique<SystemLoadMonitor>();
        window = std::make_unique<MainWindow> (*controller, *monitor, settings.get());
        runMessageLoopUntil ([this] { return window->isShowing(); });
        runMessageLoopFor (50);
        return *window;
    }

    // Waits until the window has taken a size (the X server answers asynchronously).
    bool settlesAt (int width, int height)
    {
        return runMessageLoopUntil ([&] { return window->getWidth() == width && window->getHeight() == height; }, 5000);
    }

    TempHome home;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> controller;
    std::unique_ptr<SystemLoadMonitor> monitor;
    std::unique_ptr<MainWindow> window;
};

struct OpeningCase
{
    const char* name;
    std::optional<double> storedScale;
    int storedWidth, storedHeight;   // 0: none stored
    int width, height;
    float chosenScale;
};

class MainWindowOpening : public ::testing::TestWithParam<OpeningCase> {};
}

// Guards against a window that opens off centre, at a size other than the stored one
// (or its defaults at the stored scale), below the smallest scale, narrower than the
// view needs, larger than the screen, or that writes its own opening size.
TEST_P (MainWindowOpening, opensCentredAtItsSize)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    WindowRig rig;
    if (c.storedScale)
        rig.settings->setValue ("InterfaceScale", *c.storedScale);
    if (c.storedWidth > 0)
        rig.settings->setValue ("WindowWidth", c.storedWidth);
    if (c.storedHeight > 0)
        rig.settings->setValue ("WindowHeight", c.storedHeight);
    const auto before = rig.settings->getAllProperties().getDescription();

    auto& window = rig.open();
    EXPECT_EQ (window.getWidth(), c.width);
    EXPECT_EQ (window.getHeight(), c.height);
    EXPECT_FLOAT_EQ (window.chosenScale, c.chosenScale);
    EXPECT_GE (window.appliedScale, window.chosenScale);
    EXPECT_NEAR (window.getBounds().getCentreX(), userArea().getCentreX(), 1);
    EXPECT_NEAR (window.getBounds().getCentreY(), userArea().getCentreY(), 1);
    EXPECT_EQ (rig.settings->getAllProperties().getDescription(), before);
    EXPECT_TRUE (window.ready);
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getTitleBarHeight(), 0);

    // What the X server shows is the same window.
    const auto id = windowIdOf (window);
    std::optional<WindowGeometry> geometry;
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        geometry = readGeometry (id);
        return geometry && geometry->bounds() == window.getScreenBounds();
    }, 5000)) << (geometry ? geometry->bounds().toString() : juce::String ("no geometry"));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MainWindowOpening,
    ::testing::Values (OpeningCase { "firstStart", std::nullopt, 0, 0, 1088, 657, 1.0f },
                       OpeningCase { "scaleBelowSmallest", 0.5, 0, 0, 816, 493, 0.75f },
                       OpeningCase { "scaleOneAndAHalf", 1.5, 0, 0, 1632, 986, 1.5f },
                       OpeningCase { "storedSize", 1.0, 1300, 800, 1300, 800, 1.0f },
                       OpeningCase { "tooNarrowForItsHeight", 1.0, 900, 657, 1088, 657, 1.0f },
                       OpeningCase { "largerThanTheScreen", 1.0, 5000, 3000, 2560, 1568, 1.0f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Guards against zoom steps that miss the list's tolerance or move past either end.
TEST (MainWindow, zoomStepsThroughTheScaleList)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    WindowRig rig;
    auto& window = rig.open();
    struct Step { float from; bool in; float to; };
    const Step steps[] = { { 1.0f, true, 1.1f }, { 1.095f, true, 1.25f }, { 0.75f, false, 0.75f },
                           { 1.0f, false, 0.9f }, { 2.0f, true, 2.0f }, { 1.75f, true, 2.0f } };
    for (const auto& s : steps)
    {
        window.setScale (s.from);
        window.zoom (s.in);
        EXPECT_FLOAT_EQ (window.chosenScale, s.to) << "from " << s.from << (s.in ? " in" : " out");
        EXPECT_NEAR (rig.settings->getDoubleValue ("InterfaceScale"), s.to, 1e-6);
        // The window is wide and tall enough for the scale.
        EXPECT_GE (window.getWidth(), window.minimumSize().x);
        EXPECT_GE (window.getWidth(), window.minimumWidthForHeight (window.getHeight()));
    }
}

// Guards against a chosen scale wider than the screen (checked on a 1920 px screen of
// its own, in a child process, since this process keeps its display).
TEST (MainWindow, scaleTwoIsLimitedByTheScreenWidth)
{
    if (std::getenv ("TENVORA_NARROW_SCREEN_CHILD") != nullptr)
        GTEST_SKIP() << "runs in the parent only";
    XvfbServer server (1920, 1200);
    ASSERT_TRUE (server.started());
    juce::StringPairArray environment;
    environment.set ("DISPLAY", server.displayName());
    environment.set ("TENVORA_NARROW_SCREEN_CHILD", "1");
    juce::String output;
    EXPECT_TRUE (runTestsInChildProcess ("MainWindowOnNarrowScreen.*", environment, output)) << output;
}

TEST (MainWindowOnNarrowScreen, DISABLED_setScaleTwo)
{
    if (std::getenv ("TENVORA_NARROW_SCREEN_CHILD") == nullptr || ! haveDisplay())
        GTEST_SKIP() << "run by MainWindow.scaleTwoIsLimitedByTheScreenWidth";
    ASSERT_EQ (userArea().getWidth(), 1920);
    WindowRig rig;
    auto& window = rig.open();
    window.setScale (2.0f);
    EXPECT_FLOAT_EQ (window.chosenScale, 1920.0f / 1088.0f);
    EXPECT_NEAR (rig.settings->getDoubleValue ("InterfaceScale"), 1920.0 / 1088.0, 1e-6);
}

namespace
{
struct GrowthCase
{
    const char* name;
    float scale;
    std::optional<int> roomBelow;   // the window is moved so that this much room is left under it
    int growth;
};
class MainWindowGrowth : public ::testing::TestWithParam<GrowthCase> {};
}

// Guards against status-line growth that ignores the scale or the room below the
// window, shrinks by more than it grew, or leaks into the stored height.
TEST_P (MainWindowGrowth, statusLineGrowsAndShrinksTheWindow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    WindowRig rig;
    rig.settings->setValue ("InterfaceScale", (double) c.scale);
    auto& window = rig.open();
    if (c.roomBelow)
    {
        window.setTopLeftPosition (window.getX(), userArea().getBottom() - window.getHeight() - *c.roomBelow);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getScreenBounds().getBottom() == userArea().getBottom() - *c.roomBelow; }));
    }
    const int height = window.getHeight();
    const int width = window.getWidth();
    rig.settings->setValue ("WindowHeight", height);

    const int natural = window.mainComponent().getIdealHeight();
    rig.controller->startEngine (false);   // no device chosen
    ASSERT_EQ (rig.controller->errorMessage, "Select an audio device.");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.mainComponent().getIdealHeight() == natural + 38; }));
    ASSERT_TRUE (rig.settlesAt (width, height + c.growth));
    EXPECT_EQ (window.autoGrowth, c.growth);
    EXPECT_EQ (rig.settings->getIntValue ("WindowHeight"), height);

    rig.controller->errorMessage.clear();
    rig.controller->notifyChange (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.mainComponent().getIdealHeight() == natural; }));
    ASSERT_TRUE (rig.settlesAt (width, height));
    EXPECT_EQ (window.autoGrowth, 0);
    EXPECT_EQ (rig.settings->getIntValue ("WindowHeight"), height);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MainWindowGrowth,
    ::testing::Values (GrowthCase { "scaleOne", 1.0f, std::nullopt, 38 },
                       GrowthCase { "scaleOneAndAQuarter", 1.25f, std::nullopt, 48 },   // 47.5 rounded
                       GrowthCase { "littleRoomBelow", 1.0f, 10, 10 },
                       GrowthCase { "noRoomBelow", 1.0f, 0, 0 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

namespace
{
struct PageCase
{
    const char* name;
    int from, to;
    int startHeight;      // window height before the change (scale 1)
    int expectedNatural;  // natural height the window shrinks to, 0: unchanged
};
class MainWindowPages : public ::testing::TestWithParam<PageCase> {};
}

// Guards against a page-size change that grows the window, or leaves it taller than
// the new page needs.
TEST_P (MainWindowPages, pageSizeOnlyShrinksTheWindow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    WindowRig rig;
    auto& window = rig.open();
    window.setChannelsPerPage (c.from);
    window.setSize (window.getWidth(), c.startHeight);
    window.setSize (window.getWidth(), c.startHeight);
    ASSERT_TRUE (rig.settlesAt (window.getWidth(), c.startHeight));
    window.setChannelsPerPage (c.to);
    EXPECT_EQ (window.mainComponent().getStripsPerPage(), c.to == 8 || c.to == 24 ? c.to : 12);
    const auto frame = window.getContentComponentBorder();
    const int expected = c.expectedNatural > 0 ? juce::roundToInt ((float) c.expectedNatural * window.appliedScale) + frame.getTopAndBottom()
                                               : c.startHeight;
    EXPECT_TRUE (rig.settlesAt (window.getWidth(), expected)) << window.getHeight() << " instead of " << expected;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MainWindowPages,
    ::testing::Values (PageCase { "twelveToTwentyFourShrinks", 12, 24, 1568, 24 * 59 + 133 },
                       PageCase { "twentyFourToEightDoesNotGrow", 24, 8, 600, 0 },
                       PageCase { "twelveToEightShrinks", 12, 8, 900, 8 * 59 + 167 },
                       PageCase { "oddValueIsTwelve", 24, 7, 1200, 12 * 59 + 167 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Guards against full screen that stores its size, resizes itself, or a Default Size
// there that does not leave full screen before resetting to 1088 x 657 at scale 1.
TEST (MainWindow, defaultSizeInFullScreenLeavesItFirst)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    WindowRig rig;
    rig.settings->setValue ("InterfaceScale", 1.25);
    auto& window = rig.open();
    window.setSize (1500, 900);
    ASSERT_TRUE (rig.settlesAt (1500, 900));

    window.mainComponent().onToggleFullScreen();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return Native::isFullScreen (window); }));
    EXPECT_TRUE (window.mainComponent().isShowingFullScreen());
    EXPECT_FALSE (window.mainComponent().getMinimiseButton().isVisible());
    EXPECT_EQ (window.mainComponent().getFullScreenButton().getTooltip(), "Exit Full Screen");
    EXPECT_EQ (window.getScreenBounds(), userArea());
    window.setChannelsPerPage (24);
    window.setScale (1.5f);
    EXPECT_EQ (window.getScreenBounds(), userArea());
    // The system resizes the native window and it stays full screen.
    window.getPeer()->setBounds ({ 0, 0, 1200, 800 }, true);
    EXPECT_EQ (window.getWidth(), 1200);
    EXPECT_TRUE (Native::isFullScreen (window));
    EXPECT_EQ (rig.settings->getIntValue ("WindowWidth"), 1500);
    EXPECT_EQ (rig.settings->getIntValue ("WindowHeight"), 900);

    window.mainComponent().onDefaultSize();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! Native::isFullScreen (window); }));
    EXPECT_TRUE (rig.settlesAt (1088, 657));
    EXPECT_FLOAT_EQ (window.chosenScale, 1.0f);
    EXPECT_FALSE (window.mainComponent().isShowingFullScreen());
    EXPECT_TRUE (window.mainComponent().getMinimiseButton().isVisible());
    EXPECT_FALSE (window.resetAfterFullScreen);
    EXPECT_EQ (window.getTitleBarHeight(), 0);
    EXPECT_FALSE (window.isUsingNativeTitleBar());
}

// Guards against a resize and a refit that keep answering each other: odd sizes end
// after a bounded number of layouts of the view, with the scale the rules give.
TEST (MainWindow, oddSizesSettleInABoundedNumberOfLayouts)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    WindowRig rig;
    rig.settings->setValue ("InterfaceScale", 0.9);
    auto& window = rig.open();

    struct Counter final : juce::ComponentListener
    {
        void componentMovedOrResized (juce::Component&, bool, bool resized) override { count += resized ? 1 : 0; }
        int count = 0;
    } layouts;
    window.mainComponent().addComponentListener (&layouts);

    const juce::Point<int> sizes[] = { { 1097, 661 }, { 1501, 703 }, { 1101, 1563 }, { 983, 597 }, { 2003, 1401 }, { 1000, 300 } };
    for (const auto size : sizes)
    {
        layouts.count = 0;
        window.setSize (size.x, size.y);
        runMessageLoopFor (100);
        EXPECT_LE (layouts.count, 3) << size.toString();
        const auto frame = window.getContentComponentBorder();
        const float widthFit = (float) (window.getWidth() - frame.getLeftAndRight()) / 1088.0f;
        const float expected = juce::jmin (window.heightFitScale (window.getHeight()), juce::jmax (window.chosenScale, widthFit));
        EXPECT_NEAR (window.appliedScale, expected, 0.0001f) << size.toString();
        EXPECT_FLOAT_EQ (window.scaledHolder().getScale(), window.appliedScale);
    }
    window.mainComponent().removeComponentListener (&layouts);
}

namespace
{
// Stands in for TENVORA's application object, to see the quit request arrive.
struct QuitRecorder final : juce::JUCEApplication
{
    const juce::String getApplicationName() override { return "TENVORA"; }
    const juce::String getApplicationVersion() override { return "0"; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void systemRequestedQuit() override { ++quitRequests; }
    int quitRequests = 0;
};
}

// Guards against a close request from the window manager that does not ask the
// application to quit.
TEST (MainWindow, closeRequestAsksTheApplicationToQuit)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    QuitRecorder app;
    WindowRig rig;
    auto& window = rig.open();
    // Found by its name, as a window manager lists it (other programs' windows may
    // carry the same name).
    const auto id = windowIdOf (window);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return findWindows ("^TENVORA$").contains (id); }));
    ASSERT_TRUE (sendWindowDelete (id));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return app.quitRequests == 1; }));
}

// Guards against a window that never asks for the buffer sizes again when the user comes
// back to it (the device may offer others after its own panel was used), or that asks
// while the engine is busy.
TEST (MainWindow, becomingTheActiveWindowAsksTheBufferSizesWhenIdle)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    ScriptedDevice box;
    box.name = "Box";
    box.bufferSizes = { 64, 128, 256 };
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box }) };
    WindowRig rig;
    auto& window = rig.open();
    const auto probes = [&rig]
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (rig.home.home().getChildFile (".config/TENVORA/Log.txt").loadFileAsString()))
            count += line.contains ("Buffer sizes the device offers: 64 - 256") ? 1 : 0;
        return count;
    };
    rig.controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return probes() == 1; }));

    juce::DocumentWindow other ("other", juce::Colours::black, 0);
    other.setBounds (10, 10, 200, 100);
    other.setVisible (true);
    other.toFront (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return other.isActiveWindow() && ! window.isActiveWindow(); }));
    window.toFront (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isActiveWindow(); }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return probes() == 2; }));
}
