/*
 * Unshares a network namespace on a short-lived thread and holds it by a descriptor, which
 * commands and setting writes then join on threads of their own. If set-up fails the descriptor
 * stays -1, and both throw through the future instead of touching the machine's network.
 */
#include "consolelink/NetworkNamespace.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

NetworkNamespace::NetworkNamespace()
{
    // A thread of its own leaves the new namespace behind when it ends; the
    // descriptor keeps the namespace alive.
    std::thread maker ([this]
    {
        if (unshare (CLONE_NEWNET) != 0)
        {
            failure = std::string ("unshare: ") + std::strerror (errno);
            return;
        }

        // Unshare moved this thread alone, so /proc/self would give the main thread's namespace.
        descriptor = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            failure = std::string ("open namespace: ") + std::strerror (errno);
    });
    maker.join();
}

NetworkNamespace::~NetworkNamespace()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

std::string NetworkNamespace::path() const
{
    // The pid is spelled out because another process opens this path, where "self" would mean that
    // process.
    return "/proc/" + std::to_string (getpid()) + "/fd/" + std::to_string (descriptor);
}

void NetworkNamespace::enter (int descriptor)
{
    if (descriptor < 0 || setns (descriptor, CLONE_NEWNET) != 0)
        throw std::runtime_error (std::string ("setns: ") + std::strerror (errno));
}

bool NetworkNamespace::command (const std::vector<std::string>& arguments)
{
    // The child inherits the namespace of the thread that spawns it.
    return run ([&arguments]
    {
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        pid_t child = 0;
        if (posix_spawnp (&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return false;

        int status = 0;
        while (waitpid (child, &status, 0) < 0)
            if (errno != EINTR)
                return false;

        // Death by a signal counts as failure too.
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    });
}

bool NetworkNamespace::writeSetting (const std::string& path, const std::string& value)
{
    return run ([&]
    {
        std::ofstream file ("/proc/sys/net/" + path);
        file << value;
        // Closing flushes the buffered value, so a write the kernel refuses shows in fail().
        file.close();
        return ! file.fail();
    });
}
