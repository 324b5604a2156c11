#pragma once

#include "controller/ParameterWatcher.h"
#include "controller/SnapshotPlaces.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

class ProLinkClient;

// What the console does to the host through the console link: recalls, stores,
// inserts, renames and deletes snapshots by their console index (the position among
// the stored places), sends its tempo, mirrors a relayed rack's snapshot names, and
// turns the parameter last grabbed in a running plugin with its touch-and-turn
// encoder. Also what the host tells the client: the stored places as the console's
// list, the running rate, and the current place's modified flag once per connection
// and on every change.
//
// Message thread only. The client's list, state and queue are touched only through
// its own locked calls; the rate and the rack-owns flag are its atomics.
class ConsoleOperations
{
public:
    class Context
    {
    public:
        virtual ~Context() = default;

        // Snapshot places.
        virtual bool snapshotsEnabled() const = 0;
        virtual bool running() const = 0;
        virtual bool starting() const = 0;
        virtual const std::vector<std::optional<SnapshotPlaces::Snapshot>>& snapshotPlaces() const = 0;
        virtual std::vector<int> snapshotOrder() const = 0;
        virtual bool snapshotDirty() const = 0;
        virtual void recallSnapshot (int place) = 0;
        virtual int placeForConsoleIndex (int n, bool insert) = 0;
        // Stores the place, also while the engine is stopped (the slots' saved states).
        virtual void storeSnapshot (int place) = 0;
        virtual void renameSnapshot (int place, const juce::String& name) = 0;
        virtual void clearSnapshot (int place) = 0;

        // Tempo.
        virtual const juce::String& tempoSource() const = 0;
        virtual void setTempo (double bpm) = 0;
        virtual void setSourceTempo (const juce::String& source, double bpm) = 0;

        // The running plugins and the watcher of their parameter gestures.
        virtual juce::AudioPluginInstance* findInstance (int slotId) const = 0;
        virtual const ParameterWatcher& parameterWatcher() const = 0;
        // The slot id of the running graph's slot whose instance is this processor;
        // 0 when no graph runs or none is.
        virtual int runningSlotOf (const juce::AudioProcessor* processor) const = 0;
        // The slot's editor window exists and is visible.
        virtual bool editorShowing (int slotId) const = 0;
        // The running device's rate, none while the engine does not run or no rate is known.
        virtual std::optional<double> runningSampleRate() const = 0;

        virtual ProLinkClient& client() = 0;
        virtual void updateMidiInputs() = 0;
        // A change message without the rest of notifyChange's work.
        virtual void sendChangeMessage() = 0;
    };

    // How far a turn moves a continuous parameter per encoder click (normalised).
    static constexpr double coarseStep = 0.005;
    static constexpr double fineStep = 0.00125;
    // Encoder clicks that move a stepped parameter by one position.
    static constexpr int clicksPerStep = 4;
    // The most steps a parameter may have and still be turned position by position.
    static constexpr int maxTurnedSteps = 64;

    explicit ConsoleOperations (Context& context);

    //==============================================================================
    // The console's commands, as the client hands them over.

    void recall (int index);
    void tempo (double bpm);
    bool store (int index, const juce::String& name);
    bool insert (int index, const juce::String& name);
    bool rename (int index, const juce::String& name);
    bool remove (int index);
    void turn (int delta);
    void setFineMode (bool on) { touchFine = on; }
    void rackSnapshotNames (const juce::StringArray& names);

    //==============================================================================
    // What the host tells the console.

    // The stored places as the console's list, the running rate, and the modified
    // flag once per connection and whenever it changed.
    void publishSnapshotsToConsole();
    // The timer's step: follows the parameter whose change gesture began last in a
    // running plugin, and gives the encoder back to a relayed rack once the touched
    // plugin's editor has gone.
    void trackTouchedParameter();
    // The plugin's name and the touched parameter's, for the console-link window;
    // empty while there is no running target.
    juce::String touchTargetText() const;

    // A parameter the encoder moves by positions rather than by small amounts.
    static bool isStepped (const juce::AudioProcessorParameter& parameter);

    int touchSlotId() const noexcept { return slotId; }
    int touchParameterIndex() const noexcept { return parameterIndex; }
    bool touchFineMode() const noexcept { return touchFine; }

private:
    bool storeAt (int place, const juce::String& name);
    // The console index names a stored place.
    bool isStoredIndex (int index, const std::vector<int>& order) const;
    void targetChanged();

    Context& context;

    int slotId = 0;
    int parameterIndex = -1;
    int touchMark = 0;
    bool touchFine = false;
    int touchAccumulated = 0;
    bool touchEditorOpen = false;

    bool consoleDirtyValue = false;
    bool consoleDirtySent = false;
};
