// What one MIDI message does to a mapped parameter, mode by mode: the values a control
// gives, where a pickup control takes over and lets go, an encoder's steps, and the
// notes that toggle or hold. Also which message a slot's mapping answers to.
#include "controller/MidiLearn.h"
#include "model/MidiMapping.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
MidiMapping::Input control (float value) { return { value, (int) std::lround (value * 127.0f), false, false }; }
MidiMapping::Input encoder (int ccValue) { return { (float) ccValue / 127.0f, ccValue, false, false }; }
MidiMapping::Input noteOn() { return { 0.0f, 0, true, false }; }
MidiMapping::Input noteOff() { return { 0.0f, 0, false, true }; }

MidiMapping mappingWith (MidiMapping::Mode mode)
{
    MidiMapping m;
    m.mode = mode;
    return m;
}

struct Step
{
    const char* what;
    MidiMapping::Input input;
    float current;                  // the parameter's value before the message
    std::optional<float> expected;  // what the mapping sets, or nothing
};

struct Case
{
    const char* name;
    MidiMapping::Mode mode;
    std::vector<Step> steps;   // run in order on one mapping, whose run-time state carries over
};

class MappingModes : public ::testing::TestWithParam<Case> {};

// Guards against a mode rule off by its numbers: a pickup taking over before it meets the
// value or not letting go after a recall, an encoder's direction or step wrong, a toggle
// or hold answering the wrong note message.
TEST_P (MappingModes, eachMessageGivesTheModesValue)
{
    auto mapping = mappingWith (GetParam().mode);
    for (const auto& step : GetParam().steps)
    {
        SCOPED_TRACE (step.what);
        const auto result = mapping.apply (step.input, step.current);
        ASSERT_EQ (result.has_value(), step.expected.has_value());
        if (result.has_value())
        {
            EXPECT_FLOAT_EQ (*result, *step.expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, MappingModes,
    ::testing::Values (
        Case { "Jump", MidiMapping::Mode::Jump,
               { { "any value is taken", control (0.1f), 0.9f, 0.1f }, { "also far away", control (1.0f), 0.0f, 1.0f } } },
        Case { "Pickup", MidiMapping::Mode::Pickup,
               { { "0.1 below 0.5: nothing", control (0.1f), 0.5f, std::nullopt },
                 { "0.3 still below: nothing", control (0.3f), 0.5f, std::nullopt },
                 { "0.6 crossed 0.5: taken", control (0.6f), 0.5f, 0.6f },
                 { "caught: follows", control (0.7f), 0.6f, 0.7f },
                 { "a recall set 0.2: the control lets go", control (0.75f), 0.2f, std::nullopt },
                 { "0.5 not yet met 0.2", control (0.5f), 0.2f, std::nullopt },
                 { "within 0.02 of 0.2: taken", control (0.21f), 0.2f, 0.21f } } },
        Case { "PickupCrossingAfterRecall", MidiMapping::Mode::Pickup,
               { { "near: taken", control (0.51f), 0.5f, 0.51f },
                 { "a recall set 0.2", control (0.6f), 0.2f, std::nullopt },
                 { "crossing 0.2 downwards: taken", control (0.1f), 0.2f, 0.1f },
                 { "a move of 0.02 by something else keeps it caught", control (0.15f), 0.12f, 0.15f },
                 { "a move of 0.04 by something else lets go", control (0.1f), 0.19f, std::nullopt } } },
        Case { "EndlessEncoder", MidiMapping::Mode::Relative,
               { { "1 adds 0.01", encoder (1), 0.5f, 0.51f },
                 { "127 takes 0.01", encoder (127), 0.5f, 0.49f },
                 { "65 takes 0.63", encoder (65), 0.7f, 0.07f },
                 { "63 adds 0.63", encoder (63), 0.2f, 0.83f },
                 { "64 does nothing", encoder (64), 0.5f, std::nullopt },
                 { "0 does nothing", encoder (0), 0.5f, std::nullopt },
                 { "clamped at 1", encoder (10), 0.95f, 1.0f },
                 { "clamped at 0", encoder (120), 0.03f, 0.0f } } },
        Case { "Toggle", MidiMapping::Mode::Toggle,
               { { "on at 0 gives 1", noteOn(), 0.0f, 1.0f },
                 { "on at 1 gives 0", noteOn(), 1.0f, 0.0f },
                 { "on at 0.5 gives 1", noteOn(), 0.5f, 1.0f },
                 { "off does nothing", noteOff(), 1.0f, std::nullopt },
                 { "a controller does nothing", control (1.0f), 0.0f, std::nullopt } } },
        Case { "WhileHeld", MidiMapping::Mode::Momentary,
               { { "on gives 1", noteOn(), 0.0f, 1.0f },
                 { "off gives 0", noteOff(), 1.0f, 0.0f },
                 { "a controller does nothing", control (1.0f), 0.3f, std::nullopt } } }),
    [] (const auto& test) { return std::string (test.param.name); });

// Guards against a note-on with velocity 0 counting as a press for a held or toggled
// parameter: the message a keyboard sends when a key is let go.
TEST (MappingInput, noteOnWithVelocityZeroIsANoteOff)
{
    const auto input = MidiLearn::mappingInput (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0));
    EXPECT_FALSE (input.noteOn);
    EXPECT_TRUE (input.noteOff);

    auto held = mappingWith (MidiMapping::Mode::Momentary);
    EXPECT_EQ (held.apply (input, 1.0f), std::optional<float> (0.0f));
    auto toggled = mappingWith (MidiMapping::Mode::Toggle);
    EXPECT_EQ (toggled.apply (input, 0.0f), std::nullopt);
}

// Guards against a controller's or pitch bend's value scaled on the wrong range.
TEST (MappingInput, controllerAndPitchBendValuesAreNormalised)
{
    const auto cc = MidiLearn::mappingInput (juce::MidiMessage::controllerEvent (2, 7, 127));
    EXPECT_FLOAT_EQ (cc.value, 1.0f);
    EXPECT_EQ (cc.ccValue, 127);
    const auto bend = MidiLearn::mappingInput (juce::MidiMessage::pitchWheel (1, 16383));
    EXPECT_FLOAT_EQ (bend.value, 1.0f);
    EXPECT_EQ (bend.ccValue, 0);
    EXPECT_FLOAT_EQ (MidiLearn::mappingInput (juce::MidiMessage::pitchWheel (1, 0)).value, 0.0f);
}

// Guards against a message taken for the wrong kind, channel or number, which would
// make a note mapping answer a controller of the same number.
TEST (PluginTrigger, messagesGiveTheirKindChannelAndNumber)
{
    EXPECT_EQ (MidiTrigger::toString (MidiLearn::pluginTrigger (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 90))), "note:3:60");
    EXPECT_EQ (MidiTrigger::toString (MidiLearn::pluginTrigger (juce::MidiMessage::noteOff (3, 60))), "note:3:60");
    EXPECT_EQ (MidiTrigger::toString (MidiLearn::pluginTrigger (juce::MidiMessage::controllerEvent (16, 60, 0))), "cc:16:60");
    EXPECT_EQ (MidiLearn::pluginTrigger (juce::MidiMessage::pitchWheel (5, 100)), (MidiTrigger { MidiTrigger::pitchBend, 5, 0 }));
    EXPECT_EQ (MidiLearn::pluginTrigger (juce::MidiMessage::programChange (1, 4)), (MidiTrigger { MidiTrigger::none, 1, 0 }));
    EXPECT_EQ (MidiLearn::pluginTrigger (juce::MidiMessage::aftertouchChange (1, 60, 4)).kind, MidiTrigger::none);
}
}
