#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The program's one way to MIDI inputs, shared by every part that listens to MIDI.
// It lists the inputs the system offers and opens one by its identifier; an open input
// hands each message, with its time stamp, to a callback on the input's own thread,
// together with the input's identifier. Destroying the handle closes the input: once
// the destructor has returned no callback runs, not even one that was in flight on the
// input's thread (the destructor waits for it). So the owner of a callback may go
// right after its handles. A handle must not be destroyed from inside its own callback.
//
// The product's inputs are JuceMidiInputs; tests give their own, which need no MIDI
// system. No juce::MidiInput ever leaves an implementation.
class MidiInputs
{
public:
    struct Device
    {
        juce::String identifier;   // what settings, slots and tempo sources keep
        juce::String name;         // what the user reads

        bool operator== (const Device& other) const noexcept
        {
            return identifier == other.identifier && name == other.name;
        }
    };

    // Called on the input's thread: keep it short, and hand work to the message thread.
    using Callback = std::function<void (const juce::String& identifier, const juce::MidiMessage& message)>;

    // An open input; destroying it closes the input.
    class OpenInput
    {
    public:
        virtual ~OpenInput() = default;
    };

    // The gate between an input's thread and one callback, used by every implementation
    // so that they all keep the promise above: deliver runs the callback unless the gate
    // is closed; close shuts it and waits for a call in flight.
    class Delivery
    {
    public:
        Delivery (juce::String identifier, Callback callback);

        // On the input's thread.
        void deliver (const juce::MidiMessage& message);
        // Afterwards no call runs or will run. Never from inside the callback.
        void close();

        const juce::String& identifier() const noexcept { return inputIdentifier; }

    private:
        const juce::String inputIdentifier;
        Callback callback;
        std::mutex mutex;   // held across each call, so close waits for the one in flight
        bool closed = false;

        JUCE_DECLARE_NON_COPYABLE (Delivery)
    };

    virtual ~MidiInputs() = default;

    // The inputs available now, in the system's order.
    virtual std::vector<Device> availableInputs() = 0;
    // Opens and starts the input; null when it is not there or cannot be opened.
    virtual std::unique_ptr<OpenInput> open (const juce::String& identifier, Callback callback) = 0;
};
