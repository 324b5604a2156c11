// The snapshot places and the snapshot MIDI as the controller wires them: the modified
// flag measured by a clock the test sets and driven by the timer's step, with real
// parameter changes on running plugins reaching it through the parameter watcher; and
// MIDI from test inputs that send on their own threads, which recalls, steps, learns
// and refuses as the controller decides. The engine runs on a scripted device that
// starts and plays but never calls back, so the running plugins are real instances
// and nothing but the test moves them.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <atomic>

using controller_test::ChangeCounter;
using controller_test::parameterValue;
using controller_test::route;
using controller_test::setParameter;
using controller_test::testPlugin;
using controller_test::tick;
using testing_support::runMessageLoopUntil;
using testing_support::runPostedCalls;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
juce::MidiMessage noteOn (int channel, int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

juce::MidiMessage cc (int channel, int number, int value) { return juce::MidiMessage::controllerEvent (channel, number, value); }

MidiTrigger trigger (const char* text) { return MidiTrigger::fromString (text); }

ScriptedDevice box()
{
    ScriptedDevice d;
    d.name = "Box";
    d.sampleRates = { 48000.0 };
    return d;
}

// The gain plugin's normalised values used here: 0.25 is a gain of 0.5.
constexpr float halfGain = 0.25f;
constexpr float otherGain = 0.75f;

class SnapshotController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inputs.add ("in-a", "Keys");
        inputs.add ("in-b", "Pads");

        HostController::Options options;
        options.snapshotClock = [this] { return clock; };
        options.midiInputs = &inputs;
        options.midiReopenIntervalMs = 20;
        controller = std::make_unique<HostController> (options);
        controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
        controller->snapshotMidi.onSettingsChanged = [this] { ++settingsWrites; };

        for (int c = 0; c < 2; ++c)
        {
            route (controller->channels[(size_t) c], c, c);
            ids[c] = controller_test::addPlugin (controller->channels[(size_t) c], testPlugin ("TenvoraTestGain"));
        }
    }

    void TearDown() override { controller_test::release (controller); }

    void start()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_NE (instance (0), nullptr);
    }

    juce::AudioPluginInstance* instance (int channel) const { return controller->findInstance (ids[channel]); }

    float gain (int channel) const { return parameterValue (*instance (channel), "Gain").value_or (-1.0f); }

    // A change of the running plugin as its editor makes it: through the parameter,
    // which tells the host's listeners.
    void turn (int channel, float normalised) { ASSERT_TRUE (setParameter (*instance (channel), "Gain", normalised)); }

    // Sends from the input's thread and runs what the message thread was given.
    void deliver (const juce::String& input, std::vector<juce::MidiMessage> messages)
    {
        inputs.send (input, std::move (messages));
        runPostedCalls();
    }

    const juce::String& midiOf (int place) const { return controller->placeAt (place)->midi; }

    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    testing_support::TestMidiInputs inputs;   // outlives the controller's handles
    double clock = 100.0;
    int settingsWrites = 0;
    int ids[2] {};
    std::unique_ptr<HostController> controller;
};
}

//==============================================================================
// The modified flag.

// Guards against the plugins' own reaction to a recalled state counted as an edit, a
// change after the grace time missed or announced more than once, and a flag that the
// timer never looks at.
TEST_F (SnapshotController, AChangeInTheGraceTimeCountsNothingAndOneAfterItMarksThePlaceOnce)
{
    start();
    turn (0, halfGain);
    controller->storeSnapshot (3, false);
    turn (0, otherGain);
    tick (*controller);
    ASSERT_TRUE (controller->snapshotDirty());   // a stored place is marked too

    controller->recallSnapshot (3);
    ASSERT_EQ (controller->currentPlace(), 3);
    ASSERT_FLOAT_EQ (gain (0), halfGain);
    EXPECT_FALSE (controller->snapshotDirty());

    clock += 0.5;
    turn (0, otherGain);
    tick (*controller);
    EXPECT_FALSE (controller->snapshotDirty());

    // What was touched in the grace time is forgotten, not kept for later.
    clock += 0.5;
    tick (*controller);
    EXPECT_FALSE (controller->snapshotDirty());

    ChangeCounter changes;
    controller->addChangeListener (&changes);
    runPostedCalls();
    changes.count = 0;

    turn (0, halfGain);
    tick (*controller);
    EXPECT_TRUE (controller->snapshotDirty());
    runPostedCalls();
    EXPECT_EQ (changes.count, 1);

    // Marked once: further changes and ticks send nothing more.
    clock += 0.1;
    turn (0, otherGain);
    tick (*controller);
    clock += 0.1;
    tick (*controller);
    runPostedCalls();
    EXPECT_TRUE (controller->snapshotDirty());
    EXPECT_EQ (changes.count, 1);
    controller->removeChangeListener (&changes);
}

// Guards against a grace time that outlasts 0.8 s, so a change at 1.0 s is lost.
TEST_F (SnapshotController, TheGraceTimeEndsAfter08Seconds)
{
    start();
    controller->storeSnapshot (0, false);
    controller->recallSnapshot (0);

    clock += 0.79;
    turn (0, otherGain);
    tick (*controller);
    EXPECT_FALSE (controller->snapshotDirty());

    clock += 0.02;
    turn (0, halfGain);
    tick (*controller);
    EXPECT_TRUE (controller->snapshotDirty());
}

// Guards against a flag that survives the clearing of its place, or a cleared place
// that goes on being marked.
TEST_F (SnapshotController, ClearingTheCurrentPlaceClearsTheFlag)
{
    start();
    controller->storeSnapshot (5, false);
    controller->storeSnapshot (6, false);
    controller->recallSnapshot (5);
    clock += 1.0;
    turn (0, otherGain);
    tick (*controller);
    ASSERT_TRUE (controller->snapshotDirty());

    // Clearing another place leaves it.
    controller->clearSnapshot (6);
    EXPECT_TRUE (controller->snapshotDirty());
    EXPECT_EQ (controller->currentPlace(), 5);

    controller->clearSnapshot (5);
    EXPECT_FALSE (controller->snapshotDirty());
    EXPECT_EQ (controller->currentPlace(), -1);

    clock += 1.0;
    turn (0, halfGain);
    tick (*controller);
    EXPECT_FALSE (controller->snapshotDirty());
}

// Guards against a plugin bypass, which changes what is heard as much as a parameter,
// not counting as a modification.
TEST_F (SnapshotController, APluginBypassMarksThePlace)
{
    start();
    controller->storeSnapshot (1, false);
    controller->recallSnapshot (1);
    clock += 1.0;
    tick (*controller);
    ASSERT_FALSE (controller->snapshotDirty());

    controller->setPluginBypass (0, ids[0], true);
    tick (*controller);
    EXPECT_TRUE (controller->snapshotDirty());
}

//==============================================================================
// Snapshot MIDI through the controller.

// Guards against MIDI recalling while snapshots are off or the engine is stopped, and
// against a place's trigger that then lets the message go on to the steps.
TEST_F (SnapshotController, NoteOnChannel1Note60RecallsItsPlaceOnlyWhileSnapshotsAreOnAndTheEngineRuns)
{
    start();
    turn (0, halfGain);
    controller->storeSnapshot (3, false);
    controller->setSnapshotTrigger (3, trigger ("note:1:60"));
    ASSERT_EQ (midiOf (3), "note:1:60");
    controller->storeSnapshot (8, false);   // the current place now

    controller->setSnapshotsEnabled (true);
    turn (0, otherGain);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (controller->currentPlace(), 3);
    EXPECT_EQ (gain (0), halfGain);

    // Snapshots off: the hook knows the place, and recalls nothing.
    controller->storeSnapshot (8, false);
    turn (0, otherGain);
    controller->setSnapshotsEnabled (false);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_TRUE (controller->snapshotMidi.onTrigger (trigger ("note:1:60")));
    EXPECT_FALSE (controller->snapshotMidi.onTrigger (trigger ("note:1:61")));
    EXPECT_EQ (controller->currentPlace(), 8);
    EXPECT_EQ (gain (0), otherGain);

    // Engine stopped: the same, and the slot's saved state is left as it was.
    controller->captureStateAndTearDown();
    const auto saved = controller->channels[0].slots[0].state;
    ASSERT_FALSE (saved.isEmpty());
    controller->setSnapshotsEnabled (true);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_TRUE (controller->snapshotMidi.onTrigger (trigger ("note:1:60")));
    EXPECT_EQ (controller->currentPlace(), 8);
    EXPECT_EQ (controller->channels[0].slots[0].state, saved);
}

// Guards against previous and next swapped, steps that skip or stop short of the stored
// places, and steps taken while the engine is stopped.
TEST_F (SnapshotController, PreviousAndNextStepThroughTheStoredPlaces)
{
    start();
    for (const int place : { 2, 5, 9 })
        controller->storeSnapshot (place, false);
    controller->snapshotMidi.setPreviousNextTrigger (SnapshotMidi::previousTarget, trigger ("cc:1:20"));
    controller->snapshotMidi.setPreviousNextTrigger (SnapshotMidi::nextTarget, trigger ("cc:1:21"));
    controller->setSnapshotsEnabled (true);
    controller->recallSnapshot (2);

    const auto next = std::vector { cc (1, 21, 127), cc (1, 21, 0) };
    const auto previous = std::vector { cc (1, 20, 127), cc (1, 20, 0) };
    std::vector<int> visited;
    for (const auto* step : { &next, &next, &next, &previous, &previous, &previous })
    {
        deliver ("in-b", *step);
        visited.push_back (controller->currentPlace());
    }
    EXPECT_EQ (visited, (std::vector<int> { 5, 9, 9, 5, 2, 2 }));

    // Snapshots off: the hook steps nowhere.
    controller->setSnapshotsEnabled (false);
    controller->snapshotMidi.onStep (+1);
    EXPECT_EQ (controller->currentPlace(), 2);
    controller->setSnapshotsEnabled (true);

    controller->captureStateAndTearDown();
    deliver ("in-b", next);
    EXPECT_EQ (controller->currentPlace(), 2);
}

// Guards against a learned place trigger that stays with the place or the step that had
// it, a learning message that also recalls, and the settings written more than once.
TEST_F (SnapshotController, LearningAPlaceTakesTheTriggerFromAnotherPlaceAndFromTheSteps)
{
    start();
    for (const int place : { 2, 4 })
        controller->storeSnapshot (place, false);
    controller->setSnapshotTrigger (2, trigger ("note:1:60"));
    controller->snapshotMidi.setPreviousNextTrigger (SnapshotMidi::previousTarget, trigger ("cc:1:20"));
    controller->snapshotMidi.setPreviousNextTrigger (SnapshotMidi::nextTarget, trigger ("cc:1:21"));
    controller->setSnapshotsEnabled (true);
    settingsWrites = 0;

    controller->snapshotMidi.learnPlace (4);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (midiOf (4), "note:1:60");
    EXPECT_EQ (midiOf (2), juce::String());
    EXPECT_EQ (controller->currentPlace(), 4);   // the store's, not a recall of place 2
    EXPECT_FALSE (controller->snapshotMidi.learningPlace);

    for (const auto& [step, number] : { std::pair { SnapshotMidi::previousTarget, 20 }, std::pair { SnapshotMidi::nextTarget, 21 } })
    {
        SCOPED_TRACE (number);
        settingsWrites = 0;
        controller->snapshotMidi.learnPlace (2);
        deliver ("in-a", { cc (1, number, 127), cc (1, number, 0) });
        EXPECT_EQ (midiOf (2), "cc:1:" + juce::String (number));
        EXPECT_EQ (step == SnapshotMidi::previousTarget ? controller->snapshotMidi.previous : controller->snapshotMidi.next, MidiTrigger {});
        EXPECT_EQ (settingsWrites, 1);
    }
    EXPECT_EQ (midiOf (4), "note:1:60");

    // Given from the list window, a trigger leaves the steps the same way.
    controller->snapshotMidi.setPreviousNextTrigger (SnapshotMidi::nextTarget, trigger ("program:3:7"));
    settingsWrites = 0;
    controller->setSnapshotTrigger (4, trigger ("program:3:7"));
    EXPECT_EQ (controller->snapshotMidi.next, MidiTrigger {});
    EXPECT_EQ (midiOf (4), "program:3:7");
    EXPECT_EQ (settingsWrites, 1);
}

// Guards against a step trigger learned while a place keeps the same message, so one
// message would both recall and step.
TEST_F (SnapshotController, LearningAStepTakesTheTriggerFromThePlaces)
{
    start();
    controller->storeSnapshot (2, false);
    controller->storeSnapshot (6, false);
    controller->setSnapshotTrigger (2, trigger ("note:1:60"));
    controller->setSnapshotsEnabled (true);

    controller->snapshotMidi.learnPreviousNext (SnapshotMidi::nextTarget);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (controller->snapshotMidi.next, trigger ("note:1:60"));
    EXPECT_EQ (midiOf (2), juce::String());
    EXPECT_EQ (controller->currentPlace(), 6);
    EXPECT_FALSE (controller->isTriggerUsedBySnapshots (trigger ("note:1:61")));
    EXPECT_TRUE (controller->isTriggerUsedBySnapshots (trigger ("note:1:60")));
}

// Guards against a message that a plugin's parameter answers to being learned anyway,
// or refused with another text, or silently.
TEST_F (SnapshotController, AMessageTakenByAPluginsMappingIsRefusedWithTheMessage)
{
    start();
    controller->storeSnapshot (4, false);
    MidiMapping mapping;
    mapping.source = "cc:1:7";
    mapping.param = "gain";
    mapping.index = 0;
    mapping.name = "Gain";
    controller->channels[1].slots[0].midiMappings.push_back (mapping);
    ASSERT_TRUE (controller->isTriggerUsedByPlugin (trigger ("cc:1:7")));
    ASSERT_FALSE (controller->isTriggerUsedByPlugin (trigger ("cc:2:7")));

    std::vector<std::pair<juce::String, juce::String>> shown;
    controller->showMessage = [&shown] (const juce::String& title, const juce::String& text) { shown.push_back ({ title, text }); };
    controller->setSnapshotsEnabled (true);

    controller->snapshotMidi.learnPlace (4);
    deliver ("in-a", { cc (1, 7, 127), cc (1, 7, 0) });
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0].first, "That message is taken");
    EXPECT_EQ (shown[0].second, "Controller 7, channel 1 is already used by a plugin's parameter or by the tempo's tap. Choose "
                                "another for the snapshot, or take it off first.");
    EXPECT_TRUE (shown[0].second.startsWith (MidiTrigger::describe (trigger ("cc:1:7")) + " is already used"));
    EXPECT_EQ (midiOf (4), juce::String());
    EXPECT_FALSE (controller->snapshotMidi.learningPlace);

    // The same for the steps; with no way to show it, the refusal is silent.
    controller->showMessage = nullptr;
    controller->snapshotMidi.learnPreviousNext (SnapshotMidi::previousTarget);
    deliver ("in-a", { cc (1, 7, 127), cc (1, 7, 0) });
    EXPECT_EQ (controller->snapshotMidi.previous, MidiTrigger {});
    EXPECT_FALSE (controller->snapshotMidi.learningPreviousNext);
    EXPECT_EQ (shown.size(), 1u);

    // A message no mapping uses is learned.
    controller->snapshotMidi.learnPlace (4);
    deliver ("in-a", { cc (2, 7, 127) });
    EXPECT_EQ (midiOf (4), "cc:2:7");
}

// Guards against a chosen input that was absent at the switch-on never being opened
// when it appears, or opened without the views hearing of it.
TEST_F (SnapshotController, AChosenInputThatAppearsLaterIsOpenedOnTheReopenTimer)
{
    start();
    controller->storeSnapshot (3, false);
    controller->setSnapshotTrigger (3, trigger ("program:1:4"));
    controller->storeSnapshot (7, false);
    controller->snapshotMidi.setDevice ("in-late");
    controller->setSnapshotsEnabled (true);
    EXPECT_TRUE (controller->snapshotMidi.openIdentifiers.isEmpty());
    EXPECT_EQ (inputs.openNow ("in-a") + inputs.openNow ("in-b"), 0);

    ChangeCounter changes;
    controller->snapshotMidi.addChangeListener (&changes);
    runPostedCalls();
    changes.count = 0;

    inputs.add ("in-late", "Foot switch");
    EXPECT_TRUE (runMessageLoopUntil ([this] { return controller->snapshotMidi.openIdentifiers == juce::StringArray ("in-late"); }));
    EXPECT_TRUE (runMessageLoopUntil ([&changes] { return changes.count > 0; }));
    EXPECT_EQ (inputs.openNow ("in-late"), 1);

    deliver ("in-late", { juce::MidiMessage::programChange (1, 4) });
    EXPECT_EQ (controller->currentPlace(), 3);
    controller->snapshotMidi.removeChangeListener (&changes);
}

// Guards against inputs left open, and listened to, after snapshots are switched off.
TEST_F (SnapshotController, SwitchingSnapshotsOffClosesTheInputs)
{
    start();
    controller->storeSnapshot (3, false);
    controller->setSnapshotTrigger (3, trigger ("note:1:60"));
    controller->storeSnapshot (7, false);

    ChangeCounter changes;
    controller->addChangeListener (&changes);
    runPostedCalls();
    changes.count = 0;
    controller->setSnapshotsEnabled (true);
    EXPECT_TRUE (controller->snapshotsEnabled());
    EXPECT_TRUE (controller->snapshotMidi.enabled);
    EXPECT_EQ (controller->snapshotMidi.openIdentifiers, juce::StringArray ("in-a", "in-b"));
    EXPECT_EQ (inputs.openNow ("in-a"), 1);
    EXPECT_EQ (inputs.openNow ("in-b"), 1);
    runPostedCalls();
    EXPECT_GT (changes.count, 0);

    changes.count = 0;
    controller->setSnapshotsEnabled (false);
    EXPECT_FALSE (controller->snapshotsEnabled());
    EXPECT_FALSE (controller->snapshotMidi.enabled);
    EXPECT_FALSE (controller->snapshotMidi.isTimerRunning());
    EXPECT_EQ (inputs.openNow ("in-a") + inputs.openNow ("in-b"), 0);
    EXPECT_TRUE (controller->snapshotMidi.openIdentifiers.isEmpty());
    runPostedCalls();
    EXPECT_GT (changes.count, 0);

    inputs.send ("in-a", { noteOn (1, 60) });
    runPostedCalls();
    EXPECT_EQ (controller->currentPlace(), 7);

    // The same value again changes nothing.
    changes.count = 0;
    controller->setSnapshotsEnabled (false);
    runPostedCalls();
    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (inputs.opens ("in-a"), 1);
    controller->removeChangeListener (&changes);
}

//==============================================================================
// Between the inputs' threads and the controller; also run under ThreadSanitizer.

// Guards against messages posted by the inputs' threads running on a destroyed
// controller, and an input thread still inside its callback while the controller goes.
TEST (SnapshotControllerConcurrency, ADestroyedControllerRunsNoneOfTheMessagesInFlight)
{
    testing_support::TempHome home;
    testing_support::TestMidiInputs inputs;
    inputs.add ("in-a", "Keys");
    inputs.add ("in-b", "Pads");
    HostController::Options options;
    options.midiInputs = &inputs;
    options.midiReopenIntervalMs = 20;
    auto controller = std::make_unique<HostController> (options);

    MidiMapping mapping;
    mapping.source = "cc:1:7";
    controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));
    controller->channels[0].slots[0].midiMappings.push_back (mapping);
    controller->storeSnapshot (4, true);
    auto shown = std::make_shared<std::atomic<int>> (0);
    controller->showMessage = [shown] (const juce::String&, const juce::String&) { ++*shown; };
    controller->setSnapshotsEnabled (true);

    // The hooks are reached at all.
    controller->snapshotMidi.learnPlace (4);
    inputs.send ("in-a", { cc (1, 7, 127), cc (1, 7, 0) });
    runPostedCalls();
    ASSERT_EQ (shown->load(), 1);

    // A refusal posted and waiting for the message thread, with a stream of other
    // messages behind it...
    controller->snapshotMidi.learnPlace (4);
    std::vector<juce::MidiMessage> notes;
    for (int i = 0; i < 200; ++i)
        notes.push_back (noteOn (1 + i % 16, i % 128));
    inputs.send ("in-a", { cc (1, 7, 127) });
    inputs.send ("in-a", notes);
    // ...and more still coming in on the other input's thread.
    std::vector<juce::MidiMessage> stream;
    for (int i = 0; i < 20000; ++i)
        stream.push_back (juce::MidiMessage::programChange (1 + i % 16, i % 128));
    inputs.queue ("in-b", stream);

    const auto alive = controller->aliveToken();
    controller.reset();
    EXPECT_EQ (inputs.openNow ("in-a") + inputs.openNow ("in-b"), 0);

    inputs.flush ("in-b");
    runPostedCalls();
    EXPECT_EQ (shown->load(), 1);
    EXPECT_TRUE (runMessageLoopUntil ([&alive] { return alive.use_count() == 1; }));
}
