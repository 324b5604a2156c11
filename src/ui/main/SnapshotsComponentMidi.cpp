// The snapshot list's MIDI part: the input the snapshot messages come from, the
// messages that step to the previous and next stored place, and the message of the
// selected place, each taught by Learn and taken off by Clear. The rows hold no MIDI
// state; they show the snapshot MIDI's and the place's, and change them through their
// owners' operations.
#include "ui/main/SnapshotsComponent.h"

#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

void SnapshotsComponent::styleMidiRow (MidiRow& row, const juce::String& caption, const juce::String& learnTip)
{
    row.caption.setText (caption, juce::dontSendNotification);
    row.caption.setFont (Theme::font (12.0f, false));
    row.caption.setColour (juce::Label::textColourId, Theme::textDim);
    row.caption.setBorderSize ({});
    row.text.setFont (Theme::font (12.0f, false));
    row.text.setBorderSize ({});
    row.learnButton.setButtonText (translateText ("Learn"));
    row.learnButton.setTooltip (learnTip);
    row.clearButton.setButtonText (translateText ("Clear"));
    for (auto* b : { &row.learnButton, &row.clearButton })
    {
        b->setColour (juce::TextButton::buttonColourId, Theme::control);
        b->setColour (juce::TextButton::textColourOffId, Theme::text);
        b->setColour (juce::TextButton::textColourOnId, Theme::text);
    }
    for (juce::Component* c : { (juce::Component*) &row.caption, (juce::Component*) &row.text, (juce::Component*) &row.learnButton,
                                (juce::Component*) &row.clearButton })
        addAndMakeVisible (c);
}

void SnapshotsComponent::setUpMidiRow (MidiRow& row, SnapshotMidi::Target target, const juce::String& caption)
{
    styleMidiRow (row, caption, translateText ("Then play the key or move the control that should do this"));

    row.learnButton.onClick = [this, target] {
        auto& midi = host.snapshotMidi;
        if (midi.learningPreviousNext && midi.learnTarget == target)
            midi.stopLearning();
        else
            midi.learnPreviousNext (target);   // ends a place's learning
    };
    // These two messages live in the settings, not in the session: nothing is edited.
    row.clearButton.onClick = [this, target] { host.snapshotMidi.setPreviousNextTrigger (target, MidiTrigger {}); };
}

void SnapshotsComponent::setUpSnapshotMidiRow()
{
    styleMidiRow (placeRow, translateText ("MIDI"), translateText ("Then play the key or move the control that should recall this snapshot"));

    placeRow.learnButton.onClick = [this] {
        auto& midi = host.snapshotMidi;
        const int sel = selectedRow();
        if (midi.learningPlace && midi.learnPlaceIndex == sel)
            midi.stopLearning();
        else if (isStored (sel))
            midi.learnPlace (sel);   // ends the previous or next row's learning
    };
    // The place's message is part of the session: the controller marks it edited.
    placeRow.clearButton.onClick = [this] {
        if (const int sel = selectedRow(); isStored (sel))
            host.setSnapshotTrigger (sel, MidiTrigger {});
    };
}

void SnapshotsComponent::showRowState (MidiRow& row, bool learning, const MidiTrigger& message)
{
    const bool set = message.kind != MidiTrigger::none;
    if (learning)
    {
        row.text.setText (translateText ("play a key or move a control..."), juce::dontSendNotification);
        row.text.setColour (juce::Label::textColourId, Theme::warning);
        row.learnButton.setButtonText (translateText ("Cancel"));
    }
    else
    {
        row.text.setText (MidiTrigger::describe (message), juce::dontSendNotification);
        row.text.setColour (juce::Label::textColourId, set ? Theme::text : Theme::textFaint);
        row.learnButton.setButtonText (translateText ("Learn"));
    }
    row.clearButton.setEnabled (set);
}

void SnapshotsComponent::refreshMidiRows()
{
    auto& midi = host.snapshotMidi;

    // The inputs as the controller's MIDI input source lists them now.
    inputs = host.midiInputs().availableInputs();
    inputBox.clear (juce::dontSendNotification);
    inputBox.addItem (translateText ("All MIDI inputs"), 1);
    int chosenId = 1;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        if (inputs[i].name.isEmpty())
            continue;
        inputBox.addItem (inputs[i].name, (int) i + 2);
        // The last of two inputs that share an identifier wins.
        if (midi.device.isNotEmpty() && inputs[i].identifier == midi.device)
            chosenId = (int) i + 2;
    }
    inputBox.setSelectedId (chosenId, juce::dontSendNotification);

    showRowState (previousRow, midi.learningPreviousNext && midi.learnTarget == SnapshotMidi::previousTarget, midi.previous);
    showRowState (nextRow, midi.learningPreviousNext && midi.learnTarget == SnapshotMidi::nextTarget, midi.next);

    refreshSnapshotMidiRow();
}

void SnapshotsComponent::refreshSnapshotMidiRow()
{
    const auto& midi = host.snapshotMidi;
    const int sel = selectedRow();
    const bool stored = isStored (sel);
    const auto message = stored ? MidiTrigger::fromString (host.placeAt (sel)->midi) : MidiTrigger {};

    showRowState (placeRow, midi.learningPlace && midi.learnPlaceIndex == sel, message);
    placeRow.learnButton.setEnabled (stored);
}
