// A strip's own settings as the strip views and the sidechain menu change them: the
// routing rules, the flags stored into the running graph at once, the compensation
// worked out again, and the sidechains that switch live or wait for the next start.
// Stopped, or running on a scripted device (it starts and plays but never calls back);
// the collaborator alone with a fake context where only it can tell.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "controller/StripEditing.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::ChangeCounter;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
const juce::String nextStart = "The sidechain takes effect at the next Start.";

ScriptedDevice eightByEight()
{
    ScriptedDevice d;
    d.name = "Eight";
    d.inputs = 8;
    d.outputs = 8;
    d.sampleRates = { 48000.0 };
    return d;
}

class Strips : public ::testing::Test
{
protected:
    Strips()
    {
        controller->selectDevice (DeviceEntry { "Scripted:Eight", "Eight", 8, 8 });
        controller->addChangeListener (&changes);
    }

    ~Strips() override
    {
        controller->removeChangeListener (&changes);
        controller_test::release (controller);
    }

    int changeMessages()
    {
        runMessageLoopFor (20);
        return std::exchange (changes.count, 0);
    }

    bool start()
    {
        controller->startEngine (false);
        return runMessageLoopUntil ([this] { return ! controller->starting(); }) && controller->running();
    }

    RoutingGraph* graph() const { return controller->routingEngine().installedGraph(); }

    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(),
                            std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { eightByEight() }) };
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
    ChangeCounter changes;
};

struct RoutingCase
{
    const char* name;
    bool output;   // setOutput, else setInput
    std::optional<int> channelNumber;
    bool stereo;
    std::optional<int> expected;
};

// Test failures name the row.
void PrintTo (const RoutingCase& row, std::ostream* out) { *out << row.name; }

const RoutingCase routingCases[] = {
    { "InputMono", false, 7, false, 7 },
    { "InputStereoPairThatFits", false, 6, true, 6 },
    { "InputStereoPairPastTheLastChannelIsDropped", false, 7, true, std::nullopt },
    { "InputNone", false, std::nullopt, true, std::nullopt },
    { "OutputMono", true, 7, false, 7 },
    { "OutputStereoPairThatFits", true, 0, true, 0 },
    { "OutputStereoPairPastTheLastChannelIsDropped", true, 7, true, std::nullopt },
};

class Routing : public Strips, public ::testing::WithParamInterface<RoutingCase>
{
};
}

// Guards against a stereo pair made mono (or kept) when it does not fit the device, an
// input that keeps taking its signal from above, and an output that leaves the strip
// below fed from above.
TEST_P (Routing, StereoPairsFitTheSelectedDevice)
{
    const auto& c = GetParam();
    auto& strip = controller->channels[3];
    strip.inputFromAbove = true;
    controller->channels[4].inputFromAbove = true;
    changeMessages();

    if (c.output)
        controller->setOutput (3, c.channelNumber, c.stereo);
    else
        controller->setInput (3, c.channelNumber, c.stereo);

    EXPECT_EQ (c.output ? strip.outputChannel : strip.inputChannel, c.expected);
    EXPECT_EQ (c.output ? strip.outputStereo : strip.inputStereo, c.stereo);
    EXPECT_EQ (strip.inputFromAbove, c.output);                         // only setInput clears its own
    EXPECT_EQ (controller->channels[4].inputFromAbove, ! c.output);     // setOutput clears the one below
    EXPECT_EQ (changeMessages(), 1);
    EXPECT_GT (controller->autosaveDueAt(), 0.0);
}

INSTANTIATE_TEST_SUITE_P (Table, Routing, ::testing::ValuesIn (routingCases),
                          [] (const ::testing::TestParamInfo<RoutingCase>& row) { return std::string (row.param.name); });

// Guards against chains of strips longer than two, the first strip fed from above, and
// a refused request that still changes or announces something.
TEST_F (Strips, InputFromAboveOnlyForChainsOfTwo)
{
    struct Case
    {
        int channel;
        std::vector<int> alreadyFromAbove;
        bool allowed;
    };
    const Case cases[] = {
        { 0, {}, false }, { 5, {}, true }, { 5, { 4 }, false }, { 5, { 6 }, false }, { 5, { 3, 7 }, true }, { 23, {}, true },
        { 23, { 22 }, false }, { 24, {}, false }, { -1, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channel);
        for (auto& strip : controller->channels)
            strip.inputFromAbove = false;
        for (int i : c.alreadyFromAbove)
            controller->channels[(size_t) i].inputFromAbove = true;
        changeMessages();

        EXPECT_EQ (controller->canTakeInputFromAbove (c.channel), c.allowed);
        controller->setInputFromAbove (c.channel);
        if (c.channel >= 0 && c.channel < 24)
        {
            EXPECT_EQ (controller->channels[(size_t) c.channel].inputFromAbove, c.allowed || std::count (c.alreadyFromAbove.begin(), c.alreadyFromAbove.end(), c.channel) > 0);
        }
        EXPECT_EQ (changeMessages(), c.allowed ? 1 : 0);
    }
}

// Guards against a reset that leaves part of the routing, or one message per strip.
TEST_F (Strips, ResetRoutingClearsEverySide)
{
    for (auto& strip : controller->channels)
        route (strip, 1, 2, true);
    controller->channels[9].inputFromAbove = true;
    changeMessages();

    controller->resetRouting (9);
    const auto& nine = controller->channels[9];
    EXPECT_FALSE (nine.inputChannel.has_value() || nine.outputChannel.has_value() || nine.inputStereo || nine.outputStereo
                  || nine.inputFromAbove);
    EXPECT_TRUE (controller->channels[8].inputChannel.has_value());
    EXPECT_EQ (changeMessages(), 1);

    controller->resetAllRouting();
    for (const auto& strip : controller->channels)
        EXPECT_FALSE (strip.inputChannel.has_value() || strip.outputChannel.has_value() || strip.inputStereo || strip.outputStereo);
    EXPECT_EQ (changeMessages(), 1);
}

// Guards against a colour outside the palette, a label longer than ten characters, and
// operations on a slot that is not there that still change or announce something.
TEST_F (Strips, LabelColourAndUnknownSlots)
{
    changeMessages();
    for (const auto& [given, stored] : std::vector<std::pair<int, int>> { { -4, 0 }, { 0, 0 }, { 5, 5 }, { 8, 8 }, { 9, 8 } })
    {
        controller->setChannelColour (2, given);
        EXPECT_EQ (controller->channels[2].colour, stored);
    }
    controller->setChannelLabel (2, "Backing vocals");
    EXPECT_EQ (controller->channels[2].label, "Backing vo");
    EXPECT_EQ (changeMessages(), 1);

    const int unknown = 987654321;
    controller->setPluginBypass (2, unknown, true);
    controller->setSidechainInput (2, unknown, 3, false);
    controller->setSidechainFromPlugin (2, unknown, controller->channels[0].slots[0].id);
    controller->setSidechainFromPlugin (2, controller->channels[2].slots[0].id, unknown);                       // no such source
    controller->setSidechainFromPlugin (2, controller->channels[2].slots[0].id, controller->channels[2].slots[0].id);   // itself
    controller->setChannelBypass (24, true);
    EXPECT_EQ (changeMessages(), 0);
    EXPECT_EQ (controller->channels[2].slots[0].sidechainSource, 0);
}

// Guards against a bypass that needs a rebuild to act, makes new instances, changes the
// routing signature, or leaves the compensation as it was; and latency figures taken
// from anything but the running graph.
TEST_F (Strips, BypassActsOnTheRunningGraphAndTheCompensationFollows)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    const int shortId = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestDelay"));   // 64 samples
    const int longId = controller_test::addPlugin (controller->channels[1], testPlugin ("TenvoraTestDelay"));
    {
        auto instance = controller_test::makeInstance (testPlugin ("TenvoraTestDelay"));
        ASSERT_TRUE (controller_test::setParameter (*instance, "Latency", controller_test::delayLatencyValue (1024)));
        controller->channels[1].slots[0].state = controller_test::stateOf (*instance);
    }
    EXPECT_FALSE (controller->isSlowestChannel (1));
    EXPECT_FALSE (controller->channelLatency (0).has_value());
    controller->setDelayCompensation (true);
    ASSERT_TRUE (start()) << controller->errorMessage;

    const auto signature = controller->runningSignature();
    auto* installed = graph();
    auto* shortInstance = controller->findInstance (shortId);
    auto* longInstance = controller->findInstance (longId);
    ASSERT_NE (longInstance, nullptr);
    auto* fast = graph()->strips[0].get();
    auto* slow = graph()->strips[1].get();
    // The delay takes its state's latency in a moment, and the timer's watch sees it.
    EXPECT_TRUE (runMessageLoopUntil ([fast] { return fast->delay.load() == 960; }));
    EXPECT_TRUE (controller->isSlowestChannel (1));
    EXPECT_FALSE (controller->isSlowestChannel (0));
    const auto latency = controller->channelLatency (0);
    ASSERT_TRUE (latency.has_value());
    EXPECT_DOUBLE_EQ (latency->first, 64 * 1000.0 / 48000.0);
    EXPECT_DOUBLE_EQ (latency->second, 960 * 1000.0 / 48000.0);

    controller->setPluginBypass (1, longId, true);
    EXPECT_TRUE (slow->slots[0].bypass.load());
    EXPECT_EQ (fast->delay.load(), 0);
    EXPECT_TRUE (controller->isSlowestChannel (0));
    controller->setPluginBypass (1, longId, false);
    EXPECT_EQ (fast->delay.load(), 960);

    controller->setChannelBypass (1, true);
    EXPECT_TRUE (slow->bypass.load());
    EXPECT_EQ (fast->delay.load(), 0);
    controller->setChannelCompensated (0, false);
    EXPECT_FALSE (fast->compensated.load());
    controller->setChannelCompensated (0, true);
    controller->setAllChannelsBypass (false);
    EXPECT_FALSE (slow->bypass.load());
    EXPECT_EQ (fast->delay.load(), 960);
    controller->setAllChannelsBypass (true);
    EXPECT_TRUE (fast->bypass.load() && slow->bypass.load());
    EXPECT_TRUE (controller->channels[23].bypass);

    // The same graph, instances and routing: nothing was rebuilt, and nothing is due.
    EXPECT_EQ (graph(), installed);
    EXPECT_EQ (controller->findInstance (shortId), shortInstance);
    EXPECT_EQ (controller->findInstance (longId), longInstance);
    EXPECT_EQ (controller->runningSignature(), signature);
    EXPECT_EQ (controller->rehearsalRebuildDue(), 0.0);
}

namespace
{
struct SidechainCase
{
    const char* name;
    int compiledInput;   // the slot's sidechain input at the start, -1 none
    bool compiledStereo;
    bool rehearsal;
    int newInput;
    bool newStereo;
    bool notice;
    int graphSourceAfter;   // the running slot's sidechain source afterwards
};

// Test failures name the row.
void PrintTo (const SidechainCase& row, std::ostream* out) { *out << row.name; }

const SidechainCase sidechainCases[] = {
    { "MonoToAnotherMonoInputSwitchesAtOnce", 3, false, false, 5, false, false, 5 },
    { "MonoToNoneSilencesAtOnce", 3, false, false, -1, false, false, -1 },
    { "StereoToAnotherStereoPairSwitchesAtOnce", 2, true, false, 4, true, false, 4 },
    { "MonoToStereoWaitsForTheNextStart", 3, false, false, 4, true, true, 3 },
    { "NoneToMonoWithoutACompiledSidechainWaits", -1, false, false, 3, false, true, -1 },
    { "NoneToNoneSaysNothing", -1, false, false, -1, false, false, -1 },
    { "InRehearsalModeTheRebuildTakesItInWithoutANotice", -1, false, true, 3, false, false, -1 },
};

class Sidechains : public Strips, public ::testing::WithParamInterface<SidechainCase>
{
};
}

// Guards against a sidechain switched live onto a bus of another width (or none), a
// notice for a change that acted at once, and no notice for one that waits.
TEST_P (Sidechains, LiveOnlyWhenTheCompiledWidthAllows)
{
    const auto& c = GetParam();
    route (controller->channels[0], 0, 0);
    const int id = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestSidechain"));
    auto& slot = controller->channels[0].slots[0];
    slot.sidechainCapable = true;
    slot.sidechainInput = c.compiledInput;
    slot.sidechainStereo = c.compiledStereo;
    ASSERT_TRUE (start()) << controller->errorMessage;
    if (c.rehearsal)
        controller->setRehearsalMode (true);
    auto* running = graph()->findSlot (id);
    ASSERT_NE (running, nullptr);
    const auto signature = controller->runningSignature();
    controller->noticeMessage.clear();

    controller->setSidechainInput (0, id, c.newInput, c.newStereo);

    EXPECT_EQ (slot.sidechainInput, c.newInput);
    EXPECT_EQ (slot.sidechainStereo, c.newInput >= 0 && c.newStereo);
    EXPECT_EQ (controller->noticeMessage, c.notice ? nextStart : juce::String());
    EXPECT_EQ (running->sidechainSource.load(), c.graphSourceAfter);
    EXPECT_EQ (graph()->findSlot (id), running);
    EXPECT_EQ (controller->runningSignature(), signature);
}

INSTANTIATE_TEST_SUITE_P (Table, Sidechains, ::testing::ValuesIn (sidechainCases),
                          [] (const ::testing::TestParamInfo<SidechainCase>& row) { return std::string (row.param.name); });

// Guards against a plugin-fed sidechain switched live onto taps the slot does not read,
// and one that waits although the slot reads exactly that source.
TEST_F (Strips, APluginFedSidechainSwitchesOnlyBackToTheTapsItReads)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    const int sourceId = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));
    const int otherId = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));
    const int id = controller_test::addPlugin (controller->channels[1], testPlugin ("TenvoraTestSidechain"));
    auto& slot = controller->channels[1].slots[0];
    slot.sidechainCapable = true;
    slot.sidechainSource = sourceId;
    ASSERT_TRUE (start()) << controller->errorMessage;
    auto* running = graph()->findSlot (id);
    ASSERT_EQ (running->sidechainSource.load(), RoutingGraph::Slot::fedByPlugin);

    // To a device input: a stereo feed becomes mono, which waits.
    controller->setSidechainInput (1, id, 0, false);
    EXPECT_EQ (controller->noticeMessage, nextStart);
    EXPECT_EQ (slot.sidechainSource, 0);

    // Back to the source it reads: at once.
    controller->noticeMessage.clear();
    controller->setSidechainFromPlugin (1, id, sourceId);
    EXPECT_EQ (controller->noticeMessage, juce::String());
    EXPECT_EQ (slot.sidechainSource, sourceId);
    EXPECT_EQ (slot.sidechainInput, -1);
    EXPECT_EQ (running->sidechainSource.load(), RoutingGraph::Slot::fedByPlugin);

    // Another source waits, in rehearsal mode too.
    controller->setRehearsalMode (true);
    controller->setSidechainFromPlugin (1, id, otherId);
    EXPECT_EQ (controller->noticeMessage, nextStart);
    EXPECT_EQ (slot.sidechainSource, otherId);
}

namespace
{
// The strip edits alone: what they ask of their owner, counted.
class FakeStripContext final : public StripEditing::Context
{
public:
    FakeStripContext()
    {
        for (int i = 0; i < 24; ++i)
            strips.emplace_back (i);
    }
    std::vector<ChannelStrip>& channels() override { return strips; }
    const std::vector<ChannelStrip>& channels() const override { return strips; }
    RoutingGraph* installedGraph() const override { return graph; }
    bool running() const override { return graph != nullptr; }
    bool rehearsalMode() const override { return false; }
    const std::optional<DeviceEntry>& selectedDevice() const override { return device; }
    void updateDelayCompensation() override { ++compensationUpdates; }
    void markParametersTouched() override { ++touched; }
    void showNotice (const juce::String& text) override { notice = text; }
    void notifyChange (bool edited) override { edits += edited ? 1 : 0; }
    void updateEditorTitles (int channel) override { retitled.push_back (channel); }
    void refreshEditorBars() override { ++barRefreshes; }

    std::vector<ChannelStrip> strips;
    RoutingGraph* graph = nullptr;
    std::optional<DeviceEntry> device;
    int compensationUpdates = 0, touched = 0, edits = 0, barRefreshes = 0;
    std::vector<int> retitled;
    juce::String notice;
};
}

// Guards against a plugin bypass that a recalled snapshot would not count as a change,
// one compensation update per strip for the all-strips bypass, and editor windows that
// are not told of a new label or sidechain.
TEST (StripEditingAlone, WhatTheEditsAskOfTheirOwner)
{
    FakeStripContext context;
    StripEditing editing (context);
    RoutingGraph graph;
    RoutePlan::Route route;
    route.stripId = 0;
    graph.addStrip (route);
    context.graph = &graph;

    editing.setPluginBypass (0, context.strips[0].slots[0].id, true);
    EXPECT_EQ (context.touched, 1);
    EXPECT_EQ (context.compensationUpdates, 1);   // also when no graph slot matched
    editing.setPluginBypass (0, context.strips[1].slots[0].id, true);   // another channel's slot
    EXPECT_EQ (context.touched, 1);

    editing.setAllChannelsBypass (true);
    EXPECT_EQ (context.compensationUpdates, 2);
    EXPECT_TRUE (graph.strips[0]->bypass.load());
    EXPECT_EQ (context.edits, 2);

    context.graph = nullptr;
    editing.setChannelBypass (0, false);
    EXPECT_EQ (context.compensationUpdates, 2);   // nothing to update without a graph

    editing.setChannelLabel (6, "Keys");
    EXPECT_EQ (context.retitled, std::vector<int> { 6 });
    editing.setSidechainInput (0, context.strips[0].slots[0].id, 2, true);
    EXPECT_EQ (context.barRefreshes, 1);
    EXPECT_TRUE (context.notice.isEmpty());   // stopped: the next start takes it in anyway
}
