/*
 * Turns engine counters, the device's xrun count and the level store into the figures shown to the
 * user. The timer's steps copy the load, compare running totals with the values remembered from
 * earlier ticks and act on the difference. A start leaves a reset pending, and tickSettling throws
 * the figures away once more when the engine reports that it has settled. The meter display is
 * separate from the load figures, except that its peaks decide whether a missed deadline happened
 * while something was playing.
 */
#include "controller/LoadStatistics.h"

#include "engine/DelayCompensation.h"
#include "model/Log.h"
#include "model/TranslateWithArgs.h"

#include <utility>

LoadStatistics::LoadStatistics (Context& owner, RoutingEngine& runningEngine, LevelStore& levelStore, std::function<double()> clockToUse)
    : context (owner), engine (runningEngine), levels (levelStore), clock (std::move (clockToUse))
{
    meters.assign ((size_t) levels.numStrips, MeterDisplay {});
}

bool LoadStatistics::updateMeterDisplay()
{
    // Picks up the single repaint asked for by engineStopped and clears the request, even if no
    // level differs.
    bool changed = std::exchange (metersChanged, false);

    for (int i = 0; i < (int) meters.size(); ++i)
    {
        for (int m = 0; m < LevelStore::numMeters; ++m)
        {
            const auto taken = levels.take (m, i);
            auto& shown = meters[(size_t) i].meters[(size_t) m];

            // The peak falls by 6% per call, so 0.5 shows 0.47 and then about 0.442. Snapping to 0
            // below 0.005 lets the meter come to rest and stop reporting changes.
            float decayed = shown.peak * 0.94f;
            if (decayed < 0.005f)
                decayed = 0.0f;
            const float peak = juce::jmax (decayed, taken.peak);

            float rms;
            if (taken.rms > shown.rms)
            {
                // A rise covers 60% of the gap per call: from 0 towards a steady 0.5 it shows 0.3,
                // then 0.42.
                rms = shown.rms + (taken.rms - shown.rms) * 0.6f;
            }
            else
            {
                rms = shown.rms * 0.94f;
                if (rms < 0.005f)
                    rms = 0.0f;
            }

            if (peak != shown.peak || rms != shown.rms)
                changed = true;
            shown.peak = peak;
            shown.rms = rms;
        }
    }
    return changed;
}

void LoadStatistics::zeroFigures()
{
    dropoutCount = 0;
    dropoutShown = false;
    worstLoad = 0.0;
    engine.loadAverage = 0.0;
    engine.loadPeak = 0.0;
    engine.lateCount = 0;
    engine.overlongCount = 0;
    engine.lastCallbackStart = 0;
    lateRecent = 0;
    // Goes back with the engine's count; a stale higher value would hide the first late blocks
    // after the reset.
    lastLateCount = 0;
}

void LoadStatistics::reset()
{
    zeroFigures();
    overTimeAtLine = 0;
    lastLateSeen = 0;
    context.notifyChange (false);
}

void LoadStatistics::engineStarted (juce::AudioIODevice& device, double sampleRate, int blockSize)
{
    engineStartTime = clock();
    zeroFigures();
    load = 0.0;
    // The slack is 90% of the output latency beyond one block, in seconds, and at least 2 ms. A
    // latency of 1024 with blocks of 512 at 48000 Hz gives 0.9 * 512 / 48000 = 0.0096.
    if (sampleRate > 0.0)
        engine.lateSlack = juce::jmax (0.9 * juce::jmax (device.getOutputLatencyInSamples() - blockSize, 0) / sampleRate, 0.002);
    lastXrunCount = device.getXRunCount();
    statisticsResetPending = 1.0;
    latencyNoticeShown = false;
}

void LoadStatistics::clearMeters()
{
    levels.clear();
    for (auto& entry : meters)
        entry = MeterDisplay {};
}

void LoadStatistics::engineStopped()
{
    statisticsResetPending = 0.0;
    clearMeters();
    // The shown levels are already 0, so updateMeterDisplay would find no difference and the old
    // meters would stay on screen without this.
    metersChanged = true;
    load = 0.0;
    worstLoad = 0.0;
}

float LoadStatistics::loudestShownPeak() const
{
    float signal = 0.0f;
    for (const auto& entry : meters)
        for (const auto& meter : entry.meters)
            signal = juce::jmax (signal, meter.peak);
    return signal;
}

void LoadStatistics::tickLoad (juce::AudioIODevice* runningDevice, double now)
{
    if (runningDevice == nullptr)
        return;

    load = engine.loadAverage.load();
    worstLoad = engine.loadPeak.load();

    const int xruns = runningDevice->getXRunCount();

    // Late blocks are gathered while they keep coming at most half a second apart.
    const int late = engine.lateCount.load();
    // Adds only what is new: 3 remembered and 5 read adds 2, and a count that went back adds
    // nothing.
    lateRecent += juce::jmax (0, late - lastLateCount);
    lastLateCount = late;
    if (now > lateWindowEnd)
        lateRecent = 0;
    if (late != lastLateSeen)
    {
        lastLateSeen = late;
        lateWindowEnd = now + lateWindowSeconds;
    }

    // A device that cannot count xruns returns -1 each time, so it never gets here.
    if (xruns > lastXrunCount)
        countMissedDeadlines (xruns - lastXrunCount, now);
    lastXrunCount = xruns;

    watchLatencies (now);
}

void LoadStatistics::countMissedDeadlines (int missed, double now)
{
    // These are the decaying peaks of the display, so a short gap in the sound still passes as
    // playing.
    const float signal = loudestShownPeak();

    int counted = 0;
    juce::String verdict;
    if (now - engineStartTime < settlingSeconds)
    {
        verdict = "not counted: still settling";
    }
    else if (signal >= playingLevel)
    {
        // A miss counts only when a late block backs it: 3 missed with 2 gathered counts 2.
        counted = juce::jmin (lateRecent, missed);
        verdict = counted > 0 ? "counted " + juce::String (counted) : juce::String ("not counted: the engine saw nothing late");
    }
    else
    {
        verdict = "not counted: nothing was playing";
    }

    const int overlong = engine.overlongCount.load();
    writeLogLine ("notice", "Core Audio reports " + juce::String (missed) + " missed deadline(s) - " + "DSP "
                                + juce::String (juce::roundToInt (load * 100.0)) + "% (worst block "
                                + juce::String (juce::roundToInt (worstLoad * 100.0)) + "%), signal " + juce::String (signal, 3)
                                + ", engine saw " + juce::String (lateRecent) + " late (" + juce::String (overlong - overTimeAtLine)
                                + " blocks over their time since the last line), buffer " + juce::String (context.deviceBufferSize())
                                + ", running for " + juce::String (now - engineStartTime, 1) + " s - " + verdict);
    overTimeAtLine = overlong;

    if (counted > 0)
    {
        // Late blocks used here cannot back a later miss: 5 gathered and 2 counted leave 3.
        lateRecent -= counted;
        dropoutCount += counted;
        dropoutShown = true;
        lastDropoutTime = now;
        context.notifyChange (false);
    }
}

void LoadStatistics::watchLatencies (double now)
{
    // A plugin that changed its latency while running gets the compensation worked out again.
    if (! engine.delayCompensation || now - lastLatencyCheck < latencyCheckSeconds)
        return;

    lastLatencyCheck = now;
    auto* graph = engine.installedGraph();
    if (graph == nullptr || ! compensationLatenciesChanged (*graph))
        return;

    engine.roomExceeded = updateDelayCompensation (*graph, engine.delayCompensation);
    context.pluginLatencyChanged();
    // Shown at most once per start, since engineStarted clears the flag.
    if (engine.delayCompensation && engine.roomExceeded && ! latencyNoticeShown)
    {
        latencyNoticeShown = true;
        context.showNotice (translateText (
            "A plugin's latency has grown past what delay compensation has room for. Stop and start the engine to make room."));
    }
    context.notifyChange (false);
}

void LoadStatistics::tickDropoutIndicator (double now)
{
    if (dropoutShown && now - lastDropoutTime > dropoutShownSeconds)
    {
        dropoutShown = false;
        context.notifyChange (false);
    }
}

void LoadStatistics::tickSettling (juce::AudioIODevice* runningDevice)
{
    if (statisticsResetPending <= 0.0 || ! engine.settled.load())
        return;

    // Cleared before the call, so engineSettled runs once per start and already sees resetPending
    // as false.
    statisticsResetPending = 0.0;
    context.engineSettled();

    if (runningDevice == nullptr)
        return;

    zeroFigures();
    load = 0.0;
    clearMeters();
    // Xruns from the settling time become the baseline, so tickLoad does not report them
    // afterwards.
    lastXrunCount = runningDevice->getXRunCount();
    overTimeAtLine = 0;
    lastLateSeen = 0;
    context.notifyChange (false);
}
