#pragma once

#include "controller/ControllerTypes.h"
#include "engine/DeviceEntry.h"
#include "model/ChannelStrip.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The device side of the controller: the device list and its scans, the chosen and
// the awaited device, the requested rate and buffer size with the sizes the device
// offers, auto-routing, the rescan after a hardware change, and the recovery that
// restarts the engine after the device failed while running (at most recoveryLimit
// restarts within recoveryWindow seconds, each cancelled by any later teardown).
//
// Message thread only. Scans and buffer-size probes run on short-lived threads and
// post their results behind the alive token.
class DeviceControl
{
public:
    // What the device side needs of its owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual bool engineRunning() const = 0;
        virtual bool engineStarting() const = 0;
        // The device held open by the engine, null when none.
        virtual juce::AudioIODevice* openDevice() const = 0;
        virtual void startEngine (bool keepRestartHistory) = 0;
        virtual void tearDown() = 0;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual juce::String& errorMessage() = 0;
        virtual juce::String& noticeMessage() = 0;
        virtual void notifyChange (bool edited) = 0;
        virtual const AliveToken& aliveToken() const = 0;
    };

    // recoveryClock: the clock recovery restarts are counted by.
    DeviceControl (Context& context, std::function<double()> recoveryClock = hostNowSeconds);
    // Waits, at most jobWaitMs, for the scans and probes still on their threads: they
    // use the device layer's process-wide objects, which go when the program exits.
    ~DeviceControl();

    static constexpr int jobWaitMs = 5000;

    const std::vector<DeviceEntry>& devices() const noexcept { return deviceList; }
    const std::optional<DeviceEntry>& selectedDevice() const noexcept { return chosen; }
    const std::optional<std::pair<int, int>>& supportedBufferRange() const noexcept { return bufferRange; }
    double sampleRate() const noexcept { return requestedRate; }
    int bufferSize() const noexcept { return requestedBufferSize; }
    bool autoRouting() const noexcept { return autoRoutingOn; }
    const std::optional<juce::String>& wantedDeviceId() const noexcept { return wantedId; }
    const std::optional<juce::String>& wantedDeviceName() const noexcept { return wantedName; }

    // Scans the devices on a background job and runs then (may be empty) on the message
    // thread afterwards. One scan at a time: requests during a scan collapse into one
    // further scan, and the continuations wait for the scan that starts no other.
    void refreshDevicesThen (std::function<void()> then);
    // Takes a scan's result: follows the chosen device, stops when it went while the
    // engine was active, selects the awaited device once it is listed.
    void applyDeviceList (std::vector<DeviceEntry> list);
    // The user's choice, or none; a running engine starts again on it (or stops).
    void selectDevice (std::optional<DeviceEntry> device);
    // The device a session asks for, selected once a scan lists it.
    void setWantedDevice (std::optional<juce::String> id, std::optional<juce::String> name);
    // Probes the chosen device's buffer sizes in the background; only the newest result counts.
    void updateSupportedBufferRange();
    // A start found the sizes the device offers.
    void setSupportedBufferRange (std::pair<int, int> range);
    void autoRoute (int firstChannel);
    void setAutoRouting (bool on) noexcept { autoRoutingOn = on; }
    void setSampleRate (double rate);
    void setBufferSize (int frames);

    // The hardware may have changed: a rescan once things have been quiet for rescanDelay.
    void hardwareChanged();
    // The timer's step: the rescan when due, only while the engine neither runs nor starts.
    void tickRescan (double now);

    // Device events while running.
    void deviceStoppedUnexpectedly();
    void deviceFailed (const juce::String& message);
    void handleDeviceFailure (const juce::String& reason);

    // A start by the user forgets the restarts counted so far.
    void forgetRestarts() { restartTimes.clear(); }
    // Every teardown cancels the recovery restarts scheduled before it.
    void engineTornDown() noexcept { ++stopGeneration; }

    static constexpr double rescanDelay = 1.5;
    static constexpr int stopConfirmMs = 300;
    static constexpr double recoveryWindow = 60.0;
    static constexpr int recoveryLimit = 3;

private:
    void deviceScanFinished (std::vector<DeviceEntry> list);
    void confirmDeviceStopped();
    void scheduleRecovery (const juce::String& deviceId);
    void recoveryStep (int stopGenerationThen, int attempt, const juce::String& deviceId);
    void recoveryAttempt (int stopGenerationThen, int attempt, const juce::String& deviceId);

    Context& context;
    std::function<double()> recoveryClock;

    std::vector<DeviceEntry> deviceList;
    std::optional<DeviceEntry> chosen;
    std::optional<juce::String> wantedId;
    std::optional<juce::String> wantedName;
    std::optional<std::pair<int, int>> bufferRange;
    double requestedRate = 48000.0;
    int requestedBufferSize = 256;
    bool autoRoutingOn = false;

    // The background jobs (device scans, buffer-size probes) not yet ended.
    std::shared_ptr<std::atomic<int>> jobsRunning = std::make_shared<std::atomic<int>> (0);
    bool deviceScanRunning = false;
    bool deviceScanAgain = false;
    std::vector<std::function<void()>> deviceScanContinuations;
    int deviceQueryGeneration = 0;
    double rescanDue = 0.0;

    std::vector<double> restartTimes;
    int stopGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE (DeviceControl)
};
