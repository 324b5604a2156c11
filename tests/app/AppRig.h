#pragma once

// The application started in this process as the program starts it, for the tests of
// its commands, menus, questions, language and offers: in a temporary HOME with the
// settings a test gives, on scripted audio devices ("Box", which starts at once, and
// "Late", whose start never finishes), with MIDI inputs of the test's, and a quit that
// is counted instead of ending the test's message loop. It puts back what it changed
// of the process: the control lock, the interface flags, the language, the catalogue.
#include "AppTestSupport.h"
#include "MainViewTestSupport.h"

#include "app/MainWindow.h"
#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "model/Constants.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "support/TestMidiInputs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/ControlLock.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/main/MainComponent.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace app_test
{
using Settings = std::map<juce::String, juce::String>;

// A list of texts, some of them made from UTF-8.
inline juce::StringArray texts (std::initializer_list<juce::String> list)
{
    juce::StringArray a;
    for (const auto& t : list)
        a.add (t);
    return a;
}

// The catalogue read anew from the folder of the HOME in use, as at a program's start.
inline void forgetCatalogue()
{
    auto& catalogue = PluginCatalog::getInstance();
    catalogue.stopVst3Scan();
    catalogue.vst3Loaded = false;
    catalogue.vst3.clear();
    catalogue.vst3Descriptions.clear();
}

// Puts back what a test of the application changes of the process.
struct ProcessReset
{
    ProcessReset() { reset(); }
    ~ProcessReset() { reset(); }
    static void reset();
};

class AppRig
{
public:
    // With these settings written before the start. Unless a test wants it, the offer
    // of a plugin scan counts as made already and the update question as switched
    // off, so that their boxes stay away.
    explicit AppRig (std::map<juce::String, juce::String> settings = {}, bool withScanOffer = false);
    ~AppRig();

    // Start-up, then until the device list is known and the session chosen is applied.
    TenvoraApplication& start();
    // Shutdown (as AppUnderTest does), then a new application in the same HOME.
    TenvoraApplication& restart (std::map<juce::String, juce::String> settings);
    void stop();

    TenvoraApplication& app() { return rig->app(); }
    HostController& host() { return rig->controller(); }
    MainComponent& view() { return app().getMainWindow()->mainComponent(); }

    // Strip 1 routed from input 1 to output 1 on a scripted device, then Start: until
    // it runs ("Box") or while it goes on starting ("Late").
    bool startEngineOn (const juce::String& device);

    // The command's information as the command manager asks for it.
    juce::ApplicationCommandInfo info (juce::CommandID id);
    bool invoke (juce::CommandID id);

    // The question sheet shown last, once it is there.
    ConfirmComponent* waitForQuestion();
    bool answer (const juce::String& buttonText, bool tickTheBox = false);

    testing_support::TempHome home;
    ProcessReset processReset;
    std::unique_ptr<testing_support::ScopedDeviceType> devices;
    testing_support::TestMidiInputs midi;
    int quits = 0;

private:
    void make();

    std::unique_ptr<AppUnderTest> rig;
    std::unique_ptr<view_test::SheetCleanup> sheets;
};

// Every alert box (not sheet) on the screen.
juce::Array<juce::AlertWindow*> alertWindows();
// The text the alert box gives for itself: its title, ". " and its message.
inline juce::String alertText (juce::AlertWindow& box) { return box.getDescription(); }
}
