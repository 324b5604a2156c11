/*
 * Waits on two descriptors: an inotify instance that watches the folder or, while it cannot be
 * watched, its parent, and an eventfd that ends the thread. The constructor places the first watch
 * before it starts the thread; from then on the watch descriptors change only on that thread, so
 * they need no lock. run drains the queue through handleEvents, which also switches between folder
 * and parent, then calls onChange at most once per drain. The two flags queried from other threads
 * are atomic.
 */
#include "platform/DeviceFolderWatcher.h"

#include <cerrno>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
// IN_ONLYDIR makes adding the watch fail when the path is not a directory, which sends the watcher
// to the parent instead.
constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                                | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t entryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t parentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
}

DeviceFolderWatcher::DeviceFolderWatcher (const juce::File& folderToWatch, std::function<void()> changeFunction, EntryFilter entryFilter)
    : folder (folderToWatch), onChange (std::move (changeFunction)), filter (std::move (entryFilter))
{
    inotifyFd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    // The parent is tried only when the folder cannot be watched. On failure no thread is started,
    // so the destructor skips the join and just closes what was opened.
    if (inotifyFd < 0 || wakeFd < 0 || ! (watchFolder() || watchParent()))
    {
        failed = true;
        return;
    }

    thread = std::thread ([this] { run(); });
    ::pthread_setname_np (thread.native_handle(), "device watch");
}

DeviceFolderWatcher::~DeviceFolderWatcher()
{
    if (thread.joinable())
    {
        const uint64_t one = 1;
        // Makes wakeFd readable, which ends the endless poll. An onChange already running is
        // waited for, so the watcher must not be destroyed from inside onChange: a thread cannot
        // join itself.
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        thread.join();
    }

    // Closed after the join, because the thread polls and reads both descriptors until it returns.
    if (inotifyFd >= 0)
        ::close (inotifyFd);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

bool DeviceFolderWatcher::watchFolder()
{
    folderWd = ::inotify_add_watch (inotifyFd, folder.getFullPathName().toRawUTF8(), folderEvents);
    folderWatched = folderWd >= 0;
    return folderWd >= 0;
}

bool DeviceFolderWatcher::watchParent()
{
    parentWd = ::inotify_add_watch (inotifyFd, folder.getParentDirectory().getFullPathName().toRawUTF8(), parentEvents);
    return parentWd >= 0;
}

void DeviceFolderWatcher::run()
{
    // Large enough for many events at once; the kernel never splits one event.
    alignas (inotify_event) char buffer[8192];

    for (;;)
    {
        pollfd fds[2] = { { inotifyFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            failed = true;
            return;
        }

        // Checked before the inotify descriptor, so a stop wins over changes still queued.
        if (fds[1].revents != 0)
            return;

        if ((fds[0].revents & POLLIN) == 0)
            continue;

        bool changed = false;

        for (;;)
        {
            // The descriptor is non-blocking, so an empty queue gives -1 instead of waiting, and
            // that ends the drain.
            const auto length = ::read (inotifyFd, buffer, sizeof (buffer));
            if (length <= 0)
                break;
            // handleEvents stands first so that short-circuiting cannot skip it once changed is
            // true.
            changed = handleEvents (buffer, length) || changed;
        }

        if (changed && onChange != nullptr)
            onChange();
    }
}

bool DeviceFolderWatcher::handleEvents (const char* buffer, long length)
{
    bool changed = false;

    for (long offset = 0; offset < length;)
    {
        const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
        // Records vary in length: a 16-byte header with len 16 moves the offset on by 32. len
        // counts the padding after the name too, and is 0 when there is no name.
        offset += static_cast<long> (sizeof (inotify_event) + event->len);

        const juce::String name = event->len > 0 ? juce::String::fromUTF8 (event->name) : juce::String();

        if ((event->mask & IN_Q_OVERFLOW) != 0)
        {
            // Events were lost; something may have changed.
            changed = true;
            continue;
        }

        if (event->wd == folderWd && folderWd >= 0)
        {
            if ((event->mask & entryEvents) != 0 && (filter == nullptr || filter (name)))
                changed = true;

            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
            {
                // A moved folder stays watched under its new name: drop that watch.
                if ((event->mask & IN_MOVE_SELF) != 0)
                    ::inotify_rm_watch (inotifyFd, folderWd);

                // Cleared before watching again, so late events of the old watch, such as
                // IN_IGNORED, no longer match.
                folderWd = -1;
                folderWatched = false;
                changed = true;

                // The folder may already exist again under its path, so it is tried before falling
                // back to the parent.
                if (! watchFolder() && ! watchParent())
                    failed = true;
            }
        }
        else if (event->wd == parentWd && parentWd >= 0)
        {
            // The folder watch is added before the parent's is dropped. If adding it fails, the
            // parent watch stays and a later event can try again.
            if ((event->mask & IN_ISDIR) != 0 && name == folder.getFileName() && watchFolder())
            {
                ::inotify_rm_watch (inotifyFd, parentWd);
                parentWd = -1;
                changed = true;
            }
        }
    }

    return changed;
}
