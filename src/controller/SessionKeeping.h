#pragma once

#include "controller/ControllerTypes.h"
#include "engine/DeviceEntry.h"
#include "model/ChannelStrip.h"
#include "model/PluginComponent.h"
#include "model/RoutingSession.h"
#include "model/SessionFingerprint.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// The two conversions between the live setup and the session document: apply replaces
// the setup with a session (the places and the view at once, the device after a device
// scan, the strips once the catalogue has answered) and captureSession gives the setup
// as a session. It also keeps what counts as saved: the fingerprint of the setup at the
// last load or save, and the dirty flag the parameter watcher sets.
//
// Message thread only, except the dirty flag, which any thread sets.
class SessionKeeping
{
public:
    // What the session side needs of its owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        virtual bool running() const = 0;
        virtual bool starting() const = 0;
        virtual void captureStateAndTearDown() = 0;
        virtual void startEngine() = 0;
        virtual juce::AudioPluginInstance* findInstance (int slotId) const = 0;

        virtual void applySnapshotPlaces (const RoutingSession& session) = 0;
        virtual void captureSnapshotPlaces (RoutingSession& session) const = 0;
        virtual void applyView (const RoutingSession::View& view) = 0;
        virtual std::optional<RoutingSession::View> view() const = 0;

        virtual void refreshDevicesThen (std::function<void()> then) = 0;
        virtual const std::vector<DeviceEntry>& devices() const = 0;
        virtual const std::optional<DeviceEntry>& selectedDevice() const = 0;
        virtual void selectDevice (std::optional<DeviceEntry> device) = 0;
        virtual void setWantedDevice (std::optional<juce::String> id, std::optional<juce::String> name) = 0;
        virtual const std::optional<juce::String>& wantedDeviceId() const = 0;
        virtual const std::optional<juce::String>& wantedDeviceName() const = 0;
        virtual void updateSupportedBufferRange() = 0;
        virtual double sampleRate() const = 0;
        virtual int bufferSize() const = 0;
        virtual void setSampleRate (double rate) = 0;
        virtual void setBufferSize (int frames) = 0;
        virtual bool autoRouting() const = 0;
        virtual void autoRoute (int firstChannel) = 0;

        // The catalogue's Audio Unit list (answered once, maybe at once) and its VST3 list.
        virtual void getAudioUnits (std::function<void (const std::vector<PluginComponent>&)> callback) = 0;
        virtual const std::vector<PluginComponent>& vst3Catalogue() const = 0;

        virtual void rescueAfterCrash() = 0;
        virtual void closeStaleEditors() = 0;
        virtual juce::String& noticeMessage() = 0;
        virtual void notifyChange (bool edited) = 0;
        // Every apply asked so far has rebuilt its strips: writes may capture again.
        virtual void setupComplete() = 0;
        virtual std::atomic<bool>& dirty() = 0;
        virtual const AliveToken& aliveToken() const = 0;
    };

    explicit SessionKeeping (Context& context);

    void apply (const RoutingSession& session, const juce::String& origin, bool start);
    RoutingSession captureSession() const;
    // The setup counts as saved; the dirty flag as it was.
    bool markClean();
    // A write of `fingerprint`'s setup finished: it counts as saved (the dirty flag
    // keeps what changed since that setup was captured).
    void markSaved (const SessionFingerprint& fingerprint);
    // The quit question's test, for a setup with a current session file.
    bool differsFromSaved() const;

    // An apply has replaced the places but not yet the strips.
    bool applying() const noexcept { return appliesUnderWay > 0; }
    const SessionFingerprint& savedFingerprint() const noexcept { return fingerprint; }

    // A start begins, and its plugins have taken in their states: what they changed
    // while they did is no edit, but an edit made before the start still is.
    void startBegins();
    void startSettled();

    void rebuildChannels (const RoutingSession& session, const std::vector<PluginComponent>& audioUnits, bool start,
                          bool wasRunning);
    std::optional<PluginComponent> resolvePlugin (const RoutingSession::Plugin& plugin,
                                                  const std::vector<PluginComponent>& audioUnits) const;

private:
    void continueAfterDeviceScan (const RoutingSession& session, const juce::String& origin, bool start, bool wasRunning);

    Context& context;
    SessionFingerprint fingerprint;
    int appliesUnderWay = 0;
    bool dirtyWhenStartBegan = false;

    JUCE_DECLARE_NON_COPYABLE (SessionKeeping)
};
