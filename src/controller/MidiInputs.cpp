/*
 * Both calls take the same non-recursive mutex, so closing from inside the callback would lock it
 * twice on one thread; an empty callback drops the messages.
 */
#include "controller/MidiInputs.h"

MidiInputs::Delivery::Delivery (juce::String identifier, Callback callbackToUse)
    : inputIdentifier (std::move (identifier)), callback (std::move (callbackToUse))
{
}

void MidiInputs::Delivery::deliver (const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! closed && callback)
        callback (inputIdentifier, message);
}

void MidiInputs::Delivery::close()
{
    const std::lock_guard<std::mutex> lock (mutex);
    closed = true;
}
