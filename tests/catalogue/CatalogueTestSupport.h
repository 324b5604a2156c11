#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace catalogue_testing
{
// The TENVORA executable of this build, which serves as the scanner child.
juce::File scannerExecutable();

// Sets an environment variable for the scope and puts the old value back afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const juce::String& value);   // empty value: unset
    ~ScopedEnvironment();

private:
    juce::String name, previous;
    bool hadValue = false;
    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

// Makes VORATEN_SCANNER_EXECUTABLE name this build's TENVORA for the scope.
struct ScopedScannerExecutable : ScopedEnvironment
{
    ScopedScannerExecutable() : ScopedEnvironment ("VORATEN_SCANNER_EXECUTABLE", scannerExecutable().getFullPathName()) {}
};

// A bundle named name.vst3 in folder whose module is a link to the module of one of
// the project's test bundles (they are large, so they are linked rather than copied).
// The faulty plugin decides from this name whether it crashes, hangs or loops.
juce::File linkTestBundle (const juce::File& folder, const juce::String& sourceBundle, const juce::String& name);

// A link in folder to a bundle installed in /usr/lib/vst3.
juce::File linkSystemBundle (const juce::File& folder, const juce::String& name);

// The zam-plugins bundles installed on this machine.
juce::StringArray systemBundleNames();

// The program's log so far, as lines.
juce::StringArray logLines();
int countLogLinesContaining (const juce::String& text);

// Runs work on a thread of its own while this (the message) thread keeps the message
// loop going, as it does in the application; true when it ended within the time.
bool runOffMessageThread (const std::function<void()>& work, int timeoutMs = 60000);

// Running processes whose parent is the given process and whose command line holds
// the text; their process ids.
std::vector<int> childProcessesOf (int parentId, const juce::String& commandLineText);

// The arguments a process was started with.
juce::StringArray commandLineOf (int processId);

// True once the process no longer runs (gone, or a zombie nobody has reaped yet).
// Its main thread shows as ended a moment before the whole process has.
bool hasEnded (int processId);

// True once a child of this process has ended as a whole and can be reaped; it is
// left unreaped.
bool canBeReaped (int childId);

// Waits until the condition holds, pumping the message loop; true when it did.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

// Puts the catalogue singleton back to its state at first use: no scan, nothing
// loaded, default options.
void resetCatalogue();

// Children of the given process that have ended and are not reaped (zombies).
std::vector<int> zombieChildrenOf (int parentId);

// Children of this process that came after the watch began (scanner children, and
// whatever a scanner executable of a test runs as): running ones, and ended ones
// nobody reaped.
class ScannerChildWatch
{
public:
    ScannerChildWatch();
    std::vector<int> running() const;
    std::vector<int> unreaped() const;

private:
    std::vector<int> before;
};

// An executable shell script in folder.
juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& body);

// Scanner executables that misbehave before they join: one that only sleeps, one
// that ends at once, one that starts this build's scanner after a while.
juce::File sleepingScanner (const juce::File& folder);
juce::File scannerThatEndsAtOnce (const juce::File& folder);
juce::File slowStartingScanner (const juce::File& folder, int delaySeconds);

// A scanner child played by this test program (ScriptedScannerChild in
// ScannerChildTest.cpp), which answers every scan request as the script says:
// "nested:<levels>" replies with that many nested elements; "bytes:<count>" with that
// many zero bytes; "reply-then-exit:<folder>"
// writes <folder>/ready holding its process id, waits for <folder>/go, replies with
// one type named "Late" and ends at once.
juce::File scriptedScanner (const juce::File& folder, const juce::String& script);

// Counts JUCE's "killing thread by force" while it lives (JUCE's log goes through
// the current juce::Logger).
class ForcedKillWatch final : private juce::Logger
{
public:
    ForcedKillWatch();
    ~ForcedKillWatch() override;
    int count() const noexcept { return kills.load(); }

private:
    void logMessage (const juce::String& message) override;
    juce::Logger* previous = nullptr;
    std::atomic<int> kills { 0 };
};
}
