/*
 * Sends constant signals through whole strips and reads back what plugins, strip buffers, meters
 * and device outputs then hold, so that widths, timing and gains show as plain numbers. The tests
 * add strips and slots, set the order and prepare the graph; sidechain links follow, and
 * GraphRunner then processes the signal in sub-blocks. Taps and settle counters last from one run
 * to the next, which some tests rely on. The last two tests skip the runner and call
 * StripProcessor through a helper, to count allocations.
 */
#include "AllocationCounter.h"
#include "EngineTestSupport.h"
#include "ProbeProcessor.h"

#include "engine/DelayCompensation.h"
#include "engine/RoutePlanner.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <functional>

using engine_test::addSlot;
using engine_test::deviceRoute;
using engine_test::GraphRunner;

namespace
{
constexpr int block = 64;
constexpr float leftover = 9.0f;   // what buffers hold before a sub-block, to show it never leaks

// The cast is to a reference, so a slot holding another kind of plugin throws std::bad_cast
// instead of giving a null pointer.
ProbeProcessor& probeIn (RoutingGraph::Slot& slot) { return dynamic_cast<ProbeProcessor&> (*slot.instance); }

// Fills every channel of every buffer the strip and its slots own with a value no
// processing writes, as if an earlier block had left it there.
void fillWithLeftovers (RoutingGraph::Strip& strip)
{
    for (int c = 0; c < strip.workBuffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (strip.workBuffer.getWritePointer (c), leftover, strip.workBuffer.getNumSamples());
    for (auto& slot : strip.slots)
        for (int c = 0; c < slot.processBuffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (slot.processBuffer.getWritePointer (c), leftover, slot.processBuffer.getNumSamples());
}

// Every sample of block k of a signal, which must all be the same.
float blockValue (const std::vector<float>& signal, int k)
{
    // The comparison is exact, and a mismatch is reported without stopping, so the first sample is
    // returned either way. The signal must hold at least (k + 1) * block samples.
    const float value = signal[(size_t) (k * block)];
    for (int i = 0; i < block; ++i)
        EXPECT_EQ (signal[(size_t) (k * block + i)], value) << "block " << k << " sample " << i;
    return value;
}

float channelValue (const juce::AudioBuffer<float>& buffer, int channel, int numSamples)
{
    const float value = buffer.getSample (channel, 0);
    for (int i = 0; i < numSamples; ++i)
        EXPECT_EQ (buffer.getSample (channel, i), value) << "channel " << channel << " sample " << i;
    return value;
}

//==============================================================================
struct WidthCase
{
    const char* name;
    bool fedFromAbove;
    bool parentStereo;          // the parent's input and hand-down width, when fed from above
    bool stripStereo;           // the strip's own input width
    ProbeProcessor::Options plugin;
    // Its length is checked too: the process buffer has as many channels as the larger of the
    // plugin's inputs and outputs, so 1 input and 6 outputs need six values here.
    std::vector<float> pluginHears;   // every channel of the plugin's process buffer
    std::vector<float> stripGives;    // the strip's signal after the plugin (its width)
};

class ChannelWidths : public ::testing::TestWithParam<WidthCase>
{
};

// Device inputs 0 and 1 carry 0.5 and 0.25.
TEST_P (ChannelWidths, FollowTheStripAndThePluginsBuses)
{
    const auto& c = GetParam();
    RoutingGraph graph;
    RoutingGraph::Strip* strip = nullptr;
    if (c.fedFromAbove)
    {
        // The parent has no plugin and hands its input down unchanged: 0.5 and 0.25 when stereo,
        // 0.5 when mono. It sends nothing to the device itself.
        auto parentRoute = deviceRoute (0, 0, c.parentStereo, 0, false);
        parentRoute.feedsNext = true;
        parentRoute.toDeviceOutput = false;
        graph.addStrip (parentRoute);
        RoutePlan::Route childRoute;
        childRoute.stripId = 1;
        childRoute.fromAbove = true;
        childRoute.inputStereo = c.stripStereo;
        childRoute.outputChannel = 0;
        childRoute.toDeviceOutput = true;
        childRoute.outputEnabled = true;
        strip = &graph.addStrip (childRoute);
    }
    else
    {
        strip = &graph.addStrip (deviceRoute (0, 0, c.stripStereo, 0, c.stripStereo));
    }
    auto& slot = addSlot (*strip, 1, std::make_unique<ProbeProcessor> (c.plugin));
    graph.linkChainedStrips();
    graph.resetOrder();
    graph.prepare (48000.0, block);
    // The order matters: prepare() sizes the buffers, the leftovers go in, and then one sub-block
    // runs. A channel that should have been cleared or overwritten but was left alone shows up as
    // 9 in the checks below.
    for (auto& s : graph.strips)
        fillWithLeftovers (*s);

    GraphRunner runner (graph, 2, 2, block);
    std::fill (runner.inputs[0].begin(), runner.inputs[0].end(), 0.5f);
    std::fill (runner.inputs[1].begin(), runner.inputs[1].end(), 0.25f);
    runner.runAll (block);

    const auto& plugin = probeIn (slot);
    ASSERT_EQ (plugin.lastNumSamples(), block);
    ASSERT_EQ (plugin.lastNumChannels(), (int) c.pluginHears.size());
    for (int ch = 0; ch < (int) c.pluginHears.size(); ++ch)
        EXPECT_EQ (channelValue (plugin.lastInput(), ch, block), c.pluginHears[(size_t) ch]) << "plugin channel " << ch;

    // The width follows the last plugin and not the route: a stereo plugin turns a mono strip's
    // signal into two channels, and a mono plugin leaves a stereo strip with one.
    ASSERT_EQ (strip->workChannels, (int) c.stripGives.size());
    for (int ch = 0; ch < (int) c.stripGives.size(); ++ch)
        EXPECT_EQ (channelValue (strip->workBuffer, ch, block), c.stripGives[(size_t) ch]) << "strip channel " << ch;
}

using Options = ProbeProcessor::Options;

// A mono strip below a stereo parent takes channel 0 alone, 0.5, while a mono plugin on a stereo
// strip gets the average, (0.5 + 0.25) / 2 = 0.375. Plugin inputs past the strip's two channels
// hear 0. A plugin without outputs still changes its buffer in place: a gain of 0.5 makes channel
// 0 into 0.25, and that one channel becomes the strip's signal.
INSTANTIATE_TEST_SUITE_P (
    Cases, ChannelWidths,
    ::testing::Values (
        WidthCase { "MonoStripFedFromAStereoParentTakesChannelZero", true, true, false,
                    Options { .mainInputs = 1, .mainOutputs = 1 }, { 0.5f }, { 0.5f } },
        WidthCase { "StereoStripFedFromAMonoParentHearsItOnBothChannels", true, false, true,
                    Options { .mainInputs = 2, .mainOutputs = 2 }, { 0.5f, 0.5f }, { 0.5f, 0.5f } },
        WidthCase { "MonoPluginOnAStereoStripHearsTheAverage", false, false, true,
                    Options { .mainInputs = 1, .mainOutputs = 1 }, { 0.375f }, { 0.375f } },
        WidthCase { "StereoPluginOnAMonoStripHearsItOnBothChannels", false, false, false,
                    Options { .mainInputs = 2, .mainOutputs = 2 }, { 0.5f, 0.5f }, { 0.5f, 0.5f } },
        WidthCase { "SixInputPluginOnAStereoStripHearsSilencePastTheSecond", false, false, true,
                    Options { .mainInputs = 6, .mainOutputs = 2 }, { 0.5f, 0.25f, 0, 0, 0, 0 }, { 0.5f, 0.25f } },
        WidthCase { "SixInputPluginOnAMonoStripHearsItAsStereoAndSilence", false, false, false,
                    Options { .mainInputs = 6, .mainOutputs = 2 }, { 0.5f, 0.5f, 0, 0, 0, 0 }, { 0.5f, 0.5f } },
        WidthCase { "SixOutputPluginHandsOnItsFirstTwo", false, false, false,
                    Options { .mainInputs = 1, .mainOutputs = 6 }, { 0.5f, 0, 0, 0, 0, 0 }, { 0.5f, 0.5f } },
        WidthCase { "PluginWithoutOutputsHandsOnItsChannelZero", false, false, true,
                    Options { .mainInputs = 2, .mainOutputs = 0, .gain = 0.5f }, { 0.5f, 0.25f }, { 0.25f } },
        WidthCase { "PluginWithoutInputsHearsSilence", false, false, true,
                    Options { .mainInputs = 0, .mainOutputs = 2 }, { 0, 0 }, { 0, 0 } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Sidechains through the project's VST3 sidechain plugin, whose output is main × Main
// plus sidechain × Sidechain. Each sub-block of input 0 carries its own value, so the
// sub-block a sidechain signal came from can be read off the output.
class SidechainTiming : public ::testing::Test
{
protected:
    static constexpr int blocks = 8;
    // Starts at 0.05 and not at 0, so that the first sub-block differs from silence, and rises by
    // 0.05 each time up to 0.4 for k = 7.
    static float valueOfBlock (int k) { return 0.05f * (float) (k + 1); }

    RoutingGraph::Strip& addMonoStrip (int stripId, int input, int output)
    {
        return graph.addStrip (deviceRoute (stripId, input, false, output, false));
    }

    RoutingGraph::Slot& addGain (RoutingGraph::Strip& strip, int slotId, float gain)
    {
        // The check below is EXPECT because ASSERT returns without a value and cannot be used in a
        // function that returns one. The reference stays good until another slot is added to the
        // strip, which can move the slots.
        auto& slot = addSlot (strip, slotId, engine_test::makeGainPlugin (gain));
        EXPECT_NE (slot.instance, nullptr);
        return slot;
    }

    RoutingGraph::Slot& addSidechain (RoutingGraph::Strip& strip, int slotId, float mainGain)
    {
        // The sidechain gain is fixed at 1. With a main gain of 0 the output is the sidechain
        // alone, so the tests can read its value directly.
        auto& slot = addSlot (strip, slotId, engine_test::makeSidechainPlugin (mainGain, 1.0f));
        EXPECT_NE (slot.instance, nullptr);
        return slot;
    }

    // Prepares the graph, then links each consumer to its source the way a start wires it.
    void prepareAndConnect (std::vector<std::pair<int, int>> consumerAndSource, int deviceInputs = 2)
    {
        graph.linkChainedStrips();
        graph.resetOrder();
        graph.prepare (48000.0, block);
        for (auto [consumer, source] : consumerAndSource)
        {
            // -2 makes the slot listen to another slot's taps. -1 means no sidechain, and 0 or
            // more is the first device input channel to take it from.
            graph.findSlot (consumer)->sidechainSource = -2;
            ASSERT_TRUE (graph.connectSidechain (consumer, source));
        }
        runner = std::make_unique<GraphRunner> (graph, deviceInputs, 2, blocks * block);
        for (int k = 0; k < blocks; ++k)
            std::fill_n (runner->inputs[0].begin() + k * block, block, valueOfBlock (k));
    }

    RoutingGraph graph;
    std::unique_ptr<GraphRunner> runner;
};

TEST_F (SidechainTiming, ASourceEarlierInTheSameStripIsHeardInTheSameSubBlock)
{
    // The gain has written its taps by the time the consumer runs, so nothing is late: sub-block 0
    // takes 0.05 in and gives 0.025 out.
    auto& strip = addMonoStrip (0, 0, 0);
    addGain (strip, 1, 0.5f);
    addSidechain (strip, 2, 0.0f);
    prepareAndConnect ({ { 2, 1 } });
    ASSERT_EQ (graph.findSlot (2)->sidechainChannels.load(), 2);
    runner->runAll (block);

    for (int k = 0; k < blocks; ++k)
        EXPECT_FLOAT_EQ (blockValue (runner->outputs[0], k), 0.5f * valueOfBlock (k)) << "block " << k;
}

TEST_F (SidechainTiming, ASourceLaterInTheSameStripIsHeardOneSubBlockLate)
{
    // The consumer hears the gain's output of the sub-block before: out(k) = 0.5 (v(k) + out(k - 1)).
    auto& strip = addMonoStrip (0, 0, 0);
    addSidechain (strip, 1, 1.0f);
    addGain (strip, 2, 0.5f);
    prepareAndConnect ({ { 1, 2 } });
    runner->runAll (block);

    // Starts at 0 because no tap has been written before the first sub-block. The formula gives
    // out(0) = 0.5 * 0.05 = 0.025 and out(1) = 0.5 * (0.1 + 0.025) = 0.0625. Each result feeds the
    // next, so rounding errors carry over and the comparison allows 1e-6.
    float previous = 0.0f;
    for (int k = 0; k < blocks; ++k)
    {
        const float expected = 0.5f * (valueOfBlock (k) + previous);
        EXPECT_NEAR (blockValue (runner->outputs[0], k), expected, 1e-6f) << "block " << k;
        previous = expected;
    }
}

class SidechainFromAnotherStrip : public SidechainTiming, public ::testing::WithParamInterface<bool>
{
};

TEST_P (SidechainFromAnotherStrip, IsHeardOneSubBlockLateWhicheverRunsFirst)
{
    // The parameter swaps which strip is added first. The source strip keeps input and output 0
    // and the consumer strip input and output 1, so the same checks serve both cases.
    const bool sourceFirst = GetParam();
    auto& first = addMonoStrip (0, sourceFirst ? 0 : 1, sourceFirst ? 0 : 1);
    auto& second = addMonoStrip (1, sourceFirst ? 1 : 0, sourceFirst ? 1 : 0);
    auto& sourceStrip = sourceFirst ? first : second;
    auto& consumerStrip = sourceFirst ? second : first;
    addGain (sourceStrip, 1, 0.5f);
    addSidechain (consumerStrip, 2, 0.0f);
    prepareAndConnect ({ { 2, 1 } });
    runner->runAll (block);

    const auto& consumerOut = runner->outputs[1];   // the consumer strip always has input and output 1
    // Nothing is in the taps yet, so the first sub-block is silent. From then on sub-block k hears
    // k - 1: for k = 1 that is 0.5 * 0.05 = 0.025. The wait is the same in both orders, so the
    // result does not depend on which strip is processed first.
    EXPECT_EQ (blockValue (consumerOut, 0), 0.0f);
    for (int k = 1; k < blocks; ++k)
        EXPECT_FLOAT_EQ (blockValue (consumerOut, k), 0.5f * valueOfBlock (k - 1)) << "block " << k;
}

INSTANTIATE_TEST_SUITE_P (Order, SidechainFromAnotherStrip, ::testing::Bool(),
                          [] (const auto& testCase) { return testCase.param ? "SourceStripFirst" : "ConsumerStripFirst"; });

TEST_F (SidechainTiming, ABypassedStripSilencesItsTapsWhileItsSignalPassesUnchanged)
{
    auto& source = addMonoStrip (0, 0, 0);
    auto& consumer = addMonoStrip (1, 1, 1);
    addGain (source, 1, 0.5f);
    addSidechain (consumer, 2, 0.0f);
    prepareAndConnect ({ { 2, 1 } });
    runner->runAll (block);
    EXPECT_FLOAT_EQ (blockValue (runner->outputs[1], blocks - 1), 0.5f * valueOfBlock (blocks - 2));

    // The taps keep their contents between runs, so sub-block 0 of the next run hears the last one
    // of this run, 0.5 * 0.4 = 0.2. Were the taps not silenced, the consumer would go on hearing
    // what they last held.
    source.bypass = true;
    runner->runAll (block);
    // The first sub-block still hears the tap written before the bypass; then silence.
    EXPECT_FLOAT_EQ (blockValue (runner->outputs[1], 0), 0.5f * valueOfBlock (blocks - 1));
    for (int k = 1; k < blocks; ++k)
    {
        EXPECT_EQ (blockValue (runner->outputs[1], k), 0.0f) << "block " << k;
        EXPECT_EQ (blockValue (runner->outputs[0], k), valueOfBlock (k)) << "block " << k;
    }
}

TEST_F (SidechainTiming, ADeviceInputSidechainIsHeardInTheSameSubBlockWhereItsChannelsExist)
{
    auto& strip = addMonoStrip (0, 0, 0);
    auto& consumer = addSidechain (strip, 1, 0.0f);
    // No slot is linked here. Three device inputs exist: 0 feeds the strip, 1 and 2 the sidechain.
    prepareAndConnect ({}, 3);
    for (int k = 0; k < blocks; ++k)
    {
        // The inputs differ by a factor of ten, so each one's share can be told from the sum:
        // sub-block 3 has 0.3 and 0.03, which fold to 0.5 * 0.33 = 0.165.
        std::fill_n (runner->inputs[1].begin() + k * block, block, 0.1f * (float) k);
        std::fill_n (runner->inputs[2].begin() + k * block, block, 0.01f * (float) k);
    }

    consumer.sidechainSource = 1;   // inputs 1 and 2 into the stereo sidechain, folded to the mono output
    runner->runAll (block);
    for (int k = 0; k < blocks; ++k)
        EXPECT_FLOAT_EQ (blockValue (runner->outputs[0], k), 0.5f * (0.1f * (float) k + 0.01f * (float) k)) << "block " << k;

    // The missing channel counts as 0 and is still averaged in: sub-block 3 gives 0.5 * (0.03 + 0)
    // = 0.015. The source changes between runs without preparing again.
    consumer.sidechainSource = 2;   // the second sidechain channel would be input 3, which does not exist
    runner->runAll (block);
    for (int k = 0; k < blocks; ++k)
        EXPECT_FLOAT_EQ (blockValue (runner->outputs[0], k), 0.5f * 0.01f * (float) k) << "block " << k;

    consumer.sidechainSource = -1;   // no sidechain: silence
    runner->runAll (block);
    for (int k = 0; k < blocks; ++k)
        EXPECT_EQ (blockValue (runner->outputs[0], k), 0.0f) << "block " << k;
}

TEST (Sidechain, AStereoSidechainFromAMonoSourceRepeatsItsOneChannel)
{
    RoutingGraph graph;
    auto& strip = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    addSlot (strip, 1, std::make_unique<ProbeProcessor> (Options { .mainInputs = 1, .mainOutputs = 1, .gain = 0.5f }));
    auto& consumer = addSlot (strip, 2,
                              std::make_unique<ProbeProcessor> (Options { .mainInputs = 1, .mainOutputs = 1, .sidechainInputs = 2 }));
    graph.resetOrder();
    graph.prepare (48000.0, block);
    consumer.sidechainSource = -2;
    ASSERT_TRUE (graph.connectSidechain (2, 1));
    ASSERT_EQ (graph.findSlot (1)->taps->channels, 1);
    fillWithLeftovers (strip);

    GraphRunner runner (graph, 1, 1, block);
    std::fill (runner.inputs[0].begin(), runner.inputs[0].end(), 0.8f);
    runner.runAll (block);

    // Channel 0 is the main input, channels 1 and 2 the sidechain. All three hold 0.8 * 0.5 = 0.4:
    // the main input follows the gain in the chain, and the mono tap is repeated in both sidechain
    // channels. A channel left unwritten would read 9.
    const auto& heard = probeIn (consumer).lastInput();
    ASSERT_EQ (probeIn (consumer).lastNumChannels(), 3);
    EXPECT_FLOAT_EQ (channelValue (heard, 0, block), 0.4f);
    EXPECT_FLOAT_EQ (channelValue (heard, 1, block), 0.4f);
    EXPECT_FLOAT_EQ (channelValue (heard, 2, block), 0.4f);
}

//==============================================================================
TEST (StripOutput, StripsOnTheSameOutputAreSummedAndAFeedingStripLeavesOnlyThroughTheStripBelow)
{
    // Strip 0 names output 0, but strip 1 takes its signal from above, so output 0 must stay
    // silent. Strips 1 and 2 share output 1.
    const auto plan = planRoutes ({ { 0, 0, false, 0, false, false },
                                    { 1, std::nullopt, false, 1, false, true },
                                    { 2, 1, false, 1, false, false } },
                                  2, 2);
    ASSERT_EQ (plan.routes.size(), 3u);
    RoutingGraph graph;
    for (const auto& route : plan.routes)
        graph.addStrip (route);
    addSlot (*graph.strips[0], 1, std::make_unique<ProbeProcessor> (Options { .mainInputs = 1, .mainOutputs = 1, .gain = 0.5f }));
    graph.linkChainedStrips();
    graph.resetOrder();
    graph.prepare (48000.0, block);

    GraphRunner runner (graph, 2, 2, block);
    std::fill (runner.inputs[0].begin(), runner.inputs[0].end(), 0.5f);
    std::fill (runner.inputs[1].begin(), runner.inputs[1].end(), 0.125f);
    runner.runAll (block);

    EXPECT_EQ (blockValue (runner.outputs[0], 0), 0.0f);            // strip 0 feeds strip 1 only
    EXPECT_EQ (blockValue (runner.outputs[1], 0), 0.25f + 0.125f);  // strips 1 and 2 summed
}

TEST (StripOutput, MetersShowTheInputBeforeAndTheOutputAfterThePlugins)
{
    RoutingGraph graph;
    // The ids 3 and 4 differ from the positions 0 and 1, so the meters must be filed under the
    // strip's id. Both strips reach device output 1, yet each meter shows its own strip's signal
    // and not the mix.
    auto& stereo = graph.addStrip (deviceRoute (3, 0, true, 0, true));
    addSlot (stereo, 1, std::make_unique<ProbeProcessor> (Options { .gain = 0.5f }));
    auto& mono = graph.addStrip (deviceRoute (4, 1, false, 1, false));
    addSlot (mono, 2, std::make_unique<ProbeProcessor> (Options { .gain = 2.0f }));
    graph.resetOrder();
    graph.prepare (48000.0, block);

    GraphRunner runner (graph, 2, 2, 2 * block);
    std::fill (runner.inputs[0].begin(), runner.inputs[0].end(), -0.5f);
    std::fill (runner.inputs[1].begin(), runner.inputs[1].end(), 0.25f);
    runner.runAll (block);

    auto& levels = runner.levels;
    // The input is -0.5 and the peak 0.5, so the absolute value counts. For a constant signal rms
    // and peak are equal.
    EXPECT_FLOAT_EQ (levels.take (LevelStore::inputLeft, 3).peak, 0.5f);
    EXPECT_FLOAT_EQ (levels.take (LevelStore::inputRight, 3).rms, 0.25f);
    EXPECT_FLOAT_EQ (levels.take (LevelStore::outputLeft, 3).peak, 0.25f);
    EXPECT_FLOAT_EQ (levels.take (LevelStore::outputRight, 3).peak, 0.125f);

    EXPECT_FLOAT_EQ (levels.take (LevelStore::inputLeft, 4).peak, 0.25f);
    EXPECT_FLOAT_EQ (levels.take (LevelStore::outputLeft, 4).rms, 0.5f);
    EXPECT_EQ (levels.take (LevelStore::inputRight, 4).peak, 0.0f);   // one channel leaves the right meters alone
    EXPECT_EQ (levels.take (LevelStore::outputRight, 4).peak, 0.0f);
}

TEST (StripProcessing, BypassedSlotsPassTheSignalAndEverySlotSettles)
{
    RoutingGraph graph;
    auto& strip = graph.addStrip (deviceRoute (0, 0, false, 0, false));
    addSlot (strip, 1, std::make_unique<ProbeProcessor> (Options { .gain = 0.5f }));
    addSlot (strip, 2, std::make_unique<ProbeProcessor> (Options { .gain = 0.0f }));
    auto& running = *graph.findSlot (1);
    auto& bypassed = *graph.findSlot (2);
    // This slot has a gain of 0, so an output of 0.25 shows that it was skipped; had it run, the
    // output would be silent.
    bypassed.bypass = true;
    graph.resetOrder();
    graph.prepare (48000.0, block);

    GraphRunner runner (graph, 1, 1, 10 * block);
    std::fill (runner.inputs[0].begin(), runner.inputs[0].end(), 0.5f);
    runner.runAll (block);
    EXPECT_EQ (blockValue (runner.outputs[0], 9), 0.25f);
    EXPECT_EQ (probeIn (bypassed).blocksProcessed(), 0);
    EXPECT_EQ (running.settleBlocks, RoutingGraph::initialSettleBlocks - 10);
    // A bypassed slot counts down at the same rate, although its plugin was not called.
    EXPECT_EQ (bypassed.settleBlocks, RoutingGraph::initialSettleBlocks - 10);

    runner.runAll (block);
    EXPECT_EQ (running.settleBlocks, 0);   // never below 0
    EXPECT_GT (strip.cost, 0.0);
}

//==============================================================================
// Runs sub-blocks of changing lengths (16 to 256 samples) through every strip and the
// output mix, the way the callback does.
void runSubBlocks (RoutingGraph& graph, LevelStore& levels, int count, const std::function<void (int)>& between = {})
{
    // Static, so the vectors are allocated on the first call alone. A test that counts allocations
    // must call this function once before it starts counting, or these would be counted too. What
    // ends up in the outputs is not read.
    static std::vector<float> in0 (256, 0.25f), in1 (256, -0.125f), out0 (256), out1 (256);
    const float* inputs[] = { in0.data(), in1.data() };
    float* outputs[] = { out0.data(), out1.data() };
    for (int i = 0; i < count; ++i)
    {
        if (between)
            between (i);
        // The length is 16 plus a remainder from 0 to 240: i = 0 gives 16, i = 1 gives 53, and i =
        // 7 gives 16 + 259 % 241 = 34. As 241 is prime, 241 steps in a row visit each length once.
        // The last field alternates between 0 and 1.
        StripProcessor::BlockContext context { inputs, 2, 0, 16 + (i * 37) % 241, i & 1 };
        for (int j = 0; j < (int) graph.order.size(); ++j)
            StripProcessor::stripJob (graph, j, context, levels);
        for (auto& strip : graph.strips)
            StripProcessor::mixStripOutput (*strip, context, outputs, 2, levels);
    }
}

// A stereo strip feeding a mono one below it, and a third strip with a sidechain from
// the first, a six-channel plugin and a compensation delay.
std::unique_ptr<RoutingGraph> chainedGraph (std::unique_ptr<juce::AudioPluginInstance> upper,
                                            std::unique_ptr<juce::AudioPluginInstance> lower,
                                            std::unique_ptr<juce::AudioPluginInstance> sidechained)
{
    const auto plan = planRoutes ({ { 0, 0, true, std::nullopt, false, false },
                                    { 1, std::nullopt, false, 0, true, true },
                                    { 2, 1, false, 1, false, false } },
                                  2, 2);
    auto graph = std::make_unique<RoutingGraph>();
    for (const auto& route : plan.routes)
        graph->addStrip (route);
    addSlot (*graph->strips[0], 1, std::move (upper));
    addSlot (*graph->strips[1], 2, std::move (lower));
    addSlot (*graph->strips[2], 3, std::move (sidechained));
    addSlot (*graph->strips[2], 4, std::make_unique<ProbeProcessor> (Options { .mainInputs = 6, .mainOutputs = 6 }));
    addSlot (*graph->strips[2], 5, std::make_unique<ProbeProcessor> (Options {}));
    graph->findSlot (5)->bypass = true;
    graph->linkChainedStrips();
    graph->resetOrder();
    // 256 is the longest sub-block runSubBlocks makes, so the buffers must be prepared for at
    // least that.
    graph->prepare (48000.0, 256);
    graph->findSlot (3)->sidechainSource = -2;
    EXPECT_TRUE (graph->connectSidechain (3, 1));
    return graph;
}

void compensate (RoutingGraph& graph, int expectedDelayOfThirdStrip)
{
    // The delay lines need their size before the update, which limits each delay to their room.
    // The check shows that the third strip really is delayed; with a delay of 0 the tests would
    // count allocations without that work.
    graph.prepareDelayLines();
    updateDelayCompensation (graph, true);
    EXPECT_EQ (graph.strips[2]->delay.load(), expectedDelayOfThirdStrip);
}

TEST (StripProcessing, OurProcessingAllocatesNothing)
{
    if (! engine_test::ScopedAllocationCount::available())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    // In this graph only the lower plugin reports latency, 480 samples, so the third strip must
    // wait 480 to line up with the chain.
    auto graph = chainedGraph (std::make_unique<ProbeProcessor> (Options { .gain = 0.5f }),
                               std::make_unique<ProbeProcessor> (Options { .mainInputs = 1, .mainOutputs = 1, .latency = 480 }),
                               std::make_unique<ProbeProcessor> (Options { .mainInputs = 1, .mainOutputs = 1, .sidechainInputs = 2 }));
    compensate (*graph, 480);

    LevelStore levels;
    runSubBlocks (*graph, levels, 4);
    engine_test::ScopedAllocationCount count;
    // The lambda becomes a std::function inside the counted span. It captures by reference and
    // uses just graph, which keeps it small; more captures could make the wrapper itself allocate.
    runSubBlocks (*graph, levels, 400, [&] (int i)
    {
        // Bypasses and compensation changes as the message thread makes them while running.
        graph->strips[0]->bypass = (i / 50) % 2 == 1;
        // The periods of 50, 70 and 90 sub-blocks differ, so the combinations of bypassed strip,
        // bypassed slot and changed delay keep shifting. The delay is 0 for i from 90 to 179 and
        // again from 270 to 359.
        graph->findSlot (2)->bypass = (i / 70) % 2 == 1;
        graph->strips[2]->delay = (i / 90) % 2 == 1 ? 0 : 480;
    });
    EXPECT_EQ (count.allocations(), 0);
    EXPECT_EQ (count.frees(), 0);
}

// With plugins that do not allocate themselves (Debian's zam-plugins), hosting them
// through JUCE's VST3 support allocates nothing either. (Plugins built with JUCE 7's
// own VST3 wrapper, like the project's test plugins, allocate inside their process call.)
TEST (StripProcessing, HostingVst3PluginsAllocatesNothingOnTheHostSide)
{
    if (! engine_test::ScopedAllocationCount::available())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    auto load = [] (const char* name)
    {
        auto loaded = testing_support::loadVst3 (testing_support::systemPluginBundle (name));
        EXPECT_NE (loaded.instance, nullptr) << name << ": " << loaded.error;
        // A member of a local object is not moved on return by itself, and a unique_ptr cannot be
        // copied, so std::move is required.
        return std::move (loaded.instance);
    };
    auto graph = chainedGraph (load ("ZamCompX2"), load ("ZaMaximX2"), load ("ZamCompX2"));
    // The latency has to be reported before compensate() works with it, or the delay would not
    // come out as 480.
    ASSERT_TRUE (engine_test::waitForLatency (*graph->findSlot (2)->instance, 480));
    compensate (*graph, 480);

    LevelStore levels;
    runSubBlocks (*graph, levels, 20);   // let the plugins settle into their first blocks
    engine_test::ScopedAllocationCount count;
    runSubBlocks (*graph, levels, 200);
    EXPECT_EQ (count.allocations(), 0);
    EXPECT_EQ (count.frees(), 0);
}
}
