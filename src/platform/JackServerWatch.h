#pragma once

#include "platform/DeviceFolderWatcher.h"

#include <juce_core/juce_core.h>

#include <functional>

// Notices a JACK server starting and stopping. A running server keeps its request
// socket ("jack_" + server name + "_" + user id + "_0") in JACK's socket folder; the
// socket appears when the server starts and goes when it stops, so watching that one
// entry needs neither a client on the server nor polling.
//
// The server is the one this process's JACK clients connect to: the name in
// JACK_DEFAULT_SERVER, else "default", read when the watch is made.
class JackServerWatch
{
public:
    // onChange runs on the watch's own thread.
    explicit JackServerWatch (std::function<void()> onChange,
                              const juce::File& socketFolder = defaultSocketFolder(),
                              const juce::String& serverName = currentServerName());

    // Where JACK keeps its sockets on Linux.
    static juce::File defaultSocketFolder();
    // The server this process's clients connect to.
    static juce::String currentServerName();
    // The name of a server's request socket for this process's user.
    static juce::String socketName (const juce::String& serverName);

    const juce::String& getServerName() const noexcept { return server; }
    bool isWatching() const noexcept { return watcher.isWatchingFolder(); }

private:
    const juce::String server;
    DeviceFolderWatcher watcher;
};
