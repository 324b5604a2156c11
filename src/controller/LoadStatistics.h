#pragma once

#include "controller/ControllerTypes.h"
#include "engine/LevelStore.h"
#include "engine/RoutingEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <vector>

// The running engine's load figures as the CPU meter and the log see them: the DSP
// and worst-block load copied from the engine, dropouts counted from the device's
// missed deadlines where the engine saw late blocks while something played, the
// dropout indicator, the watch on plugin latencies that change while running, the
// fresh start of every figure once the engine has settled after a start, and the
// decayed levels the meters draw.
//
// Message thread only; the engine's figures and the level store are read through
// their atomics.
class LoadStatistics
{
public:
    // What the statistics need of their owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual void notifyChange (bool edited) = 0;
        virtual void showNotice (const juce::String& text) = 0;
        // A running plugin's latency changed and the compensation was worked out again.
        virtual void pluginLatencyChanged() = 0;
        // Every plugin of the installed graph has passed its settle blocks after a start:
        // what the plugins changed while taking in their state is no edit.
        virtual void engineSettled() = 0;
        // The block size the open device runs at now, 0 when unknown.
        virtual int deviceBufferSize() const = 0;
    };

    LoadStatistics (Context& context, RoutingEngine& engine, LevelStore& levels, std::function<double()> clock = hostNowSeconds);

    int dropouts() const noexcept { return dropoutCount; }
    bool dropoutRecent() const noexcept { return dropoutShown; }
    double dspLoad() const noexcept { return load; }
    double worstBlockLoad() const noexcept { return worstLoad; }
    const std::vector<MeterDisplay>& meterDisplay() const noexcept { return meters; }
    // A start has not yet seen its first settled block.
    bool resetPending() const noexcept { return statisticsResetPending > 0.0; }

    // Takes the new levels into the meter display; true when anything shown changed or
    // a repaint was asked for by clearing the meters.
    bool updateMeterDisplay();

    // The user's reset of the CPU meter: dropouts, worst block and the engine's figures.
    void reset();

    // A start has made the device play its graph at that rate and block size.
    void engineStarted (juce::AudioIODevice& device, double sampleRate, int blockSize);
    // A teardown: meters cleared (and repainted once), figures 0, no reset pending.
    void engineStopped();

    // The timer's steps, in the order it calls them; runningDevice is the open device
    // while the engine runs, else null.
    void tickLoad (juce::AudioIODevice* runningDevice, double now);
    void tickDropoutIndicator (double now);
    void tickSettling (juce::AudioIODevice* runningDevice);

    static constexpr double settlingSeconds = 4.0;
    static constexpr double dropoutShownSeconds = 1.5;
    static constexpr double lateWindowSeconds = 0.5;
    static constexpr double latencyCheckSeconds = 0.5;
    static constexpr float playingLevel = 0.003f;

private:
    void zeroFigures();
    void countMissedDeadlines (int missed, double now);
    void watchLatencies (double now);
    float loudestShownPeak() const;
    void clearMeters();

    Context& context;
    RoutingEngine& engine;
    LevelStore& levels;
    std::function<double()> clock;

    std::vector<MeterDisplay> meters;
    bool metersChanged = false;

    int dropoutCount = 0;
    bool dropoutShown = false;
    double load = 0.0;
    double worstLoad = 0.0;

    int lastXrunCount = 0;
    int lastLateCount = 0;
    int lastLateSeen = 0;
    int lateRecent = 0;
    int overTimeAtLine = 0;
    double lateWindowEnd = 0.0;
    double lastDropoutTime = 0.0;
    double lastLatencyCheck = 0.0;
    bool latencyNoticeShown = false;
    double statisticsResetPending = 0.0;
    double engineStartTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE (LoadStatistics)
};
