// Processing cost of the engine core per sub-block: one strip and all 24 strips, each
// with four trivial plugins, at 16, 64 and 256 frames; and the compensation delay
// line at its largest delay. Single-threaded, as the audio thread runs the strips
// without workers. Run: build/<dir>/bench/bench_EngineCoreBench
#include "TrivialPlugin.h"
#include "engine/DelayLine.h"
#include "engine/LevelStore.h"
#include "engine/RoutingGraph.h"
#include "engine/StripProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int largestBlock = 256;


struct Rig
{
    explicit Rig (int strips)
        : inputData ((size_t) (2 * strips), std::vector<float> (largestBlock, 0.1f)),
          outputData ((size_t) (2 * strips), std::vector<float> (largestBlock, 0.0f))
    {
        for (int s = 0; s < strips; ++s)
        {
            RoutePlan::Route route;
            route.stripId = s;
            route.inputChannel = 2 * s;
            route.inputStereo = true;
            route.outputChannel = 2 * s;
            route.outputStereo = true;
            route.toDeviceOutput = true;
            route.outputEnabled = true;
            route.sourceStereo = true;
            auto& strip = graph.addStrip (route);
            for (int p = 0; p < 4; ++p)
                strip.slots.emplace_back (s * 4 + p + 1, PluginComponent {}, std::make_unique<TrivialPlugin>(), 2, 2, 0);
        }
        graph.linkChainedStrips();
        graph.resetOrder();
        graph.prepare (sampleRate, largestBlock);
        graph.prepareDelayLines();
        for (auto& channel : inputData)
            inputs.push_back (channel.data());
        for (auto& channel : outputData)
            outputs.push_back (channel.data());
    }

    void subBlock (int frames)
    {
        StripProcessor::BlockContext context { inputs.data(), (int) inputs.size(), 0, frames, parity ^= 1 };
        for (int i = 0; i < (int) graph.order.size(); ++i)
            StripProcessor::stripJob (graph, i, context, levels);
        for (auto& strip : graph.strips)
            StripProcessor::mixStripOutput (*strip, context, outputs.data(), (int) outputs.size(), levels);
    }

    RoutingGraph graph;
    LevelStore levels;
    std::vector<std::vector<float>> inputData, outputData;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    int parity = 0;
};

// Runs the timed loop and reports, beside the time per sub-block, the share of the
// sub-block's own duration at 48 kHz that the processing took, in percent.
template <typename Body>
void timeSubBlocks (benchmark::State& state, int frames, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double perSubBlock = elapsed.count() / (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    state.counters["frames"] = frames;
    state.counters["rt_share_pct"] = 100.0 * perSubBlock / (frames / sampleRate);
}

void runStrips (benchmark::State& state, int strips)
{
    const int frames = (int) state.range (0);
    Rig rig (strips);
    for (int i = 0; i < 32; ++i)
        rig.subBlock (frames);
    timeSubBlocks (state, frames, [&]
    {
        rig.subBlock (frames);
        benchmark::DoNotOptimize (rig.outputData[0][0]);
    });
}

void OneStripFourPlugins (benchmark::State& state) { runStrips (state, 1); }
void TwentyFourStripsFourPluginsEach (benchmark::State& state) { runStrips (state, 24); }

// The largest delay the line gives at 48 kHz with no plugin latency: capacity 12001, 12000 samples.
void DelayLineLargestDelay (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    DelayLine line;
    line.prepare (12001);
    std::vector<float> left ((size_t) frames, 0.25f), right ((size_t) frames, -0.25f);
    float* channels[] = { left.data(), right.data() };
    timeSubBlocks (state, frames, [&]
    {
        line.process (channels, 2, frames, line.room());
        benchmark::DoNotOptimize (left[0]);
    });
}
}

// The meters of one stereo signal (peak and RMS of both channels), as a strip measures
// its input and its output in every sub-block.
void MeasureStereoPair (benchmark::State& state)
{
    const int n = (int) state.range (0);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = 0.5f * (float) ((i * 7919) % 1000) / 1000.0f - 0.25f;
        right[(size_t) i] = -left[(size_t) i] * 0.75f;
    }
    LevelStore::Level a, b;
    for (auto _ : state)
    {
        LevelStore::measurePair (left.data(), right.data(), n, a, b);
        benchmark::DoNotOptimize (a);
        benchmark::DoNotOptimize (b);
    }
}

BENCHMARK (MeasureStereoPair)->Arg (16)->Arg (64)->Arg (256);
BENCHMARK (OneStripFourPlugins)->Arg (16)->Arg (64)->Arg (256);
BENCHMARK (TwentyFourStripsFourPluginsEach)->Arg (16)->Arg (64)->Arg (256);
BENCHMARK (DelayLineLargestDelay)->Arg (16)->Arg (64)->Arg (256);

BENCHMARK_MAIN();
