#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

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

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocationCount;
}
}

#if TENVORA_COUNT_ALLOCATIONS
// Every allocation goes on to the C library's own allocator, so memory from either
// side may be freed by the other.
extern "C"
{
void* __libc_malloc (size_t) noexcept;
void* __libc_calloc (size_t, size_t) noexcept;
void* __libc_realloc (void*, size_t) noexcept;
void* __libc_memalign (size_t, size_t) noexcept;
void __libc_free (void*) noexcept;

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
}
#endif

namespace engine_test
{
ScopedAllocationCount::ScopedAllocationCount()
{
    allocationCount = 0;
    freeCount = 0;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }

long ScopedAllocationCount::allocations() const { return allocationCount; }
long ScopedAllocationCount::frees() const { return freeCount; }

bool ScopedAllocationCount::available() { return TENVORA_COUNT_ALLOCATIONS != 0; }
}
