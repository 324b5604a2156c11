#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <sys/types.h>

// A child process started from an argument list and known by its process id, so that
// it can be ended for real and reaped (juce::ChildProcess keeps its id to itself and
// never reaps). A process that ends stays a zombie until it is reaped; every way of
// looking at it here reaps it once it has ended, and the destructor kills and reaps.
//
// Killing is SIGKILL, which ends a process whatever it is doing: stuck in a plugin,
// looping, or stopped. Reaping waits a bounded time; a process that the kernel has
// not let go of by then (stuck in an uninterruptible wait) is reaped later, by the
// next start or destruction of any SpawnedProcess.
class SpawnedProcess
{
public:
    struct Options
    {
        // A ceiling on the process's address space (RLIMIT_AS) in bytes, set before it
        // runs, so that it fails its own allocations instead of exhausting the machine;
        // 0 leaves this process's own limit. Never above this process's hard limit.
        std::uint64_t addressSpaceLimit = 0;
    };

    static constexpr int reapTimeoutMs = 1000;

    SpawnedProcess() = default;
    ~SpawnedProcess();

    // Starts arguments[0] (a path to an executable) with the rest as its arguments.
    // Its standard output and error go to /dev/null, and it inherits no other open
    // file of this process (no sockets, device handles or pipes of other children).
    // False when the process could not be made; a start whose program cannot be run
    // shows as a process that ends at once.
    bool start (const juce::StringArray& arguments, const Options& options);
    bool start (const juce::StringArray& arguments) { return start (arguments, Options()); }

    // 0 before a start.
    pid_t getProcessId() const noexcept { return pid; }

    // False once the process has ended (it is reaped then), or before a start.
    bool isRunning();

    // Waits until the process has ended and is reaped, looking every few milliseconds;
    // true when it did within the time.
    bool waitForEnd (int timeoutMs);

    // SIGKILL, unless the process has already been reaped.
    void kill();

    // Kills the process and reaps it (see above).
    void killAndReap();

private:
    pid_t pid = 0;
    bool reaped = false;

    JUCE_DECLARE_NON_COPYABLE (SpawnedProcess)
};
