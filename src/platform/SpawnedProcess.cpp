#include "platform/SpawnedProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Processes killed but not yet let go of by the kernel when their reaping gave up.
// Never destroyed: processes are ended from static destructors too (the plugin
// catalogue stops its scan at exit), which may run after these would have gone.
std::mutex& abandonedLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::vector<pid_t>& abandoned()
{
    static auto* pids = new std::vector<pid_t>();
    return *pids;
}

void reapAbandoned()
{
    const std::lock_guard<std::mutex> lock (abandonedLock());
    auto& pids = abandoned();
    pids.erase (std::remove_if (pids.begin(), pids.end(), [] (pid_t p)
    {
        int status = 0;
        return ::waitpid (p, &status, WNOHANG) != 0;   // reaped now, or no longer ours
    }), pids.end());
}

void abandon (pid_t p)
{
    const std::lock_guard<std::mutex> lock (abandonedLock());
    abandoned().push_back (p);
}

// In the child between fork and exec: only calls that are safe in a copy of a
// threaded process (system calls, no allocation, no locks).
void closeInheritedFiles()
{
   #ifdef SYS_close_range
    if (::syscall (SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
   #endif

    rlimit files {};
    const auto highest = ::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? (int) std::min<rlim_t> (files.rlim_cur, 1 << 20)
                           : 4096;
    for (int fd = 3; fd < highest; ++fd)
        ::close (fd);
}
}

SpawnedProcess::~SpawnedProcess()
{
    killAndReap();
}

bool SpawnedProcess::start (const juce::StringArray& arguments, const Options& options)
{
    jassert (pid == 0);
    reapAbandoned();

    if (arguments.isEmpty())
        return false;

    // Everything the child needs is made before the fork.
    std::vector<std::string> texts;
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    bool limitAddressSpace = false;
    rlimit addressSpace {};
    if (options.addressSpaceLimit > 0 && ::getrlimit (RLIMIT_AS, &addressSpace) == 0)
    {
        const auto wanted = (rlim_t) options.addressSpaceLimit;
        addressSpace.rlim_max = addressSpace.rlim_max == RLIM_INFINITY ? wanted : std::min (addressSpace.rlim_max, wanted);
        addressSpace.rlim_cur = addressSpace.rlim_cur == RLIM_INFINITY ? addressSpace.rlim_max
                                                                       : std::min (addressSpace.rlim_cur, addressSpace.rlim_max);
        limitAddressSpace = true;
    }

    const pid_t child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        const int devNull = ::open ("/dev/null", O_WRONLY);
        if (devNull >= 0)
        {
            ::dup2 (devNull, STDOUT_FILENO);
            ::dup2 (devNull, STDERR_FILENO);
        }

        closeInheritedFiles();

        if (limitAddressSpace)
            ::setrlimit (RLIMIT_AS, &addressSpace);

        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    pid = child;
    reaped = false;
    return true;
}

bool SpawnedProcess::isRunning()
{
    if (pid <= 0 || reaped)
        return false;

    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);

    if (result == 0 || (result < 0 && errno == EINTR))
        return true;

    // Reaped now, or not ours to reap any more (SIGCHLD ignored reaps by itself).
    reaped = true;
    return false;
}

bool SpawnedProcess::waitForEnd (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    while (isRunning())
    {
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) timeoutMs)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

void SpawnedProcess::kill()
{
    // Until it is reaped the process id cannot pass to another process.
    if (pid > 0 && ! reaped)
        ::kill (pid, SIGKILL);
}

void SpawnedProcess::killAndReap()
{
    if (pid > 0 && ! reaped)
    {
        kill();
        if (! waitForEnd (reapTimeoutMs))
        {
            abandon (pid);
            reaped = true;   // from now on the abandoned list's to reap
        }
    }

    reapAbandoned();
}
