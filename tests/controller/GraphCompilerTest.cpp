// Compiling the live strips into a pending build: routing signature, strips, plugin
// records and the reuse of running instances.
#include "ControllerTestSupport.h"
#include "controller/GraphCompiler.h"
#include "engine/RoutePlanner.h"

#include <gtest/gtest.h>

#include <functional>

using controller_test::route;

namespace
{
// Builds a component that is only described, never loaded: the path stands in for a real plugin,
// and the name is what follows the last slash, so "/p/A.vst3" is named "A.vst3". That is enough
// for the signature and for plugin records, but not for tests that need an instance.
PluginComponent fakePlugin (const juce::String& file, int uniqueId)
{
    PluginComponent p;
    p.identifier = file;
    p.uniqueId = uniqueId;
    p.name = file.fromLastOccurrenceOf ("/", false, false);
    return p;
}

// Strips 0 to 23, none of them routed. Each starts with one slot already in place, which is why
// the tests write to slots[0] directly and append only from the second plugin on.
std::vector<ChannelStrip> makeChannels()
{
    std::vector<ChannelStrip> channels;
    for (int i = 0; i < 24; ++i)
        channels.emplace_back (i);
    return channels;
}

// A plan reflects the strips as they are at the call, so it has to be made again after an edit.
// The channels the tests use all lie within the default 8 inputs and 8 outputs.
RoutePlan planFor (const std::vector<ChannelStrip>& channels, int inputs = 8, int outputs = 8)
{
    return planRoutes (GraphCompiler::routeRequests (channels), inputs, outputs);
}

// Strip 0: mono input 0, no output of its own, feeding strip 1 (from above, stereo
// output 1-2). Strip 0 holds [A, B with a stereo sidechain from input 2]; strip 1
// holds [C with its sidechain from A].
struct ChainedPair
{
    ChainedPair()
    {
        channels[0].inputChannel = 0;
        channels[0].slots[0].plugin = fakePlugin ("/p/A.vst3", 11);
        // Appending comes after slots[0] is filled, so that B lands in slots[1], which the
        // sidechain lines below address by index.
        channels[0].appendPlugin (fakePlugin ("/p/B.vst3", 12));
        channels[0].slots[1].sidechainInput = 2;
        channels[0].slots[1].sidechainStereo = true;

        channels[1].inputFromAbove = true;
        channels[1].outputChannel = 1;
        channels[1].outputStereo = true;
        channels[1].slots[0].plugin = fakePlugin ("/p/C.vst3", 13);
        // The sidechain names its source by slot id, not by strip and position.
        channels[1].slots[0].sidechainSource = channels[0].slots[0].id;
    }

    // Initialised before the constructor's body runs, which then edits the strips in place.
    std::vector<ChannelStrip> channels = makeChannels();
};
}

TEST (RoutingSignature, NamesEveryRouteAndEachPluginWithItsSidechain)
{
    ChainedPair pair;
    const int a = pair.channels[0].slots[0].id;
    const int b = pair.channels[0].slots[1].id;
    const int c = pair.channels[1].slots[0].id;

    // Slot ids are read from the pair instead of written as numbers. The double slash is the
    // separator followed by the leading slash of the path. B's entry ends in 2/0: a sidechain two
    // channels wide with no source slot. That 2 is the width and not input 2, since the
    // SidechainInputOfTheSameWidth case below moves B to input 4 and expects the same text. C's
    // entry ends in 2/ and the id of A.
    const juce::String expected = "s0:0M0MBM["
                                + juce::String (a) + "//p/A.vst3/0/0/0/0/0,"
                                + juce::String (b) + "//p/B.vst3/0/0/0/2/0,"
                                + "]s1:0M1SADM["
                                + juce::String (c) + "//p/C.vst3/0/0/0/2/" + juce::String (a) + ","
                                + "]";
    EXPECT_EQ (GraphCompiler::routingSignature (pair.channels, planFor (pair.channels)), expected);
}

TEST (RoutingSignature, IsEmptyWithoutRoutes)
{
    const auto channels = makeChannels();
    EXPECT_EQ (GraphCompiler::routingSignature (channels, planFor (channels)), juce::String());
}

namespace
{
// One edit of the chained pair and whether the routing signature must differ afterwards. The name
// also becomes the test's suffix, so it has to be unique and made of letters, digits or
// underscores.
struct SignatureCase
{
    const char* name;
    std::function<void (std::vector<ChannelStrip>&)> edit;
    bool changes;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of
// SignatureCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureAfterEdit : public ::testing::TestWithParam<SignatureCase> {};
}

TEST_P (SignatureAfterEdit, ChangesOnlyWithWhatNeedsANewGraph)
{
    // Both signatures come from the same pair, because the slot ids are part of the text:
    // comparing two separate pairs could show a difference that no edit caused.
    ChainedPair pair;
    const auto before = GraphCompiler::routingSignature (pair.channels, planFor (pair.channels));
    GetParam().edit (pair.channels);
    // The plan is computed anew here, as the old one would still hold the routes from before the
    // edit.
    const auto after = GraphCompiler::routingSignature (pair.channels, planFor (pair.channels));
    EXPECT_EQ (before != after, GetParam().changes) << before << "\n" << after;
}

// The cases marked false edit values the signature leaves out, such as bypass, state and label.
// Those marked true alter its text: SidechainSource, for example, puts B's id where A's stood in
// C's entry, and AnotherStripRouted adds a section for strip 5. A new strip or slot setting
// belongs in one of the two groups.
INSTANTIATE_TEST_SUITE_P (
    Edits, SignatureAfterEdit,
    ::testing::Values (
        SignatureCase { "ChannelBypass", [] (auto& ch) { ch[0].bypass = true; }, false },
        SignatureCase { "PluginBypass", [] (auto& ch) { ch[0].slots[0].bypass = true; }, false },
        SignatureCase { "PluginState", [] (auto& ch) { ch[0].slots[0].state = SharedBlock ("x", 1); }, false },
        SignatureCase { "Label", [] (auto& ch) { ch[1].setLabel ("Vox"); }, false },
        SignatureCase { "Compensation", [] (auto& ch) { ch[1].compensated = false; }, false },
        SignatureCase { "TempoRatio", [] (auto& ch) { ch[0].slots[0].tempoRatio = 2.0; }, false },
        SignatureCase { "QuickControl", [] (auto& ch) { ch[0].slots[0].quickControl = "Gain"; }, false },
        SignatureCase { "SidechainInputOfTheSameWidth", [] (auto& ch) { ch[0].slots[1].sidechainInput = 4; }, false },
        SignatureCase { "SidechainInputWidth", [] (auto& ch) { ch[0].slots[1].sidechainStereo = false; }, true },
        SignatureCase { "SidechainSource", [] (auto& ch) { ch[1].slots[0].sidechainSource = ch[0].slots[1].id; }, true },
        SignatureCase { "InputChannel", [] (auto& ch) { ch[0].inputChannel = 3; }, true },
        SignatureCase { "OutputWidth", [] (auto& ch) { ch[1].outputStereo = false; }, true },
        SignatureCase { "ChainBroken", [] (auto& ch) { ch[1].inputFromAbove = false; }, true },
        SignatureCase { "PluginReplaced", [] (auto& ch) { ch[0].setSlotPlugin (fakePlugin ("/p/D.vst3", 14), 0); }, true },
        SignatureCase { "SlotsReordered", [] (auto& ch) { ch[0].moveSlot (0, 1); }, true },
        SignatureCase { "PluginAdded", [] (auto& ch) { ch[1].appendPlugin (fakePlugin ("/p/E.vst3", 15)); }, true },
        SignatureCase { "AnotherStripRouted", [] (auto& ch) { route (ch[5], 5, 5); }, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (PendingBuild, CompilesStripsInPlanOrderWithTheirFlagsAndLinks)
{
    ChainedPair pair;
    pair.channels[0].bypass = true;
    route (pair.channels[3], 3, 3);
    pair.channels[3].compensated = false;

    const DeviceEntry device { "JACK:system", "system", 8, 8 };
    // The null last argument means no graph is running, so there is nothing to reuse.
    const auto build = GraphCompiler::makePendingBuild (pair.channels, planFor (pair.channels), 44100.0, 128, device, nullptr);
    ASSERT_NE (build, nullptr);
    ASSERT_NE (build->graph, nullptr);
    const auto& graph = *build->graph;

    // Channels 0, 1 and 3 have routes, so channel 3 becomes index 2 of the graph. From here on an
    // index into graph.strips is not a channel number; route.stripId keeps that.
    ASSERT_EQ (graph.strips.size(), 3u);
    EXPECT_EQ (graph.strips[0]->route.stripId, 0);
    EXPECT_EQ (graph.strips[1]->route.stripId, 1);
    EXPECT_EQ (graph.strips[2]->route.stripId, 3);
    EXPECT_TRUE (graph.strips[0]->bypass.load());
    EXPECT_FALSE (graph.strips[1]->bypass.load());
    // Only strips that reach the device outputs are compensated.
    EXPECT_FALSE (graph.strips[0]->compensated.load());
    EXPECT_TRUE (graph.strips[1]->compensated.load());
    // This strip does reach an output, but its own flag was cleared above.
    EXPECT_FALSE (graph.strips[2]->compensated.load());
    // The links follow the signal: child is the strip fed by this one, parent the strip feeding
    // it.
    EXPECT_EQ (graph.strips[0]->child, graph.strips[1].get());
    EXPECT_EQ (graph.strips[1]->parent, graph.strips[0].get());
    EXPECT_EQ (graph.strips[2]->parent, nullptr);
    for (const auto& strip : graph.strips)
        EXPECT_TRUE (strip->slots.empty());

    EXPECT_EQ (graph.sampleRate, 44100.0);
    EXPECT_EQ (graph.maxBlockSize, 128);
    EXPECT_EQ (build->device, device);
    EXPECT_FALSE (build->rehearsal);
    EXPECT_EQ (build->madeCount, 0);
    EXPECT_EQ (build->signature, GraphCompiler::routingSignature (pair.channels, planFor (pair.channels)));
}

TEST (PendingBuild, ListsEveryPluginWithTheWidthsItIsWanted)
{
    auto channels = makeChannels();
    // Strip 0: stereo input 0-1 feeding strip 1; chain [A, B].
    channels[0].inputChannel = 0;
    channels[0].inputStereo = true;
    channels[0].slots[0].plugin = fakePlugin ("/p/A.vst3", 1);
    channels[0].appendPlugin (fakePlugin ("/p/B.vst3", 2));
    // Strip 1: from above (stereo, the strip above's input width), mono output 0; chain [C, D].
    channels[1].inputFromAbove = true;
    channels[1].outputChannel = 0;
    channels[1].slots[0].plugin = fakePlugin ("/p/C.vst3", 3);
    channels[1].appendPlugin (fakePlugin ("/p/D.vst3", 4));
    // Strip 4: mono input 4, stereo output 2-3; chain [E, empty, F] with a mono sidechain on F.
    route (channels[4], 4, 2);
    channels[4].outputStereo = true;
    channels[4].slots[0].plugin = fakePlugin ("/p/E.vst3", 5);
    channels[4].slots.emplace_back();
    channels[4].slots.emplace_back (fakePlugin ("/p/F.vst3", 6));
    channels[4].slots[2].sidechainInput = 6;
    channels[4].slots[2].state = SharedBlock ("saved", 5);
    // Strip 6 has a plugin but no route: it is not part of the build.
    channels[6].slots[0].plugin = fakePlugin ("/p/G.vst3", 7);

    const auto build = GraphCompiler::makePendingBuild (channels, planFor (channels), 48000.0, 256, {}, nullptr);

    // The strip field is the index in the graph, so channel 4 appears as 2. Plugins inside a chain
    // keep the strip's input width on both sides, and the last one gives out the strip's output
    // width: D takes 2 and gives 1, F takes 1 and gives 2.
    struct Expected { int strip; int slotId; int in, out, sidechain; };
    const Expected expected[] = {
        { 0, channels[0].slots[0].id, 2, 2, 0 },
        { 0, channels[0].slots[1].id, 2, 2, 0 },   // the last hands down its input width
        { 1, channels[1].slots[0].id, 2, 2, 0 },
        { 1, channels[1].slots[1].id, 2, 1, 0 },   // the last goes out mono
        { 2, channels[4].slots[0].id, 1, 1, 0 },
        { 2, channels[4].slots[2].id, 1, 2, 1 },
    };

    // Must hold before the loop indexes the records. Six are expected: the empty slot between E
    // and F yields none, and neither does G on the unrouted channel 6.
    ASSERT_EQ (build->plugins.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (i);
        const auto& record = build->plugins[i];
        EXPECT_EQ (record.stripIndex, expected[i].strip);
        EXPECT_EQ (record.slotId, expected[i].slotId);
        EXPECT_EQ (record.mainInputs, expected[i].in);
        EXPECT_EQ (record.mainOutputs, expected[i].out);
        EXPECT_EQ (record.sidechainChannels, expected[i].sidechain);
        EXPECT_FALSE (record.reuse);
        // Compiling only lists what is wanted; no instance has been made yet.
        EXPECT_FALSE (record.made.has_value());
    }
    EXPECT_EQ (build->plugins[5].component.identifier, "/p/F.vst3");
    EXPECT_EQ (build->plugins[5].state, juce::MemoryBlock ("saved", 5));
}

namespace
{
// A running graph with one mono strip holding the gain plugin in a slot of the id,
// made for 1 in, 1 out, no sidechain, with its gain turned to the value.
struct RunningGain
{
    RunningGain (int slotId, float gain)
    {
        RoutePlan::Route r;
        r.stripId = 0;
        r.toDeviceOutput = true;
        r.outputEnabled = true;
        auto& strip = graph.addStrip (r);
        auto instance = controller_test::makeInstance (plugin);
        // The gain is set before the instance is moved into the slot, after which the local
        // pointer is empty. EXPECT is used because GoogleTest's fatal assertions can't be used in
        // a constructor.
        EXPECT_TRUE (controller_test::setParameter (*instance, "Gain", gain));
        // The last three numbers are main inputs, main outputs and sidechain channels, the layout
        // a build compares with what it wants.
        strip.slots.emplace_back (slotId, plugin, std::move (instance), 1, 1, 0);
    }

    PluginComponent plugin = controller_test::testPlugin ("TenvoraTestGain");
    RoutingGraph graph;
};

// Reads the gain out of a saved state by loading it into a fresh instance. A missing parameter
// gives -1, which no normalised value from 0 to 1 can equal.
float gainIn (const juce::MemoryBlock& state)
{
    auto instance = controller_test::makeInstance (controller_test::testPlugin ("TenvoraTestGain"));
    instance->setStateInformation (state.getData(), (int) state.getSize());
    return controller_test::parameterValue (*instance, "Gain").value_or (-1.0f);
}
}

TEST (PendingBuild, ReusesARunningInstanceMadeForTheSamePluginAndLayout)
{
    auto channels = makeChannels();
    route (channels[0], 0, 0);
    RunningGain running (channels[0].slots[0].id, 0.25f);
    channels[0].slots[0].plugin = running.plugin;
    channels[0].slots[0].state = SharedBlock ("saved", 5);

    const auto build = GraphCompiler::makePendingBuild (channels, planFor (channels), 48000.0, 256, {}, &running.graph);
    ASSERT_EQ (build->plugins.size(), 1u);
    // Slot id, plugin and the layout of 1 in, 1 out and no sidechain all match, so the instance is
    // kept.
    EXPECT_TRUE (build->plugins[0].reuse);
    EXPECT_EQ (build->plugins[0].state, juce::MemoryBlock ("saved", 5));
}

TEST (PendingBuild, ARunningInstanceNeededInAnotherLayoutHandsOverItsCurrentSettings)
{
    auto channels = makeChannels();
    route (channels[0], 0, 0, true);   // now stereo: the instance was made mono
    RunningGain running (channels[0].slots[0].id, 0.25f);
    channels[0].slots[0].plugin = running.plugin;
    channels[0].slots[0].state = SharedBlock ("saved", 5);

    const auto build = GraphCompiler::makePendingBuild (channels, planFor (channels), 48000.0, 256, {}, &running.graph);
    ASSERT_EQ (build->plugins.size(), 1u);
    EXPECT_FALSE (build->plugins[0].reuse);
    // The running instance's gain of 0.25 replaces the slot's "saved" bytes, so a change made
    // while playing survives the new layout.
    EXPECT_FLOAT_EQ (gainIn (build->plugins[0].state), 0.25f);
}

TEST (PendingBuild, ASlotIdRunningAnotherPluginChangesNothing)
{
    auto channels = makeChannels();
    route (channels[0], 0, 0);
    // The graph runs the gain plugin under the very id whose slot now asks for the delay plugin.
    // The id alone must not be enough: neither the instance nor its settings may pass to a
    // different plugin, so the slot's own state stays.
    RunningGain running (channels[0].slots[0].id, 0.25f);
    channels[0].slots[0].plugin = controller_test::testPlugin ("TenvoraTestDelay");
    channels[0].slots[0].state = SharedBlock ("saved", 5);

    const auto build = GraphCompiler::makePendingBuild (channels, planFor (channels), 48000.0, 256, {}, &running.graph);
    ASSERT_EQ (build->plugins.size(), 1u);
    EXPECT_FALSE (build->plugins[0].reuse);
    EXPECT_EQ (build->plugins[0].state, juce::MemoryBlock ("saved", 5));
}
