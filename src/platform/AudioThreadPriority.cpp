/*
 * Raises the calling thread's scheduling and later undoes it. enterProAudio notes the current
 * scheduling, tries real-time priorities, then nice values, and returns a task holding the thread
 * id and both states. The task's destructor restores the earlier state through that id, so the
 * thread has to outlive the task. Separately, currentClass packs a scheduling into one word that
 * another thread can adopt with switchTo.
 */
#include "platform/AudioThreadPriority.h"

#include <cerrno>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

namespace
{
bool isRealtimePolicy (int policy) noexcept
{
    // SCHED_DEADLINE is left out because it does not use sched_priority; rank handles it
    // separately.
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

bool setPolicy (int threadId, int policy, int priority) noexcept
{
    sched_param param {};
    param.sched_priority = priority;
    return ::sched_setscheduler (threadId, policy, &param) == 0;
}

bool setNice (int threadId, int value) noexcept
{
    // On Linux, PRIO_PROCESS with a thread id changes that one thread, not the whole process.
    return ::setpriority (PRIO_PROCESS, (id_t) threadId, value) == 0;
}

int policyOf (int threadId) noexcept
{
    const int policy = ::sched_getscheduler (threadId);
    // The kernel may add the reset-on-fork flag to the policy; left in, it would break the
    // comparisons with SCHED_FIFO and the others. A failed query counts as normal.
    return policy < 0 ? SCHED_OTHER : (policy & ~SCHED_RESET_ON_FORK);
}

int niceOf (int threadId) noexcept
{
    errno = 0;
    return ::getpriority (PRIO_PROCESS, (id_t) threadId);
}

// The highest real-time priority an unprivileged thread may take: RLIMIT_RTPRIO.
int realtimeLimit() noexcept
{
    rlimit limit {};
    if (::getrlimit (RLIMIT_RTPRIO, &limit) != 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY ? 99 : (int) limit.rlim_cur;
}

// The lowest nice value an unprivileged thread may take: 20 - RLIMIT_NICE.
int lowestAllowedNice() noexcept
{
    rlimit limit {};
    if (::getrlimit (RLIMIT_NICE, &limit) != 0)
        return 20;
    if (limit.rlim_cur == RLIM_INFINITY)
        return -20;
    // A limit of 30 gives -10. A limit of 0 gives 20, above any real nice value, so enterProAudio
    // skips it.
    return 20 - (int) limit.rlim_cur;
}
}

AudioThreadPriority::ProAudioTask::ProAudioTask (int threadId, Scheduling before, Scheduling now) noexcept
    : thread (threadId), saved (before), given (now)
{
}

AudioThreadPriority::ProAudioTask::~ProAudioTask()
{
    // What the thread runs with now, which may be neither what it was given nor what it
    // had: it may have been switched since.
    const int policyNow = policyOf (thread);
    sched_param param {};
    const int priorityNow = isRealtimePolicy (policyNow) && ::sched_getparam (thread, &param) == 0 ? param.sched_priority : 0;
    // Only differences are written back. Normal classes need priority 0, or the kernel refuses the
    // call.
    if (policyNow != saved.policy || priorityNow != saved.priority)
        setPolicy (thread, saved.policy, isRealtimePolicy (saved.policy) ? saved.priority : 0);
    if (niceOf (thread) != saved.nice)
        setNice (thread, saved.nice);
}

int AudioThreadPriority::wantedRealtimePriority() noexcept
{
    const int highest = ::sched_get_priority_max (SCHED_FIFO);
    return highest > 0 ? highest : 99;
}

std::shared_ptr<AudioThreadPriority::ProAudioTask> AudioThreadPriority::enterProAudio()
{
    const int self = currentThreadId();
    const auto before = current();

    if (rank (before) > 0)
        return std::make_shared<ProAudioTask> (self, before, before);   // JUCE's real-time start took

    const int wanted = wantedRealtimePriority();
    const int allowed = realtimeLimit();
    // A privileged thread is not bound by the limit, so the full priority is tried first. With 99
    // wanted and 20 allowed, the second try is 20; with 99 allowed it is 0, which is skipped.
    for (const int priority : { wanted, allowed < wanted ? allowed : 0 })
    {
        if (priority > 0 && setPolicy (self, SCHED_FIFO, priority))
            return std::make_shared<ProAudioTask> (self, before, current());
    }

    // No real-time class: the lowest nice value this thread may have.
    for (const int nice : { -20, lowestAllowedNice() })
    {
        // Only a real gain counts: from nice 0 with -10 allowed, -20 is refused and -10 taken. A
        // thread already at -20 gets no task.
        if (nice < before.nice && setNice (self, nice))
            return std::make_shared<ProAudioTask> (self, before, current());
    }

    return {};
}

AudioThreadPriority::Scheduling AudioThreadPriority::current() noexcept
{
    Scheduling result;
    const int self = currentThreadId();
    const int policy = ::sched_getscheduler (0);
    result.policy = policy < 0 ? SCHED_OTHER : (policy & ~SCHED_RESET_ON_FORK);
    sched_param param {};
    if (isRealtimePolicy (result.policy) && ::sched_getparam (0, &param) == 0)
        result.priority = param.sched_priority;
    result.nice = niceOf (self);
    return result;
}

int AudioThreadPriority::currentRank() noexcept
{
    // Gives the same rank as rank (current()), but without querying the nice value.
    int policy = ::sched_getscheduler (0);
    if (policy < 0)
        return 0;
    policy &= ~SCHED_RESET_ON_FORK;
    if (! isRealtimePolicy (policy))
        return policy == SCHED_DEADLINE ? 100 : 0;
    sched_param param {};
    return ::sched_getparam (0, &param) == 0 ? param.sched_priority : 0;
}

int AudioThreadPriority::rank (const Scheduling& scheduling) noexcept
{
    if (scheduling.policy == SCHED_DEADLINE)
        return 100;
    return isRealtimePolicy (scheduling.policy) ? scheduling.priority : 0;
}

unsigned AudioThreadPriority::currentClass() noexcept
{
    const int policy = policyOf (0);
    if (policy == SCHED_DEADLINE)
        return (unsigned) SCHED_DEADLINE << 8;
    // Adding 20 keeps the low bits non-negative: nice -10 is stored as 10, nice 19 as 39.
    if (! isRealtimePolicy (policy))
        return ((unsigned) SCHED_OTHER << 8) | (unsigned) (niceOf (currentThreadId()) + 20);
    sched_param param {};
    const int priority = ::sched_getparam (0, &param) == 0 ? param.sched_priority : 0;
    return ((unsigned) policy << 8) | (unsigned) (priority & 0xff);
}

int AudioThreadPriority::rankOfClass (unsigned schedulingClass) noexcept
{
    const int policy = (int) (schedulingClass >> 8);
    // For normal classes the low bits hold a nice value, so they must not be passed on as a
    // priority.
    return isRealtimePolicy (policy) ? rank ({ policy, (int) (schedulingClass & 0xff), 0 }) : rank ({ policy, 0, 0 });
}

bool AudioThreadPriority::switchTo (unsigned schedulingClass) noexcept
{
    const int policy = (int) (schedulingClass >> 8);
    const int low = (int) (schedulingClass & 0xff);
    // The low bits are already the priority here; the thread's nice value is left alone.
    if (isRealtimePolicy (policy))
        return setPolicy (0, policy, low);
    if (policy != SCHED_OTHER)
        return false;   // SCHED_DEADLINE needs run-time parameters of its own: never taken over
    // The nice value first: when it is refused, the thread keeps its class too.
    return setNice (currentThreadId(), low - 20) && setPolicy (0, SCHED_OTHER, 0);
}

int AudioThreadPriority::currentThreadId() noexcept
{
    return (int) ::syscall (SYS_gettid);
}
