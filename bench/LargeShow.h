#pragma once

// The large show the session benchmarks measure: 24 strips of 4 plugins with 64 KiB
// states and 200 snapshots holding a 64 KiB state for each of the 96 plugins (about
// 1.6 GiB of text). Any existing bundle resolves; the engine never runs, so no plugin
// is loaded.
#include "model/Log.h"
#include "model/RoutingSession.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace bench_shows
{
inline juce::MemoryBlock stateBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size, false);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

inline RoutingSession largeShow()
{
    RoutingSession s;
    s.deviceUID = juce::String ("JACK:system");
    s.deviceName = juce::String ("system");

    // Any existing bundle resolves; the engine never runs, so none is loaded.
    const juce::String bundle = "/usr/lib/vst3/ZaMaximX2.vst3";
    for (int c = 0; c < 24; ++c)
    {
        RoutingSession::Channel channel;
        channel.plugins.clear();
        channel.inputChannel = c;
        channel.outputChannel = c;
        channel.label = "Ch " + juce::String (c + 1);
        for (int p = 0; p < 4; ++p)
        {
            RoutingSession::Plugin plugin;
            plugin.pluginName = juce::String ("Plugin ") + juce::String (p);
            plugin.pluginFormat = juce::String ("VST3");
            plugin.pluginIdentifier = bundle;
            plugin.pluginUniqueId = 1000 + p;
            plugin.quickControl = juce::String ("Gain");
            plugin.pluginStateData = stateBytes (65536, c * 4 + p);
            channel.plugins.push_back (std::move (plugin));
        }
        s.channels.push_back (std::move (channel));
    }

    for (int n = 0; n < 200; ++n)
    {
        RoutingSession::Snapshot snapshot;
        snapshot.place = n;
        snapshot.name = "Scene " + juce::String (n + 1);
        for (const auto& channel : s.channels)
        {
            auto& states = snapshot.channels.edit().emplace_back();
            for (const auto& plugin : channel.plugins)
                states.push_back ({ "vst3:" + juce::String (*plugin.pluginUniqueId) + ":" + *plugin.pluginIdentifier,
                                    SharedBlock (stateBytes (65536, n * 96 + (int) states.size())), false });
        }
        s.snapshots.push_back (std::move (snapshot));
    }
    s.snapshotCount = 200;
    return s;
}
// Takes "--folder=<path>" from the arguments into folder, and makes <folder>/<homeName>
// the HOME of this process, so that the settings folder (and with it the autosave and
// the console's session folder) is written there too. Returns the new HOME.
inline juce::File useBenchFolder (int argc, char** argv, juce::File& folder, const char* homeName)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--folder="))
            folder = juce::File (juce::String (argv[i]).fromFirstOccurrenceOf ("=", false, false));

    const auto home = folder.getChildFile (homeName);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    appDataFolder().createDirectory();
    return home;
}
}
