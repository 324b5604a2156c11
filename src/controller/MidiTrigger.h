#pragma once

#include <juce_core/juce_core.h>

// One kind of MIDI message on one channel: the message that recalls a snapshot place,
// steps to the previous or next place, taps the tempo, or drives a plugin parameter.
// Kept in settings, session files and mappings as its text form, kind:channel:number
// ("note:1:60", "cc:1:7"). A plain value; the functions below touch no state and may
// run on any thread.
struct MidiTrigger
{
    enum Kind : int { none = 0, note = 1, controller = 2, programChange = 3, pitchBend = 4 };

    int kind = none;
    int channel = 1;   // 1..16 for channel messages, 0 for system messages
    int number = 0;    // note, controller or program number; 0 for pitch bend and none

    bool operator== (const MidiTrigger& other) const noexcept
    {
        return kind == other.kind && channel == other.channel && number == other.number;
    }
    bool operator!= (const MidiTrigger& other) const noexcept { return ! (*this == other); }

    // The text form: kind word, channel and number joined by ":".
    static juce::String toString (const MidiTrigger& trigger);
    // Reads the text form. Anything that is not three parts with a known kind word gives
    // the cleared trigger; channel and number are clamped to their ranges, and a part
    // that is not a number counts as 0.
    static MidiTrigger fromString (const juce::String& text);
    // What the user reads, translated: "Note C3, channel 1", "Controller 7, channel 2",
    // "Program 1, channel 10" (programs counted from 1), "Pitch bend, channel 3" or
    // "not set".
    static juce::String describe (const MidiTrigger& trigger);
    // The note's name with its octave, C3 being note 60 and C-2 note 0.
    static juce::String noteName (int number);
};
