#pragma once

#include <memory>

// Real-time scheduling for the threads that process audio beside the device's own
// thread (the strip workers). A worker that JUCE could start as a real-time thread
// keeps that class; otherwise it asks for SCHED_FIFO itself, at the highest priority the
// system allows it (RLIMIT_RTPRIO grants real-time priorities to unprivileged users),
// and failing that for the lowest nice value it may have: the highest normal priority.
// Whatever was changed is put back when the task is released.
//
// Linux threads are ordered by rank: 0 for the normal classes (SCHED_OTHER, SCHED_BATCH,
// SCHED_IDLE), the real-time priority 1..99 under SCHED_FIFO and SCHED_RR, and 100 for
// SCHED_DEADLINE. A thread that spins while it waits for another thread must never
// outrank it: on a shared CPU a yield hands the CPU only to threads of the same or a
// higher rank, so the waiter would keep the other thread from ever running.
class AudioThreadPriority
{
public:
    struct Scheduling
    {
        int policy = 0;     // SCHED_OTHER, SCHED_FIFO, ...
        int priority = 0;   // the real-time priority, 0 for the normal classes
        int nice = 0;       // the thread's nice value (counts only for the normal classes)
    };

    // Held by a thread for as long as it runs with the scheduling it was given; its
    // destruction puts the thread back to the class, priority and nice value it had
    // before (from any thread), whatever it was switched to since.
    class ProAudioTask
    {
    public:
        ProAudioTask (int threadId, Scheduling before, Scheduling now) noexcept;
        ~ProAudioTask();

        ProAudioTask (const ProAudioTask&) = delete;
        ProAudioTask& operator= (const ProAudioTask&) = delete;

        const Scheduling& before() const noexcept { return saved; }
        const Scheduling& granted() const noexcept { return given; }
        bool isRealtime() const noexcept { return rank (given) > 0; }

    private:
        const int thread;
        const Scheduling saved;
        const Scheduling given;
    };

    // The real-time priority asked for: the highest one, as JUCE gives real-time
    // threads started at its priority 10.
    static int wantedRealtimePriority() noexcept;

    // Gives the calling thread a real-time class, or else the highest normal priority;
    // an empty pointer when the system allowed neither (the thread is unchanged).
    static std::shared_ptr<ProAudioTask> enterProAudio();

    // The calling thread's scheduling and rank. Two or three system calls, no lock.
    static Scheduling current() noexcept;
    static int currentRank() noexcept;
    static int rank (const Scheduling& scheduling) noexcept;

    // A thread's scheduling in one word, for handing from one thread to another through
    // an atomic: the policy in bits 8 and up; in bits 0-7 the real-time priority, or for
    // the normal classes (all given as SCHED_OTHER) the nice value + 20.
    static unsigned currentClass() noexcept;
    static int rankOfClass (unsigned schedulingClass) noexcept;
    // Puts the calling thread into that class: policy, priority and, for the normal class,
    // nice value. Going down is always allowed; going up needs the privilege,
    // RLIMIT_RTPRIO or RLIMIT_NICE. False when refused.
    static bool switchTo (unsigned schedulingClass) noexcept;

    // The kernel's id of the calling thread.
    static int currentThreadId() noexcept;

    AudioThreadPriority() = delete;
};
