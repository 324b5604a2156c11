#pragma once

#include "controller/MidiTrigger.h"
#include "model/ChannelStrip.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class MidiInputs;
class PluginMidi;
class RoutingGraph;

// Where the plugins' tempos come from: the host tempo (taps, a MIDI clock, the console)
// in the process-wide host play head, the tempos of the plugins' own sources, the tap
// message and its learning, and each running plugin's play head.
//
// Message thread only; the play heads are atomics the audio thread reads.
class TempoSources
{
public:
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        // The graph the engine runs, null while none.
        virtual RoutingGraph* runningGraph() const = 0;
        virtual PluginMidi& pluginMidi() = 0;
        virtual bool isTriggerUsedBySnapshots (const MidiTrigger& trigger) const = 0;
        virtual bool isTriggerUsedByPlugin (const MidiTrigger& trigger) const = 0;
        virtual void showMessage (const juce::String& title, const juce::String& text) = 0;
        // The tap learn takes over from a parameter's and a snapshot's learning.
        virtual void stopOtherLearning() = 0;
        virtual void updateMidiInputs() = 0;
        virtual void refreshEditorBars() = 0;
        virtual void notifyChange (bool edited) = 0;
        // The console's list and the change message, without an edit.
        virtual void tempoChanged() = 0;
        virtual void tempoSourceChanged() = 0;
        virtual void tapTempoTriggerChanged() = 0;
    };

    struct Ratio
    {
        double ratio;
        juce::String label;
    };

    static constexpr double lowestBpm = 30.0;
    static constexpr double highestBpm = 300.0;

    // clock: seconds, the taps' clock (the program's monotonic clock in the product).
    TempoSources (Context& context, std::function<double()> clock);

    double getTempo() const;
    void setTempo (double bpm);
    void tapTempo();
    void setTempoSource (const juce::String& source);
    bool usesMidiClock() const;
    void setSourceTempo (const juce::String& source, double bpm);
    double sourceTempo (const PluginSlot& slot) const;
    void refreshPluginTempos();
    void setPluginTempoSource (int channel, int slotId, const juce::String& source);
    void setPluginTempoRatio (int channel, int slotId, double ratio);
    static std::vector<Ratio> tempoRatios();
    // What a plugin's tempo source is called: the host tempo, the console, or the name of
    // the available input with that identifier.
    static juce::String tempoSourceLabel (const juce::String& source, MidiInputs& inputs);

    void setTapTempoTrigger (const MidiTrigger& trigger);
    void toggleTapTempoLearn();
    // Ends the tap learn without a word (a parameter learn took over).
    void stopTapLearning() { learningTap = false; }
    // The tap message and its learning take a message first; true when one did.
    bool handleTapMessage (const juce::MidiMessage& message, const MidiTrigger& trigger);
    // The timer's step: whether the host's MIDI clock still ticks.
    void tickClock();

    const juce::String& tempoSource() const noexcept { return source; }
    bool clockRunning() const noexcept { return clockIsRunning; }
    int tapCount() const noexcept { return taps; }
    const MidiTrigger& tapTempoTrigger() const noexcept { return tapTrigger; }
    bool learningTapTrigger() const noexcept { return learningTap; }
    bool needsMidi() const { return usesMidiClock() || learningTap || tapTrigger.kind != MidiTrigger::none; }

    // The tempo equality the host tempo is kept by.
    static bool approximatelyEqual (double a, double b);

private:
    PluginSlot* slotIn (int channel, int slotId);

    Context& context;
    const std::function<double()> now;
    juce::String source = "prolink";
    std::map<juce::String, double> sourceTempos;
    std::vector<double> tapTimes;
    int taps = 0;
    MidiTrigger tapTrigger;
    bool learningTap = false;
    std::map<int, int> tapControllerValues;
    bool clockIsRunning = false;
};
