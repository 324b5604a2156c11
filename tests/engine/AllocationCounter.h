#pragma once

namespace engine_test
{
// Counts the heap allocations and frees made on the calling thread while it lives, by
// every library in the process (plugins included): the test binary puts its own
// malloc family in front of the C library's. Not available in sanitizer builds, which
// have their own.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

    long allocations() const;
    long frees() const;

    static bool available();
};
}
