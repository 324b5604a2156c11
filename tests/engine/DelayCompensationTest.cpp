#include "EngineTestSupport.h"
#include "ProbeProcessor.h"

#include "engine/DelayCompensation.h"
#include "engine/DelayLine.h"
#include "engine/RoutePlanner.h"
#include "support/MessageLoop.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using engine_test::addSlot;
using engine_test::deviceRoute;
using engine_test::firstSampleAbove;

namespace
{
//==============================================================================
struct DelaysCase
{
    const char* name;
    std::vector<std::int64_t> latencies;
    int room;
    std::vector<int> delays;
};

class CompensationDelays : public ::testing::TestWithParam<DelaysCase>
{
};

TEST_P (CompensationDelays, HoldEveryStripBackToTheSlowestWithinTheRoom)
{
    const auto& c = GetParam();
    EXPECT_EQ (computeCompensationDelays (c.latencies, c.room), c.delays);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, CompensationDelays,
    ::testing::Values (DelaysCase { "TwoStrips", { 64, 1024 }, 12000, { 960, 0 } },
                       DelaysCase { "CappedAtTheRoom", { 0, 64, 2048 }, 1000, { 1000, 1000, 0 } },
                       DelaysCase { "NoRoomNoDelay", { 0, 1024 }, 0, { 0, 0 } },
                       DelaysCase { "NegativeLatencyCountsAsZero", { -5, 100 }, 500, { 100, 0 } },
                       DelaysCase { "AllWithoutLatency", { 0, 0, 0 }, 500, { 0, 0, 0 } },
                       DelaysCase { "NoStrips", {}, 500, {} },
                       // Latencies whose sum passes the int range still make the slowest strip.
                       DelaysCase { "BeyondTheIntRange", { 3000000000LL, 100, 0 }, 480000, { 0, 480000, 480000 } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// The reference: a sample-by-sample delay of d.
std::vector<float> delayed (const std::vector<float>& in, int d)
{
    std::vector<float> out (in.size(), 0.0f);
    for (size_t i = (size_t) d; i < in.size(); ++i)
        out[i] = in[i - (size_t) d];
    return out;
}

struct LineCase
{
    const char* name;
    int capacity;
    int delay;
    int blockSize;
    int expectedDelay;
};

class DelayLineDelay : public ::testing::TestWithParam<LineCase>
{
};

TEST_P (DelayLineDelay, DelaysBothChannelsByExactlyTheDelayAcrossBlocksAndWraps)
{
    const auto& c = GetParam();
    DelayLine line;
    line.prepare (c.capacity);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> left (3000), right (3000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = value (random);
        right[i] = value (random);
    }
    const auto expectedLeft = delayed (left, c.expectedDelay);
    const auto expectedRight = delayed (right, c.expectedDelay);

    for (size_t start = 0; start < left.size(); start += (size_t) c.blockSize)
    {
        const int n = (int) std::min ((size_t) c.blockSize, left.size() - start);
        float* channels[] = { left.data() + start, right.data() + start };
        line.process (channels, 2, n, c.delay);
    }
    EXPECT_EQ (left, expectedLeft);
    EXPECT_EQ (right, expectedRight);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, DelayLineDelay,
    ::testing::Values (LineCase { "ShortDelayLongBlocks", 1001, 5, 256, 5 },
                       LineCase { "DelayLongerThanABlock", 1001, 700, 64, 700 },
                       LineCase { "LargestDelay", 1001, 1000, 300, 1000 },
                       LineCase { "LargestDelayShortBlocks", 1001, 1000, 16, 1000 },
                       LineCase { "ReadJustAheadOfTheWrite", 1001, 997, 256, 997 },
                       LineCase { "DelayPastTheRoomIsCapped", 1001, 5000, 128, 1000 },
                       LineCase { "OddBlocksAroundTheWrap", 97, 41, 13, 41 },
                       LineCase { "NoDelayPassesUnchanged", 1001, 0, 64, 0 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (DelayLine, ResetSilencesWhatItHeldAndOnlyTwoChannelsAreDelayed)
{
    DelayLine line;
    line.prepare (101);
    EXPECT_EQ (line.room(), 100);

    std::vector<float> a (50, 1.0f), b (50, 1.0f), c (50, 1.0f);
    float* channels[] = { a.data(), b.data(), c.data() };
    line.process (channels, 3, 50, 10);
    EXPECT_EQ (c, std::vector<float> (50, 1.0f));   // a third channel is left alone
    EXPECT_EQ (a[9], 0.0f);
    EXPECT_EQ (a[10], 1.0f);

    line.reset();
    EXPECT_TRUE (line.buffer.hasBeenCleared());
    std::fill (a.begin(), a.end(), 0.0f);
    line.process (channels, 1, 50, 10);
    EXPECT_EQ (a, std::vector<float> (50, 0.0f));   // nothing from before the reset
}

TEST (DelayLine, WithoutRoomTheSignalPassesUnchanged)
{
    DelayLine line;
    line.prepare (1);
    EXPECT_EQ (line.room(), 0);
    std::vector<float> a (16, 0.5f);
    float* channels[] = { a.data() };
    line.process (channels, 1, 16, 8);
    EXPECT_EQ (a, std::vector<float> (16, 0.5f));
}

//==============================================================================
// Three compensated mono strips on inputs and outputs 0, 1 and 2: the first with the
// delay test plugin at 64 samples, the second at 1024, the third without plugins.
class CompensatedStrips : public ::testing::Test
{
protected:
    void build (double sampleRate, int maxBlock, std::vector<int> latencies)
    {
        for (int s = 0; s < (int) latencies.size(); ++s)
        {
            auto& strip = graph.addStrip (deviceRoute (s, s, false, s, false));
            if (latencies[(size_t) s] >= 0)
            {
                auto& slot = addSlot (strip, s + 1, engine_test::makeDelayPlugin (latencies[(size_t) s], sampleRate, maxBlock));
                ASSERT_NE (slot.instance, nullptr);
            }
        }
        graph.linkChainedStrips();
        graph.resetOrder();
        graph.prepare (sampleRate, maxBlock);
        for (int s = 0; s < (int) latencies.size(); ++s)
        {
            if (latencies[(size_t) s] >= 0)
            {
                ASSERT_TRUE (engine_test::waitForLatency (*strip (s).slots[0].instance, latencies[(size_t) s]));
            }
        }
        graph.prepareDelayLines();
    }

    RoutingGraph::Strip& strip (int i) { return *graph.strips[(size_t) i]; }

    RoutingGraph graph;
};

TEST_F (CompensatedStrips, TheFasterStripsAreHeldBackToTheSlowest)
{
    build (48000.0, 256, { 64, 1024, -1 });
    ASSERT_EQ (strip (0).slots[0].instance->getLatencySamples(), 64);
    ASSERT_EQ (strip (1).slots[0].instance->getLatencySamples(), 1024);

    EXPECT_FALSE (updateDelayCompensation (graph, true));
    EXPECT_EQ (strip (0).delayLine.capacity(), 12001);
    EXPECT_EQ (strip (0).delay.load(), 960);
    EXPECT_EQ (strip (1).delay.load(), 0);
    EXPECT_EQ (strip (2).delay.load(), 1024);
    EXPECT_FALSE (strip (0).slowest.load());
    EXPECT_TRUE (strip (1).slowest.load());
    EXPECT_FALSE (strip (2).slowest.load());
    EXPECT_EQ (strip (1).knownLatency.load(), 1024);
}

TEST_F (CompensatedStrips, WithCompensationOffNoStripIsHeldBackButTheSlowestIsStillKnown)
{
    build (48000.0, 256, { 64, 1024 });
    EXPECT_FALSE (updateDelayCompensation (graph, false));
    EXPECT_EQ (strip (0).delay.load(), 0);
    EXPECT_EQ (strip (1).delay.load(), 0);
    EXPECT_TRUE (strip (1).slowest.load());
}

TEST_F (CompensatedStrips, BypassedPluginsAndBypassedStripsAddNoLatency)
{
    build (48000.0, 256, { 64, 1024 });
    strip (1).slots[0].bypass = true;
    EXPECT_EQ (strip (1).latency(), 0);
    updateDelayCompensation (graph, true);
    EXPECT_EQ (strip (0).delay.load(), 0);
    EXPECT_EQ (strip (1).delay.load(), 64);
    EXPECT_TRUE (strip (0).slowest.load());

    strip (1).slots[0].bypass = false;
    strip (1).bypass = true;
    EXPECT_EQ (strip (1).latency(), 0);
    EXPECT_EQ (strip (1).pluginLatency(), 1024);   // what it would have unbypassed
}

TEST_F (CompensatedStrips, AStripOutOfCompensationIsNeitherHeldBackNorCounted)
{
    build (48000.0, 256, { 64, 1024, -1 });
    strip (1).compensated = false;
    updateDelayCompensation (graph, true);
    EXPECT_EQ (strip (0).delay.load(), 0);
    EXPECT_EQ (strip (1).delay.load(), 0);
    EXPECT_EQ (strip (2).delay.load(), 64);
    EXPECT_FALSE (strip (1).slowest.load());
    EXPECT_TRUE (strip (0).slowest.load());
}

struct ImpulseCase
{
    const char* name;
    int maxBlock;
    int deviceBlock;
};

class CompensatedImpulses : public CompensatedStrips, public ::testing::WithParamInterface<ImpulseCase>
{
};

// An impulse on every input at the same sample leaves every compensated output at the
// same later sample: the slowest strip's latency.
TEST_P (CompensatedImpulses, ArriveAtEveryOutputAtTheSameSample)
{
    const auto& c = GetParam();
    build (48000.0, c.maxBlock, { 64, 1024, -1 });
    updateDelayCompensation (graph, true);

    engine_test::GraphRunner runner (graph, 3, 3, 4096);
    for (auto& input : runner.inputs)
        input[100] = 1.0f;
    runner.runAll (c.deviceBlock);

    for (int s = 0; s < 3; ++s)
    {
        EXPECT_EQ (firstSampleAbove (runner.outputs[(size_t) s]), 100 + 1024) << "strip " << s;
        EXPECT_FLOAT_EQ (runner.outputs[(size_t) s][100 + 1024], 1.0f) << "strip " << s;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, CompensatedImpulses,
    ::testing::Values (ImpulseCase { "OneSubBlockPerCallback", 256, 256 },
                       ImpulseCase { "UnevenSubBlocks", 256, 300 },
                       ImpulseCase { "SmallBlocks", 64, 64 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// A latency that grows past the room while running: the delays stop at the room and
// the state says so; a new preparation of the delay lines makes room again.
TEST_F (CompensatedStrips, ALatencyGrownPastTheRoomIsCappedUntilTheLinesAreSizedAgain)
{
    build (8000.0, 256, { 0, -1 });
    ASSERT_EQ (graph.delayRoom(), 2000);
    EXPECT_FALSE (updateDelayCompensation (graph, true));

    auto& slot = strip (0).slots[0];
    ASSERT_TRUE (engine_test::chooseDelayLatency (*slot.instance, 2048));
    graph.preparePlugin (slot);
    ASSERT_TRUE (engine_test::waitForLatency (*slot.instance, 2048));

    EXPECT_TRUE (compensationLatenciesChanged (graph));
    EXPECT_TRUE (updateDelayCompensation (graph, true));
    EXPECT_FALSE (compensationLatenciesChanged (graph));
    EXPECT_EQ (strip (1).delay.load(), 2000);
    EXPECT_EQ (strip (0).delay.load(), 0);
    EXPECT_TRUE (strip (0).slowest.load());

    EXPECT_FALSE (updateDelayCompensation (graph, false));   // only a fault while compensating

    graph.prepareDelayLines();
    EXPECT_EQ (graph.delayRoom(), 4096);
    EXPECT_FALSE (updateDelayCompensation (graph, true));
    EXPECT_EQ (strip (1).delay.load(), 2048);
}

TEST (DelayCompensation, TheStripBelowCarriesItsParentsLatency)
{
    const auto plan = planRoutes ({ { 0, 0, false, std::nullopt, false, false },
                                    { 1, std::nullopt, false, 0, false, true },
                                    { 2, 1, false, 1, false, false } },
                                  2, 2);
    RoutingGraph graph;
    for (const auto& route : plan.routes)
        graph.addStrip (route);
    addSlot (*graph.strips[0], 1, std::make_unique<ProbeProcessor> (ProbeProcessor::Options { .latency = 300 }));
    addSlot (*graph.strips[1], 2, std::make_unique<ProbeProcessor> (ProbeProcessor::Options { .latency = 200 }));
    graph.linkChainedStrips();
    graph.prepare (48000.0, 128);
    graph.prepareDelayLines();
    updateDelayCompensation (graph, true);

    EXPECT_EQ (graph.strips[1]->latency(), 500);
    EXPECT_EQ (graph.strips[0]->delay.load(), 0);   // never compensated
    EXPECT_EQ (graph.strips[1]->delay.load(), 0);
    EXPECT_EQ (graph.strips[2]->delay.load(), 500);
    EXPECT_FALSE (graph.strips[0]->slowest.load());
    EXPECT_TRUE (graph.strips[1]->slowest.load());

    graph.strips[1]->bypass = true;   // the parent's part stays
    EXPECT_EQ (graph.strips[1]->latency(), 300);
}

// A strip whose delay goes from 0 to 480 starts from a silent line: the first 480
// samples after the change are silence, not what the line held before.
TEST_F (CompensatedStrips, AStripThatStartsDelayingStartsFromSilence)
{
    build (48000.0, 240, { -1 });
    engine_test::GraphRunner runner (graph, 1, 1, 960);
    std::fill (runner.inputs[0].begin(), runner.inputs[0].end(), 0.5f);

    strip (0).delay = 480;
    runner.runAll (240);   // fills the line with signal
    strip (0).delay = 0;
    runner.runAll (240);
    EXPECT_EQ (runner.outputs[0][0], 0.5f);

    strip (0).delay = 480;
    runner.runAll (240);
    EXPECT_EQ (firstSampleAbove (runner.outputs[0]), 480);
}

// The message thread recomputes the compensation after every bypass change while the
// audio runs. A strip whose delay does not change must not notice: were its delay seen
// as 0 for a moment, its line would be reset and a gap of silence would come out. The
// audio side runs one-sample sub-blocks, so that it looks at the delay as often as it can.
TEST (DelayCompensation, RecomputingWhileRunningNeverInterruptsAStripWhoseDelayStays)
{
    RoutingGraph graph;
    auto& steady = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    for (int s = 1; s < 24; ++s)
    {
        auto& other = graph.addStrip (deviceRoute (s, 0, false, 0, false));
        addSlot (other, 2 * s, std::make_unique<ProbeProcessor> (ProbeProcessor::Options { .latency = 480 }));
        addSlot (other, 2 * s + 1, std::make_unique<ProbeProcessor> (ProbeProcessor::Options {}));
    }
    graph.resetOrder();
    graph.prepare (48000.0, 64);
    graph.prepareDelayLines();
    updateDelayCompensation (graph, true);
    ASSERT_EQ (steady.delay.load(), 480);

    const float input = 0.5f;
    const float* inputs[] = { &input };
    std::atomic<bool> stop { false };
    std::atomic<long> silentSamples { 0 };
    std::atomic<long> subBlocks { 0 };

    std::thread audio ([&]
    {
        LevelStore levels;
        StripProcessor::BlockContext context { inputs, 1, 0, 1, 0 };
        for (long k = 0; ! stop.load() || k < 1000; ++k)
        {
            StripProcessor::processStrip (graph, steady, context, levels);
            if (k > 480 && steady.workBuffer.getSample (0, 0) == 0.0f)   // past the silence the line starts with
                silentSamples.fetch_add (1);
            subBlocks.store (k + 1);
        }
    });

    // The changes begin once the audio side is past the line's first silence and go on
    // until it has run a thousand sub-blocks among them: on a loaded machine either
    // thread may be kept off a CPU for a while, and they must overlap.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
    while (subBlocks.load() <= 481 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    const long atStart = subBlocks.load();
    for (int i = 0; i < 50000 || (subBlocks.load() < atStart + 1000 && std::chrono::steady_clock::now() < giveUp); ++i)
    {
        for (int s = 1; s < 24; ++s)
            graph.strips[(size_t) s]->slots[1].bypass = (i & 1) != 0;   // no latency: no delay changes
        updateDelayCompensation (graph, true);
    }
    const long during = subBlocks.load() - atStart;
    stop = true;
    audio.join();

    EXPECT_GT (subBlocks.load(), 1000);
    EXPECT_GE (during, 1000) << "the audio side hardly ran while the compensation was recomputed";
    EXPECT_EQ (silentSamples.load(), 0);
}
}

// A plugin reporting 2^30 samples: the strips still play, compensation holds the
// others back only as far as ten seconds, and no delay line is longer than that.
TEST (DelayCompensationCap, APluginReportingAnAbsurdLatencyIsCompensatedUpToTenSecondsAndStillPlays)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    RoutingGraph graph;
    auto& liar = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    auto loaded = testing_support::loadVst3 (testing_support::testPluginBundle ("TenvoraTestDelayHuge"), rate, block);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    addSlot (liar, 1, std::move (loaded.instance));
    auto& plain = graph.addStrip (deviceRoute (1, 1, false, 1, false));
    addSlot (plain, 2, engine_test::makeDelayPlugin (64, rate, block));
    graph.linkChainedStrips();
    graph.resetOrder();
    graph.prepare (rate, block);
    ASSERT_TRUE (engine_test::waitForLatency (*liar.slots[0].instance, 1 << 30));
    ASSERT_TRUE (engine_test::waitForLatency (*plain.slots[0].instance, 64));
    graph.prepareDelayLines();

    EXPECT_EQ (liar.delayLine.capacity(), 480001);
    EXPECT_EQ (plain.delayLine.capacity(), 480001);
    EXPECT_TRUE (updateDelayCompensation (graph, true));   // more spread than room
    EXPECT_TRUE (liar.slowest.load());
    EXPECT_EQ (liar.delay.load(), 0);
    EXPECT_EQ (plain.delay.load(), 480000);

    // The lying plugin passes its input through: an impulse comes out at once.
    engine_test::GraphRunner runner (graph, 2, 2, 4096);
    runner.inputs[0][100] = 1.0f;
    runner.runAll (block);
    EXPECT_EQ (firstSampleAbove (runner.outputs[0]), 100);
}
