#include "model/MidiMapping.h"

#include <cmath>

namespace
{
struct ModeWord { MidiMapping::Mode mode; const char* word; };

constexpr ModeWord modeWords[] = {
    { MidiMapping::Mode::Jump, "jump" },
    { MidiMapping::Mode::Pickup, "pickup" },
    { MidiMapping::Mode::Relative, "relative" },
    { MidiMapping::Mode::Toggle, "toggle" },
    { MidiMapping::Mode::Momentary, "momentary" },
};
}

std::optional<float> MidiMapping::apply (const Input& input, float current)
{
    switch (mode)
    {
        case Mode::Jump:
            return input.value;

        case Mode::Pickup:
        {
            if (pickupCaught)
            {
                // Something else (a recall, the editor) moved the parameter away from
                // where the control left it: the control has to meet it again.
                if (lastSet >= 0.0f && std::abs (current - lastSet) > 0.03f)
                {
                    pickupCaught = false;
                }
                else
                {
                    lastInput = lastSet = input.value;
                    return input.value;
                }
            }

            // The control takes over once it has crossed the parameter's value since its
            // last message, or comes close to it.
            const bool crossed = lastInput >= 0.0f && (input.value - current) * (lastInput - current) <= 0.0f;
            const bool picked = crossed || std::abs (input.value - current) <= 0.02f;
            pickupCaught = picked;
            lastInput = input.value;
            if (! picked)
                return std::nullopt;
            lastSet = input.value;
            return input.value;
        }

        case Mode::Relative:
        {
            // Two's-complement steps of an endless encoder: 65..127 turn down.
            int steps = input.ccValue;
            if (steps >= 65 && steps <= 127)
                steps -= 128;
            if (steps == 0 || steps == 64)
                return std::nullopt;
            return juce::jlimit (0.0f, 1.0f, current + (float) steps * 0.01f);
        }

        case Mode::Toggle:
            if (! input.noteOn)
                return std::nullopt;
            return current > 0.5f ? 0.0f : 1.0f;

        case Mode::Momentary:
            if (input.noteOn)
                return 1.0f;
            if (input.noteOff)
                return 0.0f;
            return std::nullopt;
    }
    return std::nullopt;
}

juce::String MidiMapping::modeWord (Mode m)
{
    for (const auto& entry : modeWords)
        if (entry.mode == m)
            return entry.word;
    return "jump";
}

std::optional<MidiMapping::Mode> MidiMapping::modeFromWord (const juce::String& word)
{
    for (const auto& entry : modeWords)
        if (word == entry.word)
            return entry.mode;
    return std::nullopt;
}
