/*
 * Lowers the nice value of the process's threads to raisedNiceValue and later puts the old values
 * back. raise records each thread's value before it changes any, and restore uses that record; one
 * mutex guards the shared state, so the two cannot overlap. Both work through the thread ids found
 * under /proc/self/task, since Linux keeps a nice value per thread.
 */
#include "platform/ProcessPriority.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
struct State
{
    std::mutex mutex;
    bool raised = false;
    int processNice = 0;                 // the main thread's value before the raise
    std::map<int, int> niceBefore;       // per thread id
};

State& state()
{
    static State s;
    return s;
}

std::vector<int> threadIds()
{
    std::vector<int> ids;
    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = entry.getFileName();
        if (name.containsOnly ("0123456789"))
            ids.push_back (name.getIntValue());
    }
    // Without a readable task folder the main thread, whose id equals the process id, is still
    // handled.
    if (ids.empty())
        ids.push_back (static_cast<int> (::getpid()));
    return ids;
}

bool setNice (int threadId, int value)
{
    return ::setpriority (PRIO_PROCESS, static_cast<id_t> (threadId), value) == 0;
}
}

int ProcessPriority::niceValueOf (int threadId)
{
    // -1 is a valid nice value as well as the error result, so callers tell them apart by errno,
    // which must be cleared first.
    errno = 0;
    return ::getpriority (PRIO_PROCESS, static_cast<id_t> (threadId));
}

ProcessPriority::Outcome ProcessPriority::raise()
{
    auto& s = state();
    const std::lock_guard lock (s.mutex);

    // A second raise would record the raised values as the old ones and restore would then have
    // nothing to go back to.
    if (s.raised)
        return { true, {} };

    std::map<int, int> before;
    for (const auto id : threadIds())
    {
        const int value = niceValueOf (id);
        if (errno != 0)
            continue;   // the thread ended meanwhile
        before[id] = value;
    }

    std::vector<int> changed;
    for (const auto& [id, value] : before)
    {
        // A lower nice value means higher priority, so a thread already at or below the target is
        // left alone.
        if (value <= raisedNiceValue)
            continue;

        if (setNice (id, raisedNiceValue))
        {
            changed.push_back (id);
        }
        else if (errno != ESRCH)
        {
            // The text is taken before the undo loop, whose own calls may overwrite errno.
            const juce::String error = juce::String ("setpriority: ") + juce::String (std::strerror (errno));
            // Leave the process as it was rather than half raised.
            for (const auto undo : changed)
                setNice (undo, before[undo]);
            return { false, error };
        }
    }

    s.raised = true;
    s.niceBefore = std::move (before);
    const auto main = s.niceBefore.find (static_cast<int> (::getpid()));
    s.processNice = main != s.niceBefore.end() ? main->second : 0;
    return { true, {} };
}

void ProcessPriority::restore()
{
    auto& s = state();
    const std::lock_guard lock (s.mutex);

    if (! s.raised)
        return;

    for (const auto id : threadIds())
    {
        const auto known = s.niceBefore.find (id);
        // A thread started since the raise has no record and inherited its creator's nice value,
        // so it gets what the main thread had before.
        setNice (id, known != s.niceBefore.end() ? known->second : s.processNice);
    }

    s.raised = false;
    s.niceBefore.clear();
}

bool ProcessPriority::isRaised()
{
    auto& s = state();
    const std::lock_guard lock (s.mutex);
    return s.raised;
}
