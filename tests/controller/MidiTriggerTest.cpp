// The trigger's text form both ways and the description the user reads.
#include "controller/MidiTrigger.h"

#include <gtest/gtest.h>

// Failures show the trigger's text form (found by argument lookup, hence not in the
// anonymous namespace).
static void PrintTo (const MidiTrigger& t, std::ostream* os)
{
    *os << MidiTrigger::toString (t);
}

namespace
{
MidiTrigger trigger (int kind, int channel, int number)
{
    MidiTrigger t;
    t.kind = kind;
    t.channel = channel;
    t.number = number;
    return t;
}

struct FromStringCase
{
    const char* name;
    const char* text;
    MidiTrigger expected;
};

const FromStringCase fromStringCases[] = {
    { "NoteOnChannel1", "note:1:60", trigger (MidiTrigger::note, 1, 60) },
    { "ControllerNumberClampedTo127AndChannelTo1", "cc:0:200", trigger (MidiTrigger::controller, 1, 127) },
    { "ChannelClampedTo16", "program:17:5", trigger (MidiTrigger::programChange, 16, 5) },
    { "NegativeNumberClampedTo0", "cc:3:-4", trigger (MidiTrigger::controller, 3, 0) },
    { "PitchBendKeepsItsNumber", "pitch:2:7", trigger (MidiTrigger::pitchBend, 2, 7) },
    { "PartsThatAreNoNumbersCountAs0", "note:x:y", trigger (MidiTrigger::note, 1, 0) },
    { "EmptyPartsCountAs0", "note::", trigger (MidiTrigger::note, 1, 0) },
    { "TwoPartsGiveNone", "note:5", MidiTrigger {} },
    { "FourPartsGiveNone", "note:1:60:2", MidiTrigger {} },
    { "ATrailingColonMakesAFourthPart", "note:1:60:", MidiTrigger {} },
    { "EmptyTextGivesNone", "", MidiTrigger {} },
    { "NoneWordGivesTheClearedTrigger", "none:3:4", MidiTrigger {} },
    { "UnknownWordGivesNone", "aftertouch:1:3", MidiTrigger {} },
    { "KindWordsAreCaseSensitive", "CC:1:7", MidiTrigger {} },
};

void PrintTo (const FromStringCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiTriggerFromString : public ::testing::TestWithParam<FromStringCase> {};
}

// Guards against a reader that splits, clamps or recognises kind words differently
// from the text form kept in settings and session files.
TEST_P (MidiTriggerFromString, ReadsTheTextForm)
{
    const auto& c = GetParam();
    EXPECT_EQ (MidiTrigger::fromString (c.text), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P (Table, MidiTriggerFromString, ::testing::ValuesIn (fromStringCases),
                          [] (const auto& test) { return std::string (test.param.name); });

namespace
{
struct ToStringCase
{
    const char* name;
    MidiTrigger trigger;
    const char* expected;
};

const ToStringCase toStringCases[] = {
    { "Note", trigger (MidiTrigger::note, 1, 60), "note:1:60" },
    { "Controller", trigger (MidiTrigger::controller, 16, 127), "cc:16:127" },
    { "Program", trigger (MidiTrigger::programChange, 10, 0), "program:10:0" },
    { "PitchBend", trigger (MidiTrigger::pitchBend, 3, 0), "pitch:3:0" },
    { "None", MidiTrigger {}, "none:1:0" },
};

void PrintTo (const ToStringCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiTriggerToString : public ::testing::TestWithParam<ToStringCase> {};
}

// Guards against wrong kind words or field order in the stored text, and against a
// text that does not read back as the same trigger.
TEST_P (MidiTriggerToString, WritesTheTextFormThatReadsBack)
{
    const auto& c = GetParam();
    EXPECT_EQ (MidiTrigger::toString (c.trigger), c.expected);
    EXPECT_EQ (MidiTrigger::fromString (MidiTrigger::toString (c.trigger)), c.trigger);
}

INSTANTIATE_TEST_SUITE_P (Table, MidiTriggerToString, ::testing::ValuesIn (toStringCases),
                          [] (const auto& test) { return std::string (test.param.name); });

namespace
{
struct DescribeCase
{
    const char* name;
    MidiTrigger trigger;
    const char* expected;
};

const DescribeCase describeCases[] = {
    { "MiddleCIsC3", trigger (MidiTrigger::note, 1, 60), "Note C3, channel 1" },
    { "Note63IsDSharp3", trigger (MidiTrigger::note, 2, 63), "Note D#3, channel 2" },
    { "Note0IsCMinus2", trigger (MidiTrigger::note, 16, 0), "Note C-2, channel 16" },
    { "Note127IsG8", trigger (MidiTrigger::note, 1, 127), "Note G8, channel 1" },
    { "Note11IsBMinus2", trigger (MidiTrigger::note, 1, 11), "Note B-2, channel 1" },
    { "Note12IsCMinus1", trigger (MidiTrigger::note, 1, 12), "Note C-1, channel 1" },
    { "Controller", trigger (MidiTrigger::controller, 2, 7), "Controller 7, channel 2" },
    { "ProgramsCountFrom1", trigger (MidiTrigger::programChange, 10, 0), "Program 1, channel 10" },
    { "PitchBend", trigger (MidiTrigger::pitchBend, 3, 0), "Pitch bend, channel 3" },
    { "None", MidiTrigger {}, "not set" },
};

void PrintTo (const DescribeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiTriggerDescribe : public ::testing::TestWithParam<DescribeCase> {};
}

// Guards against wrong note names or octaves, programs not counted from 1, and
// arguments swapped between the placeholders.
TEST_P (MidiTriggerDescribe, SaysWhatTheMessageIs)
{
    const auto& c = GetParam();
    EXPECT_EQ (MidiTrigger::describe (c.trigger), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, MidiTriggerDescribe, ::testing::ValuesIn (describeCases),
                          [] (const auto& test) { return std::string (test.param.name); });

// Guards against a description that fills the placeholders before translating, or
// does not translate at all.
TEST (MidiTrigger, DescriptionsAreTranslatedBeforeTheirPlaceholdersAreFilled)
{
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
        "language: Test\n"
        "\"Note %1, channel %2\" = \"Nota %1, canal %2\"\n"
        "\"Program %1, channel %2\" = \"Programa %1, canal %2\"\n"
        "\"Pitch bend, channel %1\" = \"Inflexion, canal %1\"\n"
        "\"not set\" = \"sin asignar\"\n", false));
    EXPECT_EQ (MidiTrigger::describe (trigger (MidiTrigger::note, 1, 61)), "Nota C#3, canal 1");
    EXPECT_EQ (MidiTrigger::describe (trigger (MidiTrigger::programChange, 4, 9)), "Programa 10, canal 4");
    EXPECT_EQ (MidiTrigger::describe (trigger (MidiTrigger::pitchBend, 5, 0)), "Inflexion, canal 5");
    EXPECT_EQ (MidiTrigger::describe (MidiTrigger {}), "sin asignar");
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// Guards against a comparison that ignores a field: equal only when kind, channel and
// number all are.
TEST (MidiTrigger, TriggersAreEqualOnlyWhenEveryFieldIs)
{
    const auto a = trigger (MidiTrigger::controller, 1, 7);
    EXPECT_EQ (a, trigger (MidiTrigger::controller, 1, 7));
    EXPECT_NE (a, trigger (MidiTrigger::note, 1, 7));
    EXPECT_NE (a, trigger (MidiTrigger::controller, 2, 7));
    EXPECT_NE (a, trigger (MidiTrigger::controller, 1, 8));
    EXPECT_EQ (MidiTrigger {}, trigger (MidiTrigger::none, 1, 0));
}
