#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

// Watches one folder of device nodes (such as /dev/snd) for entries that appear,
// disappear or are renamed, through inotify, and calls onChange on its own thread
// once for every batch of such events the kernel hands over together.
//
// A folder that does not exist yet (no sound card at all since boot) is waited for
// through its parent folder: its appearance counts as a change, and from then on the
// folder itself is watched. A watched folder that is removed counts as a change too,
// and the watcher goes back to waiting for it.
class DeviceFolderWatcher
{
public:
    // Which entry names count; an empty filter counts every entry.
    using EntryFilter = std::function<bool (const juce::String& entryName)>;

    DeviceFolderWatcher (const juce::File& folder, std::function<void()> onChange, EntryFilter filter = {});
    ~DeviceFolderWatcher();

    DeviceFolderWatcher (const DeviceFolderWatcher&) = delete;
    DeviceFolderWatcher& operator= (const DeviceFolderWatcher&) = delete;

    const juce::File& getFolder() const noexcept { return folder; }

    // True while the folder itself is watched (false while only its parent is, or
    // when inotify could not be used at all).
    bool isWatchingFolder() const noexcept { return folderWatched.load(); }

    // True when neither the folder nor its parent can be watched: no change will ever
    // be reported.
    bool hasFailed() const noexcept { return failed.load(); }

private:
    void run();
    bool watchFolder();
    bool watchParent();
    bool handleEvents (const char* buffer, long length);

    const juce::File folder;
    const std::function<void()> onChange;
    const EntryFilter filter;

    int inotifyFd = -1;
    int wakeFd = -1;
    int folderWd = -1;
    int parentWd = -1;
    std::atomic<bool> folderWatched { false };
    std::atomic<bool> failed { false };
    std::thread thread;
};
