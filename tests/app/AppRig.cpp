/*
 * Builds the application inside the test process, drives it through commands and question sheets,
 * and takes it down in a fixed order. The constructor writes the settings and installs the
 * scripted devices, then make() prepares an application that start() brings up. From there a test
 * works through host(), invoke() and answer(), which pump the message loop themselves where they
 * have to wait. Restarting repeats make() and start() over the same settings file, devices and
 * MIDI inputs.
 */
#include "AppRig.h"

#include "app/InterfaceLanguage.h"
#include "engine/SystemAudioDevices.h"

using namespace testing_support;

namespace app_test
{
void ProcessReset::reset()
{
    ControlLock::getInstance().setLocked (false);
    Theme::HoverHelp = true;
    Theme::TouchscreenFriendly = false;
    setInterfaceLanguage ("en");
    forgetCatalogue();
    for (auto* box : alertWindows())
        box->exitModalState (0);
}

juce::Array<juce::AlertWindow*> alertWindows()
{
    juce::Array<juce::AlertWindow*> boxes;
    auto& desktop = juce::Desktop::getInstance();
    // Looks at top-level desktop components only, and the pointers returned are borrowed, so they
    // hold only while the boxes exist.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            boxes.add (box);
    return boxes;
}

AppRig::AppRig (std::map<juce::String, juce::String> settings, bool withScanOffer)
{
    if (! withScanOffer && settings.count ("Vst3ScanOffered") == 0)
        settings["Vst3ScanOffered"] = "1";
    // Likewise the start-up question about the update check, unless a test asks for it.
    if (settings.count ("UpdateQuestionOff") == 0)
        settings["UpdateQuestionOff"] = "1";
    ScriptedDevice late;
    late.name = "Late";
    late.channelsLateByReads = 1000000;
    ScriptedDevice box;
    box.name = "Box";
    devices = std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(),
                                                  std::make_unique<ScriptedDeviceType> ("Scripted", std::vector<ScriptedDevice> { box, late }));
    writeSettings (settings);
    make();
}

AppRig::~AppRig()
{
    stop();
    rig.reset();
}

void AppRig::make()
{
    sheets = std::make_unique<view_test::SheetCleanup>();
    rig = std::make_unique<AppUnderTest>();
    // The hooks go in while the application is still unstarted, because start-up creates the
    // controller. They capture this rig, so the application must be destroyed before it.
    rig->app().makeHostController = [this] {
        HostController::Options options;
        options.midiInputs = &midi;
        // A start on "Late" stays a start for as long as a test looks.
        options.activeChannelWaitMs = 10 * patientMs;
        return std::make_unique<HostController> (std::move (options));
    };
    rig->app().endMessageLoop = [this] { ++quits; };
}

TenvoraApplication& AppRig::start()
{
    auto& a = rig->start();
    EXPECT_NE (a.getMainWindow(), nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        return a.getMainWindow()->isShowing() && a.getHostController()->devices().size() >= 2
            && ! a.getHostController()->applyingSession();
    })) << "the scripted devices were never listed, or the session never applied";
    return a;
}

TenvoraApplication& AppRig::restart (std::map<juce::String, juce::String> settings)
{
    stop();
    // The old application has to be gone before make() builds the next: its destructor clears
    // JUCE's createInstance pointer, which would undo what the new one had just set.
    rig.reset();
    forgetCatalogue();
    if (! settings.empty())
    {
        // Read after the shutdown, so values stored by it are kept. The new ones are merged in: a
        // file with A=1, B=2 and an argument of B=3 gives A=1, B=3.
        auto values = readSettings();
        for (const auto& [key, value] : settings)
            values[key] = value;
        writeSettings (values);
    }
    make();
    return start();
}

void AppRig::stop()
{
    // Sheets first, so that none answers into a shut-down application.
    sheets.reset();
    for (auto* box : alertWindows())
        box->exitModalState (0);
    if (rig != nullptr)
        rig->stop();
}

bool AppRig::startEngineOn (const juce::String& device)
{
    auto& h = host();
    h.channels[0].inputChannel = 0;
    h.channels[0].outputChannel = 0;
    h.selectDevice (view_test::entryOf (device));
    h.startEngine (false);
    // For "Late" success means that the start is under way. Any other device must finish starting
    // and then be running, so a failed start gives false.
    if (device == "Late")
        return runMessageLoopUntil ([&] { return h.starting(); });
    return runMessageLoopUntil ([&] { return ! h.starting(); }) && h.running();
}

juce::ApplicationCommandInfo AppRig::info (juce::CommandID id)
{
    juce::ApplicationCommandInfo result (id);
    app().getCommandInfo (id, result);
    return result;
}

bool AppRig::invoke (juce::CommandID id)
{
    return app().getCommandManager().invokeDirectly (id, false);
}

ConfirmComponent* AppRig::waitForQuestion()
{
    ConfirmComponent* q = nullptr;
    runMessageLoopUntil ([&] { return (q = view_test::questionIn (view_test::newestSheet())) != nullptr; }, 5000);
    return q;
}

bool AppRig::answer (const juce::String& buttonText, bool tickTheBox)
{
    auto* question = waitForQuestion();
    if (question == nullptr)
        return false;
    if (tickTheBox)
    {
        auto* box = view_test::findChild<juce::ToggleButton> (*question, [] (juce::ToggleButton&) { return true; });
        if (box == nullptr)
            return false;
        box->setToggleState (true, juce::sendNotificationSync);
    }
    auto* button = view_test::buttonWithText (*question, buttonText);
    if (button == nullptr)
        return false;
    // The click is posted, not made at once, so the loop below must run before the sheet can
    // close. A further sheet that stays open makes the result false.
    button->triggerClick();
    return runMessageLoopUntil ([] { return view_test::newestSheet() == nullptr; });
}
}
