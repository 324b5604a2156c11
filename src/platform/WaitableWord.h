#pragma once

#include <atomic>
#include <cstdint>

// A 32-bit counter that threads can sleep on until it moves on, without a lock: a
// Linux futex. The thread that advances it pays for a system call only while someone
// sleeps on it, so a hand-off to threads that are awake (spinning on value()) costs one
// atomic increment.
//
// Sleepers are counted before they check the value and the advancing thread reads the
// count after the increment, both sequentially consistent: either the sleeper sees the
// new value and does not sleep, or the advancing thread sees the sleeper and wakes it.
class WaitableWord
{
public:
    WaitableWord() noexcept = default;

    WaitableWord (const WaitableWord&) = delete;
    WaitableWord& operator= (const WaitableWord&) = delete;

    // Acquire load: what was written before the increment that gave this value is visible.
    std::uint32_t value() const noexcept { return word.load (std::memory_order_acquire); }

    // Moves the counter on by one (release) and wakes every sleeper; returns the new
    // value. Never blocks; real-time safe.
    std::uint32_t advance() noexcept;

    // Sleeps while the counter still holds expected, at most timeoutMs; returns at once
    // when it holds another value. Spurious returns are possible: callers check the
    // value again.
    void waitWhileEqual (std::uint32_t expected, int timeoutMs) noexcept;

    // Wakes every sleeper without moving the counter on.
    void wakeAll() noexcept;

    int sleepers() const noexcept { return sleeping.load(); }

private:
    std::atomic<std::uint32_t> word { 0 };
    std::atomic<int> sleeping { 0 };

    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t));
};
