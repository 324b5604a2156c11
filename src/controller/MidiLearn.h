#pragma once

#include "controller/MidiTrigger.h"
#include "model/ChannelStrip.h"
#include "model/MidiMapping.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>
#include <vector>

class PluginMidi;
class ParameterWatcher;

// Plugin parameters driven by MIDI: the slots' MIDI settings and mappings, learning a
// mapping by a touched parameter and the next message, and applying the mappings to the
// running plugins. Also decides whether the plugin MIDI inputs must be open.
//
// Message thread only.
class MidiLearn
{
public:
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        virtual const std::vector<PluginSlot>& slotClipboard() const = 0;
        virtual std::optional<std::pair<int, int>> findSlot (int slotId) const = 0;
        virtual juce::AudioPluginInstance* findInstance (int slotId) const = 0;
        virtual bool running() const = 0;
        virtual const ParameterWatcher& parameterWatcher() const = 0;
        virtual PluginMidi& pluginMidi() = 0;
        // The tempo's part: whether it needs the inputs open, and the tap message's
        // handling, which takes a message first when it claims it.
        virtual bool tempoNeedsMidi() const = 0;
        virtual bool handleTapMessage (const juce::MidiMessage& message, const MidiTrigger& trigger) = 0;
        virtual const MidiTrigger& tapTempoTrigger() const = 0;
        // A learn press ends the tap message's learning.
        virtual void stopTapLearning() = 0;
        virtual bool isTriggerUsedBySnapshots (const MidiTrigger& trigger) const = 0;
        virtual void showMessage (const juce::String& title, const juce::String& text) = 0;
        virtual void refreshEditorBars() = 0;
        virtual void notifyChange (bool edited) = 0;
        // What a learn press reports: the console's list and the change message.
        virtual void learnChanged() = 0;
    };

    explicit MidiLearn (Context& context);

    int learnState() const noexcept { return state; }
    int learnSlotId() const noexcept { return slotId; }
    int learnParameterIndex() const noexcept { return parameterIndex; }

    void updateMidiInputs();
    void toggleParameterLearn (int slotId);
    // Ends a parameter learn without a word (the tap learn took over).
    void stopLearning();
    void learnMidiTrigger (const juce::String& identifier, const juce::MidiMessage& message);
    // The timer's step: the first gesture in the learn slot's plugin chooses the parameter.
    void tickLearn();

    void setPluginMidiEnabled (int slotId, bool on);
    void setPluginMidiDevice (int slotId, const juce::String& identifier);
    void setMappingMode (int slotId, int mapping, MidiMapping::Mode mode);
    void removeMapping (int slotId, int mapping);
    void clearMappings (int slotId);
    bool slotHasMidiControl (int slotId) const;
    bool clipboardHasMidiControl() const;

    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const MidiMapping& mapping);
    static juce::String parameterId (juce::AudioProcessorParameter* parameter);
    static MidiTrigger pluginTrigger (const juce::MidiMessage& message);
    static MidiMapping::Input mappingInput (const juce::MidiMessage& message);

private:
    PluginSlot* slotById (int id);
    void applyMappings (const juce::String& identifier, const juce::MidiMessage& message, const MidiTrigger& trigger);

    Context& context;
    int state = 0;   // 0 off, 1 waiting for a touched parameter, 2 waiting for a message
    int slotId = 0;
    int parameterIndex = -1;
    int touchMark = 0;
};
