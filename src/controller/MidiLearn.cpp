/*
 * Learning is a small state machine: toggleParameterLearn arms it, tickLearn picks the parameter
 * once the watcher's touch count moves, and learnMidiTrigger turns the next usable message into a
 * mapping on the slot. Messages not held back by a tap or a learn go on to applyMappings while the
 * engine runs, which matches them by trigger text and sets the parameters. The slots belong to the
 * context and are looked up by id for each operation, and every edit to them ends with
 * notifyChange (true).
 */
#include "controller/MidiLearn.h"

#include "controller/ParameterWatcher.h"
#include "controller/PluginMidi.h"
#include "model/TranslateWithArgs.h"

MidiLearn::MidiLearn (Context& contextToUse) : context (contextToUse) {}

// The pointer leads into the owner's own lists, so it is good only until strips or slots are
// added, removed or moved. Look it up again rather than keep it; an unknown id gives null.
PluginSlot* MidiLearn::slotById (int id)
{
    const auto where = context.findSlot (id);
    if (! where.has_value())
        return nullptr;
    return &context.channels()[(size_t) where->first].slots[(size_t) where->second];
}

void MidiLearn::updateMidiInputs()
{
    // Either learning state needs the inputs, so they are already asked for before the parameter
    // has been touched.
    bool needed = state != 0 || context.tempoNeedsMidi();

    juce::StringArray clockSources;
    for (const auto& strip : context.channels())
    {
        for (const auto& slot : strip.slots)
        {
            if (slot.midiEnabled && ! slot.midiMappings.empty())
                needed = true;
            // Any source other than empty or "prolink" is treated as a MIDI clock input. Each is
            // listed once, however many slots follow it.
            if (slot.tempoSource.isNotEmpty() && slot.tempoSource != "prolink")
            {
                needed = true;
                clockSources.addIfNotAlreadyThere (slot.tempoSource);
            }
        }
    }

    auto& midi = context.pluginMidi();
    midi.setSourceClocks (clockSources);
    midi.setActive (needed);
}

void MidiLearn::toggleParameterLearn (int id)
{
    context.stopTapLearning();
    // A second press for the same slot cancels the learn. A press for another slot moves the learn
    // there and waits for a touch again, whatever state it was in.
    if (state != 0 && id == slotId)
    {
        state = 0;
        slotId = 0;
    }
    else
    {
        slotId = id;
        parameterIndex = -1;
        state = 1;
        // Only a touch after the press counts.
        touchMark = context.parameterWatcher().touchCount.load();
    }
    context.refreshEditorBars();
    updateMidiInputs();
    context.learnChanged();
}

void MidiLearn::stopLearning()
{
    state = 0;
    slotId = 0;
}

void MidiLearn::tickLearn()
{
    if (state != 1)
        return;
    const auto& watcher = context.parameterWatcher();
    const int count = watcher.touchCount.load();
    if (count == touchMark)
        return;

    touchMark = count;
    auto* instance = context.findInstance (slotId);
    // A touch in another plugin only moves the mark on.
    if (instance == nullptr || watcher.lastProcessor.load() != instance)
        return;

    // Only the watcher's latest values are read, so several touches between two ticks still choose
    // one parameter.
    parameterIndex = watcher.lastIndex.load();
    state = 2;
    context.refreshEditorBars();
    context.notifyChange (false);
}

MidiTrigger MidiLearn::pluginTrigger (const juce::MidiMessage& message)
{
    MidiTrigger trigger;
    // Note-on and note-off give the same trigger, so a release finds the mapping its press found.
    // The channel 1 set here is replaced below by the message's own.
    if (message.isNoteOnOrOff())
        trigger = { MidiTrigger::note, 1, message.getNoteNumber() };
    else if (message.isController())
        trigger = { MidiTrigger::controller, 1, message.getControllerNumber() };
    else if (message.isPitchWheel())
        trigger = { MidiTrigger::pitchBend, 1, 0 };
    else
        return { MidiTrigger::none, 1, 0 };

    const int status = message.getRawData()[0];
    // The low four bits of the status hold the channel counted from 0, so 0xB2 gives channel 3.
    trigger.channel = status < 0xF0 ? (status & 0x0F) + 1 : 0;
    return trigger;
}

MidiMapping::Input MidiLearn::mappingInput (const juce::MidiMessage& message)
{
    MidiMapping::Input input;
    if (message.isController())
    {
        input.ccValue = message.getControllerValue();
        // Scales 0 to 127 onto 0 to 1: a controller at 64 gives about 0.504.
        input.value = (float) input.ccValue / 127.0f;
    }
    else if (message.isPitchWheel())
    {
        // The wheel has 14 bits, 0 to 16383, so its centre of 8192 lands just above 0.5.
        input.value = (float) message.getPitchWheelValue() / 16383.0f;
    }
    input.noteOn = message.isNoteOn();   // a velocity of 0 is no note-on here
    // Keyboards may send a release as a note-on with velocity 0. The true makes that count as a
    // note-off, so exactly one of the two flags is set for a note message.
    input.noteOff = message.isNoteOff (true);
    return input;
}

juce::String MidiLearn::parameterId (juce::AudioProcessorParameter* parameter)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        return hosted->getParameterID();
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
        return withId->paramID;
    // With an empty id, findParameter goes by index and name instead.
    return {};
}

// Tries the surest clue first: the stored id at the stored index, then that id anywhere, so a
// parameter that moved from index 3 to 7 is still found. A mapping without an id needs its name at
// the stored index. Null means that nothing fits.
juce::AudioProcessorParameter* MidiLearn::findParameter (juce::AudioProcessor& instance, const MidiMapping& mapping)
{
    const auto& parameters = instance.getParameters();
    const bool indexValid = mapping.index >= 0 && mapping.index < parameters.size();

    if (mapping.param.isNotEmpty())
    {
        if (indexValid && parameterId (parameters[mapping.index]) == mapping.param)
            return parameters[mapping.index];
        for (auto* parameter : parameters)
            if (parameterId (parameter) == mapping.param)
                return parameter;
    }
    else if (indexValid && parameters[mapping.index]->getName (64) == mapping.name)
    {
        return parameters[mapping.index];
    }

    // Last resort, also for a stored id that was found nowhere; where names repeat, the first
    // wins. The limit of 64 matches the one used when the name was learned, or long names would
    // not compare equal.
    for (auto* parameter : parameters)
        if (parameter->getName (64) == mapping.name)
            return parameter;
    return nullptr;
}

void MidiLearn::learnMidiTrigger (const juce::String& identifier, const juce::MidiMessage& message)
{
    const auto trigger = pluginTrigger (message);
    if (trigger.kind == MidiTrigger::none)
        return;

    if (context.handleTapMessage (message, trigger))
        return;

    // Without the note-off test, letting go of a key held since before the touch would be learned.
    // Such a release goes on to applyMappings.
    if (state == 2 && ! message.isNoteOff (true))
    {
        auto* slot = slotById (slotId);
        auto* instance = slot != nullptr ? context.findInstance (slotId) : nullptr;
        // The slot or its plugin may have gone since the touch, or have fewer parameters now; the
        // learn then ends with no mapping made.
        if (instance == nullptr || parameterIndex < 0 || parameterIndex >= instance->getParameters().size())
        {
            state = 0;
            slotId = 0;
            context.refreshEditorBars();
            context.notifyChange (false);
            return;
        }

        // The slot listens to another input: learning goes on.
        if (slot->midiDevice.isNotEmpty() && slot->midiDevice != identifier)
            return;

        // Ended before the test for a taken message, so a refused message needs a fresh learn
        // press and the editor bars refreshed below show learning as off.
        state = 0;
        slotId = 0;

        const auto& tap = context.tapTempoTrigger();
        if (context.isTriggerUsedBySnapshots (trigger) || (tap.kind != MidiTrigger::none && tap == trigger))
        {
            context.refreshEditorBars();
            context.notifyChange (false);
            context.showMessage (translateText ("That message is taken"),
                                 translateWith ("%1 already recalls or steps snapshots, or taps the tempo. Choose another "
                                                "message, or take it off first.",
                                                MidiTrigger::describe (trigger)));
            return;
        }

        auto* parameter = instance->getParameters()[parameterIndex];
        MidiMapping mapping;
        mapping.source = MidiTrigger::toString (trigger);
        // Id, index and name are all kept, which gives findParameter something to fall back on
        // when the plugin's parameters change.
        mapping.param = parameterId (parameter);
        mapping.index = parameterIndex;
        mapping.name = parameter->getName (64);
        // A key has no position to follow, so notes begin as Toggle, while controllers and pitch
        // bend begin as Jump.
        mapping.mode = mapping.source.startsWith ("note:") ? MidiMapping::Mode::Toggle : MidiMapping::Mode::Jump;

        // One mapping per parameter; one message may drive several parameters.
        auto& mappings = slot->midiMappings;
        mappings.erase (std::remove_if (mappings.begin(), mappings.end(), [&] (const MidiMapping& m)
                                        { return m.index == mapping.index && m.name == mapping.name; }),
                        mappings.end());
        mappings.push_back (mapping);
        context.refreshEditorBars();
        context.notifyChange (true);
        // The learned message is not applied as well, so the parameter keeps its value until the
        // next one.
        return;
    }

    if (context.running())
        applyMappings (identifier, message, trigger);
}

void MidiLearn::applyMappings (const juce::String& identifier, const juce::MidiMessage& message, const MidiTrigger& trigger)
{
    const auto text = MidiTrigger::toString (trigger);
    const int status = message.getRawData()[0];
    // 0x80 to 0x9F covers note-off and note-on on all sixteen channels: 0x93 is a note message,
    // 0xB0 is not.
    const bool isNoteMessage = status >= 0x80 && status <= 0x9F;
    const auto input = mappingInput (message);

    for (auto& strip : context.channels())
    {
        for (auto& slot : strip.slots)
        {
            if (! slot.midiEnabled || slot.midiMappings.empty())
                continue;
            // A slot with no device set listens to every input.
            if (slot.midiDevice.isNotEmpty() && slot.midiDevice != identifier)
                continue;
            auto* instance = context.findInstance (slot.id);
            if (instance == nullptr)
                continue;

            for (auto& mapping : slot.midiMappings)
            {
                if (mapping.source != text || mapping.source.startsWith ("note:") != isNoteMessage)
                    continue;
                // The current value goes in along with the message, and an empty result leaves the
                // parameter untouched.
                if (auto* parameter = findParameter (*instance, mapping))
                    if (const auto value = mapping.apply (input, parameter->getValue()))
                        parameter->setValueNotifyingHost (*value);
            }
        }
    }
}

void MidiLearn::setPluginMidiEnabled (int id, bool on)
{
    auto* slot = slotById (id);
    if (slot == nullptr)
        return;
    slot->midiEnabled = on;
    // A learn in another slot goes on; only one for the slot being switched off ends.
    if (! on && id == slotId)
    {
        state = 0;
        slotId = 0;
    }
    context.refreshEditorBars();
    context.notifyChange (true);
}

void MidiLearn::setPluginMidiDevice (int id, const juce::String& identifier)
{
    auto* slot = slotById (id);
    if (slot == nullptr)
        return;
    // An empty identifier opens the slot to messages from every input.
    slot->midiDevice = identifier;
    context.refreshEditorBars();
    context.notifyChange (true);
}

void MidiLearn::setMappingMode (int id, int mapping, MidiMapping::Mode mode)
{
    auto* slot = slotById (id);
    if (slot == nullptr || mapping < 0 || mapping >= (int) slot->midiMappings.size())
        return;
    auto& m = slot->midiMappings[(size_t) mapping];
    m.mode = mode;
    // Whatever was caught under the previous mode must not carry over into the new one.
    m.pickupCaught = false;
    context.notifyChange (true);
}

void MidiLearn::removeMapping (int id, int mapping)
{
    auto* slot = slotById (id);
    if (slot == nullptr || mapping < 0 || mapping >= (int) slot->midiMappings.size())
        return;
    // Later mappings move down by one: after removing 1 of three, the former 2 is 1, so positions
    // held by a caller go stale.
    slot->midiMappings.erase (slot->midiMappings.begin() + mapping);
    context.refreshEditorBars();
    context.notifyChange (true);
}

void MidiLearn::clearMappings (int id)
{
    auto* slot = slotById (id);
    if (slot == nullptr)
        return;
    // The slot's MIDI switch and chosen device stay, so slotHasMidiControl can still be true
    // afterwards.
    slot->midiMappings.clear();
    context.refreshEditorBars();
    context.notifyChange (true);
}

bool MidiLearn::slotHasMidiControl (int id) const
{
    const auto where = context.findSlot (id);
    if (! where.has_value())
        return false;
    const auto& slot = context.channels()[(size_t) where->first].slots[(size_t) where->second];
    // Mappings kept while MIDI is switched off count too.
    return slot.midiEnabled || ! slot.midiMappings.empty();
}

bool MidiLearn::clipboardHasMidiControl() const
{
    for (const auto& slot : context.slotClipboard())
        if (slot.midiEnabled || ! slot.midiMappings.empty())
            return true;
    return false;
}
