#pragma once

namespace engine_test
{
// Counts the heap allocations and frees, and the mutex locks, made on the calling
// thread while it lives, by every library in the process (plugins included): the test
// binary puts its own malloc family and pthread lock functions in front of the C
// library's. Not available in sanitizer builds, which have their own.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

    long allocations() const;
    long frees() const;
    // pthread_mutex_lock and pthread_mutex_trylock: std::mutex, juce::CriticalSection
    // and most other locks end in one of these.
    long locks() const;

    static bool available();
};

// The same counts, while it lives, for every thread whose system name (as
// pthread_setname_np gives it, at most 15 bytes) begins with the prefix: threads the
// code under test starts itself, such as the strip workers.
class ScopedNamedThreadCount
{
public:
    explicit ScopedNamedThreadCount (const char* namePrefix);
    ~ScopedNamedThreadCount();

    ScopedNamedThreadCount (const ScopedNamedThreadCount&) = delete;
    ScopedNamedThreadCount& operator= (const ScopedNamedThreadCount&) = delete;

    long allocations() const;
    long locks() const;
};

// Within its scope the calling thread's allocations and locks count as a plugin's own
// (the plugin and the hosting code around its process call), apart from the caller's:
// for the threads that a ScopedAllocationCount or ScopedNamedThreadCount watches they go
// to these process-wide totals instead.
class ScopedPluginCall
{
public:
    ScopedPluginCall() noexcept;
    ~ScopedPluginCall();

    ScopedPluginCall (const ScopedPluginCall&) = delete;
    ScopedPluginCall& operator= (const ScopedPluginCall&) = delete;

    static long allocations() noexcept;
    static long locks() noexcept;
    static void reset() noexcept;
};
}
