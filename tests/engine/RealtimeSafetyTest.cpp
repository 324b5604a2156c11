// The audio thread and the strip workers take no lock and make no allocation: a soak
// of callbacks, serial and in parallel, over real VST3 plugins, counted by the test
// binary's own malloc and pthread lock functions.
#include "AllocationCounter.h"
#include "EngineRig.h"
#include "EngineTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

using engine_test::DeviceBuffers;
using engine_test::EngineRig;
using engine_test::ManualDevice;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

// Holds a real plugin and passes every call on; its process call is counted as the
// plugin's own (ScopedPluginCall), so the engine's own figures stay apart.
class CountedPlugin final : public juce::AudioPluginInstance
{
public:
    explicit CountedPlugin (std::unique_ptr<juce::AudioPluginInstance> plugin)
        : AudioPluginInstance (busesOf (*plugin)), inner (std::move (plugin))
    {
    }

    const juce::String getName() const override { return inner->getName(); }
    void fillInPluginDescription (juce::PluginDescription& d) const override { inner->fillInPluginDescription (d); }

    void prepareToPlay (double sampleRate, int maximumBlock) override
    {
        inner->setRateAndBufferSizeDetails (sampleRate, maximumBlock);
        inner->setPlayHead (getPlayHead());
        inner->prepareToPlay (sampleRate, maximumBlock);
        setLatencySamples (inner->getLatencySamples());
    }

    void releaseResources() override { inner->releaseResources(); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const engine_test::ScopedPluginCall call;
        inner->processBlock (buffer, midi);
    }
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return inner->getTailLengthSeconds(); }
    bool acceptsMidi() const override { return inner->acceptsMidi(); }
    bool producesMidi() const override { return inner->producesMidi(); }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return inner->getNumPrograms(); }
    int getCurrentProgram() override { return inner->getCurrentProgram(); }
    void setCurrentProgram (int index) override { inner->setCurrentProgram (index); }
    const juce::String getProgramName (int index) override { return inner->getProgramName (index); }
    void changeProgramName (int index, const juce::String& name) override { inner->changeProgramName (index, name); }
    void getStateInformation (juce::MemoryBlock& data) override { inner->getStateInformation (data); }
    void setStateInformation (const void* data, int size) override { inner->setStateInformation (data, size); }

private:
    static BusesProperties busesOf (juce::AudioPluginInstance& plugin)
    {
        BusesProperties buses;
        for (const bool isInput : { true, false })
            for (int i = 0; i < plugin.getBusCount (isInput); ++i)
                if (const auto* bus = plugin.getBus (isInput, i))
                    buses.addBus (isInput, bus->getName(), bus->getCurrentLayout(), bus->isEnabled());
        return buses;
    }

    std::unique_ptr<juce::AudioPluginInstance> inner;
};

std::unique_ptr<juce::AudioPluginInstance> loadSystemPlugin (const juce::String& name)
{
    auto loaded = testing_support::loadVst3 (testing_support::systemPluginBundle (name), rate, block);
    EXPECT_NE (loaded.instance, nullptr) << name << ": " << loaded.error;
    if (loaded.instance == nullptr)
        return {};
    return std::make_unique<CountedPlugin> (std::move (loaded.instance));
}

// Twelve strips, mono and stereo, of Debian's zam-plugins (real VST3 plugins built
// with their own framework): up to three plugins each.
std::unique_ptr<RoutingGraph> zamGraph()
{
    const juce::StringArray names { "ZamComp", "ZamEQ2", "ZamGate", "ZamCompX2", "ZamGateX2", "ZamTube" };
    auto graph = std::make_unique<RoutingGraph>();
    int slotId = 1;
    for (int s = 0; s < 12; ++s)
    {
        const bool stereo = (s % 3) == 0;
        auto& strip = graph->addStrip (engine_test::deviceRoute (s, (2 * s) % 4, stereo, (2 * s) % 4, stereo));
        for (int p = 0; p <= s % 3; ++p)
            engine_test::addSlot (strip, slotId++, loadSystemPlugin (names[(s + p) % names.size()]));
    }
    graph->linkChainedStrips();
    graph->prepare (rate, block);
    graph->prepareDelayLines();
    return graph;
}

struct SoakCase
{
    const char* name;
    bool parallel;
    int numSamples;   // twice the largest block: two sub-blocks per callback
    // Whether the workers start and stop helping by turns (else they help in every pass).
    bool helpComingAndGoing = false;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const SoakCase& c, std::ostream* os) { *os << c.name; }
}

class RealtimeSafety : public ::testing::TestWithParam<SoakCase> {};

TEST_P (RealtimeSafety, TheAudioThreadAndTheWorkersNeitherAllocateNorLock)
{
    if (! engine_test::ScopedAllocationCount::available())
        GTEST_SKIP() << "sanitizer build: allocations are not counted";

    const auto& c = GetParam();
    EngineRig rig;
    auto& engine = *rig.engine;
    engine.parallel = c.parallel;
    engine.physicalCores = 6;
    engine.delayCompensation = true;
    engine.setGraph (zamGraph());
    engine.workers.policy = StripWorkers::Policy::alwaysHelp;
    std::optional<engine_test::HelpSwitcher> switcher;
    if (c.helpComingAndGoing)
        switcher.emplace (engine, 200);
    ManualDevice device (rate, block);
    engine.audioDeviceAboutToStart (&device);
    ASSERT_EQ (engine.workerCount(), c.parallel ? 5 : 0);
    // Threads that have not started yet cannot take a strip.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        for (int n = 0; n < engine.workerCount(); ++n)
            if (engine.workers.worker (n)->rank() < 0)
                return false;
        return true;
    }));

    std::atomic<int> onWorkers { 0 };
    auto inner = engine.workers.job;
    engine.workers.job = [inner, &onWorkers] (int i)
    {
        if (juce::Thread::getCurrentThread() != nullptr)
            onWorkers.fetch_add (1);
        inner (i);
    };

    long audioAllocations = -1, audioLocks = -1;
    std::thread audio ([&]
    {
        DeviceBuffers buffers (4, 4, c.numSamples);
        buffers.fillInputsWithPattern (0);
        for (int k = 0; k < 50; ++k)   // past the plugins' first blocks
            buffers.call (engine, c.numSamples);

        engine_test::ScopedNamedThreadCount workers ("strip worker");
        engine_test::ScopedPluginCall::reset();
        {
            engine_test::ScopedAllocationCount count;
            // In parallel, on past the 3000 callbacks until the workers have taken strips
            // (a loaded machine may keep them off a CPU for a while).
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
            for (int k = 0; k < 3000 || (c.parallel && onWorkers.load() == 0 && std::chrono::steady_clock::now() < giveUp); ++k)
            {
                if (k == 1000)
                    engine.fadeState = RoutingEngine::fadingOut;   // fades and silence count too
                if (k == 1500)
                    engine.startFadeIn (RoutingEngine::swapFadeInSeconds);
                buffers.call (engine, c.numSamples);
                if (switcher)
                    switcher->afterCallback();
            }
            audioAllocations = count.allocations();
            audioLocks = count.locks();
        }
        EXPECT_EQ (workers.allocations(), 0) << "on the strip workers";
        EXPECT_EQ (workers.locks(), 0) << "on the strip workers";
    });
    audio.join();

    EXPECT_EQ (audioAllocations, 0) << "on the audio thread";
    EXPECT_EQ (audioLocks, 0) << "on the audio thread";
    // The plugins and JUCE's hosting code around them allocate nothing either; JUCE 7's
    // VST3 host takes an uncontended lock of each instance's own in every process call.
    EXPECT_EQ (engine_test::ScopedPluginCall::allocations(), 0) << "inside the plugins' process calls";
    std::cout << "[          ] locks inside the plugins' process calls (JUCE's VST3 host): "
              << engine_test::ScopedPluginCall::locks() << std::endl;
    EXPECT_GT (engine.loadAverage.load(), 0.0) << "the statistics ran";
    if (c.parallel)
    {
        EXPECT_GT (onWorkers.load(), 0) << "the workers never took a strip";
    }
    else
    {
        EXPECT_EQ (onWorkers.load(), 0);
    }
    if (switcher)
    {
        EXPECT_GE (switcher->turns, 10) << "the workers did not start and stop helping by turns";
    }
}

INSTANTIATE_TEST_SUITE_P (Soak, RealtimeSafety,
                          ::testing::Values (SoakCase { "Serial", false, 2 * block },
                                             SoakCase { "Parallel", true, 2 * block },
                                             SoakCase { "ParallelShortBlocks", true, block / 2 },
                                             SoakCase { "ParallelHelpComingAndGoing", true, 2 * block, true }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// The counters themselves: they must see what they are meant to catch.
TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocksOnTheirThreads)
{
    if (! engine_test::ScopedAllocationCount::available())
        GTEST_SKIP() << "sanitizer build: allocations are not counted";

    std::mutex mutex;
    // Through a volatile pointer, so the compiler cannot leave the allocation out.
    void* (*volatile allocate) (size_t) = std::malloc;
    long allocations = 0, locks = 0, inPlugin = 0;
    {
        engine_test::ScopedAllocationCount count;
        std::free (allocate (16));
        {
            const std::lock_guard lock (mutex);
        }
        engine_test::ScopedPluginCall::reset();
        {
            const engine_test::ScopedPluginCall call;
            std::free (allocate (16));
            const std::lock_guard lock (mutex);
        }
        inPlugin = engine_test::ScopedPluginCall::allocations() + engine_test::ScopedPluginCall::locks();
        allocations = count.allocations();
        locks = count.locks();
    }
    EXPECT_EQ (allocations, 1);
    EXPECT_EQ (locks, 1);
    EXPECT_EQ (inPlugin, 2) << "a plugin's own count apart";

    engine_test::ScopedNamedThreadCount watch ("counted thread");
    std::thread named ([&]
    {
        ::pthread_setname_np (::pthread_self(), "counted thread");
        std::free (allocate (16));
        const std::lock_guard lock (mutex);
    });
    named.join();
    EXPECT_EQ (watch.allocations(), 1);
    EXPECT_EQ (watch.locks(), 1);
}
