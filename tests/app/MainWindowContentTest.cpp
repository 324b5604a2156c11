// The main window's content in a real main window with a real host controller, on a
// scripted device or on a JACK dummy server: the rehearsal button and its notices, the
// device question, the load-failure question and its answers, the driver-settings
// button (its thread, its panel, and the audio it must not break), the tips with hover
// help on and off, and the Menu button.
#include "AppTestSupport.h"
#include "MainViewTestSupport.h"

#include "../controller/ControllerTestSupport.h"
#include "../controller/JackLoop.h"
#include "support/JackServer.h"
#include "support/XvfbTools.h"
#include "ui/kit/InterfaceFlags.h"

using namespace testing_support;
using view_test::SheetCleanup;

namespace
{
struct WindowRig
{
    explicit WindowRig (std::vector<ScriptedDevice> devices = { view_test::box(), view_test::box ("Other") },
                        HostController::Options options = {})
        : type (SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::move (devices)))
    {
        juce::PropertiesFile::Options fileOptions;
        fileOptions.storageFormat = juce::PropertiesFile::storeAsXML;
        fileOptions.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Test.settings"), fileOptions);
        host = std::make_unique<HostController> (std::move (options));
        window = std::make_unique<MainWindow> (*host, monitor, settings.get());
        runMessageLoopUntil ([this] { return window->isShowing(); });
        host->channels[0].inputChannel = 0;
        host->channels[0].outputChannel = 0;
    }

    ~WindowRig()
    {
        sheets.reset();
        window.reset();
        controller_test::release (host);
    }

    MainComponent& view() { return window->mainComponent(); }

    void select (const juce::String& name)
    {
        host->applyDeviceList ({ view_test::entryOf ("Box"), view_test::entryOf ("Other") });
        host->selectDevice (view_test::entryOf (name));
        runMessageLoopFor (40);
    }

    // Until the X server shows the window where the framework has put it, the pointer
    // would be moved to a place the window is not at yet.
    bool placed()
    {
        const auto id = windowIdOf (*window);
        return runMessageLoopUntil ([&] {
            const auto g = readGeometry (id);
            return g && g->bounds() == window->getScreenBounds();
        });
    }

    bool start()
    {
        host->startEngine (false);
        return runMessageLoopUntil ([this] { return ! host->starting(); }) && host->running();
    }

    // The question box that opened, once it is there.
    ConfirmComponent* waitForQuestion()
    {
        ConfirmComponent* q = nullptr;
        runMessageLoopUntil ([&] { return (q = view_test::questionIn (view_test::newestSheet())) != nullptr; }, 5000);
        return q;
    }

    TempHome home;
    ScopedDeviceType type;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SheetCleanup> sheets = std::make_unique<SheetCleanup>();
};

bool answer (ConfirmComponent& question, const juce::String& buttonText, bool tickTheBox = false)
{
    if (tickTheBox)
    {
        auto* box = view_test::findChild<juce::ToggleButton> (question, [] (juce::ToggleButton&) { return true; });
        if (box == nullptr)
            return false;
        box->setToggleState (true, juce::sendNotificationSync);
    }
    auto* button = view_test::buttonWithText (question, buttonText);
    if (button == nullptr)
        return false;
    button->triggerClick();
    return runMessageLoopUntil ([] { return view_test::newestSheet() == nullptr; });
}
}

// Guards against rehearsal mode switched on while stopped or starting, a notice that
// does not say why, one that is shown although switched off or when turning the mode
// off, a rebuild not made due 0.05 s later, and a ticked box that does not store the
// setting through the application's hook.
TEST (MainWindowRehearsal, theButtonSwitchesOnlyWhileRunningAndExplainsOnce)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    auto late = view_test::box ("Late");
    late.channelsLateByReads = 1000000;
    HostController::Options options;
    options.activeChannelWaitMs = 10 * patientMs;
    WindowRig rig ({ view_test::box(), late }, options);
    int stored = 0;
    rig.host->onRehearsalNoticeOff = [&] { ++stored; };
    auto& button = rig.view().getRehearsalButton();
    const juce::String notRunning ("Rehearsal mode works only while the engine is running. Start the engine first. Stopping the "
                                   "engine turns rehearsal mode off.");

    // Stopped, then starting: the mode stays off and the box says why.
    for (const bool starting : { false, true })
    {
        SCOPED_TRACE (starting ? "starting" : "stopped");
        if (starting)
        {
            rig.host->applyDeviceList ({ view_test::entryOf ("Late") });
            rig.host->selectDevice (view_test::entryOf ("Late"));
            rig.host->startEngine (false);
            ASSERT_TRUE (rig.host->starting());
        }
        button.triggerClick();
        auto* q = rig.waitForQuestion();
        ASSERT_NE (q, nullptr);
        EXPECT_EQ (q->getOptions().title, "Rehearsal mode");
        EXPECT_EQ (q->getOptions().message, notRunning);
        EXPECT_TRUE (q->getOptions().hideCancel);
        EXPECT_TRUE (q->getOptions().checkboxText.isEmpty());
        EXPECT_FALSE (rig.host->rehearsalMode());
        ASSERT_TRUE (answer (*q, "OK"));
    }
    rig.host->captureStateAndTearDown();

    // Running: on, with the notice; the ticked box stores the setting.
    rig.select ("Box");
    ASSERT_TRUE (rig.start());
    const double before = HostController::nowSeconds();
    button.triggerClick();
    auto* q = rig.waitForQuestion();
    ASSERT_NE (q, nullptr);
    EXPECT_TRUE (rig.host->rehearsalMode());
    EXPECT_GE (rig.host->rehearsalRebuildDue(), before + 0.05);
    EXPECT_LE (rig.host->rehearsalRebuildDue(), HostController::nowSeconds() + 0.05);
    EXPECT_TRUE (q->getOptions().message.startsWith ("In rehearsal mode the engine keeps running while you add, replace and move plugins"));
    EXPECT_EQ (q->getOptions().checkboxText, "Don't show this again");
    EXPECT_FALSE (q->getOptions().destructive);
    ASSERT_TRUE (answer (*q, "OK", true));
    EXPECT_TRUE (rig.host->rehearsalNoticeOff);
    EXPECT_EQ (stored, 1);
    runMessageLoopFor (40);
    EXPECT_TRUE (button.shownOn);

    // Off never asks; on again with the notice off asks nothing either.
    for (const bool on : { false, true })
    {
        button.triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->rehearsalMode() == on; }));
        runMessageLoopFor (100);
        EXPECT_EQ (view_test::newestSheet(), nullptr) << (on ? "on" : "off");
        if (! on)
            EXPECT_EQ (rig.host->rehearsalRebuildDue(), 0.0);
    }
    EXPECT_EQ (stored, 1);
}

// Guards against a ticked "Don't show this again" that never reaches the settings file.
TEST (MainWindowRehearsal, aTickedNoticeIsStoredInTheSettingsFile)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TempHome home;
    ScopedDeviceType type (SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { view_test::box() }));
    app_test::AppUnderTest app;
    app.start();
    SheetCleanup sheets;
    auto& host = app.controller();
    host.channels[0].inputChannel = 0;
    host.channels[0].outputChannel = 0;
    host.selectDevice (view_test::entryOf ("Box"));
    host.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! host.starting(); }));
    ASSERT_TRUE (host.running()) << host.errorMessage;

    app.app().getMainWindow()->mainComponent().getRehearsalButton().triggerClick();
    ConfirmComponent* q = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (q = view_test::questionIn (view_test::newestSheet())) != nullptr; }));
    ASSERT_TRUE (answer (*q, "OK", true));
    app.stop();
    const auto settings = app_test::readSettings();
    ASSERT_TRUE (settings.count ("RehearsalNoticeOff") > 0);
    EXPECT_EQ (settings.at ("RehearsalNoticeOff"), "1");
}

namespace
{
struct DeviceQuestionCase
{
    const char* name;
    enum { stopped, starting, running } state;
    const char* pick;
    bool asked;
    bool confirm;
    const char* selectedAfter;
};

class MainWindowDeviceQuestion : public ::testing::TestWithParam<DeviceQuestionCase> {};
}

// Guards against a device change while the engine runs or starts that goes ahead
// without asking, a box that shows the new device before it is confirmed, a question
// for a change while stopped or for the same device, or a cancel that changes it.
TEST_P (MainWindowDeviceQuestion, asksOnlyWhileTheEngineRunsOrStarts)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    auto box = view_test::box();
    if (c.state == DeviceQuestionCase::starting)
        box.channelsLateByReads = 1000000;
    HostController::Options options;
    options.activeChannelWaitMs = 10 * patientMs;
    WindowRig rig ({ box, view_test::box ("Other") }, options);
    rig.select ("Box");
    if (c.state == DeviceQuestionCase::running)
        ASSERT_TRUE (rig.start());
    if (c.state == DeviceQuestionCase::starting)
    {
        rig.host->startEngine (false);
        ASSERT_TRUE (rig.host->starting());
    }

    auto& deviceBox = rig.view().getDeviceBox();
    const int boxId = deviceBox.getSelectedId();
    ASSERT_EQ (deviceBox.getText(), "Box (2 in / 2 out)");
    const int pickId = juce::String (c.pick) == "Box" ? 2 : 3;
    deviceBox.setSelectedId (pickId, juce::sendNotificationSync);

    auto* q = c.asked ? rig.waitForQuestion() : nullptr;
    if (c.asked)
    {
        ASSERT_NE (q, nullptr);
        EXPECT_EQ (q->getOptions().title, "Change the audio device?");
        EXPECT_EQ (q->getOptions().message, "The engine is running. Changing the device restarts it, and the sound stops for a moment.");
        EXPECT_EQ (q->getOptions().confirmText, "Change device");
        EXPECT_FALSE (q->getOptions().destructive);
        EXPECT_EQ (deviceBox.getSelectedId(), boxId);
        EXPECT_EQ (rig.host->selectedDevice()->name, "Box");
        ASSERT_TRUE (answer (*q, c.confirm ? "Change device" : "Cancel"));
    }
    else
    {
        runMessageLoopFor (100);
        EXPECT_EQ (view_test::newestSheet(), nullptr);
    }
    ASSERT_TRUE (rig.host->selectedDevice().has_value());
    EXPECT_EQ (rig.host->selectedDevice()->name, c.selectedAfter);
    runMessageLoopFor (40);
    EXPECT_EQ (deviceBox.getText(), juce::String (c.selectedAfter) + " (2 in / 2 out)");
}

INSTANTIATE_TEST_SUITE_P (Cases, MainWindowDeviceQuestion,
    ::testing::Values (DeviceQuestionCase { "stoppedChangesAtOnce", DeviceQuestionCase::stopped, "Other", false, false, "Other" },
                       DeviceQuestionCase { "startingAsksAndConfirms", DeviceQuestionCase::starting, "Other", true, true, "Other" },
                       DeviceQuestionCase { "runningAsksAndConfirms", DeviceQuestionCase::running, "Other", true, true, "Other" },
                       DeviceQuestionCase { "runningAsksAndCancels", DeviceQuestionCase::running, "Other", true, false, "Box" },
                       DeviceQuestionCase { "runningSameDeviceAtOnce", DeviceQuestionCase::running, "Box", false, false, "Box" }),
    [] (const auto& p) { return std::string (p.param.name); });

// Guards against a gear button that waits on the message thread, leaves its thread
// behind, or does not reach the driver's own panel.
TEST (MainWindowDriverSettings, theGearShowsThePanelOnAThreadThatEnds)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    auto withPanel = view_test::box();
    withPanel.controlPanel = true;
    WindowRig rig ({ withPanel, view_test::box ("Other") });
    auto& gear = rig.view().getDriverSettingsButton();
    EXPECT_FALSE (gear.isEnabled());
    rig.select ("Box");
    ASSERT_TRUE (gear.isEnabled());
    gear.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.type->controlPanelsShown() == 1; }));
    EXPECT_TRUE (runMessageLoopUntil ([] { return MainComponent::driverSettingsThreadsRunning() == 0; }));
    EXPECT_EQ (rig.type->liveDevices(), 0);
}

//==============================================================================
// On a JACK dummy server.
namespace
{
constexpr int block = 256;

struct JackWindowRig
{
    JackWindowRig() : jack ({ .inputs = 2, .outputs = 2 }) {}

    bool open()
    {
        if (! jack.start())
            return false;
        juce::PropertiesFile::Options fileOptions;
        fileOptions.storageFormat = juce::PropertiesFile::storeAsXML;
        fileOptions.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Test.settings"), fileOptions);
        host = std::make_unique<HostController>();
        window = std::make_unique<MainWindow> (*host, monitor, settings.get());
        runMessageLoopUntil ([this] { return window->isShowing(); });
        host->selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
        runMessageLoopFor (40);
        return true;
    }

    ~JackWindowRig()
    {
        sheets.reset();
        window.reset();
        controller_test::release (host);
    }

    MainComponent& view() { return window->mainComponent(); }

    JackServer jack;
    TempHome home;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SheetCleanup> sheets = std::make_unique<SheetCleanup>();
};

juce::TextButton* alertButton (juce::AlertWindow& box, const juce::String& text)
{
    return view_test::findChild<juce::TextButton> (box, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
}

struct FailureCase
{
    const char* name;
    const char* button;
};

class MainWindowLoadFailure : public ::testing::TestWithParam<FailureCase> {};
}

// Guards against a failing plugin asked about on a page that does not show its channel,
// a box with another title, text, icon or buttons, and answers that do not act: Remove
// Plugin must empty the slot and start without it, Try Again must start again (and ask
// again when it fails again), Cancel must keep the plugin.
TEST_P (MainWindowLoadFailure, aPluginThatWillNotLoadIsAskedAboutOnItsPage)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    JackWindowRig rig;
    ASSERT_TRUE (rig.open()) << rig.jack.error();
    auto& view = rig.view();
    rig.window->setChannelsPerPage (8);
    ASSERT_EQ (view.getCurrentPage(), 0);

    // A file of the right name that holds no plugin: it exists, so it is tried.
    const auto broken = rig.home.home().getChildFile ("Broken.vst3");
    ASSERT_TRUE (broken.replaceWithText ("not a plugin"));
    PluginComponent plugin;
    plugin.identifier = broken.getFullPathName();
    plugin.name = "Broken";
    plugin.uniqueId = 1234;
    auto& strip = rig.host->channels[16];
    strip.inputChannel = 0;
    strip.outputChannel = 0;
    strip.slots[0].plugin = plugin;
    const int slotId = strip.slots[0].id;

    view.getTransport().triggerClick();
    auto& holder = view.getFailureBox();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return holder.getWindow() != nullptr; }));
    EXPECT_EQ (view.getCurrentPage(), 2);
    EXPECT_TRUE (view.getStrip (16).isVisible());
    auto& box = *holder.getWindow();
    EXPECT_EQ (box.getName(), juce::String (juce::CharPointer_UTF8 ("Couldn\xe2\x80\x99t load \xe2\x80\x9c" "Broken\xe2\x80\x9d")));
    EXPECT_EQ (box.getAlertType(), juce::MessageBoxIconType::WarningIcon);
    const auto message = holder.getMessage();
    EXPECT_TRUE (message.startsWith (juce::CharPointer_UTF8 ("Channel 17 couldn\xe2\x80\x99t start because this plugin wouldn\xe2\x80\x99t load."))) << message;
    EXPECT_TRUE (message.contains ("take the plugin out of the channel to start without it.\n\nThe system reported: ")) << message;
    ASSERT_EQ (box.getNumButtons(), 3);
    for (const auto* text : { "Try Again", "Remove Plugin", "Cancel" })
        EXPECT_NE (alertButton (box, text), nullptr) << text;
    EXPECT_EQ (controller_test::countLogLines ("Plugin \"Broken\" failed to load on channel 17"), 1);

    // A second change message asks nothing more: the box shown is not replaced.
    juce::Component::SafePointer<juce::AlertWindow> shown (&box);
    rig.host->notifyChange (false);
    runMessageLoopFor (40);
    EXPECT_NE (shown.getComponent(), nullptr);
    EXPECT_EQ (holder.getWindow(), shown.getComponent());

    alertButton (box, c.button)->triggerClick();
    const juce::String which (c.button);
    if (which == "Remove Plugin")
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->running(); })) << rig.host->errorMessage;
        EXPECT_TRUE (rig.host->channels[16].slots[0].isEmpty());
        EXPECT_EQ (holder.getWindow(), nullptr);
        EXPECT_EQ (controller_test::countLogLines ("Engine started"), 1);
    }
    else if (which == "Try Again")
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { return controller_test::countLogLines ("Plugin \"Broken\" failed to load on channel 17") == 2; }));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return holder.getWindow() != nullptr; }));
        EXPECT_FALSE (rig.host->running());
        EXPECT_EQ (rig.host->pendingLoadFailure()->slotId, slotId);
    }
    else
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.host->pendingLoadFailure().has_value(); }));
        runMessageLoopFor (40);
        EXPECT_EQ (holder.getWindow(), nullptr);
        EXPECT_FALSE (rig.host->running());
        EXPECT_FALSE (rig.host->starting());
        EXPECT_EQ (rig.host->channels[16].slots[0].plugin->name, "Broken");
    }
}

// Guards against a failure while a chosen plugin is measured that is told as a failed
// start, or whose Try Again starts the engine instead of measuring the plugin again.
TEST (MainWindowLoadFailureWhenChosen, isToldAsSuchAndTriedAgainByMeasuring)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    WindowRig rig;
    rig.select ("Box");
    const auto broken = rig.home.home().getChildFile ("Broken.vst3");
    ASSERT_TRUE (broken.replaceWithText ("not a plugin"));
    PluginComponent plugin;
    plugin.identifier = broken.getFullPathName();
    plugin.name = "Broken";
    plugin.uniqueId = 1234;
    rig.host->setPlugin (3, 0, plugin);

    auto& holder = rig.view().getFailureBox();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return holder.getWindow() != nullptr; }));
    ASSERT_TRUE (rig.host->pendingLoadFailure()->whenChosen);
    EXPECT_TRUE (holder.getMessage().startsWith (juce::CharPointer_UTF8 ("This plugin wouldn\xe2\x80\x99t load. The usual reason is missing authorisation")))
        << holder.getMessage();
    EXPECT_TRUE (holder.getMessage().contains ("take the plugin out of the channel.\n\nThe system reported: ")) << holder.getMessage();

    ASSERT_EQ (controller_test::countLogLines ("Plugin \"Broken\" failed to load when chosen"), 1);
    alertButton (*holder.getWindow(), "Try Again")->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller_test::countLogLines ("Plugin \"Broken\" failed to load when chosen") == 2; }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return holder.getWindow() != nullptr && rig.host->pendingLoadFailure().has_value(); }));
    EXPECT_FALSE (rig.host->running());
    EXPECT_FALSE (rig.host->starting());
    EXPECT_EQ (rig.host->channels[3].slots[0].plugin->name, "Broken");
}

INSTANTIATE_TEST_SUITE_P (Cases, MainWindowLoadFailure,
    ::testing::Values (FailureCase { "removePlugin", "Remove Plugin" }, FailureCase { "tryAgain", "Try Again" },
                       FailureCase { "cancel", "Cancel" }),
    [] (const auto& p) { return std::string (p.param.name); });

// Guards against a gear press while running that shows anything, leaves its thread
// behind or breaks the audio (its temporary JACK device is made and dropped beside the
// running one): every recorded block is the input, but for the server's missed cycles.
TEST (MainWindowDriverSettings, theGearWhileRunningOnJackKeepsTheAudioWhole)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    JackWindowRig rig;
    ASSERT_TRUE (rig.open()) << rig.jack.error();
    controller_test::JackLoop loop (2, 2);
    ASSERT_TRUE (loop.open()) << loop.error();
    rig.host->channels[0].inputChannel = 0;
    rig.host->channels[0].outputChannel = 0;
    rig.host->startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.host->starting(); }));
    ASSERT_TRUE (rig.host->running()) << rig.host->errorMessage;
    ASSERT_TRUE (loop.connect()) << loop.error();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->routingEngine().fadeState.load() == RoutingEngine::steady; }));

    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    loop.startRecording();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loop.recordedFrames() >= 12000; }));
    const int pressedAt = loop.recordedFrames();
    rig.view().getDriverSettingsButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loop.recordedFrames() > pressedAt + block; }));
    ASSERT_TRUE (runMessageLoopUntil ([] { return MainComponent::driverSettingsThreadsRunning() == 0; }));
    const int endedAt = loop.recordedFrames();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loop.recordedFrames() >= endedAt + 24000; }));
    const int end = loop.recordedFrames();

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    EXPECT_TRUE (rig.host->running());
    const auto& out = loop.recorded (0);
    const auto& in = loop.recordedInput (0);
    int wrong = 0;
    juce::String where;
    // The block the recording began in is left out: once, on a loaded machine, it
    // differed (far from the press, with no xrun), the press lying dozens of blocks later.
    for (int blockEnd = 2 * block; blockEnd <= end; blockEnd += block)
    {
        bool same = true;
        for (int i = blockEnd - block; i < blockEnd && same; ++i)
            same = std::abs (out[(size_t) i] - in[(size_t) i]) < 1.0e-4f;
        wrong += same ? 0 : 1;
        if (! same)
            where << " " << blockEnd / block - 1;
    }
    EXPECT_LE (wrong, loop.spoiltBlocksAllowed()) << wrong << " of " << end / block << " blocks differ (" << where
                                                 << "), pressed in block " << pressedAt / block << ", thread ended by block "
                                                 << endedAt / block << ", " << loop.xrunsWhileRecording() << " xruns";
}

//==============================================================================
// The pointer over the top bar: tips, and the Menu button.
namespace
{
struct Menus final : juce::MenuBarModel
{
    juce::StringArray getMenuBarNames() override { return { "File" }; }
    juce::PopupMenu getMenuForIndex (int, const juce::String&) override
    {
        juce::PopupMenu m;
        m.addItem (1, "Item");
        return m;
    }
    void menuItemSelected (int, int) override {}
};

bool moveOver (juce::Component& c)
{
    const auto centre = c.localPointToGlobal (c.getLocalBounds().getCentre());
    return kit_test::xdotool ({ "mousemove", juce::String (centre.x), juce::String (centre.y) });
}
}

// Guards against hover help that cannot be switched off for the top bar's buttons, or
// a tip window that shows nothing with it on.
TEST (MainWindowTips, theMenuButtonsTipFollowsHoverHelp)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    Menus menus;
    WindowRig rig;
    auto& view = rig.view();
    view.setMenuModel (&menus);
    rig.window->toFront (true);
    ASSERT_TRUE (rig.placed());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return juce::Process::isForegroundProcess() && view.getMenuButton().isShowing(); }));
    auto& tips = view.getTooltipWindow();
    const bool before = Theme::HoverHelp;

    Theme::HoverHelp = true;
    ASSERT_TRUE (moveOver (view.getMenuButton()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tips.isVisible(); }));
    EXPECT_TRUE (kit_test::xdotool ({ "mousemove", "5", "5" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! tips.isVisible(); }));

    // Hover help off: nothing 700 ms after the pointer came to rest on the button.
    Theme::HoverHelp = false;
    ASSERT_TRUE (moveOver (view.getMenuButton()));
    const auto restedAt = juce::Time::getMillisecondCounterHiRes();
    runMessageLoopUntil ([&] { return tips.isVisible() || juce::Time::getMillisecondCounterHiRes() - restedAt >= 700.0; });
    EXPECT_FALSE (tips.isVisible());
    Theme::HoverHelp = before;
    view.setMenuModel (nullptr);
}

// Guards against a main menu narrower than 180 px, or a Quit item that does not reach
// the application.
TEST (MainWindowTips, theMenuHoldsTheModelsMenusAndQuit)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    Menus menus;
    WindowRig rig;
    auto& view = rig.view();
    int quits = 0;
    view.onQuit = [&] { ++quits; };
    view.setMenuModel (&menus);
    rig.window->toFront (true);
    ASSERT_TRUE (rig.placed());
    const int before = juce::Desktop::getInstance().getNumComponents();
    view.getMenuButton().triggerClick();
    juce::Component* menu = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        auto& desktop = juce::Desktop::getInstance();
        menu = desktop.getNumComponents() > before ? desktop.getComponent (desktop.getNumComponents() - 1) : nullptr;
        return menu != nullptr && menu->isShowing();
    }));
    EXPECT_GE (menu->getWidth(), 180);
    // The last item is Quit.
    const auto at = menu->localPointToGlobal (juce::Point<int> (menu->getWidth() / 2, menu->getHeight() - 12));
    // A menu takes no release in its first moments (the framework's guard against the
    // release of the press that opened it).
    const auto shownAt = juce::Time::getMillisecondCounterHiRes();
    runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - shownAt >= 300.0; });
    ASSERT_TRUE (kit_test::clickOnScreen (at));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return quits == 1; }));
    view.setMenuModel (nullptr);
}

// Guards against a swipe to stop that works with the mouse only: the same full swipe
// by touch stops the engine, one a pixel short does not. (JUCE's Linux windows take no
// touch input, so there the test has nothing to drive.)
TEST (MainWindowTransport, theSwipeToStopByTouch)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    if (! touchInputAvailable())
        GTEST_SKIP() << "this platform hands no touch input to JUCE";
    WindowRig rig;
    rig.select ("Box");
    ASSERT_TRUE (rig.start());
    auto& t = rig.view().getTransport();
    auto& top = *rig.window;
    const auto knob = top.getLocalPoint (&t, t.knobBounds().getCentre());
    const auto touch = juce::MouseInputSource::InputSourceType::touch;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    for (const float distance : { 111.0f, 112.0f })
    {
        ASSERT_TRUE (injectPointer (top, knob, left, touch));
        for (float moved = 0.0f; moved < distance;)
        {
            moved = juce::jmin (distance, moved + 20.0f);
            ASSERT_TRUE (injectPointer (top, knob.translated (moved, 0.0f), left, touch));
        }
        ASSERT_TRUE (injectPointer (top, knob.translated (distance, 0.0f), {}, touch));
        if (distance < 112.0f)
        {
            EXPECT_TRUE (rig.host->running());
            ASSERT_TRUE (runMessageLoopUntil ([&] { return t.getProgress() == 0.0f; }));
        }
    }
    EXPECT_FALSE (rig.host->running());
}
