/*
 * Reduces watching a server to watching one folder entry: the constructor builds the socket name
 * once and captures it in the filter given to DeviceFolderWatcher, which does the waiting and
 * calls onChange.
 */
#include "platform/JackServerWatch.h"

#include <cstdlib>

#include <unistd.h>

JackServerWatch::JackServerWatch (std::function<void()> onChange, const juce::File& socketFolder, const juce::String& serverName)
    : server (serverName),
      watcher (socketFolder, std::move (onChange),
               [socket = socketName (serverName)] (const juce::String& entry) { return entry == socket; })
{
}

juce::File JackServerWatch::defaultSocketFolder()
{
    return juce::File ("/dev/shm");
}

juce::String JackServerWatch::currentServerName()
{
    // A variable that is set but empty counts as unset.
    if (const char* name = std::getenv ("JACK_DEFAULT_SERVER"); name != nullptr && *name != 0)
        return juce::String::fromUTF8 (name);
    return "default";
}

juce::String JackServerWatch::socketName (const juce::String& serverName)
{
    // Server "default" under user id 1000 gives "jack_default_1000_0".
    return "jack_" + serverName + "_" + juce::String (static_cast<int> (::getuid())) + "_0";
}
