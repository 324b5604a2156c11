/*
 * Each opened input pairs a system MIDI input with a delivery gate. open builds the pair, starts
 * the input and hands it out only when that worked; from then on messages arriving on the input's
 * thread pass through the gate to the caller's callback, along with the identifier the gate keeps.
 */
#include "controller/JuceMidiInputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
// Owns the juce::MidiInput and is its callback; the delivery gate makes the close
// final whatever the platform's MIDI code does with a callback in flight.
class JuceOpenInput : public MidiInputs::OpenInput,
                      private juce::MidiInputCallback
{
public:
    JuceOpenInput (const juce::String& identifier, MidiInputs::Callback callback)
        : delivery (identifier, std::move (callback))
    {
    }

    ~JuceOpenInput() override
    {
        // Shut before stopping, so no message reaches the callback while the input is being taken
        // down. input is null here when opening failed.
        delivery.close();
        if (input != nullptr)
            input->stop();
        input.reset();
    }

    bool openAndStart()
    {
        input = juce::MidiInput::openDevice (delivery.identifier(), this);
        if (input == nullptr)
            return false;
        input->start();
        return true;
    }

private:
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        delivery.deliver (message);
    }

    MidiInputs::Delivery delivery;
    std::unique_ptr<juce::MidiInput> input;   // after the gate: destroyed before it
};
}

JuceMidiInputs& JuceMidiInputs::getInstance()
{
    static JuceMidiInputs instance;
    return instance;
}

std::vector<MidiInputs::Device> JuceMidiInputs::availableInputs()
{
    std::vector<Device> list;
    for (const auto& info : juce::MidiInput::getAvailableDevices())
        list.push_back ({ info.identifier, info.name });
    return list;
}

std::unique_ptr<MidiInputs::OpenInput> JuceMidiInputs::open (const juce::String& identifier, Callback callback)
{
    auto opened = std::make_unique<JuceOpenInput> (identifier, std::move (callback));
    // A failed open destroys the half-built object on return, so the caller gets either a started
    // input or null.
    if (! opened->openAndStart())
        return nullptr;
    return opened;
}
