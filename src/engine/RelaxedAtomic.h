#pragma once

#include <atomic>

// One value shared between the message thread and the real-time threads, written
// and read whole with relaxed ordering: each reader sees the old or the new value,
// never a torn one, and nothing else is ordered by it.
//
// Unlike std::atomic it can be copied and moved, so records that hold such values
// (graph slots) can live in a std::vector while a graph is being put together. A
// copy is only made while no other thread touches the value.
template <typename Type>
class RelaxedAtomic
{
public:
    RelaxedAtomic() noexcept = default;
    RelaxedAtomic (Type initial) noexcept : value (initial) {}   // NOLINT: implicit on purpose

    RelaxedAtomic (const RelaxedAtomic& other) noexcept : value (other.load()) {}
    RelaxedAtomic& operator= (const RelaxedAtomic& other) noexcept
    {
        store (other.load());
        return *this;
    }

    RelaxedAtomic& operator= (Type newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    Type load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (Type newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }
    Type exchange (Type newValue) noexcept { return value.exchange (newValue, std::memory_order_relaxed); }

    operator Type() const noexcept { return load(); }   // NOLINT: implicit on purpose

private:
    std::atomic<Type> value {};
};
