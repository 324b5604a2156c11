#pragma once

#include <juce_core/juce_core.h>

// The scheduling priority of the whole process while the engine runs: every thread's
// nice value is lowered to raisedNiceValue, and restore() puts each back to what it
// was. On Linux the nice value belongs to each thread, so all threads of the process
// are changed, not only the calling one; threads started while raised inherit the
// raised value from the thread that starts them.
//
// Raising needs CAP_SYS_NICE or a high enough RLIMIT_NICE. When the system refuses,
// nothing is changed and the outcome says so.
class ProcessPriority
{
public:
    static constexpr int raisedNiceValue = -10;

    struct Outcome
    {
        bool raised = false;   // every thread of the process now runs raised
        juce::String error;    // why not, when not
    };

    // Raises the process; a raise while raised keeps the values to restore from the
    // first one and succeeds.
    static Outcome raise();
    // Puts every thread back to its value from before the raise (threads started
    // since then to the process's value from before). Nothing when not raised.
    static void restore();
    static bool isRaised();

    // The nice value of one thread of this process (its thread id).
    static int niceValueOf (int threadId);

    ProcessPriority() = delete;
};
