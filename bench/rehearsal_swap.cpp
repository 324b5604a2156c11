// How long the audio thread is held while a rehearsal rebuild swaps its graph in: 24
// strips with one of the project's gain plugins each, a plugin added to the first
// strip, everything that allocates prepared before the hold (as the controller does).
// Timed: moving the 24 running slots and the new one into the new graph, wiring it,
// and the engine's swap and fade-in start, which is what happens between the audio
// thread's acknowledgement and its release. The argument is the sample rate; the
// counter blockUs is one 256-frame device block at that rate, the target.
//
//   build/<dir>/bench/bench_rehearsal_swap
#include "catalogue/PluginCatalog.h"
#include "controller/GraphCompiler.h"
#include "controller/GraphAssembly.h"
#include "engine/LevelStore.h"
#include "engine/RoutePlanner.h"
#include "engine/RoutingEngine.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace
{
constexpr int strips = 24;
constexpr int block = 256;

struct NoEvents final : RoutingEngine::Listener
{
    void engineDeviceRestarted (double, int) override {}
    void engineDeviceStoppedUnexpectedly() override {}
    void engineDeviceFailed (const juce::String&) override {}
};

PluginComponent gainComponent()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, testing_support::testPluginBundle ("TenvoraTestGain").getFullPathName());
    if (found.isEmpty())
    {
        std::cerr << "no test plugin TenvoraTestGain - build tenvora_test_plugins\n";
        std::exit (1);
    }
    return componentFromDescription (*found.getFirst());
}

std::unique_ptr<juce::AudioPluginInstance> makeGain (const PluginComponent& gain, double rate)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto description = PluginCatalog::getInstance().describe (gain);
    return format.createInstanceFromDescription (description, rate, block, error);
}

void HeldDuringSwap (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto gain = gainComponent();

    std::vector<ChannelStrip> channels;
    for (int i = 0; i < strips; ++i)
    {
        channels.emplace_back (i);
        channels.back().inputChannel = i;
        channels.back().outputChannel = i;
        channels.back().slots[0].plugin = gain;
    }
    const auto plan = planRoutes (GraphCompiler::routeRequests (channels), strips, strips);

    LevelStore levels { strips };
    NoEvents events;
    RoutingEngine engine { levels, events };

    {
        auto first = GraphCompiler::makePendingBuild (channels, plan, rate, block, {}, nullptr);
        for (auto& plugin : first->plugins)
            first->graph->strips[(size_t) plugin.stripIndex]->slots.emplace_back (
                plugin.slotId, plugin.component, makeGain (gain, rate), plugin.mainInputs, plugin.mainOutputs, 0);
        first->graph->prepare (rate, block);
        first->graph->prepareDelayLines();
        engine.setGraph (std::move (first->graph));
    }

    int nextId = 1000000;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto build = GraphCompiler::makePendingBuild (channels, plan, rate, block, {}, engine.installedGraph());
        PendingBuild::Plugin added;
        added.stripIndex = 0;
        added.slotId = nextId++;
        added.component = gain;
        added.made.emplace (added.slotId, gain, makeGain (gain, rate), 1, 1, 0);
        build->graph->preparePlugin (*added.made);
        build->plugins.push_back (std::move (added));
        std::unique_ptr<RoutingGraph> old;
        GraphAssembly swap (*build, engine.installedGraph(), channels);
        state.ResumeTiming();

        swap.assemble();
        engine.swapGraph (old, std::move (build->graph));
        engine.startFadeIn (RoutingEngine::swapFadeInSeconds);

        state.PauseTiming();
        old.reset();
        build.reset();
        state.ResumeTiming();
    }

    state.counters["blockUs"] = 1.0e6 * block / rate;
}
}

BENCHMARK (HeldDuringSwap)->Arg (48000)->Arg (192000)->Iterations (50)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    testing_support::TempHome home;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
