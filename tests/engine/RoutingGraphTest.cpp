/*
 * Builds small routing graphs and checks the state that setup leaves in them: chain links,
 * sidechain taps, buffer sizes, play heads, delay lines and the processing order. A graph takes
 * its strips and slots first; prepare() then sizes the buffers from the plugins it finds, and
 * sidechain links and delay lines come after that. The results are read straight from the graph's
 * fields, and just the last test sends audio through a plugin.
 */
#include "EngineTestSupport.h"
#include "ProbeProcessor.h"

#include "engine/DelayCompensation.h"
#include "engine/HostPlayHead.h"
#include "engine/RoutePlanner.h"

#include <gtest/gtest.h>

using engine_test::addSlot;
using engine_test::deviceRoute;

namespace
{
std::unique_ptr<juce::AudioPluginInstance> probe (ProbeProcessor::Options options = {})
{
    return std::make_unique<ProbeProcessor> (options);
}

// Two stereo strips: slots 1, 2 and 3 in the first, 4 in the second.
struct TwoStrips : ::testing::Test
{
    // Slot 3 has one output and slot 4 has six, so that tap widths meet a source below stereo and
    // one above it. prepare() comes last because the buffer sizes depend on the plugins already in
    // the slots.
    TwoStrips()
    {
        auto& first = graph.addStrip (deviceRoute (0, 0, true, 0, true));
        addSlot (first, 1, probe());
        addSlot (first, 2, probe());
        addSlot (first, 3, probe ({ .mainInputs = 2, .mainOutputs = 1 }));
        auto& second = graph.addStrip (deviceRoute (1, 2, true, 2, true));
        addSlot (second, 4, probe ({ .mainInputs = 2, .mainOutputs = 6 }));
        graph.linkChainedStrips();
        graph.resetOrder();
        graph.prepare (48000.0, 128);
    }

    RoutingGraph graph;
};

TEST_F (TwoStrips, FindsASlotByItsIdInAnyStrip)
{
    // Addresses are compared, so the lookup must hand back the slot inside the strip and not a
    // copy.
    EXPECT_EQ (graph.findSlot (2), &graph.strips[0]->slots[1]);
    EXPECT_EQ (graph.findSlot (4), &graph.strips[1]->slots[0]);
    EXPECT_EQ (graph.findSlot (99), nullptr);
}

TEST_F (TwoStrips, ASidechainSourceEarlierInTheSameStripIsTheOnlyOneHeardInTheSameSubBlock)
{
    // The consumer comes first and the source second: slot 2 hears slot 1, slot 1 hears slot 3,
    // and slot 3 hears slot 4.
    ASSERT_TRUE (graph.connectSidechain (2, 1));
    ASSERT_TRUE (graph.connectSidechain (1, 3));
    ASSERT_TRUE (graph.connectSidechain (3, 4));

    auto& slots = graph.strips[0]->slots;
    EXPECT_EQ (slots[1].tapSource, slots[0].taps.get());
    EXPECT_TRUE (slots[1].sourceEarlier);
    EXPECT_EQ (slots[0].tapSource, slots[2].taps.get());
    EXPECT_FALSE (slots[0].sourceEarlier);   // later in the same chain
    EXPECT_EQ (slots[2].tapSource, graph.strips[1]->slots[0].taps.get());
    EXPECT_FALSE (slots[2].sourceEarlier);   // another strip
}

TEST_F (TwoStrips, TapsCarryTheSourcesOutputWidthClampedToStereoAndFollowTheLargestBlock)
{
    // Slot 1 is linked twice, first to slot 3 and then to slot 4. Slot 3 keeps the taps it was
    // given, which is why they can still be read below.
    ASSERT_TRUE (graph.connectSidechain (1, 3));   // one output
    ASSERT_TRUE (graph.connectSidechain (1, 4));   // six outputs
    ASSERT_TRUE (graph.connectSidechain (4, 2));   // two outputs

    const auto* mono = graph.findSlot (3)->taps.get();
    const auto* wide = graph.findSlot (4)->taps.get();
    ASSERT_NE (mono, nullptr);
    ASSERT_NE (wide, nullptr);
    EXPECT_EQ (mono->channels, 1);
    EXPECT_EQ (wide->channels, 2);
    EXPECT_EQ (graph.findSlot (2)->taps->channels, 2);
    for (const auto& buffer : wide->buffers)
    {
        EXPECT_EQ (buffer.getNumChannels(), 2);
        EXPECT_EQ (buffer.getNumSamples(), 128);
    }

    // Prepared again for a larger block, the taps grow with it: a sub-block is never
    // longer than a tap.
    graph.prepare (48000.0, 512);
    // The pointer dates from before the second prepare(), so the taps must be resized in place and
    // not replaced.
    for (const auto& buffer : wide->buffers)
        EXPECT_EQ (buffer.getNumSamples(), 512);
}

TEST_F (TwoStrips, ConnectingTheSameSlotOrAnUnknownIdFailsAndChangesNothing)
{
    // A slot as its own source, an unknown source, then an unknown consumer. In the last call slot
    // 2 is a valid source, so taps made before the consumer was looked up would show in the loop
    // below.
    EXPECT_FALSE (graph.connectSidechain (2, 2));
    EXPECT_FALSE (graph.connectSidechain (2, 99));
    EXPECT_FALSE (graph.connectSidechain (99, 2));
    for (auto& strip : graph.strips)
    {
        for (auto& slot : strip->slots)
        {
            EXPECT_EQ (slot.taps, nullptr);
            EXPECT_EQ (slot.tapSource, nullptr);
        }
    }

    RoutingGraph empty;
    EXPECT_FALSE (empty.connectSidechain (1, 2));
}

TEST_F (TwoStrips, ClearingTheLinksKeepsTheTaps)
{
    ASSERT_TRUE (graph.connectSidechain (2, 1));
    graph.clearSidechainLinks();
    EXPECT_EQ (graph.findSlot (2)->tapSource, nullptr);
    EXPECT_FALSE (graph.findSlot (2)->sourceEarlier);
    EXPECT_NE (graph.findSlot (1)->taps, nullptr);
}

TEST_F (TwoStrips, PreparingSizesEveryBufferTheAudioThreadUses)
{
    EXPECT_EQ (graph.sampleRate, 48000.0);
    EXPECT_EQ (graph.maxBlockSize, 128);
    for (auto& strip : graph.strips)
    {
        EXPECT_EQ (strip->workBuffer.getNumChannels(), 2);
        EXPECT_EQ (strip->workBuffer.getNumSamples(), 128);
        EXPECT_EQ (strip->belowBuffer.getNumChannels(), 2);
        EXPECT_EQ (strip->belowBuffer.getNumSamples(), 128);
    }

    const auto* wide = graph.findSlot (4);
    // Inputs and outputs share the process buffer, so it takes the larger count: 2 inputs and no
    // sidechain against 6 outputs makes 6 channels.
    EXPECT_EQ (wide->mainInputs, 2);
    EXPECT_EQ (wide->mainOutputs, 6);
    EXPECT_EQ (wide->totalChannels, 6);
    EXPECT_EQ (wide->sidechainChannels.load(), 0);
    EXPECT_EQ (wide->processBuffer.getNumChannels(), 6);
    EXPECT_EQ (wide->processBuffer.getNumSamples(), 128);
    EXPECT_EQ (graph.findSlot (3)->mainOutputs, 1);
}

TEST (RoutingGraph, PreparingAVst3PluginReadsItsBusesAndHandsItItsPlayHead)
{
    RoutingGraph graph;
    auto& strip = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    auto& slot = addSlot (strip, 7, engine_test::makeSidechainPlugin (1.0f, 1.0f));
    ASSERT_NE (slot.instance, nullptr);
    graph.prepare (44100.0, 96);

    EXPECT_EQ (slot.mainInputs, 2);
    EXPECT_EQ (slot.mainOutputs, 2);
    EXPECT_EQ (slot.sidechainChannels.load(), 2);
    // Main and sidechain inputs lie side by side: 2 + 2 inputs against 2 outputs makes 4 channels.
    EXPECT_EQ (slot.totalChannels, 4);
    EXPECT_EQ (slot.processBuffer.getNumChannels(), 4);
    EXPECT_EQ (slot.processBuffer.getNumSamples(), 96);
    EXPECT_EQ (slot.instance->getSampleRate(), 44100.0);
    EXPECT_EQ (slot.instance->getBlockSize(), 96);
    EXPECT_EQ (slot.instance->getPlayHead(), slot.playHead.get());
}

TEST (RoutingGraph, SlotsKeepTheirPlayHeadWhenTheChainGrows)
{
    RoutingGraph graph;
    auto& strip = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    addSlot (strip, 1, probe());
    graph.prepare (48000.0, 64);
    // The prepared plugin holds this raw pointer, so the play head needs a fixed address of its
    // own. Stored directly inside the slot, it would move with the vector and leave the plugin
    // with a dangling pointer.
    const auto* head = strip.slots[0].playHead.get();

    for (int id = 2; id < 10; ++id)
        addSlot (strip, id, probe());   // moves the slots as the vector grows
    EXPECT_EQ (strip.slots[0].playHead.get(), head);
    EXPECT_EQ (strip.slots[0].instance->getPlayHead(), head);
}

TEST (RoutingGraph, ChainedStripsAreLinkedAndOnlyTheUpperOneIsInTheOrder)
{
    const auto plan = planRoutes ({ { 0, 0, false, std::nullopt, false, false },
                                    { 1, std::nullopt, false, 1, false, true },
                                    { 2, 1, true, 2, true, false } },
                                  4, 4);
    ASSERT_EQ (plan.routes.size(), 3u);

    RoutingGraph graph;
    for (const auto& route : plan.routes)
        graph.addStrip (route);
    graph.linkChainedStrips();
    graph.resetOrder();

    EXPECT_EQ (graph.strips[0]->child, graph.strips[1].get());
    EXPECT_EQ (graph.strips[1]->parent, graph.strips[0].get());
    EXPECT_EQ (graph.strips[2]->parent, nullptr);
    EXPECT_EQ (graph.strips[2]->child, nullptr);
    // The order holds the positions of strips that start a chain. Strip 1 is reached through its
    // parent, so listing it too would process it twice.
    EXPECT_EQ (graph.order, (std::vector<int> { 0, 2 }));

    // A strip that only feeds the one below never takes part in compensation.
    EXPECT_FALSE (graph.strips[0]->compensated.load());
    EXPECT_TRUE (graph.strips[1]->compensated.load());
    EXPECT_TRUE (graph.strips[2]->compensated.load());
}

TEST (RoutingGraph, AChannelOutOfCompensationMakesAStripThatIsNot)
{
    RoutingGraph graph;
    EXPECT_FALSE (graph.addStrip (deviceRoute (0, 0, false, 0, false), true, false).compensated.load());
    EXPECT_TRUE (graph.strips[0]->bypass.load());
}

struct CapacityCase
{
    const char* name;
    double sampleRate;
    int largestLatency;
    int capacity;
};

class DelayLineCapacity : public ::testing::TestWithParam<CapacityCase>
{
};

// Guards against the room rule drifting between a start and a rehearsal rebuild, and
// against an absurd reported latency sizing gigabytes of delay line.
TEST_P (DelayLineCapacity, IsTwiceTheLargestLatencyAndAtLeastAQuarterSecondAndAtMostTenSecondsPlusOne)
{
    const auto& c = GetParam();
    RoutingGraph graph;
    auto& slow = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    addSlot (slow, 1, probe ({ .latency = c.largestLatency }));
    // This strip reports half the latency, yet both delay lines must get the same capacity: the
    // room comes from the slowest strip of the graph, not from each strip's own latency.
    auto& fast = graph.addStrip (deviceRoute (1, 1, false, 1, false));
    addSlot (fast, 2, probe ({ .latency = c.largestLatency / 2 }));
    graph.prepare (c.sampleRate, 64);
    graph.prepareDelayLines();

    for (auto& strip : graph.strips)
    {
        EXPECT_EQ (strip->delayLine.capacity(), c.capacity);
        EXPECT_EQ (strip->delayLine.buffer.getNumChannels(), 2);
        EXPECT_EQ (strip->appliedDelay, 0);
    }
    // The longest usable delay is one sample less than the capacity, so a capacity of 1 leaves no
    // room at all.
    EXPECT_EQ (graph.delayRoom(), juce::jmax (0, c.capacity - 1));
    EXPECT_EQ (RoutingGraph::delayLineCapacity (c.largestLatency, c.sampleRate), c.capacity);
}

// At 48000 Hz a quarter second is 12000 samples. A latency of 1024 doubles to 2048, stays below
// that and gives 12001; 8000 doubles to 16000 and gives 16001. At 44101 Hz the quarter is
// 11025.25, rounded up to 11026, plus one. Doubling 1 << 30 passes the int range, so it needs a
// wider type before the ten-second limit cuts it to 480000.
INSTANTIATE_TEST_SUITE_P (
    Cases, DelayLineCapacity,
    ::testing::Values (CapacityCase { "NoLatencyAt48k", 48000.0, 0, 12001 },
                       CapacityCase { "SmallLatencyAt48k", 48000.0, 1024, 12001 },
                       CapacityCase { "LargeLatencyAt48k", 48000.0, 8000, 16001 },
                       CapacityCase { "QuarterSecondRoundsUp", 44101.0, 0, 11027 },
                       CapacityCase { "NoRateLeavesNoRoom", 0.0, 0, 1 },
                       CapacityCase { "TenSecondsAt48kIsTheMost", 48000.0, 1 << 30, 480001 },
                       CapacityCase { "TenSecondsAt192kIsTheMost", 192000.0, 1 << 30, 1920001 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Latencies summed in int would wrap past 2^31 and make the slowest strip look fastest.
TEST (RoutingGraph, ChainLatenciesBeyondTheIntRangeStillMakeTheSlowestStrip)
{
    RoutingGraph graph;
    auto& slow = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    // The two add up to 3000000000, above the int limit of 2147483647. Wrapped, the sum would be
    // -1294967296, less than the 64 of the other strip.
    addSlot (slow, 1, probe ({ .latency = 1500000000 }));
    addSlot (slow, 2, probe ({ .latency = 1500000000 }));
    auto& fast = graph.addStrip (deviceRoute (1, 1, false, 1, false));
    addSlot (fast, 3, probe ({ .latency = 64 }));
    graph.prepare (48000.0, 64);
    graph.prepareDelayLines();

    EXPECT_EQ (slow.latency(), 3000000000LL);
    EXPECT_EQ (graph.largestPluginLatency(), 3000000000LL);
    EXPECT_TRUE (updateDelayCompensation (graph, true));
    EXPECT_TRUE (slow.slowest.load());
    EXPECT_FALSE (fast.slowest.load());
    // The delay wanted is 3000000000 - 64 samples, far more than the line holds, so it is cut to
    // the room of ten seconds at 48000 Hz.
    EXPECT_EQ (fast.delay.load(), graph.delayRoom());
    EXPECT_EQ (graph.delayRoom(), 480000);
}

TEST (RoutingGraph, AnEmptyGraphHasNoRoom)
{
    RoutingGraph graph;
    graph.prepare (48000.0, 256);
    graph.prepareDelayLines();
    // A strip without latency would still get a quarter second, but with no strips there is no
    // delay line to give any room.
    EXPECT_EQ (graph.delayRoom(), 0);
}

TEST (RoutingGraph, APreparedPluginHearsItsOwnTempoThroughItsPlayHead)
{
    RoutingGraph graph;
    auto& strip = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    auto& slot = addSlot (strip, 1, probe());
    graph.prepare (48000.0, 64);
    // Set after prepare(), the ratio still reaches the plugin, because the plugin asks its play
    // head while it processes.
    slot.playHead->tempoRatio = 2.0;

    engine_test::GraphRunner runner (graph, 1, 1, 64);
    graph.resetOrder();
    runner.runAll (64);
    const auto& plugin = dynamic_cast<ProbeProcessor&> (*slot.instance);
    EXPECT_DOUBLE_EQ (plugin.lastBpm(), 2.0 * HostPlayHead::instance().bpm.load());
}
}
