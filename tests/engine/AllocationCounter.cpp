#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <pthread.h>
#include <sys/prctl.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TENVORA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TENVORA_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TENVORA_COUNT_ALLOCATIONS
#define TENVORA_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Initial-exec TLS of the executable: reading it never allocates.
thread_local bool counting = false;
thread_local long allocationCount = 0;
thread_local long freeCount = 0;
thread_local long lockCount = 0;

// The named-thread watch: one at a time, process-wide.
std::atomic<bool> watchingNamed { false };
char watchedPrefix[16] = {};
std::atomic<long> namedAllocations { 0 };
std::atomic<long> namedLocks { 0 };

// Plugin calls on watched threads.
thread_local int insidePlugin = 0;
std::atomic<long> pluginAllocations { 0 };
std::atomic<long> pluginLocks { 0 };

// Asks the kernel for the calling thread's name on every call: no cache, so a thread
// that names itself after it started is seen from then on.
bool namedThreadWatched() noexcept
{
    if (! watchingNamed.load (std::memory_order_acquire))
        return false;
    char name[16] = {};
    if (::prctl (PR_GET_NAME, name, 0, 0, 0) != 0)
        return false;
    return std::strncmp (name, watchedPrefix, std::strlen (watchedPrefix)) == 0;
}

inline void noteAllocation() noexcept
{
    if (insidePlugin > 0)
    {
        if (counting || namedThreadWatched())
            pluginAllocations.fetch_add (1);
    }
    else if (counting)
    {
        ++allocationCount;
    }
    else if (namedThreadWatched())
    {
        namedAllocations.fetch_add (1);
    }
}

[[maybe_unused]] inline void noteLock() noexcept
{
    if (insidePlugin > 0)
    {
        if (counting || namedThreadWatched())
            pluginLocks.fetch_add (1);
    }
    else if (counting)
    {
        ++lockCount;
    }
    else if (namedThreadWatched())
    {
        namedLocks.fetch_add (1);
    }
}
}

#if TENVORA_COUNT_ALLOCATIONS
// Every allocation goes on to the C library's own allocator, so memory from either
// side may be freed by the other; every lock goes on to the C library's own function.
extern "C"
{
void* __libc_malloc (size_t) noexcept;
void* __libc_calloc (size_t, size_t) noexcept;
void* __libc_realloc (void*, size_t) noexcept;
void* __libc_memalign (size_t, size_t) noexcept;
void __libc_free (void*) noexcept;
// The C library's own lock functions under their older names, which only a versioned
// reference reaches.
__asm__ (".symver tenvoraLibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver tenvoraLibcMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
int tenvoraLibcMutexLock (pthread_mutex_t*) noexcept;
int tenvoraLibcMutexTrylock (pthread_mutex_t*) noexcept;

void* malloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = __libc_memalign (alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *result = pointer;
    return 0;
}

void free (void* pointer) noexcept
{
    if (counting && pointer != nullptr)
        ++freeCount;
    __libc_free (pointer);
}

// Timed and clock locks (std::timed_mutex) and read-write locks have no linkable alias
// in the C library to forward to and are not counted.
int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    noteLock();
    return tenvoraLibcMutexLock (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex) noexcept
{
    noteLock();
    return tenvoraLibcMutexTrylock (mutex);
}
}
#endif

namespace engine_test
{
ScopedAllocationCount::ScopedAllocationCount()
{
    allocationCount = 0;
    freeCount = 0;
    lockCount = 0;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }

long ScopedAllocationCount::allocations() const { return allocationCount; }
long ScopedAllocationCount::frees() const { return freeCount; }
long ScopedAllocationCount::locks() const { return lockCount; }

bool ScopedAllocationCount::available() { return TENVORA_COUNT_ALLOCATIONS != 0; }

ScopedNamedThreadCount::ScopedNamedThreadCount (const char* namePrefix)
{
    std::strncpy (watchedPrefix, namePrefix, sizeof (watchedPrefix) - 1);
    namedAllocations = 0;
    namedLocks = 0;
    watchingNamed.store (true, std::memory_order_release);
}

ScopedNamedThreadCount::~ScopedNamedThreadCount() { watchingNamed.store (false, std::memory_order_release); }

long ScopedNamedThreadCount::allocations() const { return namedAllocations.load(); }
long ScopedNamedThreadCount::locks() const { return namedLocks.load(); }

ScopedPluginCall::ScopedPluginCall() noexcept { ++insidePlugin; }
ScopedPluginCall::~ScopedPluginCall() { --insidePlugin; }

long ScopedPluginCall::allocations() noexcept { return pluginAllocations.load(); }
long ScopedPluginCall::locks() noexcept { return pluginLocks.load(); }

void ScopedPluginCall::reset() noexcept
{
    pluginAllocations = 0;
    pluginLocks = 0;
}
}
