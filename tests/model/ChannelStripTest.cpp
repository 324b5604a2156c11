/*
 * Builds small chains of made-up plugins and checks how slot operations change their order,
 * contents and ids. A strip is made from a list of names, changed, then read back as plain lists
 * of names and ids to compare. The list operations are rows of one table run by a single
 * parameterised test, while separate tests cover id allocation, defaults, lookups, the reset on
 * replacement and the label limit. Slot ids come from a counter shared by the whole process, so
 * expected new ids are worked out from a counter value read beforehand.
 */
#include "model/ChannelStrip.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

namespace
{
// Describes a plugin that is never loaded. The path and the unique id both follow from the name,
// so equal names give equal components: "A" becomes /vst3/A.vst3.
PluginComponent plugin (const char* name)
{
    PluginComponent p;
    p.format = PluginComponent::vst3;
    p.identifier = juce::String ("/vst3/") + name + ".vst3";
    p.uniqueId = (int) juce::String (name).hashCode();
    p.name = name;
    return p;
}

// A strip whose chain holds the given plugin names in order ("" for an empty slot).
ChannelStrip stripOf (std::initializer_list<const char*> names)
{
    // The constructor makes an empty slot of its own, which setSlots then replaces. That slot uses
    // up an id too, so ids in the finished strip start at no fixed number.
    ChannelStrip strip (0);
    std::vector<PluginSlot> slots;
    for (const char* n : names)
        slots.emplace_back (*n == 0 ? std::nullopt : std::optional<PluginComponent> (plugin (n)));
    // The usual limits of setSlots apply: names past the fourth are dropped, and an empty list
    // still gives one empty slot.
    strip.setSlots (std::move (slots));
    return strip;
}

// An empty slot reads back as an empty string, the same notation stripOf takes, so the lists
// before and after an operation can be written alike.
std::vector<juce::String> namesOf (const ChannelStrip& strip)
{
    std::vector<juce::String> names;
    for (const auto& s : strip.slots)
        names.push_back (s.plugin ? s.plugin->name : juce::String());
    return names;
}

std::vector<int> idsOf (const ChannelStrip& strip)
{
    std::vector<int> ids;
    for (const auto& s : strip.slots)
        ids.push_back (s.id);
    return ids;
}
}

TEST (SlotIds, ComeFromOneCounterAndAreNeverReused)
{
    // Earlier tests in the same run have already drawn ids, so the starting point has to be read
    // and cannot be assumed.
    const int before = PluginSlot::lastSlotId();
    ChannelStrip strip (0);
    EXPECT_EQ (strip.id, 0);
    ASSERT_EQ (strip.slots.size(), 1u);
    EXPECT_TRUE (strip.slots[0].isEmpty());
    // Constructing the strip drew exactly one id, for its default slot.
    EXPECT_EQ (strip.slots[0].id, before + 1);

    PluginSlot a;
    PluginSlot b (plugin ("B"));
    EXPECT_EQ (a.id, before + 2);
    EXPECT_EQ (b.id, before + 3);

    // Moving a value keeps its id; a copy is the same slot value, id included.
    PluginSlot moved = std::move (b);
    EXPECT_EQ (moved.id, before + 3);

    strip.resetSlots();
    // The next number in line also shows that the move above drew no id.
    EXPECT_EQ (strip.slots[0].id, before + 4);
    EXPECT_EQ (PluginSlot::lastSlotId(), before + 4);
}

TEST (SlotIds, DistinctWhenMadeOnManyThreads)
{
    constexpr int perThread = 2000;
    // All four lists exist before the first thread starts, so the references the threads capture
    // stay valid. Each thread fills its own list, which leaves the id counter as the only thing
    // they share.
    std::vector<std::vector<int>> seen (4);
    std::vector<std::thread> threads;
    for (auto& ids : seen)
        threads.emplace_back ([&ids] { for (int i = 0; i < perThread; ++i) ids.push_back (PluginSlot().id); });
    for (auto& t : threads)
        t.join();

    std::set<int> all;
    for (const auto& ids : seen)
        all.insert (ids.begin(), ids.end());
    // A repeated id would collapse in the set and leave fewer than 4 x 2000 = 8000 entries.
    EXPECT_EQ (all.size(), (size_t) perThread * seen.size());
    // Zero must not be handed out, because indexOfSlot (0) is expected to find nothing.
    EXPECT_EQ (all.count (0), 0u);
}

TEST (ChannelStripDefaults, OneEmptySlotAndTheRecordDefaults)
{
    const ChannelStrip strip (5);
    EXPECT_EQ (strip.id, 5);
    EXPECT_EQ (strip.slots.size(), 1u);
    EXPECT_FALSE (strip.hasAnyPlugin());
    // The only slot is still free, so the strip offers no further one. A chain of two plugins
    // does, as IndexOfSlotAndQueries shows.
    EXPECT_FALSE (strip.canAddSlot());
    EXPECT_FALSE (strip.bypass);
    EXPECT_TRUE (strip.compensated);
    EXPECT_FALSE (strip.excludedFromSnapshots);
    EXPECT_EQ (strip.colour, 0);
    EXPECT_FALSE (strip.inputChannel || strip.outputChannel);
    EXPECT_FALSE (strip.inputStereo || strip.outputStereo || strip.inputFromAbove);

    const PluginSlot& slot = strip.slots[0];
    EXPECT_EQ (slot.sidechainInput, -1);
    EXPECT_EQ (slot.sidechainSource, 0);
    // These start at -1 because 0 would be a real latency or channel count.
    EXPECT_EQ (slot.probedLatency, -1);
    EXPECT_EQ (slot.probedInputs, -1);
    EXPECT_EQ (slot.probedOutputs, -1);
    EXPECT_EQ (slot.tempoRatio, 1.0);
    EXPECT_FALSE (slot.bypass || slot.sidechainStereo || slot.sidechainCapable || slot.midiEnabled);
}

// One row per slot-list operation: the chain before, the operation, its result and
// the chain after. Ids are checked as "kept" (the same slot object's id stands at
// the new position) or "new" (a value the strip did not hold before).
struct SlotListCase
{
    // Serves both as the printed value and as part of the test's name, so it must be unique and
    // hold only letters, digits or underscores.
    const char* name;
    // Copying an initializer_list copies no elements. The table below is a namespace-scope
    // constant, so its arrays are still there when the copied rows are used.
    std::initializer_list<const char*> before;
    std::function<bool (ChannelStrip&)> operation;
    bool result;
    std::vector<juce::String> after;
    // For each position after: the position before whose id it keeps, or -1 for a new id.
    std::vector<int> idFrom;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SlotListCase. Without it, a failing row would be printed as raw bytes.
void PrintTo (const SlotListCase& c, std::ostream* os) { *os << c.name; }

class SlotListOperations : public ::testing::TestWithParam<SlotListCase> {};

TEST_P (SlotListOperations, ChainAndIds)
{
    const auto& c = GetParam();
    ChannelStrip strip = stripOf (c.before);
    const auto idsBefore = idsOf (strip);
    // Read after the strip is built and before the operation runs, so an id above this value must
    // have been drawn by the operation itself.
    const int counterBefore = PluginSlot::lastSlotId();

    EXPECT_EQ (c.operation (strip), c.result);
    EXPECT_EQ (namesOf (strip), c.after);

    const auto idsAfter = idsOf (strip);
    // The sizes have to agree before the loop indexes both lists by the same position.
    ASSERT_EQ (idsAfter.size(), c.idFrom.size());
    for (size_t i = 0; i < idsAfter.size(); ++i)
    {
        // For moveFirstToLast, idFrom is { 1, 2, 0 }: position 0 must now carry the id that stood
        // at position 1. New ids are only checked to be above the counter, since an operation may
        // draw more than it keeps, as the six slots given to setSlots do.
        if (c.idFrom[i] >= 0)
            EXPECT_EQ (idsAfter[i], idsBefore[(size_t) c.idFrom[i]]) << "position " << i;
        else
            EXPECT_GT (idsAfter[i], counterBefore) << "position " << i;
    }
    // Holds after every row, failed operations and resets included: a strip has at least one slot
    // and at most maxSlots.
    EXPECT_GE ((int) strip.slots.size(), 1);
    EXPECT_LE ((int) strip.slots.size(), ChannelStrip::maxSlots);
}

namespace
{
// Gives operations without a result the signature the table needs, with a constant true to
// compare. The function is captured by value because the wrapper outlives this call.
auto returnsTrue (std::function<void (ChannelStrip&)> f)
{
    return [f] (ChannelStrip& s) { f (s); return true; };
}

// Every call draws a new id. The rows call it inside their lambdas, so the id is drawn while the
// test runs; one drawn when the table was built would not be above counterBefore.
PluginSlot filledSlot (const char* name) { return PluginSlot (plugin (name)); }

// Two ways of filling an empty slot differ in their ids. setSlotPlugin keeps the slot and its id,
// while insertSlot puts the given slot in its place, id included. That is why inserting X at
// position 2 of A, B, empty, D succeeds although the chain has four slots, and why its id counts
// as new. In moveOutsideFails the second move runs only because the first returned false, so both
// have to fail.
const SlotListCase slotListCases[] = {
    { "setSlotsKeepsFirstFour", { "A" },
      returnsTrue ([] (ChannelStrip& s) {
          // All six slots draw ids, but only P to S stay; T and U are dropped without an error.
          std::vector<PluginSlot> six;
          for (const char* n : { "P", "Q", "R", "S", "T", "U" })
              six.emplace_back (plugin (n));
          s.setSlots (std::move (six));
      }),
      true, { "P", "Q", "R", "S" }, { -1, -1, -1, -1 } },
    { "setSlotsEmptyLeavesOneNewEmptySlot", { "A", "B" },
      returnsTrue ([] (ChannelStrip& s) { s.setSlots ({}); }), true, { "" }, { -1 } },
    { "resetSlots", { "A", "B", "C" }, returnsTrue ([] (ChannelStrip& s) { s.resetSlots(); }), true, { "" }, { -1 } },

    { "emptyingOneOfThreeRemovesIt", { "A", "B", "C" },
      returnsTrue ([] (ChannelStrip& s) { s.setSlotPlugin (std::nullopt, 1); }), true, { "A", "C" }, { 0, 2 } },
    { "emptyingTheOnlySlotKeepsItAndItsId", { "A" },
      returnsTrue ([] (ChannelStrip& s) { s.setSlotPlugin (std::nullopt, 0); }), true, { "" }, { 0 } },
    { "replacingAPluginKeepsTheId", { "A", "B" },
      returnsTrue ([] (ChannelStrip& s) { s.setSlotPlugin (plugin ("X"), 1); }), true, { "A", "X" }, { 0, 1 } },
    { "fillingAnEmptySlot", { "A", "" },
      returnsTrue ([] (ChannelStrip& s) { s.setSlotPlugin (plugin ("X"), 1); }), true, { "A", "X" }, { 0, 1 } },
    { "setSlotPluginOutsideDoesNothing", { "A", "B" },
      returnsTrue ([] (ChannelStrip& s) { s.setSlotPlugin (plugin ("X"), 2); s.setSlotPlugin (std::nullopt, -1); }),
      true, { "A", "B" }, { 0, 1 } },

    { "insertBelowZeroClampsToFirst", { "A", "B" },
      [] (ChannelStrip& s) { return s.insertSlot (filledSlot ("X"), -3); }, true, { "X", "A", "B" }, { -1, 0, 1 } },
    { "insertPastEndClampsToLast", { "A", "B" },
      [] (ChannelStrip& s) { return s.insertSlot (filledSlot ("X"), 99); }, true, { "A", "X", "B" }, { 0, -1, 1 } },
    { "insertIntoFullChainFails", { "A", "B", "C", "D" },
      [] (ChannelStrip& s) { return s.insertSlot (filledSlot ("X"), 1); }, false, { "A", "B", "C", "D" }, { 0, 1, 2, 3 } },
    { "insertOnEmptySlotOfFullChainReplacesIt", { "A", "B", "", "D" },
      [] (ChannelStrip& s) { return s.insertSlot (filledSlot ("X"), 2); }, true, { "A", "B", "X", "D" }, { 0, 1, -1, 3 } },
    { "insertOntoLoneEmptySlotReplacesIt", { "" },
      [] (ChannelStrip& s) { return s.insertSlot (filledSlot ("X"), 0); }, true, { "X" }, { -1 } },
    { "insertOfEmptySlotFails", { "A" },
      [] (ChannelStrip& s) { return s.insertSlot (PluginSlot(), 0); }, false, { "A" }, { 0 } },

    { "appendToFullOfPluginsChain", { "A", "B" },
      returnsTrue ([] (ChannelStrip& s) { s.appendPlugin (plugin ("X")); }), true, { "A", "B", "X" }, { 0, 1, -1 } },
    { "appendWithAnEmptySlotDoesNothing", { "A", "" },
      returnsTrue ([] (ChannelStrip& s) { s.appendPlugin (plugin ("X")); }), true, { "A", "" }, { 0, 1 } },
    { "appendToFourDoesNothing", { "A", "B", "C", "D" },
      returnsTrue ([] (ChannelStrip& s) { s.appendPlugin (plugin ("X")); }), true, { "A", "B", "C", "D" }, { 0, 1, 2, 3 } },

    { "moveFirstToLast", { "A", "B", "C" },
      [] (ChannelStrip& s) { return s.moveSlot (0, 2); }, true, { "B", "C", "A" }, { 1, 2, 0 } },
    { "moveLastToFirst", { "A", "B", "C" },
      [] (ChannelStrip& s) { return s.moveSlot (2, 0); }, true, { "C", "A", "B" }, { 2, 0, 1 } },
    { "moveOntoItselfFails", { "A", "B" },
      [] (ChannelStrip& s) { return s.moveSlot (1, 1); }, false, { "A", "B" }, { 0, 1 } },
    { "moveOutsideFails", { "A", "B" },
      [] (ChannelStrip& s) { return s.moveSlot (0, 2) || s.moveSlot (-1, 0); }, false, { "A", "B" }, { 0, 1 } },
};
}

INSTANTIATE_TEST_SUITE_P (ChannelStrip, SlotListOperations, ::testing::ValuesIn (slotListCases),
                          [] (const auto& test) { return std::string (test.param.name); });

// Each setting first gets a value other than its default, so one that survives the replacement
// shows up. A new slot setting needs a line in both halves of this test.
TEST (ChannelStripOperations, ReplacingAPluginResetsEverySetting)
{
    ChannelStrip strip = stripOf ({ "A" });
    auto& slot = strip.slots[0];
    slot.state = SharedBlock ("state", 5);
    slot.quickControl = "Gain";
    slot.quickControl2 = "Mix";
    slot.bypass = true;
    slot.sidechainInput = 3;
    slot.sidechainStereo = true;
    slot.sidechainCapable = true;
    slot.sidechainSource = 42;
    slot.probedLatency = 64;
    slot.probedInputs = 2;
    slot.probedOutputs = 2;
    slot.tempoRatio = 2.0;
    slot.tempoSource = "midi-clock";
    slot.midiEnabled = true;
    slot.midiDevice = "dev";
    slot.midiMappings.push_back ({});
    // Copied out now, because the reference would read whatever the slot holds after the
    // replacement.
    const int id = slot.id;

    strip.setSlotPlugin (plugin ("B"), 0);

    const auto& after = strip.slots[0];
    // The id is the one thing that stays, so whatever refers to the slot by id still finds it.
    EXPECT_EQ (after.id, id);
    EXPECT_EQ (after.plugin->name, "B");
    EXPECT_EQ (after.state.getSize(), 0u);
    EXPECT_TRUE (after.quickControl.isEmpty() && after.quickControl2.isEmpty());
    EXPECT_FALSE (after.bypass || after.sidechainStereo || after.sidechainCapable || after.midiEnabled);
    EXPECT_EQ (after.sidechainInput, -1);
    EXPECT_EQ (after.sidechainSource, 0);
    EXPECT_EQ (after.probedLatency, -1);
    EXPECT_EQ (after.probedInputs, -1);
    EXPECT_EQ (after.probedOutputs, -1);
    EXPECT_EQ (after.tempoRatio, 1.0);
    EXPECT_TRUE (after.tempoSource.isEmpty() && after.midiDevice.isEmpty());
    EXPECT_TRUE (after.midiMappings.empty());
}

TEST (ChannelStripOperations, IndexOfSlotAndQueries)
{
    ChannelStrip strip = stripOf ({ "A", "B" });
    EXPECT_EQ (strip.indexOfSlot (strip.slots[1].id), 1);
    EXPECT_EQ (strip.indexOfSlot (strip.slots[0].id), 0);
    EXPECT_EQ (strip.indexOfSlot (0), -1);
    // An id the counter has not reached yet is unknown as well.
    EXPECT_EQ (strip.indexOfSlot (PluginSlot::lastSlotId() + 100), -1);
    EXPECT_TRUE (strip.hasAnyPlugin());
    EXPECT_TRUE (strip.canAddSlot());

    // An empty slot has a real id too, so looking up 0 must not match it.
    ChannelStrip lone (1);
    EXPECT_EQ (lone.indexOfSlot (0), -1);
}

TEST (ChannelStripOperations, LabelKeepsTenCharactersNotBytes)
{
    // Decodes the bytes as UTF-8 explicitly, because juce::String's plain const char* constructor
    // is meant for ASCII text.
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    struct Case { juce::String given; juce::String kept; };
    // The Chinese characters take three bytes each, so a cut at ten bytes would keep three of them
    // and split the fourth.
    const Case cases[] = {
        { "Lead Vocal 1", "Lead Vocal" },
        { "Kick", "Kick" },
        { utf8 ("主唱人声通道一号左右"), utf8 ("主唱人声通道一号左右") },      // ten characters, thirty bytes
        { utf8 ("主唱人声通道一号左右外"), utf8 ("主唱人声通道一号左右") },
        { utf8 ("ééééééééééé"), utf8 ("éééééééééé") },
    };
    for (const auto& c : cases)
    {
        ChannelStrip strip (0);
        strip.setLabel (c.given);
        EXPECT_EQ (strip.label, c.kept);
        // length() counts characters, not bytes, so the thirty-byte label still measures ten.
        EXPECT_LE (strip.label.length(), 10);
    }
}
