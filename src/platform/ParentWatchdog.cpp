#include "platform/ParentWatchdog.h"

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

std::atomic<int> parentProcessHandle { -1 };

namespace
{
// The parent recorded by openParentProcess; 0 before that or when there was none.
std::atomic<int> watchedParentId { 0 };

int openPidFd (int pid)
{
   #ifdef SYS_pidfd_open
    return (int) ::syscall (SYS_pidfd_open, (pid_t) pid, 0u);
   #else
    juce::ignoreUnused (pid);
    return -1;
   #endif
}

bool pidFdReportsExit (int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    const int ready = ::poll (&entry, 1, 0);
    // A pidfd turns readable when its process has ended; an error counts as ended,
    // as a failed wait does on other systems.
    return ready != 0;
}
}

int parentProcessId()
{
    return (int) ::getppid();
}

void openParentProcess()
{
    if (parentProcessHandle.load() >= 0)
        return;   // opened once for the life of the process

    const int parent = parentProcessId();
    if (parent <= 0)
        return;

    watchedParentId.store (parent);

    const int fd = openPidFd (parent);
    if (fd < 0)
        return;   // older kernel: isParentAlive falls back on getppid alone

    // The parent may have ended between asking for its id and opening it; the fd then
    // names whichever process adopted this one. Such a parent is already gone.
    if (parentProcessId() != parent)
    {
        ::close (fd);
        return;
    }

    parentProcessHandle.store (fd);
}

bool isParentAlive()
{
    const int parent = watchedParentId.load();
    if (parent == 0)
        return true;

    const int fd = parentProcessHandle.load();
    if (fd >= 0 && pidFdReportsExit (fd))
        return false;

    // An orphan is handed to init or to a subreaper, so a changed parent id means the
    // recorded parent has ended even where no pidfd could be opened.
    return parentProcessId() == parent;
}

void terminateSelf()
{
    ::kill (::getpid(), SIGKILL);

    for (;;)
        ::sleep (1);
}

ParentWatchdog::ParentWatchdog() : juce::Thread ("scanner watchdog") {}

ParentWatchdog::~ParentWatchdog()
{
    stopThread (checkIntervalMs);
}

void ParentWatchdog::run()
{
    openParentProcess();

    while (! threadShouldExit())
    {
        if (! isParentAlive())
            terminateSelf();

        wait (checkIntervalMs);
    }
}
