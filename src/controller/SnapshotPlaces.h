#pragma once

#include "model/ChannelStrip.h"
#include "model/RoutingSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>
#include <vector>

// The numbered snapshot places: 16 to 200 of them, each empty or holding the settings
// of every plugin on the 24 strips (identity, state and bypass). Storing, recalling,
// naming, moving and clearing places; the console's numbering of the stored places;
// the modified flag of the place last recalled or stored; and the places' side of a
// session. The stored states are shared blocks, so a session captured from the
// places shares their bytes.
//
// Invalid places, empty places where a stored one is needed and a stopped engine
// where one is needed make an operation do nothing.
//
// Message thread only, except the parameter-touched flag, which any thread sets.
class SnapshotPlaces
{
public:
    // The body of one place.
    struct Snapshot
    {
        juce::String name;
        juce::String notes;
        juce::String midi;   // the settings text of the trigger that recalls it; empty for none
        RoutingSession::SnapshotChannels channels;
    };

    static constexpr int minPlaces = RoutingSession::minSnapshotCount;
    static constexpr int maxPlaces = RoutingSession::maxSnapshotCount;
    // Parameter changes this soon after a recall come from the plugins taking in the
    // recalled states, not from the user.
    static constexpr double recallGraceSeconds = 0.8;

    // What the places need of their owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual bool running() const = 0;
        virtual bool starting() const = 0;
        virtual juce::AudioPluginInstance* findInstance (int slotId) const = 0;
        virtual void setPluginBypass (int channel, int slotId, bool on) = 0;
        virtual double now() const = 0;
        // Set from any thread whenever a plugin parameter or bypass changes.
        virtual std::atomic<bool>& parametersTouched() = 0;
        // Parameter changes before this moment do not count as modifications.
        virtual double dirtyGraceUntil() const = 0;
        virtual void setDirtyGraceUntil (double when) = 0;
        // Clears the previous or next trigger of the snapshot MIDI when it has this
        // settings text, so one trigger never drives a place and a step at once.
        virtual void releaseStepTrigger (const juce::String& triggerText) = 0;
        virtual void notifyChange (bool edited) = 0;
        // A change message without the rest of notifyChange's work.
        virtual void sendChangeMessage() = 0;
    };

    explicit SnapshotPlaces (Context& context);

    const std::vector<std::optional<Snapshot>>& places() const noexcept { return snapshotPlaces; }
    int currentPlace() const noexcept { return current; }
    bool snapshotDirty() const noexcept { return dirty; }

    bool addSnapshotPlace();
    const Snapshot* placeAt (int place) const;
    void storeSnapshot (int place, bool evenWhenStopped);
    void recallSnapshot (int place);
    void renameSnapshot (int place, const juce::String& name);
    void setSnapshotNotes (int place, const juce::String& notes);
    void clearSnapshot (int place);
    // `to` is an insertion point counted before the place is taken out.
    void moveSnapshot (int from, int to);
    void stepSnapshot (int delta);
    std::vector<int> snapshotOrder() const;
    int placeForConsoleIndex (int n, bool insert);
    // The trigger as its settings text; empty clears the place's trigger.
    void setSnapshotTrigger (int place, const juce::String& triggerText);
    // No place keeps this trigger settings text (nothing is notified).
    void clearTriggerText (const juce::String& triggerText);
    // Some stored place is recalled by this trigger settings text.
    bool isTriggerTextUsed (const juce::String& triggerText) const;
    void setExcludedFromSnapshots (int channel, bool excluded);
    // One step of the controller's timer: marks the current place modified once a
    // plugin was changed after the grace time.
    void checkSnapshotDirty();

    // The session's side: the places a session file holds, and back.
    void applyFromSession (const RoutingSession& session);
    void captureInto (RoutingSession& session) const;

private:
    bool isStored (int place) const;
    static juce::String defaultName (int place);

    Context& context;
    std::vector<std::optional<Snapshot>> snapshotPlaces;
    int current = -1;
    bool dirty = false;
};
