#include "CatalogueTestSupport.h"

#include "catalogue/PluginCatalog.h"
#include "model/Log.h"
#include "support/MessageLoop.h"
#include "support/TestPlugins.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace catalogue_testing
{
juce::File scannerExecutable() { return juce::File (TENVORA_EXECUTABLE); }

ScopedEnvironment::ScopedEnvironment (const char* variable, const juce::String& value) : name (variable)
{
    if (const char* old = std::getenv (variable))
    {
        // Copied at once, because the setenv or unsetenv below may invalidate the pointer that
        // getenv returned.
        previous = old;
        hadValue = true;
    }

    if (value.isEmpty())
        ::unsetenv (variable);
    else
        ::setenv (variable, value.toRawUTF8(), 1);
}

// Scopes on one variable may nest, as when a test overrides the fixture's scanner executable. Each
// puts back what it found, so they must end in reverse order. hadValue keeps a variable that was
// set but empty apart from one that was unset.
ScopedEnvironment::~ScopedEnvironment()
{
    if (hadValue)
        ::setenv (name.toRawUTF8(), previous.toRawUTF8(), 1);
    else
        ::unsetenv (name.toRawUTF8());
}

// Only the module is a link; the folders around it are real. With the name TenvoraTestCrash1 the
// result is TenvoraTestCrash1.vst3/Contents/x86_64-linux/TenvoraTestCrash1.so, the module carrying
// the bundle's name as the VST3 layout on Linux asks.
juce::File linkTestBundle (const juce::File& folder, const juce::String& sourceBundle, const juce::String& name)
{
    const auto source = testing_support::testPluginBundle (sourceBundle)
                            .getChildFile ("Contents/x86_64-linux/" + sourceBundle + ".so");
    const auto bundle = folder.getChildFile (name + ".vst3");
    const auto moduleFolder = bundle.getChildFile ("Contents/x86_64-linux");
    moduleFolder.createDirectory();
    source.createSymbolicLink (moduleFolder.getChildFile (name + ".so"), true);
    return bundle;
}

juce::File linkSystemBundle (const juce::File& folder, const juce::String& name)
{
    const auto bundle = folder.getChildFile (name + ".vst3");
    testing_support::systemPluginBundle (name).createSymbolicLink (bundle, true);
    return bundle;
}

juce::StringArray systemBundleNames()
{
    juce::StringArray names;
    for (const auto& f : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "Zam*.vst3"))
        names.add (f.getFileNameWithoutExtension());
    // The order in which a directory is listed is not defined, so sorting keeps it the same
    // between runs.
    names.sort (true);
    return names;
}

juce::StringArray logLines()
{
    juce::StringArray lines;
    appDataFolder().getChildFile ("Log.txt").readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}

int countLogLinesContaining (const juce::String& text)
{
    int n = 0;
    for (const auto& line : logLines())
        if (line.contains (text))
            ++n;
    return n;
}

bool runOffMessageThread (const std::function<void()>& work, int timeoutMs)
{
    // The worker holds its own copies of the flag and of work, so both outlive this call when the
    // time runs out and the thread is detached.
    auto done = std::make_shared<std::atomic<bool>> (false);
    std::thread worker ([work, done] { work(); done->store (true); });
    const bool ended = testing_support::runMessageLoopUntil ([done] { return done->load(); }, timeoutMs);
    if (ended)
        worker.join();
    else
        worker.detach();   // the test fails; the process ends soon after
    return ended;
}

namespace
{
int parentOf (int processId)
{
    // /proc/<pid>/stat: "pid (comm) state ppid ...", comm may hold blanks and brackets.
    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    // Cutting at the last bracket copes with a name that holds one: "7 (a) b) S 42 1" leaves "S 42
    // 1", whose token 1 is the parent, 42. A process that is gone gives empty text and so parent
    // 0.
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    return juce::StringArray::fromTokens (afterName, " ", {})[1].getIntValue();
}

juce::String stateOf (int processId)
{
    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
}
}

juce::StringArray commandLineOf (int processId)
{
    juce::MemoryBlock raw;
    juce::File ("/proc/" + juce::String (processId) + "/cmdline").loadFileAsData (raw);

    juce::StringArray args;
    const auto* bytes = static_cast<const char*> (raw.getData());
    size_t start = 0;
    for (size_t i = 0; i < raw.getSize(); ++i)
    {
        // Each argument ends in a zero byte: for "sh", 0, "-c", 0 the zeros at 2 and 5 cut out
        // bytes 0 to 1 and 3 to 4. An empty argument is kept as an empty string, and a process
        // without a readable command line gives no arguments.
        if (bytes[i] == 0)
        {
            args.add (juce::String::fromUTF8 (bytes + start, (int) (i - start)));
            start = i + 1;
        }
    }
    return args;
}

std::vector<int> childProcessesOf (int parentId, const juce::String& commandLineText)
{
    std::vector<int> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const int pid = entry.getFileName().getIntValue();
        // Keeps only names that are plain numbers: "self" reads as 0, and a name such as "12x"
        // reads as 12 but does not match when written back.
        if (pid <= 0 || entry.getFileName() != juce::String (pid))
            continue;
        if (parentOf (pid) != parentId || hasEnded (pid))
            continue;
        if (commandLineOf (pid).joinIntoString (" ").contains (commandLineText))
            found.push_back (pid);
    }
    return found;
}

bool hasEnded (int processId)
{
    const auto state = stateOf (processId);
    // The state is empty when the stat file cannot be read, which is how a process already reaped
    // shows.
    return state.isEmpty() || state == "Z" || state == "X";
}

bool canBeReaped (int childId)
{
    // With WNOHANG, waitid also returns 0 when the child is still running, and si_pid then stays
    // 0; hence the zeroed struct and the comparison. WNOWAIT leaves the child for its owner to
    // reap.
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) childId, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == childId;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    return testing_support::runMessageLoopUntil (condition, timeoutMs);
}

void resetCatalogue()
{
    auto& catalogue = PluginCatalog::getInstance();
    // The scan stops and its posts are handled before anything is cleared, so that whatever they
    // write is wiped as well.
    catalogue.stopVst3Scan();
    testing_support::runMessageLoopFor (20);   // late posts of that scan arrive now
    catalogue.audioUnits.clear();
    catalogue.vst3.clear();
    catalogue.vst3Descriptions.clear();
    catalogue.audioUnitsReady = false;
    catalogue.vst3Loaded = false;
    catalogue.scanOptions = {};
}

std::vector<int> zombieChildrenOf (int parentId)
{
    std::vector<int> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const int pid = entry.getFileName().getIntValue();
        if (pid > 0 && entry.getFileName() == juce::String (pid) && parentOf (pid) == parentId && stateOf (pid) == "Z")
            found.push_back (pid);
    }
    return found;
}

namespace
{
std::vector<int> notIn (const std::vector<int>& pids, const std::vector<int>& excluded)
{
    std::vector<int> fresh;
    for (const int pid : pids)
        if (std::find (excluded.begin(), excluded.end(), pid) == excluded.end())
            fresh.push_back (pid);
    return fresh;
}
}

ScannerChildWatch::ScannerChildWatch()
    : before (childProcessesOf ((int) ::getpid(), {}))
{
    // Earlier zombies are added because childProcessesOf passes over ended processes; without them
    // unreaped() would report children left by a previous test.
    const auto zombies = zombieChildrenOf ((int) ::getpid());
    before.insert (before.end(), zombies.begin(), zombies.end());
}

std::vector<int> ScannerChildWatch::running() const
{
    return notIn (childProcessesOf ((int) ::getpid(), {}), before);
}

std::vector<int> ScannerChildWatch::unreaped() const
{
    return notIn (zombieChildrenOf ((int) ::getpid()), before);
}

juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& body)
{
    const auto script = folder.getChildFile (name);
    // A carriage return after "#!/bin/sh" would become part of the interpreter's name, and the
    // script would not start.
    script.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");   // JUCE writes CRLF unless told
    script.setExecutePermission (true);
    return script;
}

juce::File sleepingScanner (const juce::File& folder)
{
    // exec turns the shell itself into sleep, so killing the launched process id leaves no
    // separate sleep behind.
    return writeScript (folder, "sleeping-scanner", "exec sleep 600");
}

juce::File scannerThatEndsAtOnce (const juce::File& folder)
{
    return writeScript (folder, "ending-scanner", "exit 3");
}

juce::File slowStartingScanner (const juce::File& folder, int delaySeconds)
{
    // "$@" hands the launch arguments on unchanged, and exec keeps the process id, so the real
    // scanner takes the shell's place as the child.
    return writeScript (folder, "slow-scanner", "sleep " + juce::String (delaySeconds) + "\nexec '"
                                                    + scannerExecutable().getFullPathName() + "' \"$@\"");
}

juce::File scriptedScanner (const juce::File& folder, const juce::String& script)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // The scanner argument travels in the environment, since the command line is taken up by the
    // test flags. The filter selects the one serving test, which is disabled by its name and needs
    // the extra flag to run. The script text stands in single quotes and must not contain one.
    return writeScript (folder, "scripted-scanner",
                        "TENVORA_SCRIPTED_CHILD='" + script + "' TENVORA_SCANNER_ARGUMENT=\"$1\" exec '" + self
                            + "' --gtest_also_run_disabled_tests --gtest_filter=ScriptedScannerChild.DISABLED_Serve");
}

ForcedKillWatch::ForcedKillWatch()
{
    previous = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (this);
}

ForcedKillWatch::~ForcedKillWatch()
{
    // Watches that overlap must end in reverse order, or a logger already destroyed could become
    // current again.
    juce::Logger::setCurrentLogger (previous);
}

void ForcedKillWatch::logMessage (const juce::String& message)
{
    if (message.contains ("killing thread by force"))
        ++kills;

    // Goes straight to the debug output; writeToLog would come back to this logger and recurse.
    juce::Logger::outputDebugString (message);
}
}
