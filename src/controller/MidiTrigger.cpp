/*
 * Converts a trigger between its fields, its stored text and the wording shown to the user.
 * kindWord() and fromString() must agree on the kind words, or stored triggers would read back as
 * cleared. The range limits are applied on reading, not on writing.
 */
#include "controller/MidiTrigger.h"

#include "model/TranslateWithArgs.h"

namespace
{
const char* kindWord (int kind)
{
    switch (kind)
    {
        case MidiTrigger::note:          return "note";
        case MidiTrigger::controller:    return "cc";
        case MidiTrigger::programChange: return "program";
        case MidiTrigger::pitchBend:     return "pitch";
        default:                         return "none";
    }
}

// Every ":" splits, so empty parts count: "note::60" has three parts, "note:1:60:" four.
juce::StringArray splitAtColons (const juce::String& text)
{
    juce::StringArray parts;
    int start = 0;
    for (;;)
    {
        // For "cc:1:7" the parts start at 0, 3 and 5. Empty text still gives one empty part, so
        // fromString() turns it down by its count.
        const int colon = text.indexOfChar (start, ':');
        if (colon < 0)
        {
            parts.add (text.substring (start));
            return parts;
        }
        parts.add (text.substring (start, colon));
        start = colon + 1;
    }
}
}

juce::String MidiTrigger::toString (const MidiTrigger& trigger)
{
    // A cleared trigger becomes "none:1:0"; fromString() does not know that word and so returns
    // the cleared trigger again.
    return juce::String (kindWord (trigger.kind)) + ":" + juce::String (trigger.channel) + ":" + juce::String (trigger.number);
}

MidiTrigger MidiTrigger::fromString (const juce::String& text)
{
    const auto parts = splitAtColons (text);
    if (parts.size() != 3)
        return {};

    MidiTrigger trigger;
    const auto& word = parts[0];
    if (word == "note")
        trigger.kind = note;
    else if (word == "cc")
        trigger.kind = controller;
    else if (word == "program")
        trigger.kind = programChange;
    else if (word == "pitch")
        trigger.kind = pitchBend;
    else
        return {};

    // "note:0:200" therefore reads as channel 1, number 127.
    trigger.channel = juce::jlimit (1, 16, parts[1].getIntValue());
    trigger.number = juce::jlimit (0, 127, parts[2].getIntValue());
    return trigger;
}

juce::String MidiTrigger::noteName (int number)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Adding 12 before the second remainder keeps the index within 0..11 for a negative number
    // too. Note 70 gives index 10 and octave 70 / 12 - 2 = 3, so "A#3".
    return juce::String (names[((number % 12) + 12) % 12]) + juce::String (number / 12 - 2);
}

juce::String MidiTrigger::describe (const MidiTrigger& trigger)
{
    switch (trigger.kind)
    {
        case note:          return translateWithStringInt ("Note %1, channel %2", noteName (trigger.number), trigger.channel);
        case controller:    return translateWithInts ("Controller %1, channel %2", trigger.number, trigger.channel);
        case programChange: return translateWithInts ("Program %1, channel %2", trigger.number + 1, trigger.channel);
        case pitchBend:     return translateWithInt ("Pitch bend, channel %1", trigger.channel);
        default:            return translateText ("not set");
    }
}
