#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// Watching the process that started this one. A scanner child must not outlive the
// application: a plugin may hold its message thread forever, so the child cannot rely
// on its connection's quit request, and the watch runs on a thread of its own.
//
// On Linux the parent is watched through a pidfd (readable once the parent has ended)
// and, in addition or where the kernel has no pidfds, by seeing the child handed to
// another parent (getppid changing). The parent-death signal of prctl is not used:
// it fires when the parent's launching thread ends, not the parent process.

// The parent's pidfd, -1 while none is open. Written once by openParentProcess and
// never closed; the watch reads it from its own thread.
extern std::atomic<int> parentProcessHandle;

// The parent's process id at the time of asking; 0 when there is none.
int parentProcessId();

// Records the current parent and opens it for watching. With no parent nothing is
// recorded, and isParentAlive stays true.
void openParentProcess();

// False once the recorded parent has ended; true when no parent was recorded.
bool isParentAlive();

// Ends this process at once with SIGKILL: no clean-up, no destructors, nothing that
// could wait on a thread stuck inside a plugin.
[[noreturn]] void terminateSelf();

// The "scanner watchdog" thread: opens the parent, then checks it about once a second
// and ends this process when the parent is gone. A stop request wakes it at once.
class ParentWatchdog final : public juce::Thread
{
public:
    static constexpr int checkIntervalMs = 1000;

    ParentWatchdog();
    ~ParentWatchdog() override;

    void run() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParentWatchdog)
};
