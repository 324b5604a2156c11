#pragma once

#include <future>
#include <string>
#include <type_traits>
#include <vector>

// A private network namespace made by a test, so that interfaces, addresses and
// multicast can be set up for real without touching the machine's own network or
// other tests running at the same time. Work runs inside it on threads that join
// it; a socket made inside keeps belonging to it on any thread. The namespace goes
// away with the object (and with every socket made in it).
class NetworkNamespace
{
public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace (const NetworkNamespace&) = delete;
    NetworkNamespace& operator= (const NetworkNamespace&) = delete;

    bool isReady() const noexcept { return descriptor >= 0; }
    const std::string& problem() const noexcept { return failure; }

    // Names the namespace for `ip ... netns <path>`.
    std::string path() const;

    // Starts fn on a new thread inside the namespace.
    template <typename Fn>
    auto start (Fn fn) -> std::future<std::invoke_result_t<Fn>>
    {
        return std::async (std::launch::async, [d = descriptor, fn = std::move (fn)]() mutable
        {
            enter (d);
            return fn();
        });
    }

    // Runs fn inside the namespace and waits for its result.
    template <typename Fn>
    auto run (Fn fn) { return start (std::move (fn)).get(); }

    // Runs a program with these arguments (no shell) inside; true when it exits 0.
    bool command (const std::vector<std::string>& arguments);
    // Writes one of the namespace's own settings under /proc/sys/net.
    bool writeSetting (const std::string& path, const std::string& value);

private:
    static void enter (int descriptor);

    int descriptor = -1;
    std::string failure;
};
