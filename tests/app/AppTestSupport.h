#pragma once

// What the application's tests share: the application object built in this process
// and started with a chosen command line, settings files written and read as the
// program keeps them, session files with the gain test plugin, the built program and
// a /var/tmp of this process's own for it.
#include "app/TenvoraApplication.h"
#include "model/RoutingSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class HostController;

namespace app_test
{
// Whether this process has an X display to open windows on.
bool haveDisplay();

// The TenvoraApplication of a test, made the way the program's entry point makes it.
// start() runs its start-up with the command line; stop() its shutdown, then waits
// until what the host controller had posted or scheduled is done. The destructor
// stops it when the test did not.
class AppUnderTest
{
public:
    AppUnderTest();
    ~AppUnderTest();

    TenvoraApplication& start (const juce::String& commandLine = {});
    void stop();

    TenvoraApplication& app() { return *application; }
    HostController& controller();

private:
    std::unique_ptr<TenvoraApplication> application;
    bool started = false;
    bool stopped = false;
};

// The settings file as the program names it, written with these keys and values
// (texts as they are stored) in the program's XML form.
void writeSettings (const std::map<juce::String, juce::String>& values);
// The keys and values the settings file holds; empty when there is none.
std::map<juce::String, juce::String> readSettings();

// The project's gain test plugin as a session stores it.
RoutingSession::Plugin gainPlugin();
// A session on the JACK dummy server's device with the gain plugin on strip 1, which
// carries the label; written to the file (the autosave, a session file).
void writeGainSession (const juce::File& file, const juce::String& label);

// The built program.
juce::File programBinary();

// Gives this process (and the programs it starts) a /var/tmp of its own, where JUCE
// keeps the program's one-instance lock: a program started by a test then neither
// meets a TENVORA the user runs nor another test's. False when the system does not
// allow it; the tests of this program then take turns through their CTest resource
// lock, and a start that meets a user's TENVORA ends at once.
bool usePrivateVarTmp();

// The messages of the log file, without time and level.
juce::StringArray logMessages();
}
