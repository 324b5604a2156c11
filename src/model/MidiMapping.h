#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// One MIDI control of one plugin parameter, shared by the session document and the
// live slot. The last three fields are run-time state: never written to a file, reset
// when a mapping is read from one, and carried along by a copy.
struct MidiMapping
{
    enum class Mode : int { Jump = 0, Pickup = 1, Relative = 2, Toggle = 3, Momentary = 4 };

    juce::String source;  // the controlling message in MidiTrigger text form
    juce::String param;   // parameter id
    int index = -1;       // parameter index, -1 for none
    juce::String name;    // parameter name as shown
    Mode mode = Mode::Jump;

    bool pickupCaught = false;
    float lastInput = -1.0f;
    float lastSet = -1.0f;

    // What one MIDI message offers a mapping.
    struct Input
    {
        float value = 0.0f;   // a controller's value / 127, pitch bend's 14-bit value / 16383, else 0
        int ccValue = 0;      // a controller's value, else 0
        bool noteOn = false;  // note-on with a velocity above 0
        bool noteOff = false; // note-off, or note-on with velocity 0
    };

    // The normalised value the parameter, now at current, takes for the message by this
    // mapping's mode; nothing when the message moves it not. Pickup keeps its state in
    // the run-time fields.
    std::optional<float> apply (const Input& input, float current);

    // The stored word of a mode ("jump", "pickup", ...), and back; an unknown word gives nothing.
    static juce::String modeWord (Mode m);
    static std::optional<Mode> modeFromWord (const juce::String& word);
};
