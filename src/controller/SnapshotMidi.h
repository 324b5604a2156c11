#pragma once

#include "controller/JuceMidiInputs.h"
#include "controller/MidiInputs.h"
#include "controller/MidiTrigger.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Listens to the MIDI inputs chosen for snapshots (one input, or all when no input is
// chosen) while snapshots are on: a message that a place has recalls that place, the
// previous and next triggers step through the stored places, and the next message
// after a Learn press becomes a place's trigger or the previous or next one.
//
// Messages arrive on the inputs' threads, which only filter them and post a copy to
// the message thread behind the alive flag; everything else happens on the message
// thread. The timer notices inputs that come and go. What recalling, stepping and
// keeping the settings mean is its owner's business, through the hooks.
class SnapshotMidi : public juce::ChangeBroadcaster,
                     public juce::Timer
{
public:
    enum Target : int { previousTarget = 0, nextTarget = 1 };

    static constexpr int reopenIntervalMs = 2000;

    // The inputs come from the given source, looked at again every intervalMs while
    // enabled.
    explicit SnapshotMidi (MidiInputs& inputs = JuceMidiInputs::getInstance(), int intervalMs = reopenIntervalMs);
    ~SnapshotMidi() override;

    // Step to the previous (-1) or next (+1) stored place.
    std::function<void (int delta)> onStep;
    // The device or a step trigger changed: write the settings.
    std::function<void()> onSettingsChanged;
    // Recall the place whose trigger this is; true when some place has it.
    std::function<bool (const MidiTrigger&)> onTrigger;
    // A message was learned for a place (place >= 0) or for previous/next (place -1).
    std::function<void (const MidiTrigger&, int place)> onLearned;
    // The trigger is already used outside snapshots.
    std::function<bool (const MidiTrigger&)> isTaken;
    // A learned message was refused because it is taken: tell the user.
    std::function<void (const MidiTrigger&)> onTaken;

    // What the snapshot views show; changed only through the operations below.
    bool enabled = false;
    juce::String device;                 // identifier of the input listened to; empty = all
    MidiTrigger previous, next;
    Target learnTarget = previousTarget;
    bool learningPreviousNext = false;
    int learnPlaceIndex = 0;             // the place being learned
    bool learningPlace = false;
    juce::StringArray openIdentifiers;   // in the order opened

    // The stored settings at start-up; nothing is notified.
    void setSettings (const juce::String& deviceIdentifier, const juce::String& previousText, const juce::String& nextText);
    void setEnabled (bool on);
    void setDevice (const juce::String& identifier);
    void settingsChanged();

    void openInputs();
    void closeInputs();

    void learnPlace (int place);
    void learnPreviousNext (Target target);
    void stopLearning();
    // A trigger of kind none clears it.
    void setPreviousNextTrigger (Target target, const MidiTrigger& trigger);
    // The previous and next triggers that equal this one are cleared, with one
    // settings write and change message; nothing happens when neither does.
    void releaseTrigger (const MidiTrigger& trigger);

    // A note-on with velocity, a controller at 64 or more, or a program change; else none.
    static MidiTrigger triggerFromMessage (const juce::MidiMessage& message);

private:
    // On an input's thread.
    void handleIncomingMidiMessage (const juce::String& identifier, const juce::MidiMessage& message);
    void handleMessage (const juce::MidiMessage& message);
    juce::StringArray wantedIdentifiers();
    void timerCallback() override;

    MidiInputs& midiInputs;
    const int intervalMs;
    std::vector<std::unique_ptr<MidiInputs::OpenInput>> openedInputs;
    std::map<int, int> controllerValues;   // last value per channel and controller, for the rising edge
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (SnapshotMidi)
};
