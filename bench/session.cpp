// Session file speed on a large show: 24 strips of 4 plugins with 64 KiB states, and
// 200 snapshots holding a 64 KiB state for each of the 96 plugins (about 1.2 GiB of
// state, 1.6 GiB of text). The autosave and the unsaved-changes check run these.
//
//   build/<dir>/bench/bench_session                        (all, about three minutes)
//   build/<dir>/bench/bench_session --benchmark_filter=LiveSetupOnly
// Only the large show takes seconds per call; it needs about 6 GiB of memory.
//
// The reader's scan of the text before parsing (nesting, entry count) is measured
// against the same reader without it (JUCE's parser and the reading of the parsed
// text alone), and on its own, on each show. On a loaded machine compare them
// interleaved:
//   bench_session --benchmark_filter='FromJson(WithoutPrePass|PrePassOnly)?/(SmallStates|TinyStates)'
//                 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "model/SessionFile.h"
#include "model/SessionFingerprint.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
juce::MemoryBlock stateBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size, false);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

RoutingSession makeShow (int snapshots, size_t stateSize, int mappingsPerPlugin)
{
    RoutingSession s;
    s.deviceUID = "JACK:system";
    s.deviceName = "system";
    s.view = RoutingSession::View { 12, 1600, 900, 1.0 };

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
            plugin.pluginName = "Plugin " + juce::String (p);
            plugin.pluginFormat = "VST3";
            plugin.pluginIdentifier = "/usr/lib/vst3/Plugin" + juce::String (p) + ".vst3";
            plugin.pluginUniqueId = 1000 + p;
            plugin.quickControl = "Gain";
            plugin.probedLatency = 0;
            plugin.pluginStateData = stateBytes (stateSize, c * 4 + p);
            for (int m = 0; m < mappingsPerPlugin; ++m)
            {
                MidiMapping mapping;
                mapping.source = "cc:1:" + juce::String (m);
                mapping.param = "param" + juce::String (m);
                mapping.index = m;
                mapping.name = "Parameter " + juce::String (m);
                plugin.midiMappings.push_back (mapping);
            }
            channel.plugins.push_back (std::move (plugin));
        }

        s.channels.push_back (std::move (channel));
    }

    for (int n = 0; n < snapshots; ++n)
    {
        RoutingSession::Snapshot snapshot;
        snapshot.place = n;
        snapshot.name = "Scene " + juce::String (n + 1);
        for (const auto& channel : s.channels)
        {
            auto& states = snapshot.channels.edit().emplace_back();
            for (const auto& plugin : channel.plugins)
                states.push_back ({ "vst3:" + juce::String (*plugin.pluginUniqueId) + ":" + *plugin.pluginIdentifier,
                                    plugin.pluginStateData, false });
        }
        s.snapshots.push_back (std::move (snapshot));
    }

    s.snapshotCount = std::max (16, snapshots);
    return s;
}

struct Show
{
    const char* name;
    int snapshots;
    size_t stateSize;
    int mappingsPerPlugin;
};

const Show shows[] = {
    { "Large", 200, 65536, 0 },          // the whole show: 96 plugin states and 19200 snapshot states
    { "LiveSetupOnly", 0, 65536, 0 },    // the same strips without snapshots
    { "SmallStates", 200, 4096, 0 },     // all 200 snapshots, 4 KiB states (about 100 MiB of text)
    { "TinyStates", 200, 16, 128 },      // mostly structure: 16-byte states, 128 MIDI mappings per plugin
};

const RoutingSession& show (int index)
{
    static std::unique_ptr<RoutingSession> made[std::size (shows)];
    if (made[index] == nullptr)
        made[index] = std::make_unique<RoutingSession> (makeShow (shows[index].snapshots, shows[index].stateSize,
                                                                  shows[index].mappingsPerPlugin));
    return *made[index];
}

const juce::String& showText (int index)
{
    static juce::String texts[std::size (shows)];
    if (texts[index].isEmpty())
        texts[index] = sessionToJson (show (index));
    return texts[index];
}

double mebibytes (const juce::String& text) { return (double) std::strlen (text.toRawUTF8()) / 1048576.0; }

void toJson (benchmark::State& state, int index)
{
    const auto& session = show (index);
    for (auto _ : state)
    {
        auto text = sessionToJson (session);
        benchmark::DoNotOptimize (text);
    }
    state.counters["MiB"] = mebibytes (showText (index));
}

void fromJson (benchmark::State& state, int index)
{
    const auto& text = showText (index);
    for (auto _ : state)
    {
        juce::String error;
        auto session = sessionFromJson (text, error);
        if (! session)
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (session);
    }
    state.counters["MiB"] = mebibytes (text);
}

// The peer of fromJson: the same reading without the scan before parsing.
void fromJsonWithoutPrePass (benchmark::State& state, int index)
{
    const auto& text = showText (index);
    for (auto _ : state)
    {
        juce::String error;
        juce::var root;
        if (const auto parsed = juce::JSON::parse (text, root); parsed.failed())
            state.SkipWithError (parsed.getErrorMessage().toRawUTF8());
        auto session = sessionFromParsedJson (root, error);
        if (! session)
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (session);
    }
    state.counters["MiB"] = mebibytes (text);
}

// The scan alone: the show's text behind a character the parser refuses at once, so
// the reader scans the whole text and then stops.
void prePassOnly (benchmark::State& state, int index)
{
    const auto text = "x" + showText (index);
    for (auto _ : state)
    {
        juce::String error;
        auto session = sessionFromJson (text, error);
        if (session || ! error.contains ("Expected '{' or '['"))
            state.SkipWithError ("the text went past the scan");
        benchmark::DoNotOptimize (session);
    }
    state.counters["MiB"] = mebibytes (text);
}

void fingerprint (benchmark::State& state, int index)
{
    const auto& session = show (index);
    SessionFingerprint print;
    for (auto _ : state)
    {
        print = sessionFingerprint (session);
        benchmark::DoNotOptimize (print);
    }
    state.counters["MiB"] = mebibytes (print.outline());
}
}

int main (int argc, char** argv)
{
    for (int i = 0; i < (int) std::size (shows); ++i)
    {
        const std::string name = shows[i].name;
        // Few iterations: the large show takes seconds per call.
        benchmark::RegisterBenchmark (("sessionToJson/" + name).c_str(), toJson, i)->Unit (benchmark::kMillisecond)->Iterations (i == 0 ? 3 : 20);
        benchmark::RegisterBenchmark (("sessionFromJson/" + name).c_str(), fromJson, i)->Unit (benchmark::kMillisecond)->Iterations (i == 0 ? 3 : 20);
        benchmark::RegisterBenchmark (("sessionFromJsonWithoutPrePass/" + name).c_str(), fromJsonWithoutPrePass, i)->Unit (benchmark::kMillisecond)->Iterations (i == 0 ? 3 : 20);
        benchmark::RegisterBenchmark (("sessionFromJsonPrePassOnly/" + name).c_str(), prePassOnly, i)->Unit (benchmark::kMillisecond)->Iterations (i == 0 ? 3 : 20);
        benchmark::RegisterBenchmark (("sessionFingerprint/" + name).c_str(), fingerprint, i)->Unit (benchmark::kMillisecond)->Iterations (i == 0 ? 3 : 20);
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
