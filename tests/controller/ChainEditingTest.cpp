// The chains of plugin slots as the plugin cells and drag and drop change them:
// moving, replacing, copying and pasting plugins across channels over real slot lists
// (the project's test bundles), the edit lock, and the state a copy takes from a
// running plugin. Stopped, or running on a scripted device (it starts and plays but
// never calls back), driven through the controller's own operations.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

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
// The letters of the slot texts below: A, B and C are three different plugins.
PluginComponent pluginFor (char letter)
{
    static const std::map<char, PluginComponent> plugins { { 'A', testPlugin ("TenvoraTestGain") },
                                                           { 'B', testPlugin ("TenvoraTestDelay") },
                                                           { 'C', testPlugin ("TenvoraTestSidechain") } };
    return plugins.at (letter);
}

char letterOf (const PluginSlot& slot)
{
    if (slot.isEmpty())
        return '-';
    for (char letter : { 'A', 'B', 'C' })
        if (slot.plugin->isSamePlugin (pluginFor (letter)))
            return letter;
    return '?';
}

// A slot from its text: a letter (or "-" for empty), then the quick controls in
// brackets. Plugin slots of the source channel also carry everything a copy may or may
// not take: MIDI on with a mapping, bypass, a plugin-fed sidechain, an input sidechain,
// a tempo ratio, probe results and a saved state naming the slot.
PluginSlot makeSlot (const juce::String& text, bool sourceSide)
{
    PluginSlot slot;
    if (text.startsWith ("-"))
        return slot;

    slot.plugin = pluginFor ((char) text[0]);
    const auto controls = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false), ",", "");
    if (controls.size() > 0)
        slot.quickControl = controls[0];
    if (controls.size() > 1)
        slot.quickControl2 = controls[1];

    if (sourceSide)
    {
        slot.midiEnabled = true;
        slot.midiDevice = "keys";
        slot.midiMappings.push_back ({});
        slot.midiMappings.back().source = "cc:1:7";
        slot.bypass = true;
        slot.sidechainSource = 999999;
        slot.sidechainInput = 3;
        slot.tempoRatio = 1.5;
        slot.probedLatency = 64;
        slot.probedInputs = 2;
        slot.probedOutputs = 2;
        slot.state = SharedBlock (text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8());
    }
    return slot;
}

void fill (ChannelStrip& channel, const std::vector<juce::String>& texts, bool sourceSide)
{
    std::vector<PluginSlot> slots;
    for (const auto& text : texts)
        slots.push_back (makeSlot (text, sourceSide));
    channel.setSlots (std::move (slots));
}

// A slot as text: its letter, "'" for a slot made by the operation (an id neither
// channel had before), its quick controls in brackets, then "m" for MIDI on, "b" for
// bypass and "s" for a plugin-fed sidechain.
juce::String describe (const PluginSlot& slot, const std::set<int>& idsBefore)
{
    juce::String text;
    text << juce::String::charToString ((juce::juce_wchar) letterOf (slot));
    if (slot.isEmpty())
        return text;
    if (idsBefore.count (slot.id) == 0)
        text << "'";
    if (slot.quickControl.isNotEmpty() || slot.quickControl2.isNotEmpty())
        text << "[" << slot.quickControl << (slot.quickControl2.isNotEmpty() ? "," + slot.quickControl2 : juce::String()) << "]";
    if (slot.midiEnabled)
        text << "m";
    if (slot.bypass)
        text << "b";
    if (slot.sidechainSource != 0)
        text << "s";
    return text;
}

std::vector<juce::String> describe (const ChannelStrip& channel, const std::set<int>& idsBefore)
{
    std::vector<juce::String> texts;
    for (const auto& slot : channel.slots)
        texts.push_back (describe (slot, idsBefore));
    return texts;
}

std::string joined (const std::vector<juce::String>& texts)
{
    juce::StringArray array;
    for (const auto& t : texts)
        array.add (t);
    return array.joinIntoString (" ").toStdString();
}

enum class Op
{
    move,
    copy,
    copyWithMidi,
    replace,
    replaceCopy,
    paste,
    pasteWithMidi,
    moveSameChannel,
};

struct ChainCase
{
    const char* name;
    std::vector<juce::String> source;   // channel 0
    std::vector<juce::String> target;   // channel 1
    Op op;
    int fromIndex;   // the source slot (move, replace)
    int toIndex;
    bool succeeds;
    std::vector<juce::String> expectedSource;
    std::vector<juce::String> expectedTarget;
};

// Test failures name the row.
void PrintTo (const ChainCase& row, std::ostream* out) { *out << row.name; }

const ChainCase chainCases[] = {
    { "MoveOntoTheOnlyEmptySlot", { "A[Mix,Drive]" }, { "-" }, Op::move, 0, 0, true, { "-" }, { "A'[Mix,Drive]m" } },
    { "MoveBeforeAPluginWithOneQuickControlKeepsOnlyTheFirst", { "A[Mix,Drive]" }, { "B[Time]" }, Op::move, 0, 0, true, { "-" },
      { "A'[Mix]m", "B[Time]" } },
    { "MoveOntoAChannelWithTwoQuickControlsCarriesNone", { "A[Mix]" }, { "B[Time,Feedback]" }, Op::move, 0, 5, true, { "-" },
      { "A'm", "B[Time,Feedback]" } },
    { "MoveOutOfALongerChainRemovesTheSourceSlot", { "A", "B" }, { "C" }, Op::move, 1, 0, true, { "Ambs" }, { "B'm", "C" } },
    { "CopyLeavesTheSourceAndTakesNoMidi", { "A[Mix,Drive]" }, { "B" }, Op::copy, 0, 0, true, { "A[Mix,Drive]mbs" },
      { "A'[Mix,Drive]", "B" } },
    { "CopyWithMidiTakesTheMidi", { "A" }, { "B" }, Op::copyWithMidi, 0, 0, true, { "Ambs" }, { "A'm", "B" } },
    { "MoveOntoFourFilledSlotsFails", { "A" }, { "B", "C", "B", "C" }, Op::move, 0, 1, false, { "Ambs" }, { "B", "C", "B", "C" } },
    { "MoveOntoTheEmptySlotOfFourReplacesIt", { "A" }, { "B", "C", "-", "C" }, Op::move, 0, 2, true, { "-" },
      { "B", "C", "A'm", "C" } },
    { "MoveOntoAFilledSlotOfFourWithAnEmptyOneElsewhereFails", { "A" }, { "B", "C", "-", "C" }, Op::move, 0, 1, false, { "Ambs" },
      { "B", "C", "-", "C" } },
    { "MoveWithinTheSameChannelIsRefused", { "A", "B" }, { "C" }, Op::moveSameChannel, 0, 1, false, { "Ambs", "Bmbs" }, { "C" } },
    { "MoveOfAnEmptySlotIsRefused", { "-" }, { "C" }, Op::move, 0, 0, false, { "-" }, { "C" } },
    { "ReplaceDoesNotCountTheReplacedSlotsQuickControls", { "A[Mix,Drive]" }, { "B[Time,Feedback]", "C" }, Op::replace, 0, 0, true,
      { "-" }, { "A'[Mix,Drive]m", "C" } },
    { "ReplaceKeepsToTheRoomTheOtherSlotsLeave", { "A[Mix,Drive]" }, { "B", "C[Side]" }, Op::replace, 0, 0, true, { "-" },
      { "A'[Mix]m", "C[Side]" } },
    { "ReplaceAnEmptySlot", { "A" }, { "B", "-" }, Op::replace, 0, 1, true, { "-" }, { "B", "A'm" } },
    { "ReplaceCopyLeavesTheSource", { "A", "B" }, { "C" }, Op::replaceCopy, 1, 0, true, { "Ambs", "Bmbs" }, { "B'" } },
    { "ReplaceBeyondTheTargetsSlotsFails", { "A" }, { "B" }, Op::replace, 0, 1, false, { "Ambs" }, { "B" } },
    { "PasteOfACopyWithAnEmptySlotGivesExactlyThePlugins", { "A[Mix,Drive]", "-", "B" }, { "C", "C", "C" }, Op::paste, 0, 0, true,
      { "A[Mix,Drive]mbs", "-", "Bmbs" }, { "A'[Mix,Drive]b", "B'b" } },
    { "PasteWithMidiTakesTheMidi", { "A", "B" }, { "-" }, Op::pasteWithMidi, 0, 0, true, { "Ambs", "Bmbs" }, { "A'mb", "B'mb" } },
};

class ChainTable : public ::testing::TestWithParam<ChainCase>
{
protected:
    testing_support::TempHome home;
};
}

// Guards against copies that keep their source's id, lose or take the wrong settings
// (MIDI, bypass, plugin-fed sidechain, quick controls beyond a channel's two), places
// that break the chain rules, and failures that change anything or send a message.
TEST_P (ChainTable, SlotListsAfterTheOperation)
{
    const auto& c = GetParam();
    auto controller = std::make_unique<HostController>();
    ChangeCounter changes;
    controller->addChangeListener (&changes);

    auto& source = controller->channels[0];
    auto& target = controller->channels[1];
    fill (source, c.source, true);
    fill (target, c.target, false);

    std::set<int> idsBefore;
    for (const auto* channel : { &source, &target })
        for (const auto& slot : channel->slots)
            idsBefore.insert (slot.id);
    const std::vector<PluginSlot> sourceSlots = source.slots;
    const int slotId = source.slots[(size_t) c.fromIndex].id;

    bool result = true;
    switch (c.op)
    {
        case Op::move: result = controller->movePlugin (0, slotId, 1, c.toIndex, false, false); break;
        case Op::copy: result = controller->movePlugin (0, slotId, 1, c.toIndex, true, false); break;
        case Op::copyWithMidi: result = controller->movePlugin (0, slotId, 1, c.toIndex, true, true); break;
        case Op::replace: result = controller->replacePlugin (0, slotId, 1, c.toIndex, false, false); break;
        case Op::replaceCopy: result = controller->replacePlugin (0, slotId, 1, c.toIndex, true, false); break;
        case Op::moveSameChannel: result = controller->movePlugin (0, slotId, 0, c.toIndex, false, false); break;
        case Op::paste:
        case Op::pasteWithMidi:
            controller->copyPlugins (0);
            controller->pastePlugins (1, c.op == Op::pasteWithMidi);
            break;
    }

    EXPECT_EQ (result, c.succeeds);
    EXPECT_EQ (joined (describe (source, idsBefore)), joined (c.expectedSource));
    EXPECT_EQ (joined (describe (target, idsBefore)), joined (c.expectedTarget));

    // Every new slot took its source's state, sidechain input, tempo and probe results.
    for (const auto& slot : target.slots)
    {
        if (slot.isEmpty() || idsBefore.count (slot.id) > 0)
            continue;
        const auto from = std::find_if (sourceSlots.begin(), sourceSlots.end(),
                                        [&slot] (const PluginSlot& s) { return s.plugin.has_value() && s.plugin->isSamePlugin (*slot.plugin); });
        ASSERT_NE (from, sourceSlots.end());
        EXPECT_EQ (slot.state, from->state);
        EXPECT_EQ (slot.sidechainInput, 3);
        EXPECT_EQ (slot.tempoRatio, 1.5);
        EXPECT_EQ (slot.probedLatency, 64);
        EXPECT_EQ (slot.midiMappings.size(), slot.midiEnabled ? 1u : 0u);
        EXPECT_EQ (slot.midiDevice, slot.midiEnabled ? "keys" : "");
    }

    runMessageLoopFor (20);
    if (c.succeeds)
    {
        EXPECT_GT (controller->autosaveDueAt(), 0.0);
        EXPECT_EQ (changes.count, 1);
    }
    else
    {
        EXPECT_EQ (controller->autosaveDueAt(), 0.0);
        EXPECT_EQ (changes.count, 0);
    }
    controller->removeChangeListener (&changes);
    controller_test::release (controller);
}

INSTANTIATE_TEST_SUITE_P (Table, ChainTable, ::testing::ValuesIn (chainCases),
                          [] (const ::testing::TestParamInfo<ChainCase>& row) { return std::string (row.param.name); });

namespace
{
ScriptedDevice box()
{
    ScriptedDevice d;
    d.name = "Box";
    d.sampleRates = { 48000.0 };
    return d;
}

class RunningChains : public ::testing::Test
{
protected:
    ~RunningChains() override { controller_test::release (controller); }

    // Strips 0 and 1 routed, a gain on strip 0 and a delay on strip 1, running on the
    // scripted device (optionally in rehearsal mode).
    void start (bool rehearsal)
    {
        controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
        route (controller->channels[0], 0, 0);
        route (controller->channels[1], 1, 1);
        gainId = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));
        delayId = controller_test::addPlugin (controller->channels[1], testPlugin ("TenvoraTestDelay"));
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        if (rehearsal)
            controller->setRehearsalMode (true);
    }

    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
    int gainId = 0;
    int delayId = 0;
};
}

// Guards against chain edits that get past the lock while the engine runs outside
// rehearsal mode, or locked operations the Part leaves free (a plugin put into a slot,
// paste, routing, the label of a cleared channel).
TEST_F (RunningChains, TheEditLockHoldsOnlyWhereItIsPut)
{
    start (false);
    ASSERT_TRUE (controller->isEditLocked());
    controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestDelay"));
    controller->channels[0].setLabel ("Vox");
    const auto slotsBefore = controller->channels[0].slots.size();

    controller->setPlugin (0, 1, std::nullopt);
    EXPECT_EQ (controller->channels[0].slots.size(), slotsBefore);
    controller->moveSlot (0, 0, 1);
    EXPECT_EQ (controller->channels[0].slots[0].id, gainId);
    EXPECT_FALSE (controller->movePlugin (0, gainId, 2, 0, false, false));
    EXPECT_FALSE (controller->replacePlugin (0, gainId, 1, 0, false, false));
    EXPECT_EQ (controller->channels[1].slots[0].id, delayId);

    controller->clearChannel (0);
    EXPECT_EQ (controller->channels[0].slots.size(), slotsBefore);   // the slots stay
    EXPECT_TRUE (controller->channels[0].label.isEmpty());           // the label goes

    // A plugin is taken into a slot in any state; paste and routing check no lock.
    controller->setPlugin (0, 1, testPlugin ("TenvoraTestSidechain"));
    EXPECT_TRUE (controller->channels[0].slots[1].plugin->isSamePlugin (testPlugin ("TenvoraTestSidechain")));
    controller->copyPlugins (1);
    controller->pastePlugins (2, false);
    ASSERT_EQ (controller->channels[2].slots.size(), 1u);
    EXPECT_TRUE (controller->channels[2].slots[0].plugin->isSamePlugin (testPlugin ("TenvoraTestDelay")));
    controller->setInput (3, 1, false);
    EXPECT_EQ (controller->channels[3].inputChannel, std::optional<int> (1));

    // In rehearsal mode the same edits go through.
    controller->setRehearsalMode (true);
    ASSERT_FALSE (controller->isEditLocked());
    controller->moveSlot (0, 0, 1);
    EXPECT_EQ (controller->channels[0].slots[1].id, gainId);
    controller->setPlugin (0, 0, std::nullopt);
    EXPECT_EQ (controller->channels[0].slots.size(), 1u);
    EXPECT_TRUE (controller->movePlugin (0, gainId, 2, 0, false, false));
}

// Guards against a move or copy that takes the slot's saved state, which loses every
// change made to the running plugin since the last capture.
TEST_F (RunningChains, AMoveAndACopyTakeTheRunningPluginsState)
{
    start (true);
    auto* gain = controller->findInstance (gainId);
    ASSERT_NE (gain, nullptr);
    ASSERT_TRUE (controller_test::setParameter (*gain, "Gain", 0.25f));
    ASSERT_TRUE (controller->channels[0].slots[0].state.isEmpty());   // nothing captured yet

    const auto heldValue = [] (const PluginSlot& slot)
    {
        auto instance = controller_test::makeInstance (*slot.plugin);
        instance->setStateInformation (slot.state.getData(), (int) slot.state.getSize());
        return controller_test::parameterValue (*instance, "Gain").value_or (-1.0f);
    };

    ASSERT_TRUE (controller->movePlugin (0, gainId, 2, 0, true, false));
    EXPECT_FLOAT_EQ (heldValue (controller->channels[2].slots[0]), 0.25f);
    ASSERT_TRUE (controller->replacePlugin (0, gainId, 1, 0, true, false));
    EXPECT_FLOAT_EQ (heldValue (controller->channels[1].slots[0]), 0.25f);
    ASSERT_TRUE (controller->movePlugin (0, gainId, 3, 0, false, false));
    EXPECT_FLOAT_EQ (heldValue (controller->channels[3].slots[0]), 0.25f);
    EXPECT_TRUE (controller->channels[0].slots[0].isEmpty());
}

// Guards against a clipboard that empties on paste, pastes that share slot ids, and a
// copy that takes the saved state instead of the running one.
TEST_F (RunningChains, TheClipboardSurvivesAPasteAndHoldsTheRunningState)
{
    start (false);
    auto* gain = controller->findInstance (gainId);
    ASSERT_NE (gain, nullptr);
    ASSERT_TRUE (controller_test::setParameter (*gain, "Gain", 0.75f));
    controller->channels[0].slots[0].sidechainSource = delayId;

    controller->copyPlugins (0);
    ASSERT_EQ (controller->slotClipboard().size(), 1u);
    const auto& copied = controller->slotClipboard()[0];
    EXPECT_NE (copied.id, gainId);
    EXPECT_EQ (copied.sidechainSource, 0);
    auto instance = controller_test::makeInstance (*copied.plugin);
    instance->setStateInformation (copied.state.getData(), (int) copied.state.getSize());
    EXPECT_FLOAT_EQ (controller_test::parameterValue (*instance, "Gain").value_or (-1.0f), 0.75f);

    controller->pastePlugins (4, false);
    controller->pastePlugins (5, false);
    ASSERT_EQ (controller->slotClipboard().size(), 1u);
    const int first = controller->channels[4].slots[0].id;
    const int second = controller->channels[5].slots[0].id;
    EXPECT_NE (first, second);
    EXPECT_NE (first, copied.id);
    EXPECT_EQ (controller->channels[5].slots[0].state, copied.state);
}

namespace
{
class StoppedChains : public ::testing::Test
{
protected:
    StoppedChains() { controller->addChangeListener (&changes); }
    ~StoppedChains() override
    {
        controller->removeChangeListener (&changes);
        controller_test::release (controller);
    }

    int changeMessages()
    {
        runMessageLoopFor (20);
        return std::exchange (changes.count, 0);
    }

    testing_support::TempHome home;
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
    ChangeCounter changes;
};
}

// Guards against slot operations that act on a slot that is not there or send a
// message for nothing, and a reorder that changes slot ids.
TEST_F (StoppedChains, SlotOperationsOnlyActOnWhatIsThere)
{
    auto& channel = controller->channels[0];
    controller_test::addPlugin (channel, testPlugin ("TenvoraTestGain"));
    controller_test::addPlugin (channel, testPlugin ("TenvoraTestDelay"));
    const int first = channel.slots[0].id;
    const int second = channel.slots[1].id;
    changeMessages();

    controller->moveSlot (0, 1, 0);
    EXPECT_EQ (channel.slots[0].id, second);
    EXPECT_EQ (channel.slots[1].id, first);
    EXPECT_EQ (changeMessages(), 1);
    const double autosaveDue = controller->autosaveDueAt();

    for (const auto& [from, to] : std::vector<std::pair<int, int>> { { 0, 0 }, { -1, 0 }, { 0, 2 }, { 2, 0 } })
        controller->moveSlot (0, from, to);
    controller->setPlugin (0, 5, std::nullopt);
    controller->setPlugin (0, -1, testPlugin ("TenvoraTestGain"));
    EXPECT_FALSE (controller->movePlugin (0, 123456789, 1, 0, false, false));
    EXPECT_FALSE (controller->replacePlugin (0, 123456789, 1, 0, false, false));
    controller->pastePlugins (3, false);   // empty clipboard
    EXPECT_EQ (channel.slots.size(), 2u);
    EXPECT_EQ (changeMessages(), 0);
    EXPECT_EQ (controller->autosaveDueAt(), autosaveDue);

    // canPlacePlugin clamps the index and allows an empty slot or room for a fifth.
    EXPECT_TRUE (controller->canPlacePlugin (0, 99));
    controller_test::addPlugin (channel, testPlugin ("TenvoraTestGain"));
    controller_test::addPlugin (channel, testPlugin ("TenvoraTestGain"));
    EXPECT_FALSE (controller->canPlacePlugin (0, -3));
    channel.slots[3].plugin.reset();
    EXPECT_TRUE (controller->canPlacePlugin (0, 99));
    EXPECT_FALSE (controller->canPlacePlugin (0, 0));
}

// Guards against addPlugin filling a chain past four slots or beside an empty slot, and
// setPlugin that keeps the old plugin's settings or the slot it removes.
TEST_F (StoppedChains, AddAndSetFollowTheChainRules)
{
    auto& channel = controller->channels[0];
    controller->addPlugin (0, testPlugin ("TenvoraTestGain"));   // beside the empty slot: nothing added
    EXPECT_EQ (channel.slots.size(), 1u);
    EXPECT_TRUE (channel.slots[0].isEmpty());

    controller->setPlugin (0, 0, testPlugin ("TenvoraTestGain"));
    const int id = channel.slots[0].id;
    for (int i = 0; i < 5; ++i)
        controller->addPlugin (0, testPlugin ("TenvoraTestDelay"));
    EXPECT_EQ (channel.slots.size(), 4u);

    channel.slots[0].bypass = true;
    channel.slots[0].quickControl = "Gain";
    controller->setPlugin (0, 0, testPlugin ("TenvoraTestSidechain"));
    EXPECT_EQ (channel.slots[0].id, id);
    EXPECT_FALSE (channel.slots[0].bypass);
    EXPECT_TRUE (channel.slots[0].quickControl.isEmpty());

    controller->setPlugin (0, 0, std::nullopt);
    EXPECT_EQ (channel.slots.size(), 3u);
    EXPECT_EQ (channel.indexOfSlot (id), -1);

    controller->setChannelLabel (0, "Lead vocal mic");
    EXPECT_EQ (channel.label, "Lead vocal");
    EXPECT_EQ (channel.titleFor (channel.slots[0]), "Lead vocal");
    controller->clearAllChannels();
    EXPECT_TRUE (channel.label.isEmpty());
    ASSERT_EQ (channel.slots.size(), 1u);
    EXPECT_TRUE (channel.slots[0].isEmpty());
    EXPECT_EQ (channel.slots[0].displayName(), "No Plugin");
    EXPECT_EQ (channel.titleFor (channel.slots[0]), "No Plugin");
}
