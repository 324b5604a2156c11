// SnapshotMidi driven through test MIDI inputs that send from their own threads, as a
// MIDI driver does; the hooks stand in for the controller and the settings.
#include "controller/SnapshotMidi.h"
#include "support/MessageLoop.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;
using testing_support::runPostedCalls;

namespace
{
juce::MidiMessage noteOn (int channel, int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

juce::MidiMessage cc (int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}

juce::MidiMessage program (int channel, int number)
{
    return juce::MidiMessage::programChange (channel, number);
}

MidiTrigger fromText (const char* text)
{
    return MidiTrigger::fromString (text);
}

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Short enough that the timer's work is seen at once; the product's interval is checked apart.
constexpr int testIntervalMs = 20;

class SnapshotMidiTest : public ::testing::Test
{
protected:
    SnapshotMidiTest()
    {
        inputs.add ("in-a", "Keys");
        inputs.add ("in-b", "Pads");
        midi.onTrigger = [this] (const MidiTrigger& t)
        {
            triggers.add (MidiTrigger::toString (t));
            return placeTriggers.contains (MidiTrigger::toString (t));
        };
        midi.onStep = [this] (int delta) { steps.push_back (delta); };
        midi.onLearned = [this] (const MidiTrigger& t, int place) { learned.push_back ({ MidiTrigger::toString (t), place }); };
        midi.isTaken = [this] (const MidiTrigger& t) { return takenTriggers.contains (MidiTrigger::toString (t)); };
        midi.onTaken = [this] (const MidiTrigger& t) { refused.add (MidiTrigger::toString (t)); };
        midi.onSettingsChanged = [this] { ++settingsWrites; };
        midi.addChangeListener (&changes);
    }

    ~SnapshotMidiTest() override { midi.removeChangeListener (&changes); }

    // Sends from the input's thread and runs what it posted to the message thread.
    void deliver (const juce::String& input, std::vector<juce::MidiMessage> messages)
    {
        inputs.send (input, std::move (messages));
        runPostedCalls();
    }

    // Notifications already asked for are counted from here on.
    int changesNow()
    {
        runPostedCalls();
        return changes.count;
    }

    testing_support::TestMidiInputs inputs;   // outlives midi's handles
    SnapshotMidi midi { inputs, testIntervalMs };
    ChangeCounter changes;

    juce::StringArray placeTriggers;   // what the stand-in controller's places hold
    juce::StringArray takenTriggers;   // what is used outside snapshots
    juce::StringArray triggers, refused;
    std::vector<int> steps;
    std::vector<std::pair<juce::String, int>> learned;
    int settingsWrites = 0;
};
}

// Guards against messages handled while snapshots are off, or not reaching the recall at all.
TEST_F (SnapshotMidiTest, NoteOnChannel1Note60ReachesTheRecallOnlyWhileEnabled)
{
    EXPECT_EQ (inputs.openNow ("in-a"), 0);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_TRUE (triggers.isEmpty());

    midi.setEnabled (true);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (triggers, juce::StringArray ("note:1:60"));

    midi.setEnabled (false);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (triggers.size(), 1);
}

namespace
{
struct FilterCase
{
    const char* name;
    std::vector<juce::MidiMessage> messages;
    std::vector<const char*> fired;
};

const FilterCase filterCases[] = {
    { "ControllerFiresOnRisingEdgesOnly", { cc (1, 7, 127), cc (1, 7, 127), cc (1, 7, 0), cc (1, 7, 127) }, { "cc:1:7", "cc:1:7" } },
    { "ControllerFiresFromItsFirstValueAt64", { cc (1, 7, 63), cc (1, 7, 64), cc (1, 7, 100) }, { "cc:1:7" } },
    { "ControllerBelow64NeverFires", { cc (1, 7, 63), cc (1, 7, 10) }, {} },
    { "ControllerEdgesAreKeptPerChannel", { cc (1, 7, 127), cc (2, 7, 127) }, { "cc:1:7", "cc:2:7" } },
    { "ControllerEdgesAreKeptPerNumber", { cc (1, 7, 127), cc (1, 8, 127), cc (1, 7, 127) }, { "cc:1:7", "cc:1:8" } },
    { "NoteOnWithVelocity0NeverFires", { noteOn (1, 60, 0), noteOn (1, 60, 0) }, {} },
    { "NoteOffNeverFires", { juce::MidiMessage::noteOff (1, 60, (juce::uint8) 64) }, {} },
    { "NoteOnFiresOnEveryChannel", { noteOn (16, 0, 1), noteOn (3, 127) }, { "note:16:0", "note:3:127" } },
    { "ProgramChangeFiresOnEveryMessage", { program (10, 0), program (10, 0) }, { "program:10:0", "program:10:0" } },
    { "PitchBendNeverFires", { juce::MidiMessage::pitchWheel (1, 16000) }, {} },
    { "AftertouchAndClockNeverFire", { juce::MidiMessage::channelPressureChange (1, 90), juce::MidiMessage::midiClock() }, {} },
};

void PrintTo (const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

class SnapshotMidiMessages : public SnapshotMidiTest,
                             public ::testing::WithParamInterface<FilterCase> {};
}

// Guards against the wrong messages recalling: falling or repeated controllers, note-offs
// in note-on clothing, pitch bend; and against edges shared between channels or numbers.
TEST_P (SnapshotMidiMessages, FireOnlyAsTriggers)
{
    midi.setEnabled (true);
    deliver ("in-a", GetParam().messages);
    juce::StringArray expected;
    for (auto* text : GetParam().fired)
        expected.add (text);
    EXPECT_EQ (triggers, expected);
}

INSTANTIATE_TEST_SUITE_P (Table, SnapshotMidiMessages, ::testing::ValuesIn (filterCases),
                          [] (const auto& test) { return std::string (test.param.name); });

// Guards against previous and next swapped, or a step trigger fired on a falling edge.
TEST_F (SnapshotMidiTest, PreviousAndNextStepThroughThePlaces)
{
    midi.setSettings ({}, "cc:1:20", "cc:1:21");
    midi.setEnabled (true);
    deliver ("in-a", { cc (1, 20, 127), cc (1, 21, 127), cc (1, 21, 0), cc (1, 21, 127), cc (1, 20, 127) });
    EXPECT_EQ (steps, (std::vector<int> { -1, +1, +1 }));
}

// Guards against a message that recalls a place also stepping.
TEST_F (SnapshotMidiTest, APlaceTriggerWinsOverPreviousAndNext)
{
    midi.setSettings ({}, "note:1:60", "note:1:62");
    placeTriggers.add ("note:1:60");
    midi.setEnabled (true);
    deliver ("in-a", { noteOn (1, 60), noteOn (1, 62) });
    EXPECT_EQ (triggers, juce::StringArray ("note:1:60", "note:1:62"));
    EXPECT_EQ (steps, (std::vector<int> { +1 }));
}

// Guards against a place keeping a message that also steps: learning it for a place
// takes it from next, and the settings are written.
TEST_F (SnapshotMidiTest, LearningAPlaceWithTheNextTriggerMovesItToThePlace)
{
    midi.setSettings ({}, "cc:1:20", "cc:1:21");
    midi.setEnabled (true);
    const int before = changesNow();
    midi.learnPlace (4);
    EXPECT_TRUE (midi.learningPlace);
    EXPECT_EQ (midi.learnPlaceIndex, 4);
    EXPECT_GT (changesNow(), before);

    deliver ("in-a", { cc (1, 21, 127) });
    EXPECT_EQ (learned, (std::vector<std::pair<juce::String, int>> { { "cc:1:21", 4 } }));
    EXPECT_EQ (midi.next, MidiTrigger {});
    EXPECT_EQ (midi.previous, fromText ("cc:1:20"));
    EXPECT_FALSE (midi.learningPlace);
    EXPECT_EQ (settingsWrites, 1);
    // A learned message is not also a recall or a step.
    EXPECT_TRUE (triggers.isEmpty());
    EXPECT_TRUE (steps.empty());
}

// Guards against previous learned without taking the message from the places that had it.
TEST_F (SnapshotMidiTest, LearningPreviousTakesTheMessageFromEveryPlace)
{
    placeTriggers.add ("note:1:60");
    midi.setEnabled (true);
    midi.learnPreviousNext (SnapshotMidi::previousTarget);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (learned, (std::vector<std::pair<juce::String, int>> { { "note:1:60", -1 } }));
    EXPECT_EQ (midi.previous, fromText ("note:1:60"));
    EXPECT_FALSE (midi.learningPreviousNext);
    EXPECT_EQ (settingsWrites, 1);
    EXPECT_TRUE (triggers.isEmpty());
}

// Guards against next learned with previous's message clearing previous, and against
// next being compared before previous.
TEST_F (SnapshotMidiTest, LearningNextWithPreviousMessageKeepsBothAndThatMessageStepsBack)
{
    midi.setSettings ({}, "note:1:60", {});
    midi.setEnabled (true);
    midi.learnPreviousNext (SnapshotMidi::nextTarget);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (midi.previous, fromText ("note:1:60"));
    EXPECT_EQ (midi.next, fromText ("note:1:60"));
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (steps, (std::vector<int> { -1 }));
}

// Guards against two learnings at once, and stopLearning notifying when nothing was learned.
TEST_F (SnapshotMidiTest, OneLearningAtATimeAndStopLearningEndsIt)
{
    midi.learnPreviousNext (SnapshotMidi::nextTarget);
    EXPECT_EQ (midi.learnTarget, SnapshotMidi::nextTarget);
    midi.learnPlace (3);
    EXPECT_TRUE (midi.learningPlace);
    EXPECT_FALSE (midi.learningPreviousNext);
    midi.learnPreviousNext (SnapshotMidi::previousTarget);
    EXPECT_TRUE (midi.learningPreviousNext);
    EXPECT_FALSE (midi.learningPlace);

    int before = changesNow();
    midi.stopLearning();
    EXPECT_FALSE (midi.learningPreviousNext);
    EXPECT_FALSE (midi.learningPlace);
    EXPECT_EQ (changesNow(), before + 1);

    before = changesNow();
    midi.stopLearning();
    EXPECT_EQ (changesNow(), before);
}

// Guards against a switch-off that leaves previous/next learning waiting, or that ends
// a place's learning, which only a message or stopLearning ends.
TEST_F (SnapshotMidiTest, SwitchingOffEndsOnlyThePreviousNextLearning)
{
    midi.setEnabled (true);
    midi.learnPreviousNext (SnapshotMidi::previousTarget);
    midi.setEnabled (false);
    EXPECT_FALSE (midi.learningPreviousNext);

    midi.setEnabled (true);
    midi.learnPlace (2);
    midi.setEnabled (false);
    EXPECT_TRUE (midi.learningPlace);
}

// Guards against learning ended by a message that is no trigger (a note-on of velocity
// 0, a controller that does not rise through 64).
TEST_F (SnapshotMidiTest, OnlyATriggerEndsALearning)
{
    midi.setEnabled (true);
    midi.learnPlace (2);
    deliver ("in-a", { noteOn (1, 60, 0), cc (1, 7, 10), juce::MidiMessage::pitchWheel (1, 100) });
    EXPECT_TRUE (midi.learningPlace);
    EXPECT_TRUE (learned.empty());
    deliver ("in-a", { cc (1, 7, 127) });
    EXPECT_EQ (learned, (std::vector<std::pair<juce::String, int>> { { "cc:1:7", 2 } }));
}

// Guards against a learned message that is used elsewhere being taken anyway, or
// refused without telling the user and ending the learning.
TEST_F (SnapshotMidiTest, ATakenMessageIsRefusedAndLearnsNothing)
{
    midi.setSettings ({}, "cc:1:20", {});
    takenTriggers.add ("cc:1:7");
    midi.setEnabled (true);
    for (const bool place : { true, false })
    {
        SCOPED_TRACE (place ? "place" : "next");
        refused.clear();
        if (place)
            midi.learnPlace (5);
        else
            midi.learnPreviousNext (SnapshotMidi::nextTarget);
        const int before = changesNow();
        deliver ("in-a", { cc (1, 7, 127), cc (1, 7, 0) });
        EXPECT_EQ (refused, juce::StringArray ("cc:1:7"));
        EXPECT_FALSE (midi.learningPlace);
        EXPECT_FALSE (midi.learningPreviousNext);
        EXPECT_GT (changesNow(), before);
    }
    EXPECT_TRUE (learned.empty());
    EXPECT_EQ (midi.previous, fromText ("cc:1:20"));
    EXPECT_EQ (midi.next, MidiTrigger {});
    EXPECT_EQ (settingsWrites, 0);
    EXPECT_TRUE (triggers.isEmpty());

    // Outside learning the taken message is an ordinary message.
    deliver ("in-a", { cc (1, 7, 127) });
    EXPECT_EQ (triggers, juce::StringArray ("cc:1:7"));
}

// Guards against a cleared or set step trigger that is not written to the settings or shown.
TEST_F (SnapshotMidiTest, SettingAStepTriggerWritesTheSettingsAndNotifies)
{
    midi.setSettings ({}, "cc:1:20", "cc:1:21");
    EXPECT_EQ (settingsWrites, 0);
    EXPECT_EQ (changesNow(), 0);

    midi.setPreviousNextTrigger (SnapshotMidi::nextTarget, fromText ("program:2:3"));
    EXPECT_EQ (midi.next, fromText ("program:2:3"));
    // Any trigger of kind none clears, whatever its channel and number say.
    MidiTrigger noneOnChannel5;
    noneOnChannel5.channel = 5;
    noneOnChannel5.number = 9;
    midi.setPreviousNextTrigger (SnapshotMidi::previousTarget, noneOnChannel5);
    EXPECT_EQ (midi.previous, MidiTrigger {});
    EXPECT_EQ (settingsWrites, 2);
    EXPECT_EQ (changesNow(), 1);   // two requests before the loop ran: one message
}

// Guards against a chosen input that does not narrow what is listened to, or a repeated
// choice that reopens and rewrites the settings.
TEST_F (SnapshotMidiTest, ChoosingAnInputListensToThatOneOnly)
{
    midi.setEnabled (true);
    EXPECT_EQ (midi.openIdentifiers, juce::StringArray ("in-a", "in-b"));

    midi.setDevice ("in-b");
    EXPECT_EQ (midi.device, "in-b");
    EXPECT_EQ (midi.openIdentifiers, juce::StringArray ("in-b"));
    EXPECT_EQ (inputs.openNow ("in-a"), 0);
    EXPECT_EQ (settingsWrites, 1);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_TRUE (triggers.isEmpty());
    deliver ("in-b", { noteOn (1, 61) });
    EXPECT_EQ (triggers, juce::StringArray ("note:1:61"));

    midi.setDevice ("in-b");
    EXPECT_EQ (settingsWrites, 1);
    EXPECT_EQ (inputs.opens ("in-b"), 2);

    // Chosen while off: only remembered.
    midi.setEnabled (false);
    midi.setDevice ({});
    EXPECT_EQ (inputs.openNow ("in-a") + inputs.openNow ("in-b"), 0);
    EXPECT_EQ (settingsWrites, 2);
}

// Guards against inputs opened in another order than the system lists them.
TEST_F (SnapshotMidiTest, AllInputsAreOpenedInTheSystemsOrder)
{
    inputs.add ("in-c", "Drums");
    inputs.remove ("in-a");
    inputs.add ("in-a", "Keys");
    midi.setEnabled (true);
    EXPECT_EQ (midi.openIdentifiers, juce::StringArray ("in-b", "in-c", "in-a"));
}

// Guards against a chosen input that was unplugged at the start never being opened
// when it appears, or opened without the views hearing of it.
TEST_F (SnapshotMidiTest, AChosenInputThatAppearsLaterIsOpenedByTheTimer)
{
    midi.setDevice ("in-late");
    midi.setEnabled (true);
    EXPECT_TRUE (midi.openIdentifiers.isEmpty());
    const int before = changesNow();

    inputs.add ("in-late", "Foot switch");
    EXPECT_EQ (inputs.opens ("in-late"), 0);   // nothing before the timer looks
    ASSERT_TRUE (runMessageLoopUntil ([&] { return midi.openIdentifiers == juce::StringArray ("in-late"); }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count > before; }));
    deliver ("in-late", { program (1, 3) });
    EXPECT_EQ (triggers, juce::StringArray ("program:1:3"));
}

// Guards against an unplugged input kept as open, so the views show it and it never
// comes back when replugged.
TEST_F (SnapshotMidiTest, AnInputThatVanishesIsDroppedAndComesBack)
{
    midi.setEnabled (true);
    const int before = changesNow();
    inputs.remove ("in-b");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return midi.openIdentifiers == juce::StringArray ("in-a"); }));
    EXPECT_EQ (inputs.openNow ("in-b"), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count > before; }));

    inputs.add ("in-b", "Pads");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return midi.openIdentifiers == juce::StringArray ("in-a", "in-b"); }));
    EXPECT_EQ (inputs.openNow ("in-b"), 1);
}

// Guards against an input that would not open being given up, or blocking the others.
TEST_F (SnapshotMidiTest, AnInputThatRefusesIsTriedAgainOnEveryTick)
{
    inputs.setRefusesOpen ("in-b", true);
    midi.setEnabled (true);
    EXPECT_EQ (midi.openIdentifiers, juce::StringArray ("in-a"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inputs.openRequests ("in-b") >= 3; }));
    EXPECT_EQ (inputs.opens ("in-b"), 0);

    inputs.setRefusesOpen ("in-b", false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return midi.openIdentifiers == juce::StringArray ("in-a", "in-b"); }));
    deliver ("in-b", { noteOn (2, 40) });
    EXPECT_EQ (triggers, juce::StringArray ("note:2:40"));
}

// Guards against a timer that reopens the inputs, or notifies, when nothing changed.
TEST_F (SnapshotMidiTest, AnUnchangedInputListIsLeftAlone)
{
    midi.setEnabled (true);
    const int before = changesNow();
    const int listed = inputs.listings();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inputs.listings() >= listed + 3; }));
    EXPECT_EQ (inputs.opens ("in-a"), 1);
    EXPECT_EQ (inputs.opens ("in-b"), 1);
    EXPECT_EQ (changesNow(), before);
}

// Guards against the product looking for inputs at another pace, or while off.
TEST_F (SnapshotMidiTest, TheProductLooksForInputsEvery2000MsWhileEnabled)
{
    SnapshotMidi product (inputs);
    EXPECT_FALSE (product.isTimerRunning());
    product.setEnabled (true);
    EXPECT_TRUE (product.isTimerRunning());
    EXPECT_EQ (product.getTimerInterval(), 2000);
    product.setEnabled (false);
    EXPECT_FALSE (product.isTimerRunning());
}

// Guards against inputs left open when snapshots are switched off, and against a
// message that was on its way when they were switched off still recalling.
TEST_F (SnapshotMidiTest, SwitchingOffClosesTheInputsAndIgnoresMessagesOnTheirWay)
{
    midi.setEnabled (true);
    EXPECT_EQ (inputs.openNow ("in-a"), 1);
    EXPECT_EQ (inputs.openNow ("in-b"), 1);

    inputs.send ("in-a", { noteOn (1, 60) });   // posted, not yet handled
    midi.setEnabled (false);
    runPostedCalls();
    EXPECT_TRUE (triggers.isEmpty());
    EXPECT_EQ (inputs.openNow ("in-a"), 0);
    EXPECT_EQ (inputs.openNow ("in-b"), 0);
    EXPECT_TRUE (midi.openIdentifiers.isEmpty());
    EXPECT_FALSE (midi.isTimerRunning());

    // Setting the same state again does nothing.
    midi.setEnabled (false);
    midi.setEnabled (true);
    midi.setEnabled (true);
    EXPECT_EQ (inputs.opens ("in-a"), 2);
}

// Guards against a wrong channel, number or kind read from a message.
TEST (SnapshotMidi, TriggerFromMessageReadsKindChannelAndNumber)
{
    EXPECT_EQ (SnapshotMidi::triggerFromMessage (noteOn (5, 64)), fromText ("note:5:64"));
    EXPECT_EQ (SnapshotMidi::triggerFromMessage (noteOn (5, 64, 0)), MidiTrigger {});
    EXPECT_EQ (SnapshotMidi::triggerFromMessage (cc (16, 0, 64)), fromText ("cc:16:0"));
    EXPECT_EQ (SnapshotMidi::triggerFromMessage (cc (16, 0, 63)), MidiTrigger {});
    EXPECT_EQ (SnapshotMidi::triggerFromMessage (program (1, 127)), fromText ("program:1:127"));
    EXPECT_EQ (SnapshotMidi::triggerFromMessage (juce::MidiMessage::pitchWheel (2, 0)), MidiTrigger {});
    EXPECT_EQ (SnapshotMidi::triggerFromMessage (juce::MidiMessage::midiStart()), MidiTrigger {});
}
