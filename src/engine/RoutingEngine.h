#pragma once

#include "engine/RelaxedAtomic.h"
#include "engine/RoutingGraph.h"
#include "engine/StripProcessor.h"
#include "engine/StripWorkers.h"
#include "platform/PerformanceCounter.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class LevelStore;

// The audio device's callback: runs the installed RoutingGraph on the device's thread
// (device inputs into the strips, the plugin chains, meters into the LevelStore, the
// strips' sum into the device outputs), fades the output in and out, can be held
// silent while the message thread swaps the graph, spreads the strips over the strip
// workers and measures its own load. Device events go to the Listener on the message
// thread.
//
// The callback never locks, allocates or waits; with workers it spins until they have
// finished the sub-block. The graph is changed only while the device is stopped or the
// audio thread is held. Making and deleting workers, and installing or taking the
// graph, are serialised by one lock that the callback never takes, because a device
// may restart itself (and call audioDeviceAboutToStart) on a thread of its own while
// the message thread installs a graph or tears down.
class RoutingEngine : public juce::AudioIODeviceCallback
{
public:
    // Device events, called on the message thread; calls still queued when the engine
    // is destroyed are dropped.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The device restarted itself, the engine followed it and the graph is prepared
        // for the new rate and block size.
        virtual void engineDeviceRestarted (double sampleRate, int bufferSize) = 0;
        // The device stopped although its owner did not stop it.
        virtual void engineDeviceStoppedUnexpectedly() = 0;
        // The device reported an error, or restarted at another rate off the message
        // thread, where the engine does not follow it.
        virtual void engineDeviceFailed (const juce::String& message) = 0;
    };

    enum FadeState : int
    {
        steady = 0,
        fadingIn = 1,
        fadingOut = 2,
        silent = 3
    };

    using BlockContext = StripProcessor::BlockContext;

    // How the message thread's waits (fade-out, hold) tell the time: a millisecond
    // counter and a 1 ms sleep between checks. Tests give a clock of their own.
    struct WaitClock
    {
        std::function<juce::uint32()> milliseconds = [] { return juce::Time::getMillisecondCounter(); };
        std::function<void()> sleepOneMs = [] { juce::Thread::sleep (1); };
    };

    RoutingEngine (LevelStore& levels, Listener& listener);
    ~RoutingEngine() override;

    RoutingEngine (const RoutingEngine&) = delete;
    RoutingEngine& operator= (const RoutingEngine&) = delete;

    //==============================================================================
    // Message thread.

    // Only while the device is stopped: deletes the workers and installs the graph.
    void setGraph (std::unique_ptr<RoutingGraph> next);
    // Only while the audio thread is held: hands the installed graph back through old
    // (the caller retires it) and installs next; the workers stay.
    void swapGraph (std::unique_ptr<RoutingGraph>& old, std::unique_ptr<RoutingGraph> next);
    // After the device is stopped: deletes the workers and hands the graph out.
    std::unique_ptr<RoutingGraph> takeGraph();
    // The installed graph, for the message thread's changes to its flags; null without one.
    RoutingGraph* installedGraph() const noexcept { return graph.get(); }

    // Fades out over 0.02 s and waits for the silence, at most fadeOutWaitMs.
    void fadeOutAndWait();
    // Fades out, then asks the audio thread to hold and waits at most holdWaitMs for its
    // answer. True: the audio thread puts out silence and touches nothing until
    // startFadeIn. False: the request is withdrawn and the output fades in over 0.03 s.
    bool holdAudioThread();
    // Fades in from silence over the given seconds and releases a hold.
    void startFadeIn (double seconds);

    // Stops and deletes every strip worker (tear-down).
    void clearWorkers();
    int workerCount() const;
    // The workers that take part in the audio thread's passes when the strips' work calls
    // for them (those at its scheduling; StripWorkers::takingPart): 0 without workers,
    // empty until they have learnt it, within StripWorkers::idleWaitMs of the first
    // callback.
    std::optional<int> workersTakingPart() const;

    // The number of workers for a graph of that many strips: one thread fewer than
    // strips or physical cores, whichever is less; none for a single strip.
    static int workerCountFor (int strips, int physicalCores) noexcept;

    //==============================================================================
    // Audio device thread.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    // The workers' job: the strip at position index of the processing order, then its child.
    void stripJob (int index);
    void processStrip (RoutingGraph::Strip& strip);

    // Hands a call of the listener to the message thread behind the alive token; dropped
    // when no message manager exists. Any thread.
    void post (std::function<void (Listener&)> call);

    //==============================================================================
    LevelStore& levels;
    Listener& listener;

    std::atomic<bool> stopAnnounced { false };   // set by the owner just before it stops the device
    std::atomic<int> fadeState { steady };
    RelaxedAtomic<float> fadeGain { 1.0f };      // the gain the fade has reached, 0..1
    std::atomic<double> fadeInSeconds { 0.25 };
    std::atomic<bool> holdRequested { false };
    std::atomic<bool> holdAcknowledged { false };

    StripWorkers workers;
    std::atomic<bool> parallel { true };         // the engine setting; read at device start
    int physicalCores;                           // juce::SystemStats::getNumPhysicalCpus at construction

    bool delayCompensation = false;              // message thread
    bool roomExceeded = false;                   // from the last compensation update
    int callbackCount = 0;                       // audio thread
    BlockContext context;                        // the current sub-block

    // Load statistics: written by the audio thread, read and reset by the owner's timer.
    std::atomic<double> loadAverage { 0.0 };
    std::atomic<double> loadPeak { 0.0 };
    std::atomic<bool> settled { false };
    std::atomic<int> lateCount { 0 };
    std::atomic<int> overlongCount { 0 };
    std::atomic<double> lateSlack { 0.0 };       // seconds, set by the owner after a start
    std::atomic<std::int64_t> lastCallbackStart { 0 };   // performance-counter ticks, 0 = none

    const std::shared_ptr<std::atomic<bool>> alive;

    // The clocks; tests replace them before the engine is used.
    WaitClock waitClock;
    std::int64_t (*performanceCounter)() noexcept = &PerformanceCounter::now;
    std::int64_t counterFrequency = PerformanceCounter::frequency();

    static constexpr int fadeOutWaitMs = 150;
    static constexpr int holdWaitMs = 300;
    static constexpr double fadeOutSeconds = 0.02;
    static constexpr double startFadeInSeconds = 0.25;
    static constexpr double swapFadeInSeconds = 0.03;

private:
    void installSteps();
    void sortOrderByCost() noexcept;
    void fade (float* const* outputs, int numOutputs, int numSamples) noexcept;
    void measure (std::int64_t t0, int numSamples) noexcept;
    bool waitUntil (const std::function<bool()>& done, int timeoutMs);

    std::unique_ptr<RoutingGraph> graph;
    mutable std::mutex lifecycle;   // workers and graph installation; never taken by the callback
};
