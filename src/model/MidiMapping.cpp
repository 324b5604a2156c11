#include "model/MidiMapping.h"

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
