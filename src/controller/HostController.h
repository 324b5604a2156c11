#pragma once

#include "controller/GraphCompiler.h"
#include "controller/ParameterWatcher.h"
#include "controller/PendingBuild.h"
#include "engine/DeviceEntry.h"
#include "engine/LevelStore.h"
#include "engine/RoutePlan.h"
#include "engine/RoutingEngine.h"
#include "engine/RoutingGraph.h"
#include "engine/SystemAudioDevices.h"
#include "model/ChannelStrip.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The program's single model-and-controller object: it owns the 24 channel strips with
// their plugin chains, the audio engine with its device, the meters and the engine's
// lifecycle (start, plugin creation, hand-over, teardown). The views, the application
// and the console link read its state and change it only through its operations,
// always on the message thread. Every model change ends in notifyChange, which sends
// one asynchronous change message and schedules the autosave and, in rehearsal mode, a
// graph rebuild.
//
// Start generations: every start and every teardown increments `generation`; each
// asynchronous step of a start (plugin creation callbacks, instantiateNext,
// finishStart) carries the value of its start and does nothing once it is stale, so a
// newer start, a stop or a failure silently cancels a start in flight. Functions the
// controller posts or hands to other threads also carry `aliveToken`, cleared first
// by the destructor.
//
// Still to come with their own parts of the controller: probing of chosen plugins,
// strip and slot editing, sessions and autosave, snapshots, tempo sources, MIDI
// control, the console link and plugin editor windows. Where they plug into the steps
// below, the code says so.
class HostController : public juce::ChangeBroadcaster,
                       public RoutingEngine::Listener,
                       public juce::Timer,
                       public juce::AudioIODeviceType::Listener
{
public:
    using PendingBuild = ::PendingBuild;
    using ParameterWatcher = ::ParameterWatcher;

    // A plugin that would not load.
    struct LoadFailure
    {
        int channel = 0;
        int slotId = 0;
        juce::String pluginName;
        juce::String message;
        bool whenChosen = false;   // while being looked at after it was chosen; false: during a start
    };

    // The displayed levels of one channel: input left (or mono), input right, output
    // left (or mono), output right; linear amplitude.
    struct MeterDisplay
    {
        struct Level
        {
            float peak = 0.0f;
            float rms = 0.0f;
        };
        std::array<Level, LevelStore::numMeters> meters {};
    };

    // What the device row shows about the running engine.
    struct EngineInfo
    {
        double sampleRate = 0.0;        // rate of the running graph
        int bufferSize = 0;             // its block size
        int inputLatency = 0;           // device input latency beyond one buffer, samples
        int outputLatency = 0;          // device output latency beyond one buffer, samples
        int deviceOutputs = 0;          // output channels of the device as listed
        double pluginLatency = 0.0;     // seconds: the largest strip latency
        bool delayCompensation = false;
    };

    struct RetiredGraph
    {
        std::unique_ptr<RoutingGraph> graph;
        double deleteAt = 0.0;
    };

    static constexpr int numChannels = 24;
    static constexpr double retiredGraphLifetime = 5.0;

    HostController();
    ~HostController() override;

    //==============================================================================
    // Clock and texts.

    // The program's monotonic clock in seconds; every "time" member holds it, 0 meaning none.
    static double nowSeconds();
    // The rate rounded to the nearest whole number (halves away from zero) and " Hz".
    static juce::String formatHz (double rate);

    //==============================================================================
    // Changes and periodic work.

    // After every change of the model: edited when the session file would record it.
    void notifyChange (bool edited);
    void setRehearsalMode (bool on);

    // Takes the new levels into meterDisplay; true when anything shown changed or
    // metersChanged was set (which it clears). Called by the main window's 33 ms timer.
    bool updateMeterDisplay();
    void resetLoadStatistics();

    // The load-failure question.
    void dismissLoadFailure();
    void retryLoadFailure();
    void removeFailedPlugin();

    //==============================================================================
    // Engine lifecycle.

    // The one way the engine is started: stops whatever runs, opens the selected device
    // with the requested rate and buffer size (or the fallbacks), plans the routes,
    // compiles the graph and hands over to plugin creation; finishStart completes it.
    // keepRestartHistory only for a restart by the recovery.
    void startEngine (bool keepRestartHistory);
    // Opens the device at the rate chosen by the current start with the first inputs
    // and outputs channels; the device's error text, empty on success. Logs the attempt.
    juce::String openDevice (juce::AudioIODevice& device, int inputs, int outputs, int bufferSize);
    // After the open: waits (polling on the message thread, at most activeChannelWaitMs)
    // until the device reports the channels it was opened with, then continueStart.
    void awaitActiveChannels (int generation, const DeviceEntry& chosen, bool rateOffered, double giveUpAt);
    // The rest of a start once the device is open: reads back rate, buffer size and
    // active channels, plans the routes and begins plugin creation.
    void continueStart (int generation, const DeviceEntry& chosen, bool rateOffered);
    int activeChannelWaitMs = 2000;   // tests shorten it
    static constexpr int activeChannelPollMs = 5;
    // Once the last plugin of a start exists: completes and hands over the graph,
    // starts the device and marks the engine running.
    void finishStart (int generation);
    // Ends a start that cannot go on: log line, teardown, errorMessage, notify.
    void failStart (const juce::String& message);
    // Stops everything, whatever state the engine is in. Before any plugin goes, every
    // running plugin's state is copied into its live slot (only while the slot still
    // holds the same plugin), so Stop, a failure and a new start never lose settings.
    void captureStateAndTearDown();
    // Deletes retired graphs whose time has come, or every one.
    void purgeRetiredGraphs (bool all);

    //==============================================================================
    // Graph compilation.

    std::vector<RouteRequest> routeRequests() const;
    juce::String routingSignature (const RoutePlan& plan) const;
    std::unique_ptr<PendingBuild> makePendingBuild (const RoutePlan& plan, double rate, int maxBlockSize,
                                                    const DeviceEntry& forDevice, RoutingGraph* current) const;

    //==============================================================================
    // Plugin creation, one plugin at a time, each completion on the message thread.

    void instantiateNext (int generation);
    void pluginCreated (int generation, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);

    //==============================================================================
    // Engine settings.

    void setDelayCompensation (bool on);
    void setParallelStrips (bool on);

    //==============================================================================
    // Rehearsal rebuild: while running in rehearsal mode, the graph is planned again,
    // running instances that still fit are moved over, only the missing plugins are
    // made, and the new graph is swapped in while the audio thread is held.

    void rebuildWhileRunning();
    void finishRehearsalRebuild (int generation);
    void rehearsalFailed (const juce::String& reason, std::optional<LoadFailure> failure);

    //==============================================================================
    // Device list, device choice and buffer sizes.

    // Scans the devices on a background job and runs then (may be empty) on the message
    // thread afterwards. One scan at a time: requests during a scan collapse into one
    // further scan, and the continuations wait for the scan that starts no other.
    void refreshDevicesThen (std::function<void()> then);
    void refreshDevices() { refreshDevicesThen ({}); }
    void applyDeviceList (std::vector<DeviceEntry> list);
    void selectDevice (std::optional<DeviceEntry> chosen);
    void updateSupportedBufferRange();
    void autoRoute (int firstChannel);
    void setSampleRate (double rate);
    void setBufferSize (int frames);

    //==============================================================================
    // Device failures and recovery.

    void handleDeviceFailure (const juce::String& reason);
    void scheduleRecovery (const juce::String& deviceId);

    //==============================================================================
    // Lookups.

    // Chains, routing and plugins cannot be changed: while starting, or while running
    // outside rehearsal mode.
    bool isEditLocked() const noexcept;
    // The running instance of a slot: only while running with a graph installed, and
    // only while the channel slot still holds the plugin the graph was made for.
    juce::AudioPluginInstance* findInstance (int slotId) const;
    // The first channel holding the slot id and the slot's position there.
    std::optional<std::pair<int, int>> findSlot (int slotId) const;

    //==============================================================================
    // State the views read (message thread).

    std::vector<DeviceEntry> devices;
    std::optional<DeviceEntry> selectedDevice;
    int bufferSize = 256;
    double sampleRate = 48000.0;
    bool running = false;
    bool starting = false;
    juce::String errorMessage;
    juce::String noticeMessage;
    std::optional<int> deviceBufferSize;
    std::optional<double> deviceSampleRate;
    std::optional<EngineInfo> engineInfo;
    int dropouts = 0;
    bool dropoutRecent = false;
    double dspLoad = 0.0;
    double worstBlockLoad = 0.0;
    std::optional<std::pair<int, int>> supportedBufferRange;
    std::optional<LoadFailure> pendingLoadFailure;
    bool metersChanged = false;
    double rehearsalRebuildDue = 0.0;
    bool autoRouting = false;
    juce::String runningSignature;
    int openedInputs = 0;
    int openedOutputs = 0;
    bool rehearsalMode = false;
    std::vector<ChannelStrip> channels;
    std::vector<MeterDisplay> meterDisplay;

    //==============================================================================
    // The engine and its bookkeeping.

    LevelStore levels { numChannels };
    RoutingEngine engine { levels, *this };
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioIODevice> device;
    juce::String openDeviceId;
    int generation = 0;
    // The channel counts of the last successful open.
    int requestedInputs = 0;
    int requestedOutputs = 0;
    std::unique_ptr<PendingBuild> pendingBuild;
    std::vector<RetiredGraph> retiredGraphs;
    std::shared_ptr<SystemAudioDevices::ChangeWatcher> changeWatcher;
    double rescanDue = 0.0;
    std::optional<juce::String> wantedDeviceId;
    std::optional<juce::String> wantedDeviceName;
    bool deviceScanRunning = false;
    bool deviceScanAgain = false;
    std::vector<std::function<void()>> deviceScanContinuations;
    int deviceQueryGeneration = 0;
    double recoveryWindow = 60.0;
    int recoveryLimit = 3;
    std::vector<double> restartTimes;
    int stopGeneration = 0;
    // The clock the recovery counts its restarts by; tests give one of their own.
    std::function<double()> recoveryClock = [] { return nowSeconds(); };
    int lastXrunCount = 0;
    int lastLateCount = 0;
    int lastLateSeen = 0;
    int lateRecent = 0;
    int overTimeAtLine = 0;
    double lateWindowEnd = 0.0;
    double lastDropoutTime = 0.0;
    double autosaveDue = 0.0;
    double lastLatencyCheck = 0.0;
    bool latencyNoticeShown = false;
    double statisticsResetPending = 0.0;
    double engineStartTime = 0.0;
    bool priorityRaised = false;
    const std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>> (true);
    std::atomic<bool> dirty { false };
    std::atomic<bool> parametersTouched { false };
    double dirtyGraceUntil = 0.0;
    ParameterWatcher parameterWatcher { dirty, parametersTouched };

private:
    // Dropout count, worst block and the engine's load and lateness figures back to
    // zero; shared by a start, the settle reset and the user's reset.
    void zeroLoadFigures();

    void engineDeviceRestarted (double newSampleRate, int newBufferSize) override;
    void engineDeviceStoppedUnexpectedly() override;
    void engineDeviceFailed (const juce::String& message) override;
    void timerCallback() override;
    void audioDeviceListChanged() override;

    void updateLoadStatistics (double now);
    void resetStatisticsAfterSettling();
    void pluginLoadFailed (const LoadFailure& failure);
    void deviceScanFinished (std::vector<DeviceEntry> list);
    void confirmDeviceStopped();
    void recoveryStep (int stopGenerationThen, int attempt, const juce::String& deviceId);
    void recoveryAttempt (int stopGenerationThen, int attempt, const juce::String& deviceId);
    PluginSlot* liveSlot (int channel, int slotId);
    int largestStripLatency() const;

    double startRate = 0.0;   // the rate the current start opens its device at

    JUCE_DECLARE_NON_COPYABLE (HostController)
};
