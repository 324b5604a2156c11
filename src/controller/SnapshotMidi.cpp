/*
 * Turns incoming MIDI into triggers and gives each one to a pending learn, a stored place or a
 * step. openInputs hands each opened input a callback that filters its messages and posts the rest
 * to the message thread. There handleMessage serves a pending learn first, then offers the trigger
 * to onTrigger, and last compares it with previous and next. openIdentifiers mirrors openedInputs,
 * so that timerCallback can tell when the inputs to listen to have changed.
 */
#include "controller/SnapshotMidi.h"

SnapshotMidi::SnapshotMidi (MidiInputs& inputs, int interval)
    : midiInputs (inputs), intervalMs (interval)
{
}

SnapshotMidi::~SnapshotMidi()
{
    // Posted messages find the flag cleared; closing waits for any input thread still
    // inside the callback, so none touches this object afterwards.
    *alive = false;
    stopTimer();
    closeInputs();
}

// Leaves the inputs as they are, so call it before setEnabled, whose openInputs reads device.
void SnapshotMidi::setSettings (const juce::String& deviceIdentifier, const juce::String& previousText, const juce::String& nextText)
{
    device = deviceIdentifier;
    previous = MidiTrigger::fromString (previousText);
    next = MidiTrigger::fromString (nextText);
}

void SnapshotMidi::setEnabled (bool on)
{
    // A repeated call must not reopen the inputs or restart the timer.
    if (on == enabled)
        return;
    enabled = on;
    if (on)
    {
        openInputs();
        startTimer (intervalMs);
    }
    else
    {
        stopTimer();
        closeInputs();
        learningPreviousNext = false;
    }
}

void SnapshotMidi::setDevice (const juce::String& identifier)
{
    if (identifier == device)
        return;
    device = identifier;
    // While disabled the choice is only kept; setEnabled opens it later.
    if (enabled)
        openInputs();
    settingsChanged();
}

void SnapshotMidi::settingsChanged()
{
    if (onSettingsChanged)
        onSettingsChanged();
    sendChangeMessage();
}

void SnapshotMidi::openInputs()
{
    // Starting from nothing keeps the two lists in step and leaves no input open twice.
    closeInputs();
    for (const auto& input : midiInputs.availableInputs())
    {
        if (device.isNotEmpty() && input.identifier != device)
            continue;
        auto opened = midiInputs.open (input.identifier, [this] (const juce::String& identifier, const juce::MidiMessage& message)
        {
            handleIncomingMidiMessage (identifier, message);
        });
        // One that will not open is tried again by the timer, as the lists then differ.
        if (opened == nullptr)
            continue;
        openIdentifiers.add (input.identifier);
        openedInputs.push_back (std::move (opened));
    }
}

void SnapshotMidi::closeInputs()
{
    openedInputs.clear();
    openIdentifiers.clear();
}

void SnapshotMidi::learnPlace (int place)
{
    // Only one learn may wait, since handleMessage gives the next trigger to a single target.
    learningPreviousNext = false;
    learnPlaceIndex = place;
    learningPlace = true;
    sendChangeMessage();
}

void SnapshotMidi::learnPreviousNext (Target target)
{
    learningPlace = false;
    learnTarget = target;
    learningPreviousNext = true;
    sendChangeMessage();
}

void SnapshotMidi::stopLearning()
{
    if (! learningPlace && ! learningPreviousNext)
        return;
    learningPlace = false;
    learningPreviousNext = false;
    sendChangeMessage();
}

// A trigger of kind none is replaced by a default one, so no leftover channel or number is stored
// with it.
void SnapshotMidi::setPreviousNextTrigger (Target target, const MidiTrigger& trigger)
{
    (target == previousTarget ? previous : next) = trigger.kind == MidiTrigger::none ? MidiTrigger {} : trigger;
    if (onSettingsChanged)
        onSettingsChanged();
    sendChangeMessage();
}

void SnapshotMidi::releaseTrigger (const MidiTrigger& trigger)
{
    bool released = false;
    for (auto* step : { &previous, &next })
    {
        if (*step == trigger)
        {
            *step = MidiTrigger {};
            released = true;
        }
    }

    // Once, also when previous and next were the same message.
    if (released)
        settingsChanged();
}

MidiTrigger SnapshotMidi::triggerFromMessage (const juce::MidiMessage& message)
{
    MidiTrigger trigger;
    if (message.isNoteOn())
        trigger.kind = MidiTrigger::note;
    else if (message.isController() && message.getControllerValue() >= 64)
        trigger.kind = MidiTrigger::controller;
    else if (message.isProgramChange())
        trigger.kind = MidiTrigger::programChange;
    else
        return {};

    const auto* data = message.getRawData();
    // The low four bits of the status byte hold the channel counted from 0, so 0x93 gives 3 + 1 =
    // channel 4.
    trigger.channel = data[0] < 0xF0 ? (data[0] & 0x0F) + 1 : 0;
    trigger.number = message.getRawDataSize() > 1 ? data[1] : 0;
    return trigger;
}

void SnapshotMidi::handleIncomingMidiMessage (const juce::String&, const juce::MidiMessage& message)
{
    if (! (message.isNoteOn() || message.isController() || message.isProgramChange()))
        return;
    // The closure holds its own copy of the message and a share of the flag, so the flag can be
    // read even when this object is gone. It is tested before any member is touched.
    juce::MessageManager::callAsync ([this, message, flag = alive]
    {
        if (*flag)
            handleMessage (message);
    });
}

void SnapshotMidi::handleMessage (const juce::MidiMessage& message)
{
    // A message posted before the switch-off can still arrive after it.
    if (! enabled)
        return;

    if (message.isController())
    {
        const int status = message.getRawData()[0];
        // Controller numbers stay below 128, so channel and controller share one key without
        // overlap: controller 7 gives 135 on channel 1 and 263 on channel 2.
        const int key = message.getControllerNumber() + (status < 0xF0 ? 128 * ((status & 0x0F) + 1) : 0);
        const int value = message.getControllerValue();
        const auto found = controllerValues.find (key);
        const int before = found != controllerValues.end() ? found->second : 0;
        // Stored before the test, so that falls are remembered too: 40, 70, 90, 30, 64 passes at
        // 70 and at 64 only. A controller not seen before counts as 0.
        controllerValues[key] = value;
        if (! (before <= 63 && value >= 64))
            return;
    }

    const auto trigger = triggerFromMessage (message);
    if (trigger.kind == MidiTrigger::none)
        return;

    if (learningPlace || learningPreviousNext)
    {
        // A refused trigger ends the learn and goes no further, so it neither recalls nor steps.
        // Without an isTaken hook nothing is refused.
        if (isTaken && isTaken (trigger))
        {
            learningPlace = false;
            learningPreviousNext = false;
            sendChangeMessage();
            if (onTaken)
                onTaken (trigger);
            return;
        }
    }

    if (learningPlace)
    {
        learningPlace = false;
        // A trigger drives one thing only: it leaves previous/next for the place.
        if (trigger == previous)
            previous = {};
        if (trigger == next)
            next = {};
        if (onLearned)
            onLearned (trigger, learnPlaceIndex);
        settingsChanged();
        return;
    }

    if (learningPreviousNext)
    {
        learningPreviousNext = false;
        if (onLearned)
            onLearned (trigger, -1);   // the trigger leaves every place
        setPreviousNextTrigger (learnTarget, trigger);
        return;
    }

    // A place's trigger wins over previous/next.
    if (onTrigger && onTrigger (trigger))
        return;
    // Previous is tested first, so a message that both hold steps back.
    if (trigger == previous)
    {
        if (onStep)
            onStep (-1);
    }
    else if (trigger == next)
    {
        if (onStep)
            onStep (+1);
    }
}

juce::StringArray SnapshotMidi::wantedIdentifiers()
{
    juce::StringArray list;
    for (const auto& input : midiInputs.availableInputs())
        if (device.isEmpty() || input.identifier == device)
            list.add (input.identifier);
    return list;
}

void SnapshotMidi::timerCallback()
{
    if (! enabled)
        return;
    // Order counts in this comparison; both lists are built in the order of availableInputs.
    if (wantedIdentifiers() != openIdentifiers)
    {
        openInputs();
        sendChangeMessage();
    }
}
