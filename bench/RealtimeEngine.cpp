// The real-time engine against its peers, measured side by side in one run:
//
// 1. Serial engine time per 64-frame block, 24 stereo strips x 4 plugins, the whole
//    device callback (meters, mixing, the fade and load stages included), against
//    juce::AudioProcessorGraph running the same 24 chains and a plain loop calling the
//    same processors: with trivial in-process processors, and with 96 instances of the
//    project's VST3 gain plugin. The engine tells every plugin the tempo through its
//    play head, which JUCE's VST3 host turns into the plugin's process context in every
//    call; the graph peer does so too in the "Vst3Tempo" rows (the host play head given
//    to the graph, which hands it to every node), and the plain loop uses the engine's
//    instances with their play heads.
// 2. One StripWorkers::runAll pass with empty jobs at 3, 7 and 14 workers, passes coming
//    once per 64-frame device block: median and 99th percentile, and the CPU time the
//    workers burn per block, after a second of passes (the steady state of a running
//    engine). StripWorkers as it runs ("needed", Policy::helpWhenNeeded: the workers
//    sleep through light passes, are called in by long ones and spin while the strips
//    are heavy) against itself sharing every pass with spinning workers ("spin",
//    Policy::alwaysHelp, the policy before), and peers: a worker set built as the
//    sleeping hand-off alone would be, on juce::WaitableEvent (the "events" rows), and
//    StripWorkers sharing every pass without its spin (the futex alone). The same
//    through the engine's callback with 24 strips of 4 trivial plugins ("EngineLight"),
//    both policies; "spin/0" rows are the audio thread alone.
// 3. Parallel efficiency, serial time / (threads x parallel time), for 24 strips of about
//    40 us each at 64 and 256 frames, through the engine's callback and through the bare
//    hand-offs, both policies.
//
// Run: build/<dir>/bench/bench_RealtimeEngine [--benchmark_filter=...]
// Ratios against the peers of the same run are printed at the end. On a machine shared
// with other work the serial figures move by half from one minute to the next; measure
// the serial peers interleaved, so that all of them meet the same disturbances:
//   --benchmark_filter='SerialEngine|ProcessorGraph|PlainLoop' --benchmark_repetitions=12
//   --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2
#include "TrivialPlugin.h"
#include "engine/HostPlayHead.h"
#include "engine/LevelStore.h"
#include "engine/RoutingEngine.h"
#include "engine/RoutingGraph.h"
#include "engine/StripWorkers.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int stripCount = 24;
constexpr int pluginsPerStrip = 4;
constexpr int channels = 2 * stripCount;

using Clock = std::chrono::steady_clock;

double microseconds (Clock::duration d)
{
    return std::chrono::duration<double, std::micro> (d).count();
}

//==============================================================================

// A fixed amount of arithmetic, calibrated once to take about 40 us on one core: what
// it costs on a busy or shared core shows in the figures.
int burnIterations = 0;

float burn (int iterations) noexcept
{
    float x = 1.0f, y = 0.5f;
    for (int i = 0; i < iterations; ++i)
    {
        x = x * 0.9999f + y;
        y = y * 0.9998f - x * 1.0e-4f;
    }
    return x + y;
}

void calibrateBurn()
{
    int iterations = 1000;
    for (;;)
    {
        std::vector<double> times;
        for (int k = 0; k < 21; ++k)
        {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize (burn (iterations));
            times.push_back (microseconds (Clock::now() - t0));
        }
        std::sort (times.begin(), times.end());
        const double median = times[times.size() / 2];
        if (median > 20.0)
        {
            burnIterations = (int) std::lround (iterations * 40.0 / median);
            return;
        }
        iterations *= 2;
    }
}

class BurnPlugin final : public TrivialPlugin
{
public:
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const float v = burn (burnIterations);
        buffer.applyGain (v > 1.0e30f ? 0.5f : 0.999f);
    }
    using AudioProcessor::processBlock;
};

//==============================================================================
std::unique_ptr<juce::AudioPluginInstance> loadGainVst3()
{
    static juce::VST3PluginFormat format;
    static juce::PluginDescription description;
    static bool looked = false;
    if (! looked)
    {
        looked = true;
        const juce::String folder (TENVORA_TEST_PLUGIN_DIR);
        if (folder.isEmpty())
            return {};
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::File (folder).getChildFile ("TenvoraTestGain.vst3").getFullPathName());
        if (found.isEmpty())
            return {};
        description = *found.getFirst();
    }
    if (description.fileOrIdentifier.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (description, sampleRate, 256, error);
}

using PluginMaker = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

PluginMaker trivialPlugins() { return [] { return std::make_unique<TrivialPlugin>(); }; }
PluginMaker vst3Plugins() { return [] { return loadGainVst3(); }; }
PluginMaker burnPlugins() { return [] { return std::make_unique<BurnPlugin>(); }; }

//==============================================================================
class BenchDevice final : public juce::AudioIODevice
{
public:
    explicit BenchDevice (int blockSize) : juce::AudioIODevice ("Bench", "Bench"), block (blockSize) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { block }; }
    int getDefaultBufferSize() override { return block; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    const int block;
};

struct NullListener final : RoutingEngine::Listener
{
    void engineDeviceRestarted (double, int) override {}
    void engineDeviceStoppedUnexpectedly() override {}
    void engineDeviceFailed (const juce::String&) override {}
};

// The engine with 24 stereo strips, strip s from inputs 2s, 2s+1 to the same outputs.
struct EngineRig
{
    EngineRig (const PluginMaker& make, int perStrip, int frames)
        : engine (levels, listener),
          inputData ((size_t) channels, std::vector<float> ((size_t) frames, 0.1f)),
          outputData ((size_t) channels, std::vector<float> ((size_t) frames, 0.0f)),
          block (frames)
    {
        loopBuffer.setSize (2, frames);
        auto graph = std::make_unique<RoutingGraph>();
        for (int s = 0; s < stripCount && ok; ++s)
        {
            RoutePlan::Route route;
            route.stripId = s;
            route.inputChannel = route.outputChannel = 2 * s;
            route.inputStereo = route.outputStereo = route.sourceStereo = true;
            route.toDeviceOutput = route.outputEnabled = true;
            auto& strip = graph->addStrip (route);
            for (int p = 0; p < perStrip && ok; ++p)
            {
                auto instance = make();
                ok = instance != nullptr;
                strip.slots.emplace_back (s * perStrip + p + 1, PluginComponent {}, std::move (instance), 2, 2, 0);
            }
        }
        graph->linkChainedStrips();
        graph->resetOrder();
        graph->prepare (sampleRate, frames);
        graph->prepareDelayLines();
        engine.setGraph (std::move (graph));
        for (auto& c : inputData)
            inputs.push_back (c.data());
        for (auto& c : outputData)
            outputs.push_back (c.data());
    }

    // Starts the workers as a device start does (threads = workers + 1), or none.
    void startDevice (int threads)
    {
        engine.parallel = threads > 1;
        engine.physicalCores = threads;
        BenchDevice device (block);
        engine.audioDeviceAboutToStart (&device);
        engine.fadeState = RoutingEngine::steady;
        engine.fadeGain = 1.0f;
    }

    void callback()
    {
        engine.audioDeviceIOCallbackWithContext (inputs.data(), channels, outputs.data(), channels, block, {});
    }

    // The same processors called one after another, each strip's sum added to its
    // outputs: the least any host can do with them.
    void plainLoop()
    {
        auto& graph = *engine.installedGraph();
        for (size_t s = 0; s < graph.strips.size(); ++s)
        {
            auto& strip = *graph.strips[s];
            for (int c = 0; c < 2; ++c)
                loopBuffer.copyFrom (c, 0, inputs[2 * s + (size_t) c], block);
            for (auto& slot : strip.slots)
                slot.instance->processBlock (loopBuffer, loopMidi);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::add (outputs[2 * s + (size_t) c], loopBuffer.getReadPointer (c), block);
        }
    }

    LevelStore levels;
    NullListener listener;
    RoutingEngine engine;
    std::vector<std::vector<float>> inputData, outputData;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    juce::AudioBuffer<float> loopBuffer;
    juce::MidiBuffer loopMidi;
    const int block;
    bool ok = true;
};

// juce::AudioProcessorGraph with the same 24 chains of 4; telling the tempo, it gives its
// nodes the host play head, as the engine gives each plugin its own.
struct GraphRig
{
    GraphRig (const PluginMaker& make, int frames, bool tellTempo = false) : buffer (channels, frames)
    {
        using Graph = juce::AudioProcessorGraph;
        if (tellTempo)
            graph.setPlayHead (&HostPlayHead::instance());
        graph.setPlayConfigDetails (channels, channels, sampleRate, frames);
        auto input = graph.addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioInputNode), {}, Graph::UpdateKind::async);
        auto output = graph.addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioOutputNode), {}, Graph::UpdateKind::async);
        for (int s = 0; s < stripCount && ok; ++s)
        {
            auto previous = input;
            int base = 2 * s;
            for (int p = 0; p < pluginsPerStrip && ok; ++p)
            {
                auto instance = make();
                ok = instance != nullptr;
                if (! ok)
                    break;
                auto node = graph.addNode (std::move (instance), {}, Graph::UpdateKind::async);
                for (int c = 0; c < 2; ++c)
                    graph.addConnection ({ { previous->nodeID, base + c }, { node->nodeID, c } }, Graph::UpdateKind::async);
                previous = node;
                base = 0;
            }
            for (int c = 0; c < 2; ++c)
                graph.addConnection ({ { previous->nodeID, c }, { output->nodeID, 2 * s + c } }, Graph::UpdateKind::async);
        }
        graph.prepareToPlay (sampleRate, frames);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);   // the deferred rebuild
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, frames);
    }

    void process()
    {
        graph.processBlock (buffer, midi);
    }

    juce::AudioProcessorGraph graph;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    bool ok = true;
};

//==============================================================================
// Figures kept for the summary: benchmark name -> microseconds.
std::map<std::string, double>& figures()
{
    static std::map<std::string, double> map;
    return map;
}

template <typename Body>
void timeBlocks (benchmark::State& state, Body&& body)
{
    for (int i = 0; i < 200; ++i)
        body();
    for (auto _ : state)
        body();
}

void SerialEngine (benchmark::State& state, PluginMaker make, bool fading)
{
    EngineRig rig (make, pluginsPerStrip, 64);
    if (! rig.ok)
        return state.SkipWithError ("the VST3 test plugins are not built");
    timeBlocks (state, [&]
    {
        if (fading)
            rig.engine.fadeState = RoutingEngine::fadingIn;   // every block through the fade
        rig.callback();
        benchmark::DoNotOptimize (rig.outputData[0][0]);
    });
}

void PlainLoop (benchmark::State& state, PluginMaker make)
{
    EngineRig rig (make, pluginsPerStrip, 64);
    if (! rig.ok)
        return state.SkipWithError ("the VST3 test plugins are not built");
    timeBlocks (state, [&]
    {
        rig.plainLoop();
        benchmark::DoNotOptimize (rig.outputData[0][0]);
    });
}

void ProcessorGraph (benchmark::State& state, PluginMaker make, bool tellTempo)
{
    GraphRig rig (make, 64, tellTempo);
    if (! rig.ok)
        return state.SkipWithError ("the VST3 test plugins are not built");
    timeBlocks (state, [&]
    {
        rig.process();
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0)[0]);
    });
}

//==============================================================================
// The sleeping hand-off alone, on juce::WaitableEvent, as a peer: every worker's event
// signalled per pass, the audio thread sharing the work and yielding until done.
class EventWorkers
{
public:
    std::function<void (int)> job;

    void start (int count, int blockSize)
    {
        juce::Thread::RealtimeOptions options;
        options.priority = 10;
        options.workDurationMs = (std::uint32_t) std::max (1.0, std::round (blockSize / sampleRate * 1000.0));
        for (int n = 1; n <= count; ++n)
        {
            auto worker = std::make_unique<Worker> (*this, n);
            if (worker->startRealtimeThread (options) || worker->startThread (juce::Thread::Priority::highest))
                workers.push_back (std::move (worker));
        }
    }

    ~EventWorkers()
    {
        for (auto& w : workers)
        {
            w->signalThreadShouldExit();
            w->wake.signal();
            w->stopThread (2000);
        }
    }

    void runAll (int count)
    {
        total.store (count);
        next.store (0);
        pending.store (count);
        for (auto& w : workers)
            w->wake.signal();
        shareWork();
        while (pending.load() > 0)
            std::this_thread::yield();
        while (active.load() > 0)
            std::this_thread::yield();
    }

private:
    struct Worker final : juce::Thread
    {
        Worker (EventWorkers& o, int n) : juce::Thread ("events worker " + juce::String (n)), owner (o) {}
        void run() override
        {
            juce::ScopedNoDenormals noDenormals;
            while (! threadShouldExit())
            {
                wake.wait (100);
                if (threadShouldExit())
                    break;
                owner.shareWork();
            }
        }
        EventWorkers& owner;
        juce::WaitableEvent wake;
    };

    void shareWork()
    {
        active.fetch_add (1);
        while (pending.load() > 0)
        {
            const int i = next.fetch_add (1);
            if (i >= total.load())
                break;
            job (i);
            pending.fetch_sub (1);
        }
        active.fetch_sub (1);
    }

    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<int> total { 0 }, next { 0 }, pending { 0 }, active { 0 };
};

enum class HandOff { events, futexOnly, spinning, whenNeeded };

const char* handOffName (HandOff h)
{
    return h == HandOff::events ? "events" : h == HandOff::futexOnly ? "futex" : h == HandOff::spinning ? "spin" : "needed";
}

StripWorkers::Policy policyOf (HandOff h)
{
    return h == HandOff::whenNeeded ? StripWorkers::Policy::helpWhenNeeded : StripWorkers::Policy::alwaysHelp;
}

// Either kind of worker set, with runAll and a job.
struct Workers
{
    Workers (HandOff kind, int count, int blockSize, std::function<void (int)> job)
    {
        if (kind == HandOff::events)
        {
            events = std::make_unique<EventWorkers>();
            events->job = std::move (job);
            events->start (count, blockSize);
        }
        else
        {
            strips = std::make_unique<StripWorkers>();
            strips->job = std::move (job);
            strips->policy = policyOf (kind);
            strips->spinBlocks = kind == HandOff::futexOnly ? 0.0 : 1.5;
            strips->start (count, sampleRate, blockSize);
        }
    }

    void runAll (int count)
    {
        if (events != nullptr)
            events->runAll (count);
        else
            strips->runAll (count);
    }

    std::unique_ptr<EventWorkers> events;
    std::unique_ptr<StripWorkers> strips;
};

double cpuMicros (int who)
{
    rusage usage {};
    ::getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec * 1.0e6 + (double) usage.ru_utime.tv_usec
         + (double) usage.ru_stime.tv_sec * 1.0e6 + (double) usage.ru_stime.tv_usec;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t) (p * (double) (values.size() - 1) + 0.5))];
}

// Calls pass() once per device block of blockSize frames (sleeping until the block is
// due) and gives each pass's duration in microseconds. The passes run on a thread of
// their own, as a device's would: in the normal class, or at the given SCHED_FIFO
// priority (a JACK server running in real time gives its clients such a thread).
template <typename Pass>
std::vector<double> spacedPasses (int passes, int blockSize, int fifoPriority, Pass&& pass, double* threadCpu = nullptr)
{
    std::vector<double> times;
    times.reserve ((size_t) passes);
    std::thread audio ([&]
    {
        if (fifoPriority > 0)
        {
            sched_param param {};
            param.sched_priority = fifoPriority;
            ::sched_setscheduler (0, SCHED_FIFO, &param);
        }
        const double cpu0 = cpuMicros (RUSAGE_THREAD);
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        auto due = Clock::now();
        for (int i = 0; i < passes; ++i)
        {
            due += period;
            std::this_thread::sleep_until (due);
            const auto t0 = Clock::now();
            pass();
            times.push_back (microseconds (Clock::now() - t0));
        }
        if (threadCpu != nullptr)
            *threadCpu = cpuMicros (RUSAGE_THREAD) - cpu0;
    });
    audio.join();
    return times;
}

// The passes' times and the CPU time the other threads burn per block while they run.
struct SpacedRun
{
    std::vector<double> times;
    double othersCpuPerBlock = 0.0;   // microseconds per block
};

template <typename Pass>
SpacedRun spacedRunWithCpu (int passes, int blockSize, int fifo, Pass&& pass)
{
    SpacedRun run;
    double audioCpu = 0.0;
    const double process0 = cpuMicros (RUSAGE_SELF);
    run.times = spacedPasses (passes, blockSize, fifo, pass, &audioCpu);
    const double process1 = cpuMicros (RUSAGE_SELF);
    run.othersCpuPerBlock = ((process1 - process0) - audioCpu) / passes;
    return run;
}

void reportPasses (benchmark::State& state, const std::string& key, const SpacedRun& run, int blockSize)
{
    const double blockMicros = blockSize / sampleRate * 1.0e6;
    state.counters["median_us"] = percentile (run.times, 0.5);
    state.counters["p99_us"] = percentile (run.times, 0.99);
    state.counters["max_us"] = percentile (run.times, 1.0);
    state.counters["worker_cpu_us_per_block"] = run.othersCpuPerBlock;
    state.counters["worker_cores_busy"] = run.othersCpuPerBlock / blockMicros;
    figures()[key + "/median"] = percentile (run.times, 0.5);
    figures()[key + "/p99"] = percentile (run.times, 0.99);
    figures()[key + "/cores"] = run.othersCpuPerBlock / blockMicros;
}

void EmptyPass (benchmark::State& state, HandOff kind)
{
    const int workerCount = (int) state.range (0);
    const int fifo = (int) state.range (1);
    constexpr int blockSize = 64;
    constexpr int passes = 2000, warmUpPasses = 750;   // 2.7 s measured after 1 s
    Workers workers (kind, workerCount, blockSize, [] (int) {});
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    spacedPasses (warmUpPasses, blockSize, fifo, [&] { workers.runAll (stripCount); });

    SpacedRun run;
    for (auto _ : state)
    {
        run = spacedRunWithCpu (passes, blockSize, fifo, [&] { workers.runAll (stripCount); });
        double sum = 0.0;
        for (double t : run.times)
            sum += t;
        state.SetIterationTime (sum * 1.0e-6 / passes);
    }
    reportPasses (state, std::string ("EmptyPass/") + handOffName (kind) + "/" + std::to_string (workerCount) + "/" + std::to_string (fifo),
                  run, blockSize);
}

// The engine's whole callback with 24 strips of 4 trivial plugins and its workers, once
// per 64-frame block, after a second of callbacks: what a running engine with light
// strips costs the machine.
void EngineLight (benchmark::State& state, HandOff kind)
{
    const int workerCount = (int) state.range (0);
    const int fifo = (int) state.range (1);
    constexpr int blockSize = 64;
    constexpr int passes = 2000, warmUpPasses = 750;
    EngineRig rig (trivialPlugins(), pluginsPerStrip, blockSize);
    rig.engine.workers.policy = policyOf (kind);
    rig.startDevice (workerCount + 1);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    spacedPasses (warmUpPasses, blockSize, fifo, [&] { rig.callback(); });

    SpacedRun run;
    for (auto _ : state)
    {
        run = spacedRunWithCpu (passes, blockSize, fifo, [&] { rig.callback(); });
        state.SetIterationTime (percentile (run.times, 0.5) * 1.0e-6);
    }
    state.counters["workers"] = rig.engine.workerCount();
    state.counters["helping"] = rig.engine.workers.helping() ? 1 : 0;
    reportPasses (state, std::string ("EngineLight/") + handOffName (kind) + "/" + std::to_string (workerCount) + "/" + std::to_string (fifo),
                  run, blockSize);
}

// 24 entries of ~40 us: serial on this thread, then spread over the workers.
void BurnPasses (benchmark::State& state, HandOff kind)
{
    const int workerCount = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    const int fifo = (int) state.range (2);
    const int passes = blockSize == 64 ? 600 : 300;
    Workers workers (kind, workerCount, blockSize, [] (int) { benchmark::DoNotOptimize (burn (burnIterations)); });
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    double serial = 0.0, parallel = 0.0;
    for (auto _ : state)
    {
        serial = percentile (spacedPasses (passes, blockSize, fifo, [&] {
            for (int i = 0; i < stripCount; ++i)
                benchmark::DoNotOptimize (burn (burnIterations));
        }), 0.5);
        parallel = percentile (spacedPasses (passes, blockSize, fifo, [&] { workers.runAll (stripCount); }), 0.5);
        state.SetIterationTime (parallel * 1.0e-6);
    }
    state.counters["serial_us"] = serial;
    state.counters["parallel_us"] = parallel;
    state.counters["efficiency"] = serial / ((workerCount + 1) * parallel);
    figures()[std::string ("BurnPasses/") + handOffName (kind) + "/" + std::to_string (workerCount) + "/" + std::to_string (blockSize) + "/"
              + std::to_string (fifo) + "/efficiency"] = serial / ((workerCount + 1) * parallel);
}

// The same through the engine's whole callback: 24 stereo strips of one ~40 us plugin.
void EngineBurn (benchmark::State& state, HandOff kind)
{
    const int threads = (int) state.range (0) + 1;
    const int blockSize = (int) state.range (1);
    const int fifo = (int) state.range (2);
    const int passes = blockSize == 64 ? 600 : 300;
    EngineRig serialRig (burnPlugins(), 1, blockSize), parallelRig (burnPlugins(), 1, blockSize);
    parallelRig.engine.workers.policy = policyOf (kind);
    serialRig.startDevice (1);
    parallelRig.startDevice (threads);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    double serial = 0.0, parallel = 0.0;
    for (auto _ : state)
    {
        serial = percentile (spacedPasses (passes, blockSize, fifo, [&] { serialRig.callback(); }), 0.5);
        parallel = percentile (spacedPasses (passes, blockSize, fifo, [&] { parallelRig.callback(); }), 0.5);
        state.SetIterationTime (parallel * 1.0e-6);
    }
    state.counters["workers"] = parallelRig.engine.workerCount();
    state.counters["helping"] = parallelRig.engine.workers.helping() ? 1 : 0;
    state.counters["serial_us"] = serial;
    state.counters["parallel_us"] = parallel;
    state.counters["efficiency"] = serial / (threads * parallel);
    figures()[std::string ("EngineBurn/") + handOffName (kind) + "/" + std::to_string (threads - 1) + "/" + std::to_string (blockSize) + "/"
              + std::to_string (fifo) + "/efficiency"] = serial / (threads * parallel);
}

//==============================================================================
// Prints each run as the console does and keeps the median of the serial block times.
class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            // With repetitions, their median and their fastest (the least disturbed by
            // other load on the machine); else the one run.
            if (run.time_unit != benchmark::kNanosecond)
                continue;
            const auto& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                figures()[name] = run.GetAdjustedRealTime() / 1000.0;   // ns -> us
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "min")
                figures()[name + "/min"] = run.GetAdjustedRealTime() / 1000.0;
        }
    }
};

void printRatio (const char* what, const std::string& a, const std::string& b)
{
    const auto& f = figures();
    if (f.count (a) && f.count (b) && f.at (b) > 0.0)
        std::printf ("  %-100s %6.2f  (%.3f / %.3f)\n", what, f.at (a) / f.at (b), f.at (a), f.at (b));
}

void printFigure (const char* what, const std::string& key)
{
    const auto& f = figures();
    if (f.count (key))
        std::printf ("  %-100s %6.3f\n", what, f.at (key));
}
}

double fastest (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }

BENCHMARK_CAPTURE (SerialEngine, Trivial, trivialPlugins(), false)->ComputeStatistics ("min", fastest);
BENCHMARK_CAPTURE (SerialEngine, TrivialFading, trivialPlugins(), true)->ComputeStatistics ("min", fastest);
BENCHMARK_CAPTURE (ProcessorGraph, Trivial, trivialPlugins(), false)->ComputeStatistics ("min", fastest);
BENCHMARK_CAPTURE (PlainLoop, Trivial, trivialPlugins())->ComputeStatistics ("min", fastest);
BENCHMARK_CAPTURE (SerialEngine, Vst3, vst3Plugins(), false)->ComputeStatistics ("min", fastest);
BENCHMARK_CAPTURE (ProcessorGraph, Vst3, vst3Plugins(), false)->ComputeStatistics ("min", fastest);
BENCHMARK_CAPTURE (ProcessorGraph, Vst3Tempo, vst3Plugins(), true)->ComputeStatistics ("min", fastest);
BENCHMARK_CAPTURE (PlainLoop, Vst3, vst3Plugins())->ComputeStatistics ("min", fastest);

// Arguments: workers, the audio thread's SCHED_FIFO priority (0: the normal class) and,
// for the strip loads, the block size.
#define TENVORA_PASS_ARGS ->UseManualTime()->Iterations (1)->Unit (benchmark::kMicrosecond)
BENCHMARK_CAPTURE (EmptyPass, events, HandOff::events)->ArgsProduct ({ { 3, 7, 14 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (EmptyPass, futex, HandOff::futexOnly)->ArgsProduct ({ { 3, 7, 14 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (EmptyPass, spin, HandOff::spinning)->ArgsProduct ({ { 0, 3, 7, 14 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (EmptyPass, needed, HandOff::whenNeeded)->ArgsProduct ({ { 3, 7, 14 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (EngineLight, spin, HandOff::spinning)->ArgsProduct ({ { 0, 3, 7, 14 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (EngineLight, needed, HandOff::whenNeeded)->ArgsProduct ({ { 3, 7, 14 }, { 0, 70 } }) TENVORA_PASS_ARGS;

BENCHMARK_CAPTURE (BurnPasses, events, HandOff::events)->ArgsProduct ({ { 3, 7, 14 }, { 64, 256 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (BurnPasses, futex, HandOff::futexOnly)->ArgsProduct ({ { 3, 7, 14 }, { 64, 256 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (BurnPasses, spin, HandOff::spinning)->ArgsProduct ({ { 3, 7, 14 }, { 64, 256 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (BurnPasses, needed, HandOff::whenNeeded)->ArgsProduct ({ { 3, 7, 14 }, { 64, 256 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (EngineBurn, spin, HandOff::spinning)->ArgsProduct ({ { 3, 7, 14 }, { 64, 256 }, { 0, 70 } }) TENVORA_PASS_ARGS;
BENCHMARK_CAPTURE (EngineBurn, needed, HandOff::whenNeeded)->ArgsProduct ({ { 3, 7, 14 }, { 64, 256 }, { 0, 70 } }) TENVORA_PASS_ARGS;

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;   // VST3 plugins are made on the message thread
    calibrateBurn();
    benchmark::Initialize (&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nRatios against the peers of this run (lower is better):\n");
    for (const std::string which : { "", "/min" })
    {
        const std::string label = which.empty() ? "median" : "fastest";
        printRatio (("engine / AudioProcessorGraph, trivial (target <= 1, 0.75), " + label).c_str(), "SerialEngine/Trivial" + which, "ProcessorGraph/Trivial" + which);
        printRatio (("engine / plain loop, trivial, " + label).c_str(), "SerialEngine/Trivial" + which, "PlainLoop/Trivial" + which);
        printRatio (("engine with the fade / AudioProcessorGraph, trivial, " + label).c_str(), "SerialEngine/TrivialFading" + which, "ProcessorGraph/Trivial" + which);
        printRatio (("engine / plain loop, 96 VST3 (target <= 1.1), " + label).c_str(), "SerialEngine/Vst3" + which, "PlainLoop/Vst3" + which);
        printRatio (("engine / AudioProcessorGraph, 96 VST3 (target <= 1), " + label).c_str(), "SerialEngine/Vst3" + which, "ProcessorGraph/Vst3" + which);
        printRatio (("engine / AudioProcessorGraph telling the plugins the tempo too, 96 VST3, " + label).c_str(), "SerialEngine/Vst3" + which, "ProcessorGraph/Vst3Tempo" + which);
        printRatio (("AudioProcessorGraph telling the tempo / not, 96 VST3, " + label).c_str(), "ProcessorGraph/Vst3Tempo" + which, "ProcessorGraph/Vst3" + which);
    }
    for (int fifo : { 0, 70 })
    {
        for (int w : { 3, 7, 14 })
        {
            const auto n = std::to_string (w) + "/" + std::to_string (fifo);
            const auto who = std::to_string (w) + " workers, audio thread " + (fifo > 0 ? "FIFO " + std::to_string (fifo) : std::string ("normal"));
            printRatio (("empty pass median, spin / events, " + who).c_str(), "EmptyPass/spin/" + n + "/median", "EmptyPass/events/" + n + "/median");
            printRatio (("empty pass p99, spin / events, " + who).c_str(), "EmptyPass/spin/" + n + "/p99", "EmptyPass/events/" + n + "/p99");
            printRatio (("empty pass p99, needed / spin, " + who).c_str(), "EmptyPass/needed/" + n + "/p99", "EmptyPass/spin/" + n + "/p99");
            printRatio (("empty pass p99, needed / audio thread alone, " + who).c_str(), "EmptyPass/needed/" + n + "/p99", "EmptyPass/spin/0/" + std::to_string (fifo) + "/p99");
            printFigure (("worker cores busy, empty passes, needed (target <= 0.5), " + who).c_str(), "EmptyPass/needed/" + n + "/cores");
            printFigure (("worker cores busy, empty passes, spin, " + who).c_str(), "EmptyPass/spin/" + n + "/cores");
            printRatio (("worker cores busy, empty passes, needed / spin, " + who).c_str(), "EmptyPass/needed/" + n + "/cores", "EmptyPass/spin/" + n + "/cores");
            printFigure (("worker cores busy, engine with 24 x 4 trivial, needed (target <= 0.5), " + who).c_str(), "EngineLight/needed/" + n + "/cores");
            printFigure (("worker cores busy, engine with 24 x 4 trivial, spin, " + who).c_str(), "EngineLight/spin/" + n + "/cores");
            printRatio (("engine with 24 x 4 trivial, callback p99, needed / spin, " + who).c_str(), "EngineLight/needed/" + n + "/p99", "EngineLight/spin/" + n + "/p99");
            printRatio (("engine with 24 x 4 trivial, callback median, needed / audio thread alone, " + who).c_str(), "EngineLight/needed/" + n + "/median", "EngineLight/spin/0/" + std::to_string (fifo) + "/median");
            for (int block : { 64, 256 })
            {
                const auto b = std::to_string (w) + "/" + std::to_string (block) + "/" + std::to_string (fifo);
                const auto whoBlock = who + ", " + std::to_string (block) + " frames";
                printFigure (("efficiency, 24 x 40 us, hand-off, needed (target >= 0.85), " + whoBlock).c_str(), "BurnPasses/needed/" + b + "/efficiency");
                printFigure (("efficiency, 24 x 40 us, hand-off, spin, " + whoBlock).c_str(), "BurnPasses/spin/" + b + "/efficiency");
                printFigure (("efficiency, 24 x 40 us, engine, needed (target >= 0.85), " + whoBlock).c_str(), "EngineBurn/needed/" + b + "/efficiency");
                printFigure (("efficiency, 24 x 40 us, engine, spin, " + whoBlock).c_str(), "EngineBurn/spin/" + b + "/efficiency");
                printRatio (("efficiency, 24 x 40 us, engine, needed / spin, " + whoBlock).c_str(), "EngineBurn/needed/" + b + "/efficiency", "EngineBurn/spin/" + b + "/efficiency");
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
