#pragma once

#include "controller/ControllerTypes.h"
#include "controller/PendingBuild.h"
#include "engine/DeviceEntry.h"
#include "engine/RoutingEngine.h"
#include "engine/RoutingGraph.h"
#include "model/ChannelStrip.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The engine's lifecycle: opening the device for a start (with its fallbacks and the
// wait for late channels), planning the routes, making the build's plugins one at a
// time, putting the graph together and handing it to the engine, starting the device;
// the teardown that keeps every running plugin's state; the rehearsal rebuild that
// swaps a new graph in while the audio runs; and the graphs retired by either.
//
// A start and a rehearsal rebuild share one path: compile a PendingBuild, make its
// missing plugins (each prepared for the graph and holding its state as soon as it
// exists), size the assembly, then put it together; only their last steps differ
// (a start installs the graph and starts the device, a rebuild holds the audio thread
// and swaps). Every start and teardown moves the start generation on; each
// asynchronous step carries its generation and does nothing once it is stale.
//
// Message thread only.
class EngineLifecycle
{
public:
    // What the lifecycle needs of its owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        virtual juce::String& errorMessage() = 0;
        virtual juce::String& noticeMessage() = 0;
        virtual void notifyChange (bool edited) = 0;
        // A plugin would not load; the load-failure question asks about it.
        virtual void loadFailed (const LoadFailure& failure) = 0;
        // A start begins: the last load failure is forgotten.
        virtual void forgetLoadFailure() = 0;
        virtual const std::optional<DeviceEntry>& selectedDevice() const = 0;
        // A start found the buffer sizes its device offers.
        virtual void bufferRangeFound (std::pair<int, int> range) = 0;
        // The device plays the graph at that rate and block size.
        virtual void engineStarted (juce::AudioIODevice& device, double sampleRate, int blockSize) = 0;
        // A teardown has released everything.
        virtual void engineStopped() = 0;
        virtual const AliveToken& aliveToken() const = 0;
        // The tempo of the slot's own tempo source, 0 when it follows the host tempo.
        virtual double sourceTempo (const PluginSlot& slot) const = 0;
        // The plugin editor windows: a start has finished and the windows of instances
        // it did not keep go; a teardown deletes every window before any instance is
        // released; a rebuild that makes the plugins of these slots again notes their
        // visible windows before the swap, and after it closes the stale windows and
        // opens the noted ones again where they were, before the old graph is released.
        virtual void closeStaleEditors() = 0;
        virtual void closeAllEditors() = 0;
        virtual void remakingPlugins (const std::vector<int>& slotIds) = 0;
        virtual void pluginsRemade() = 0;
    };

    // activeChannelWaitMs: how long a start waits for a device to take in the channels
    // it was opened with. retireClock: the clock replaced graphs wait their lifetime by.
    EngineLifecycle (Context& context, RoutingEngine& engine, juce::AudioPluginFormatManager& formatManager,
                     juce::AudioProcessorListener& parameterWatcher, int activeChannelWaitMs = 2000,
                     std::function<double()> retireClock = hostNowSeconds);

    bool running() const noexcept { return isRunning; }
    bool starting() const noexcept { return isStarting; }
    bool rehearsalMode() const noexcept { return rehearsal; }
    bool buildPending() const noexcept { return pendingBuild != nullptr; }
    const std::optional<EngineInfo>& engineInfo() const noexcept { return info; }
    const std::optional<double>& deviceSampleRate() const noexcept { return runningRate; }
    const std::optional<int>& deviceBufferSize() const noexcept { return runningBlock; }
    // The open device, null when none.
    juce::AudioIODevice* device() const noexcept { return openDevice.get(); }
    int openedInputs() const noexcept { return inputsOpened; }
    int openedOutputs() const noexcept { return outputsOpened; }
    const juce::String& runningSignature() const noexcept { return signature; }
    int retiredGraphCount() const noexcept { return (int) retiredGraphs.size(); }

    // Stops whatever runs and starts on the device at the requested rate and size.
    void start (const DeviceEntry& chosen, double requestedRate, int requestedBufferSize);
    // Stops everything, whatever state the engine is in. Before any plugin goes, every
    // running plugin's state is copied into its live slot (only while the slot still
    // holds the same plugin), so Stop, a failure and a new start never lose settings.
    void captureStateAndTearDown();
    // The destructor's part: ends any build, stops and closes the device, releases and
    // deletes the graph and every retired one, restores the process priority. Reports
    // nothing to the context.
    void shutDown();

    // Rehearsal mode: switching on only while running and not starting.
    bool setRehearsalMode (bool on);
    // An edit: in rehearsal mode while running, the rebuild follows editRebuildDelay later.
    void editMade (double now);
    // The rebuild runs at the next timer step after delay seconds (only in rehearsal mode).
    void scheduleRebuild (double delay);
    double rehearsalRebuildDue() const noexcept { return rebuildDue; }
    // The timer's step: the rebuild when due.
    void tickRebuild (double now);

    void setDelayCompensation (bool on);
    // The device restarted itself while running, at that rate and block size.
    void deviceRestarted (double newSampleRate, int newBufferSize, double requestedRate);

    // The running instance of a slot: only while running with a graph installed, and
    // only while the channel slot still holds the plugin the graph was made for.
    juce::AudioPluginInstance* findInstance (int slotId) const;
    // The largest strip latency of the installed graph, samples.
    std::int64_t largestStripLatency() const;
    // engineInfo's plugin latency from the installed graph; true when it changed.
    bool refreshPluginLatency (double requestedRate);

    // Deletes retired graphs whose time has come, or every one.
    void purgeRetiredGraphs (bool all);

    // The timer's step: the start's log line, once the strip workers have learnt the
    // audio thread's scheduling and so how many of them take part, or once
    // startLineWaitSeconds have passed without the device calling back.
    void tickStartLine (double now) { logStartLine (now >= startLineDue); }
    static constexpr double startLineWaitSeconds = 1.0;

    static constexpr double retiredGraphLifetime = 5.0;
    static constexpr int activeChannelPollMs = 5;
    static constexpr double editRebuildDelay = 0.3;
    static constexpr double switchOnRebuildDelay = 0.05;

private:
    struct RetiredGraph
    {
        std::unique_ptr<RoutingGraph> graph;
        double deleteAt = 0.0;
    };

    // A start, step by step.
    juce::String openDeviceAt (juce::AudioIODevice& device, int inputs, int outputs, int bufferSize);
    void awaitActiveChannels (int generation, const DeviceEntry& chosen, bool rateOffered, double requestedRate, double giveUpAt);
    void continueStart (int generation, const DeviceEntry& chosen, bool rateOffered, double requestedRate);
    void applySourceTempos (RoutingGraph& graph);
    void finishStart (int generation);
    void installAndPlay (std::unique_ptr<RoutingGraph> graph);
    void markRunning (const DeviceEntry& startedOn, const RoutingGraph& graph);
    void failStart (const juce::String& message);
    void startFailedToLoad (const LoadFailure& failure);
    // Writes the pending "Engine started" line with the workers that take part; unless
    // final, only once that number is known.
    void logStartLine (bool final);

    // The rehearsal rebuild.
    void rebuildWhileRunning();
    void finishRehearsalRebuild (int generation);
    void rehearsalFailed (const juce::String& reason, std::optional<LoadFailure> failure);

    // The plugins of the pending build, one at a time, each completion on the message
    // thread; the build's completions end it.
    void makeNextPlugin (int generation);
    void pluginMade (int generation, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);
    void logLatenciesBeyondCompensation (const RoutingGraph& graph) const;

    void retire (std::unique_ptr<RoutingGraph> graph);
    void restorePriority();
    PluginSlot* liveSlot (int channel, int slotId);
    std::optional<std::pair<int, int>> findLiveSlot (int slotId) const;

    Context& context;
    RoutingEngine& engine;
    juce::AudioPluginFormatManager& formatManager;
    juce::AudioProcessorListener& parameterWatcher;
    const int activeChannelWaitMs;
    const std::function<double()> retireClock;

    bool isRunning = false;
    bool isStarting = false;
    bool rehearsal = false;
    double rebuildDue = 0.0;
    std::optional<EngineInfo> info;
    std::optional<double> runningRate;
    std::optional<int> runningBlock;
    juce::String signature;
    int inputsOpened = 0;
    int outputsOpened = 0;

    std::unique_ptr<juce::AudioIODevice> openDevice;
    juce::String openDeviceId;
    int generation = 0;
    double startRate = 0.0;   // the rate the current start opens its device at
    // The channel counts of the last successful open.
    int requestedInputs = 0;
    int requestedOutputs = 0;
    std::unique_ptr<PendingBuild> pendingBuild;
    std::vector<RetiredGraph> retiredGraphs;
    bool priorityRaised = false;
    std::optional<juce::String> pendingStartLine;   // the device name of a start whose line waits
    double startLineDue = 0.0;

    JUCE_DECLARE_NON_COPYABLE (EngineLifecycle)
};
