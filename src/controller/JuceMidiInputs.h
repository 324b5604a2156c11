#pragma once

#include "controller/MidiInputs.h"

// The system's MIDI inputs through juce::MidiInput. It keeps no state of its own, so
// one instance serves the whole program.
class JuceMidiInputs : public MidiInputs
{
public:
    static JuceMidiInputs& getInstance();

    std::vector<Device> availableInputs() override;
    std::unique_ptr<OpenInput> open (const juce::String& identifier, Callback callback) override;
};
