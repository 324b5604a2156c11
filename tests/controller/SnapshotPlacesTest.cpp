// The snapshot places over a small owner: real strips and slots, real instances of
// the project's gain plugin where a slot "runs", a clock the test sets. What is
// stored, what a recall touches, the place operations, the console's numbering, the
// modified flag and the session side.
#include "ControllerTestSupport.h"
#include "controller/SnapshotPlaces.h"

#include <gtest/gtest.h>

#include <map>

using controller_test::makeInstance;
using controller_test::parameterValue;
using controller_test::setParameter;
using controller_test::testPlugin;

namespace
{
PluginComponent vst3 (int uniqueId, const juce::String& file)
{
    PluginComponent p;
    p.format = PluginComponent::vst3;
    p.uniqueId = uniqueId;
    p.identifier = file;
    p.name = file;
    return p;
}

juce::MemoryBlock bytesOf (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); }

struct Owner final : SnapshotPlaces::Context
{
    Owner()
    {
        for (int i = 0; i < 24; ++i)
            strips.emplace_back (i);
    }

    std::vector<ChannelStrip>& channels() override { return strips; }
    bool running() const override { return isRunning; }
    bool starting() const override { return isStarting; }
    juce::AudioPluginInstance* findInstance (int slotId) const override
    {
        const auto found = instances.find (slotId);
        return found != instances.end() ? found->second.get() : nullptr;
    }
    void setPluginBypass (int channel, int slotId, bool on) override
    {
        bypassCalls.push_back ({ channel, slotId, on });
        auto& strip = strips[(size_t) channel];
        strip.slots[(size_t) strip.indexOfSlot (slotId)].bypass = on;
        touched = true;   // as the real bypass does
    }
    double now() const override { return clock; }
    std::atomic<bool>& parametersTouched() override { return touched; }
    double dirtyGraceUntil() const override { return grace; }
    void setDirtyGraceUntil (double when) override { grace = when; }
    void releaseStepTrigger (const juce::String& text) override { released.add (text); }
    void notifyChange (bool edited) override { edited ? ++edits : ++displayChanges; }
    void sendChangeMessage() override { ++changeMessages; }

    // Puts a plugin into slot `index` of a strip (slots are added as needed); its slot id.
    int put (int channel, int index, const PluginComponent& plugin, const char* savedState = "")
    {
        auto& strip = strips[(size_t) channel];
        auto slots = strip.slots;
        while ((int) slots.size() <= index)
            slots.emplace_back();
        strip.setSlots (std::move (slots));
        strip.setSlotPlugin (plugin, index);
        auto& slot = strip.slots[(size_t) index];
        slot.state = bytesOf (savedState);
        return slot.id;
    }

    std::vector<ChannelStrip> strips;
    std::map<int, std::unique_ptr<juce::AudioPluginInstance>> instances;
    bool isRunning = true, isStarting = false;
    double clock = 100.0, grace = 0.0;
    std::atomic<bool> touched { false };
    struct Bypass { int channel, slotId; bool on; bool operator== (const Bypass&) const = default; };
    std::vector<Bypass> bypassCalls;
    juce::StringArray released;
    int edits = 0, displayChanges = 0, changeMessages = 0;
};

const auto pluginA = vst3 (1, "/a.vst3");
const auto pluginB = vst3 (2, "/b.vst3");
const auto pluginC = vst3 (3, "/c.vst3");
}

// Guards against the stored entries being the slot list rather than its plugins, and
// against a new place's name or an existing place's name, notes and trigger going astray.
TEST (SnapshotPlaces, StoreTakesEachPluginInOrderAndNamesANewPlace)
{
    Owner owner;
    SnapshotPlaces places (owner);
    owner.put (0, 1, pluginA, "a-saved");
    owner.put (0, 3, pluginB, "b-saved");
    owner.strips[0].slots[3].bypass = true;
    owner.put (1, 0, pluginC, "c-saved");
    owner.strips[1].excludedFromSnapshots = true;

    places.storeSnapshot (7, false);
    const auto* stored = places.placeAt (7);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->name, "Snapshot 8");
    ASSERT_EQ (stored->channels.size(), 24u);
    ASSERT_EQ (stored->channels[0].size(), 2u);
    EXPECT_EQ (stored->channels[0][0].key, pluginKey (pluginA));
    EXPECT_EQ (stored->channels[0][0].state.block(), bytesOf ("a-saved"));
    EXPECT_EQ (stored->channels[0][0].bypass, std::optional<bool> (false));
    EXPECT_EQ (stored->channels[0][1].key, pluginKey (pluginB));
    EXPECT_EQ (stored->channels[0][1].bypass, std::optional<bool> (true));
    EXPECT_TRUE (stored->channels[1].empty()) << "an excluded strip stores nothing";
    EXPECT_EQ (places.currentPlace(), 7);
    EXPECT_EQ (owner.edits, 1);

    places.renameSnapshot (7, "Verse");
    places.setSnapshotNotes (7, "quiet");
    places.setSnapshotTrigger (7, "note:1:60");
    places.storeSnapshot (7, false);
    EXPECT_EQ (places.placeAt (7)->name, "Verse");
    EXPECT_EQ (places.placeAt (7)->notes, "quiet");
    EXPECT_EQ (places.placeAt (7)->midi, "note:1:60");
}

// Guards against storing while stopped without being asked to, and against a store
// while stopped taking anything but the saved states.
TEST (SnapshotPlaces, StoreWhileStoppedOnlyWhenAskedAndFromSavedStates)
{
    Owner owner;
    SnapshotPlaces places (owner);
    owner.put (0, 0, pluginA, "saved");
    owner.isRunning = false;

    places.storeSnapshot (0, false);
    EXPECT_EQ (places.placeAt (0), nullptr);
    EXPECT_EQ (owner.edits, 0);

    places.storeSnapshot (0, true);
    ASSERT_NE (places.placeAt (0), nullptr);
    EXPECT_EQ (places.placeAt (0)->channels[0][0].state.block(), bytesOf ("saved"));
}

// Guards against a recall or store missing the running plugin: the state comes from
// and goes back into the live instance, and into the slot's saved block as well.
TEST (SnapshotPlaces, RunningInstancesGiveAndTakeTheirState)
{
    Owner owner;
    SnapshotPlaces places (owner);
    const auto gain = testPlugin ("TenvoraTestGain");
    const int slotId = owner.put (0, 0, gain);
    owner.instances[slotId] = makeInstance (gain);
    ASSERT_NE (owner.instances[slotId], nullptr);
    auto& instance = *owner.instances[slotId];

    ASSERT_TRUE (setParameter (instance, "Gain", 0.5f));
    places.storeSnapshot (2, false);
    ASSERT_TRUE (setParameter (instance, "Gain", 0.9f));

    places.recallSnapshot (2);
    EXPECT_EQ (parameterValue (instance, "Gain"), std::optional<float> (0.5f));
    EXPECT_EQ (owner.strips[0].slots[0].state, places.placeAt (2)->channels[0][0].state.block());
}

// Guards against positional matching consuming entries on empty slots, applying an
// entry to a different plugin, or touching an excluded strip.
TEST (SnapshotPlaces, RecallMatchesByPositionAndIdentityOnly)
{
    Owner owner;
    SnapshotPlaces places (owner);
    owner.put (0, 1, pluginA, "a1");
    const int b = owner.put (0, 3, pluginB, "b1");
    const int c = owner.put (1, 0, pluginC, "c1");
    places.storeSnapshot (0, false);

    // Empty slots consume no entry: B, the second plugin, takes the second entry back.
    owner.strips[0].slots[3].state = bytesOf ("b-changed");
    places.recallSnapshot (0);
    EXPECT_EQ (owner.strips[0].slots[3].state, bytesOf ("b1"));

    owner.strips[1].excludedFromSnapshots = true;   // excluded after the store

    // A goes: B now stands where A's entry is and must keep its own settings.
    owner.strips[0].setSlotPlugin (std::nullopt, 1);
    owner.strips[0].slots[(size_t) owner.strips[0].indexOfSlot (b)].state = bytesOf ("b2");
    owner.strips[0].slots[(size_t) owner.strips[0].indexOfSlot (b)].bypass = true;
    owner.strips[1].slots[0].state = bytesOf ("c2");

    places.recallSnapshot (0);
    EXPECT_EQ (owner.strips[0].slots[(size_t) owner.strips[0].indexOfSlot (b)].state, bytesOf ("b2"));
    EXPECT_TRUE (owner.bypassCalls.empty());
    EXPECT_EQ (owner.strips[1].slots[(size_t) owner.strips[1].indexOfSlot (c)].state, bytesOf ("c2"));
}

// Guards against a stored bypass being written into the slot behind the engine's back
// rather than through the bypass operation, and against a recall while stopped or
// starting changing anything.
TEST (SnapshotPlaces, RecallSetsBypassThroughTheOwnerAndNeedsARunningEngine)
{
    Owner owner;
    SnapshotPlaces places (owner);
    const int a = owner.put (0, 0, pluginA, "a1");
    owner.strips[0].slots[0].bypass = true;
    places.storeSnapshot (3, false);
    owner.strips[0].slots[0].bypass = false;
    owner.strips[0].slots[0].state = bytesOf ("a2");

    for (const auto& [running, starting] : { std::pair { false, false }, std::pair { true, true } })
    {
        owner.isRunning = running;
        owner.isStarting = starting;
        places.recallSnapshot (3);
        EXPECT_TRUE (owner.bypassCalls.empty());
        EXPECT_EQ (owner.strips[0].slots[0].state, bytesOf ("a2"));
    }

    owner.isRunning = true;
    owner.isStarting = false;
    places.clearSnapshot (3);
    places.storeSnapshot (3, false);   // a store while a place is current
    owner.strips[0].slots[0].bypass = true;
    places.storeSnapshot (4, false);
    owner.strips[0].slots[0].bypass = false;
    places.recallSnapshot (4);
    EXPECT_EQ (owner.bypassCalls, (std::vector<Owner::Bypass> { { 0, a, true } }));
    EXPECT_EQ (places.currentPlace(), 4);
}

// Guards against names made of blanks, or names with the blanks around them kept.
TEST (SnapshotPlaces, RenameTrimsAndFallsBackToTheNumberedName)
{
    Owner owner;
    SnapshotPlaces places (owner);
    places.storeSnapshot (2, false);

    places.renameSnapshot (2, "  Chorus \t");
    EXPECT_EQ (places.placeAt (2)->name, "Chorus");
    places.renameSnapshot (2, "   ");
    EXPECT_EQ (places.placeAt (2)->name, "Snapshot 3");
    places.renameSnapshot (5, "nothing there");
    EXPECT_EQ (places.placeAt (5), nullptr);
}

struct MoveCase
{
    int from, to;
    std::vector<int> order;   // which original place stands at each index afterwards (first 11)
    int current;              // the current place afterwards (it starts at 2)
};

// Guards against the insertion point being taken after the removal, and against the
// current place not following the places that shift.
TEST (SnapshotPlaces, MoveTakesAnInsertionPointAndTheCurrentPlaceFollows)
{
    const std::vector<MoveCase> cases {
        { 2, 5, { 0, 1, 3, 4, 2, 5, 6, 7, 8, 9, 10 }, 4 },
        { 5, 5, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, 2 },
        { 5, 6, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, 2 },
        { 0, 16, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 1 },
        { 6, 1, { 0, 6, 1, 2, 3, 4, 5, 7, 8, 9, 10 }, 3 },
        { 0, 17, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, 2 },   // beyond the end: nothing
    };

    for (const auto& c : cases)
    {
        Owner owner;
        SnapshotPlaces places (owner);
        for (int p = 0; p < 16; ++p)
        {
            places.storeSnapshot (p, false);
            places.renameSnapshot (p, juce::String (p));
        }
        places.recallSnapshot (2);

        places.moveSnapshot (c.from, c.to);
        std::vector<int> order;
        for (int i = 0; i < 11; ++i)
            order.push_back (places.placeAt (i)->name.getIntValue());
        EXPECT_EQ (order, c.order) << c.from << " to " << c.to;
        EXPECT_EQ (places.currentPlace(), c.current) << c.from << " to " << c.to;
    }
}

// Guards against the console's numbering counting empty places, an insert that does
// not open a place at the right index, and a full list reported as a place.
TEST (SnapshotPlaces, ConsoleIndicesNumberTheStoredPlaces)
{
    Owner owner;
    SnapshotPlaces places (owner);
    for (int p : { 1, 4, 9 })
        places.storeSnapshot (p, false);

    EXPECT_EQ (places.placeForConsoleIndex (2, false), 9);
    EXPECT_EQ (places.placeForConsoleIndex (3, false), 10);
    EXPECT_EQ (places.placeForConsoleIndex (4, false), -1);
    EXPECT_EQ (places.placeForConsoleIndex (-1, false), -1);

    EXPECT_EQ (places.placeForConsoleIndex (1, true), 4);
    EXPECT_EQ (places.places().size(), 17u);
    EXPECT_EQ (places.placeAt (4), nullptr);
    EXPECT_EQ (places.snapshotOrder(), (std::vector<int> { 1, 5, 10 }));

    // The last place stored: one past it is a new place at the end.
    Owner full;
    SnapshotPlaces last (full);
    last.storeSnapshot (15, false);
    EXPECT_EQ (last.placeForConsoleIndex (1, false), 16);
    EXPECT_EQ (last.places().size(), 17u);

    while (last.addSnapshotPlace()) {}
    EXPECT_EQ (last.places().size(), 200u);
    EXPECT_EQ (last.placeForConsoleIndex (0, true), -1);
    EXPECT_FALSE (last.addSnapshotPlace());
}

// Guards against stepping over the ends or onto empty places, and a step back from
// no current place.
TEST (SnapshotPlaces, StepRecallsTheNextStoredPlace)
{
    RoutingSession session;
    session.snapshots = { { 3, "three", {}, {}, {} }, { 8, "eight", {}, {}, {} } };
    Owner owner;
    SnapshotPlaces places (owner);
    places.applyFromSession (session);
    ASSERT_EQ (places.currentPlace(), -1);

    places.stepSnapshot (-1);
    EXPECT_EQ (places.currentPlace(), -1);

    for (const auto& [delta, expected] : { std::pair { +1, 3 }, { +1, 8 }, { +1, 8 }, { -1, 3 }, { -1, 3 } })
    {
        places.stepSnapshot (delta);
        EXPECT_EQ (places.currentPlace(), expected) << "step " << delta;
    }
}

// Guards against a trigger driving two places, or a place and a step, at once.
TEST (SnapshotPlaces, ATriggerDrivesOnePlaceOnly)
{
    Owner owner;
    SnapshotPlaces places (owner);
    places.storeSnapshot (0, false);
    places.storeSnapshot (1, false);

    places.setSnapshotTrigger (0, "note:1:60");
    places.setSnapshotTrigger (1, "note:1:60");
    EXPECT_EQ (places.placeAt (0)->midi, "");
    EXPECT_EQ (places.placeAt (1)->midi, "note:1:60");
    EXPECT_EQ (owner.released, juce::StringArray ({ "note:1:60", "note:1:60" }));
    EXPECT_TRUE (places.isTriggerTextUsed ("note:1:60"));

    places.setSnapshotTrigger (1, {});
    EXPECT_FALSE (places.isTriggerTextUsed ("note:1:60"));
    EXPECT_EQ (owner.released.size(), 2) << "clearing a trigger releases nothing";
}

// Guards against plugins' own reactions to a recall marking the place modified, a
// modification marked twice, and the flag surviving the clearing of its place.
TEST (SnapshotPlaces, ModifiedOnlyAfterTheGraceTimeAndOnce)
{
    Owner owner;
    SnapshotPlaces places (owner);
    owner.put (0, 0, pluginA, "a");
    places.storeSnapshot (5, false);
    places.recallSnapshot (5);
    EXPECT_DOUBLE_EQ (owner.grace, 100.8);

    owner.clock = 100.5;
    owner.touched = true;
    places.checkSnapshotDirty();
    EXPECT_FALSE (places.snapshotDirty());
    EXPECT_FALSE (owner.touched.load()) << "changes inside the grace time are dropped, not kept for later";

    owner.clock = 101.0;
    places.checkSnapshotDirty();
    EXPECT_FALSE (places.snapshotDirty());
    owner.touched = true;
    places.checkSnapshotDirty();
    EXPECT_TRUE (places.snapshotDirty());
    owner.touched = true;
    places.checkSnapshotDirty();
    EXPECT_EQ (owner.changeMessages, 1);

    places.clearSnapshot (5);
    EXPECT_FALSE (places.snapshotDirty());
    EXPECT_EQ (places.currentPlace(), -1);
}

struct SessionCase
{
    int count;
    std::vector<int> snapshotPlaces;
    int current;
    size_t expectedPlaces;
    std::vector<int> expectedStored;
    int expectedCurrent;
};

// Guards against a session's count or places being taken outside 16..200, a later
// snapshot at a place not winning, and a current place that names nothing.
TEST (SnapshotPlaces, SessionsGiveAndTakeThePlaces)
{
    const std::vector<SessionCase> cases {
        { 5, { 2, 250 }, 2, 16, { 2 }, 2 },
        { 300, { 199, 200 }, 199, 200, { 199 }, 199 },
        { 16, { 3 }, 4, 16, { 3 }, -1 },
        { 16, { 3 }, -5, 16, { 3 }, -1 },
        { 16, { -1, 0 }, 0, 16, { 0 }, 0 },
    };

    for (const auto& c : cases)
    {
        RoutingSession session;
        session.snapshotCount = c.count;
        session.currentSnapshot = c.current;
        for (int p : c.snapshotPlaces)
            session.snapshots.push_back ({ p, "S" + juce::String (p), {}, {}, {} });

        Owner owner;
        SnapshotPlaces places (owner);
        places.applyFromSession (session);
        EXPECT_EQ (places.places().size(), c.expectedPlaces) << c.count;
        EXPECT_EQ (places.snapshotOrder(), c.expectedStored) << c.count;
        EXPECT_EQ (places.currentPlace(), c.expectedCurrent) << c.count;
    }

    // A later snapshot at the same place wins; capture gives the places back in order,
    // sharing their state bytes.
    RoutingSession session;
    session.snapshots.push_back ({ 3, "first", {}, {}, { { { "k", juce::MemoryBlock (4096, true), true } } } });
    session.snapshots.push_back ({ 3, "second", {}, {}, { { { "k", juce::MemoryBlock (4096, true), true } } } });
    session.snapshots.push_back ({ 1, "one", {}, {}, {} });
    Owner owner;
    SnapshotPlaces places (owner);
    places.applyFromSession (session);
    EXPECT_EQ (places.placeAt (3)->name, "second");

    RoutingSession captured;
    places.captureInto (captured);
    ASSERT_EQ (captured.snapshots.size(), 2u);
    EXPECT_EQ (captured.snapshots[0].place, 1);
    EXPECT_EQ (captured.snapshots[1].place, 3);
    EXPECT_EQ (captured.snapshotCount, 16);
    EXPECT_EQ (captured.currentSnapshot, -1);
    EXPECT_TRUE (captured.snapshots[1].channels[0][0].state.sharesWith (places.placeAt (3)->channels[0][0].state));
    EXPECT_EQ (&captured.snapshots[1].channels[0], &places.placeAt (3)->channels[0]);   // the lists too
}
