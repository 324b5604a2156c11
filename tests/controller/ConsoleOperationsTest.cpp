// What a console does to the host through the real console link: a console peer on
// loopback sends the snapshot, tempo and controller commands and reads the replies,
// the list and the notices; the controller's places, tempos and running plugins show
// what was done. A relayed rack's snapshot names come through the callback the relay
// posts.
#include "ConsoleHost.h"
#include "support/TestMidiInputs.h"

#include <cmath>

using console_host::Arg;
using console_host::ConsoleHost;
using console_host::failed;
using console_host::ok;
using controller_test::parameterValue;
using controller_test::setParameter;
using controller_test::tick;
using testing_support::runMessageLoopUntil;
using testing_support::runPostedCalls;

namespace
{
using Places = std::vector<std::pair<int, std::string>>;

// The gain plugin's "Gain" at a gain of 0.5 and of 1.5 (normalised over 0..2).
constexpr float halfGain = 0.25f;
constexpr float otherGain = 0.75f;

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

// A change gesture as an editor makes one when the user grabs the control.
void grab (juce::AudioProcessor& processor, const juce::String& name)
{
    auto* parameter = parameterNamed (processor, name);
    ASSERT_NE (parameter, nullptr) << name;
    parameter->beginChangeGesture();
    parameter->endChangeGesture();
}
}

class ConsoleCommands : public ConsoleHost {};

// Guards against the console's index taken as a place number, an index beyond the
// stored places changing anything or answered as done, a store refused while
// stopped, a recall made while stopped or with snapshots off, and a list that shows
// place numbers or lags behind the places.
TEST_F (ConsoleCommands, SnapshotCommandsChangeThePlacesByConsoleIndex)
{
    controller->setSnapshotsEnabled (true);
    // The saved state a store while stopped takes.
    auto made = controller_test::makeInstance (controller_test::testPlugin ("TenvoraTestGain"));
    ASSERT_TRUE (setParameter (*made, "Gain", halfGain));
    controller->channels[0].slots[0].state = controller_test::stateOf (*made);
    connect();
    ASSERT_NE (link, nullptr);

    struct Step
    {
        const char* what;
        std::string command;
        std::vector<Arg> arguments;
        std::string answer;
        Places after;
    };

    const Places introBridgeChorus { { 0, "Intro" }, { 1, "Bridge" }, { 2, "Chorus" } };
    const Places introChorus { { 0, "Intro" }, { 2, "Chorus" } };
    const std::vector<Step> steps {
        { "store while stopped", "StoreSnapshotAs", { Arg::i (1), Arg::i (1), Arg::i (0), Arg::s ("Intro") }, ok (1, "StoreSnapshotAs"), { { 0, "Intro" } } },
        { "store beyond the list", "StoreSnapshotAs", { Arg::i (2), Arg::i (1), Arg::i (2), Arg::s ("Far") }, failed (2, "StoreSnapshotAs"), { { 0, "Intro" } } },
        { "store one past the last", "StoreSnapshotAs", { Arg::i (3), Arg::i (1), Arg::i (1), Arg::s ("Verse") }, ok (3, "StoreSnapshotAs"), { { 0, "Intro" }, { 1, "Verse" } } },
        { "insert before the second", "InsertSnapshot", { Arg::i (4), Arg::i (1), Arg::s ("Bridge") }, ok (4, "InsertSnapshot"), { { 0, "Intro" }, { 1, "Bridge" }, { 2, "Verse" } } },
        { "insert beyond the list", "InsertSnapshot", { Arg::i (5), Arg::i (4), Arg::s ("Far") }, failed (5, "InsertSnapshot"), { { 0, "Intro" }, { 1, "Bridge" }, { 2, "Verse" } } },
        { "rename the third", "SetSnapshotName", { Arg::i (6), Arg::i (1), Arg::i (2), Arg::s ("Chorus") }, ok (6, "SetSnapshotName"), introBridgeChorus },
        { "rename beyond the list", "SetSnapshotName", { Arg::i (7), Arg::i (1), Arg::i (3), Arg::s ("Outro") }, failed (7, "SetSnapshotName"), introBridgeChorus },
        { "list", "GetListOfSnapshots", { Arg::i (8) }, "GiveListOfSnapshot [8, 3, 0, \"Intro\", 1, \"Bridge\", 2, \"Chorus\"]", introBridgeChorus },
        { "delete the second", "DeleteSnapshot", { Arg::i (9), Arg::i (1), Arg::i (1) }, ok (9, "DeleteSnapshot"), introChorus },
        { "delete beyond the list", "DeleteSnapshot", { Arg::i (10), Arg::i (1), Arg::i (2) }, failed (10, "DeleteSnapshot"), introChorus },
        { "list numbers the stored places", "GetListOfSnapshots", { Arg::i (11) }, "GiveListOfSnapshot [11, 2, 0, \"Intro\", 1, \"Chorus\"]", introChorus },
        { "rename the second, at place 2", "SetSnapshotName", { Arg::i (12), Arg::i (1), Arg::i (1), Arg::s ("Finale") }, ok (12, "SetSnapshotName"), { { 0, "Intro" }, { 2, "Finale" } } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        EXPECT_EQ (reply (step.command, step.arguments), step.answer);
        EXPECT_EQ (stored(), step.after);
    }
    EXPECT_EQ (controller->snapshotPlaces().size(), 17u);
    EXPECT_EQ (controller->currentPlace(), -1);

    // Stopped: the recall is answered and does nothing.
    EXPECT_EQ (reply ("RecallSnapshot", { Arg::i (13), Arg::i (0) }), ok (13, "RecallSnapshot"));
    runPostedCalls();
    EXPECT_EQ (controller->currentPlace(), -1);

    start();
    ASSERT_TRUE (setParameter (*instance (0), "Gain", otherGain));

    struct Recall
    {
        const char* what;
        bool snapshotsOn;
        int index;
        int currentAfter;
        float gainAfter;
    };
    const Recall recalls[] {
        { "snapshots off", false, 0, -1, otherGain },
        { "beyond the list", true, 2, -1, otherGain },
        { "the first", true, 0, 0, halfGain },
    };
    int id = 14;
    for (const auto& r : recalls)
    {
        SCOPED_TRACE (r.what);
        controller->setSnapshotsEnabled (r.snapshotsOn);
        EXPECT_EQ (reply ("RecallSnapshot", { Arg::i (id), Arg::i (r.index) }), ok (id, "RecallSnapshot"));
        runPostedCalls();
        EXPECT_EQ (controller->currentPlace(), r.currentAfter);
        EXPECT_NEAR (parameterValue (*instance (0), "Gain").value_or (-1.0f), r.gainAfter, 1e-6);
        ++id;
    }
}

// Guards against the console never hearing that the recalled snapshot was modified,
// hearing it for the plugins' own reaction to the recall, hearing it on every tick,
// or not hearing it again on a new connection.
TEST_F (ConsoleCommands, TheModifiedFlagReachesTheConsoleOncePerConnection)
{
    controller->setSnapshotsEnabled (true);
    start();
    connect();
    ASSERT_NE (link, nullptr);
    controller->storeSnapshot (0, false);

    EXPECT_EQ (reply ("RecallSnapshot", { Arg::i (1), Arg::i (0) }), ok (1, "RecallSnapshot"));
    runPostedCalls();
    ASSERT_EQ (controller->currentPlace(), 0);

    // Within the recall's grace: not a modification.
    clock += 0.5;
    ASSERT_TRUE (setParameter (*instance (0), "Gain", otherGain));
    tick (*controller);
    EXPECT_FALSE (controller->snapshotDirty());

    clock += 0.5;
    ASSERT_TRUE (setParameter (*instance (0), "Gain", halfGain));
    tick (*controller);
    ASSERT_TRUE (controller->snapshotDirty());
    EXPECT_TRUE (link->pumpUntil ([&] { return count (*link, "NotifySnapshotDirty [T]") == 1; }));

    // More ticks and a round trip behind them: nothing more is said.
    for (int i = 0; i < 3; ++i)
        tick (*controller);
    EXPECT_EQ (reply ("GetListOfSnapshots", { Arg::i (2) }), "GiveListOfSnapshot [2, 1, 0, \"Snapshot 1\"]");
    EXPECT_EQ (count (*link, "NotifySnapshotDirty [T]"), 1);
    // The one false the host said on connecting, besides the client's greeting.
    EXPECT_EQ (count (*link, "NotifySnapshotDirty [F]"), 1);

    // The console goes and comes back.
    link->close();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller->proLink.getState() != ProLinkClient::State::connected; }));
    tick (*controller);
    auto again = greetNext();
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (again->pumpUntil ([&] { return count (*again, "NotifySnapshotDirty [T]") == 1; }));
}

// Guards against the console's tempo taken as the host tempo while the host follows
// something else, and against plugins that follow the console missing it.
TEST_F (ConsoleCommands, TheConsolesTempoGoesToItsPluginsAndToTheHostOnlyWhenItFollows)
{
    start();
    connect();
    ASSERT_NE (link, nullptr);
    controller->setPluginTempoSource (0, ids[0], "prolink");

    struct Row
    {
        const char* source;
        float bpm;
        double hostAfter;
    };
    const Row rows[] { { "off", 121.0f, 100.0 }, { "prolink", 122.0f, 122.0 } };

    int id = 1;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.source);
        controller->setTempoSource (row.source);
        controller->setTempo (100.0);
        EXPECT_EQ (reply ("SetTempo", { Arg::i (id), Arg::f (row.bpm) }), ok (id, "SetTempo"));
        runPostedCalls();

        EXPECT_DOUBLE_EQ (controller->getTempo(), row.hostAfter);
        const auto consolePlugin = instance (0)->getPlayHead()->getPosition();
        const auto hostPlugin = instance (1)->getPlayHead()->getPosition();
        ASSERT_TRUE (consolePlugin.hasValue() && hostPlugin.hasValue());
        EXPECT_DOUBLE_EQ (consolePlugin->getBpm().orFallback (0.0), (double) row.bpm);
        EXPECT_DOUBLE_EQ (hostPlugin->getBpm().orFallback (0.0), row.hostAfter);
        ++id;
    }
}

// Guards against the console's encoder not following the grabbed parameter, the
// console not being told it owns the encoder (or told again for the same target),
// stepped parameters moved by a fraction per click or continuous ones by a whole
// position per four, a value pushed past its range, and fine mode ignored.
TEST_F (ConsoleCommands, TouchAndTurnMovesTheGrabbedParameter)
{
    start();
    connect();
    ASSERT_NE (link, nullptr);
    const juce::String ownership = "NotifyTouchAndTurnControlOwnership [1]";

    grab (*instance (0), "Mute");
    tick (*controller);
    EXPECT_TRUE (link->pumpUntil ([&] { return count (*link, ownership.toStdString()) == 1; }));
    EXPECT_EQ (controller->touchTargetText(), "Tenvora Test Gain: Mute");
    EXPECT_EQ (controller->touchSlotId(), ids[0]);

    // The same parameter again is no new target.
    grab (*instance (0), "Mute");
    tick (*controller);
    EXPECT_EQ (reply ("GetListOfSnapshots", { Arg::i (1) }), "GiveListOfSnapshot [1, 0]");
    EXPECT_EQ (count (*link, ownership.toStdString()), 1);

    struct Turn
    {
        const char* what;
        const char* parameter;
        float from;
        bool fine;
        std::vector<int> clicks;
        float to;
    };
    const Turn turns[] {
        { "boolean: four clicks switch it", "Mute", 0.0f, false, { 1, 1, 1, 1 }, 1.0f },
        { "boolean: three clicks do nothing yet", "Mute", 0.0f, false, { 1, 1, 1 }, 0.0f },
        { "boolean: there and back", "Mute", 0.0f, false, { 1, 1, -1, -1 }, 0.0f },
        { "boolean: four back switch it off", "Mute", 1.0f, false, { -1, -1, -1, -1 }, 0.0f },
        { "continuous: clamped at the top", "Gain", 0.999f, false, { 10 }, 1.0f },
        { "continuous: clamped at the bottom", "Gain", 0.002f, false, { -1 }, 0.0f },
        { "continuous: coarse", "Gain", 0.5f, false, { 2 }, 0.51f },
        { "continuous: fine", "Gain", 0.5f, true, { 8 }, 0.51f },
        { "64 steps: one position per four clicks", "Steps 64", 0.0f, false, { 1, 1, 1, 1 }, 1.0f / 63.0f },
        { "64 steps: one click does nothing yet", "Steps 64", 0.0f, false, { 1 }, 0.0f },
        { "65 steps: continuous", "Steps 65", 0.0f, false, { 1, 1 }, 0.01f },
    };

    int id = 2;
    for (const auto& t : turns)
    {
        SCOPED_TRACE (t.what);
        auto* parameter = parameterNamed (*instance (0), t.parameter);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (t.from);
        ASSERT_NEAR (parameter->getValue(), t.from, 1e-6);

        // A new target each time, so no clicks are left over from the row before.
        grab (*instance (1), "Mode");
        tick (*controller);
        grab (*instance (0), t.parameter);
        tick (*controller);
        ASSERT_EQ (controller->touchSlotId(), ids[0]);
        ASSERT_EQ (controller->touchTargetText(), "Tenvora Test Gain: " + juce::String (t.parameter));

        EXPECT_EQ (reply ("SwitchControllerValue", { Arg::i (id), t.fine ? Arg::T() : Arg::F() }), ok (id, "SwitchControllerValue"));
        ++id;
        for (const int click : t.clicks)
        {
            EXPECT_EQ (reply ("ChangeControllerValue", { Arg::i (id), Arg::i (click) }), ok (id, "ChangeControllerValue"));
            ++id;
        }
        runPostedCalls();
        EXPECT_EQ (controller->touchFine(), t.fine);
        EXPECT_NEAR (parameter->getValue(), t.to, 1e-5);
    }
}

// Guards against the counted parameters being turned by the discrete flag alone,
// which the VST3 hosting sets for every parameter with a step count.
TEST_F (ConsoleCommands, SteppedMeansBooleanOrAtMostSixtyFourSteps)
{
    start();
    struct Row
    {
        const char* parameter;
        int steps;
        bool stepped;
    };
    const Row rows[] { { "Mute", 2, true }, { "Mode", 3, true }, { "Steps 64", 64, true }, { "Steps 65", 65, false },
                       { "Gain", juce::AudioProcessor::getDefaultNumParameterSteps(), false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.parameter);
        auto* parameter = parameterNamed (*instance (0), row.parameter);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getNumSteps(), row.steps);
        EXPECT_EQ (ConsoleOperations::isStepped (*parameter), row.stepped);
    }
}

// Guards against a relayed rack's list leaving the host's places out of step with it:
// extra places kept, missing ones not stored, or names not taken.
TEST_F (ConsoleCommands, ARelayedRacksNamesAreMirroredByThePlaces)
{
    const juce::StringArray rack { "One", "Two", "Three", "Four", "Five" };
    const Places mirrored { { 0, "One" }, { 1, "Two" }, { 2, "Three" }, { 3, "Four" }, { 4, "Five" } };

    struct Row
    {
        const char* what;
        std::vector<int> storedBefore;
        Places after;
    };
    const Row rows[] {
        { "seven stored: the last two go", { 0, 1, 2, 3, 4, 5, 6 }, mirrored },
        { "three stored: two are added", { 0, 1, 2 }, mirrored },
        { "places apart: renamed in order, one added after the last", { 1, 4, 9, 10 }, { { 1, "One" }, { 4, "Two" }, { 9, "Three" }, { 10, "Four" }, { 11, "Five" } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        for (int p = 0; p < (int) controller->snapshotPlaces().size(); ++p)
            controller->clearSnapshot (p);
        for (const int p : row.storedBefore)
            controller->storeSnapshot (p, true);

        controller->proLink.onRackSnapshotNames (rack);
        EXPECT_EQ (stored(), row.after);
        // Added places hold the plugins' settings like any other.
        for (const auto& entry : stored())
            EXPECT_EQ (controller->placeAt (entry.first)->channels.size(), (size_t) HostController::numChannels);
    }

    // An empty list changes nothing.
    controller->proLink.onRackSnapshotNames ({});
    EXPECT_EQ (stored().size(), 5u);
}

// Guards against the client being fed while the link is off, or a sample rate that
// outlives the running engine.
TEST_F (ConsoleCommands, TheListAndTheRateAreFedOnlyWhileTheLinkIsOn)
{
    controller->storeSnapshot (3, true);
    controller->renameSnapshot (3, "Only");
    start();
    tick (*controller);
    EXPECT_TRUE (controller->proLink.getSnapshotNames().empty());
    EXPECT_EQ (controller->proLink.sampleRate.load(), 0);

    controller->proLink.setEnabled (true);
    tick (*controller);
    const std::vector<ProLink::Session::SnapshotName> expected { { 0, "Only" } };
    EXPECT_EQ (controller->proLink.getSnapshotNames(), expected);
    EXPECT_EQ (controller->proLink.sampleRate.load(), 48000);

    controller->captureStateAndTearDown();
    tick (*controller);
    EXPECT_EQ (controller->proLink.sampleRate.load(), 0);
}
