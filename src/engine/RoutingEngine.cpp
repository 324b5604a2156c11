/*
 * Runs the installed graph for the audio device and keeps the message thread's changes apart from
 * the callback. The callback clears the outputs, splits the device block into sub-blocks, fills
 * the shared context, lets the workers run the strips, mixes their results, then fades and
 * measures. The message thread steers it through atomics: a new graph goes in only after
 * holdAudioThread has succeeded or the device has stopped, and startFadeIn releases the hold.
 * Workers and graph ownership change under the lifecycle lock. Device events travel through post
 * to the listener.
 */
#include "engine/RoutingEngine.h"

#include "engine/DelayCompensation.h"
#include "engine/LevelStore.h"
#include "model/TranslateWithArgs.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Equal within one double epsilon of the larger value, or no further apart than the
// smallest normal double.
bool ratesMatch (double a, double b) noexcept
{
    // At 48000 the allowed difference is about 1e-11, so 44100 and 48000 are far apart while
    // rounding noise passes. The first test also makes 0 equal to 0.
    const double difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

inline float clampGain (float g) noexcept
{
    return g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
}
}

RoutingEngine::RoutingEngine (LevelStore& levelStore, Listener& engineListener)
    : levels (levelStore),
      listener (engineListener),
      physicalCores (juce::SystemStats::getNumPhysicalCpus()),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    // Worker threads call this with a position in the graph's order. It reads graph and context,
    // so neither may change while a pass is running.
    workers.job = [this] (int index) { stripJob (index); };
}

RoutingEngine::~RoutingEngine()
{
    // Queued calls hold their own share of the token, so they can still read false after the
    // engine is gone. The workers go before the graph because their job dereferences it.
    alive->store (false);
    const std::lock_guard lock (lifecycle);
    workers.clearWorkers();
    graph.reset();
}

//==============================================================================
int RoutingEngine::workerCountFor (int strips, int cores) noexcept
{
    if (strips <= 1)
        return 0;
    // The audio thread works too, hence the minus one: 8 strips on 4 cores give 3 workers, 3
    // strips on 8 cores give 2. A core count of 0 or less is taken as 1, which gives none.
    return std::max (0, std::min (strips, std::max (cores, 1)) - 1);
}

void RoutingEngine::setGraph (std::unique_ptr<RoutingGraph> next)
{
    const std::lock_guard lock (lifecycle);
    // The workers were counted for the old graph's strips; audioDeviceAboutToStart makes new ones
    // for this graph.
    workers.clearWorkers();
    graph = std::move (next);
    installSteps();
}

void RoutingEngine::swapGraph (std::unique_ptr<RoutingGraph>& old, std::unique_ptr<RoutingGraph> next)
{
    const std::lock_guard lock (lifecycle);
    // The move also destroys any graph that old held before. The number of workers stays as chosen
    // at the last device start.
    old = std::move (graph);
    graph = std::move (next);
    installSteps();
}

std::unique_ptr<RoutingGraph> RoutingEngine::takeGraph()
{
    const std::lock_guard lock (lifecycle);
    workers.clearWorkers();
    return std::move (graph);
}

void RoutingEngine::clearWorkers()
{
    const std::lock_guard lock (lifecycle);
    workers.clearWorkers();
}

int RoutingEngine::workerCount() const
{
    const std::lock_guard lock (lifecycle);
    return workers.size();
}

std::optional<int> RoutingEngine::workersTakingPart() const
{
    const std::lock_guard lock (lifecycle);
    return workers.takingPart();
}

void RoutingEngine::installSteps()
{
    // Called with the lifecycle lock held. The processing order is rebuilt and the compensation
    // recomputed for the new graph, whose strips may differ.
    if (graph != nullptr)
    {
        graph->resetOrder();
        roomExceeded = updateDelayCompensation (*graph, delayCompensation);
    }
    callbackCount = 0;
    // Makes measure wait for the new plugins to settle. Clearing lastCallbackStart below keeps the
    // gap spent held or stopped from counting as a late callback.
    settled = false;
    loadPeak = 0.0;
    loadAverage = 0.0;
    lateCount = 0;
    overlongCount = 0;
    lastCallbackStart = 0;
}

bool RoutingEngine::waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto start = waitClock.milliseconds();
    while (! done())
    {
        // The unsigned difference stays right when the counter wraps: from 4294967290 to 10 is 16
        // ms. The last check of done counts a condition met during the final sleep.
        if (waitClock.milliseconds() - start >= (juce::uint32) timeoutMs)
            return done();
        waitClock.sleepOneMs();
    }
    return true;
}

void RoutingEngine::fadeOutAndWait()
{
    // The wait's result is not used: when no callback runs, this returns after fadeOutWaitMs with
    // the state still fadingOut.
    fadeState = fadingOut;
    waitUntil ([this] { return fadeState.load() == silent; }, fadeOutWaitMs);
}

bool RoutingEngine::holdAudioThread()
{
    fadeOutAndWait();
    // The acknowledgement is cleared before the request is made, so an old one never counts.
    holdAcknowledged = false;
    // From here the callback answers at its start and returns before it reads the graph, which is
    // what lets swapGraph replace it.
    holdRequested = true;
    if (waitUntil ([this] { return holdAcknowledged.load(); }, holdWaitMs))
        return true;

    holdRequested = false;
    // Set before the state, because fade reads the state first and then the seconds; the other
    // order could start the fade with an old length.
    fadeInSeconds = swapFadeInSeconds;
    fadeState = fadingIn;   // from wherever the gain is now
    return false;
}

void RoutingEngine::startFadeIn (double seconds)
{
    // The hold is released last, so the first callback that runs the graph again already finds
    // gain 0 and the fade-in state.
    fadeGain = 0.0f;
    fadeInSeconds = seconds;
    fadeState = fadingIn;
    holdAcknowledged = false;
    holdRequested = false;
}

//==============================================================================
void RoutingEngine::stripJob (int index)
{
    // The graph is not checked for null here: the callback returns before starting a pass when
    // there is none.
    StripProcessor::stripJob (*graph, index, context, levels);
}

void RoutingEngine::processStrip (RoutingGraph::Strip& strip)
{
    StripProcessor::processStrip (*graph, strip, context, levels);
}

void RoutingEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                      float* const* outputs, int numOutputs, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext&)
{
    // Flush-to-zero and denormals-are-zero for the whole callback; restored on every exit.
    const juce::ScopedNoDenormals noDenormals;
    // Taken before any work, so the measured time covers clearing, strips, mixing and fading.
    const auto t0 = performanceCounter();

    // Done before the early returns below, so that they leave silence in the outputs.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs != nullptr && outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    // Held: answer and touch nothing else until the message thread lets go.
    if (holdRequested.load())
    {
        holdAcknowledged = true;
        return;
    }

    if (graph == nullptr || graph->maxBlockSize <= 0)
    {
        // With nothing to play, a requested fade-out is complete at once and fadeOutAndWait need
        // not run into its timeout. The exchange leaves other states alone.
        int expected = fadingOut;
        fadeState.compare_exchange_strong (expected, silent);
        return;
    }

    if (++callbackCount >= 16)
    {
        // Sorted on every 16th callback and before the first sub-block, while no pass is reading
        // the order.
        callbackCount = 0;
        sortOrderByCost();
    }

    auto& g = *graph;
    const int order = (int) g.order.size();
    // Buffers hold maxBlockSize samples, so larger device blocks are cut: 1024 samples with a
    // maximum of 480 run as 480, 480 and 64. The context is filled before runAll because the strip
    // jobs read it.
    for (int offset = 0; offset < numSamples; offset += g.maxBlockSize)
    {
        context.inputs = inputs;
        context.inputCount = numInputs;
        context.offset = offset;
        context.length = std::min (numSamples - offset, g.maxBlockSize);
        context.tapParity ^= 1;

        if (order > 0 && workers.job)
            workers.runAll (order);

        // Mixing waits until the pass is over and stays on this thread, so no two strips add to an
        // output at the same time.
        for (auto& strip : g.strips)
            StripProcessor::mixStripOutput (*strip, context, outputs, numOutputs, levels);
    }

    fade (outputs, numOutputs, numSamples);
    measure (t0, numSamples);
}

void RoutingEngine::sortOrderByCost() noexcept
{
    auto& g = *graph;
    // One job runs a strip and then its child, so the two costs count together.
    const auto cost = [&g] (int entry)
    {
        const auto& strip = *g.strips[(size_t) entry];
        return strip.cost + (strip.child != nullptr ? strip.child->cost : 0.0);
    };

    // Insertion sort, moving an entry up only past strictly cheaper ones: equal costs
    // keep their order.
    auto& order = g.order;
    // Puts the costliest first, in place and without allocating: costs 2, 5, 3 become 5, 3, 2. An
    // order that is already sorted takes one comparison per entry.
    for (size_t i = 1; i < order.size(); ++i)
    {
        const int entry = order[i];
        const double c = cost (entry);
        size_t j = i;
        while (j > 0 && c > cost (order[j - 1]))
        {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = entry;
    }
}

void RoutingEngine::fade (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    const int state = fadeState.load();
    if (state == steady)
        return;

    // The silent state takes the downward path too, where the clamp keeps a gain of 0 at 0.
    const bool in = state == fadingIn;
    const double seconds = in ? fadeInSeconds.load() : fadeOutSeconds;
    // At 48000 a fade-out lasts 960 samples, so a block of 480 starting at gain 1 ends at 0.5. The
    // lower limit of 1 avoids dividing by zero; such a fade takes one sample.
    const float step = (float) ((in ? 1.0 : -1.0) / std::max (seconds * graph->sampleRate, 1.0));
    const float start = fadeGain.load();

    // Sample i gets the gain start + i x step, clamped to 0..1: what adding the step
    // sample by sample and clamping each time gives (the step keeps its sign), without
    // one addition waiting for the one before, so the loop runs in vector registers.
    for (int c = 0; c < numOutputs; ++c)
    {
        if (outputs == nullptr || outputs[c] == nullptr)
            continue;
        float* samples = outputs[c];
        // Shared by both loops: the vector loop takes groups of four and the plain loop finishes
        // the 0 to 3 samples left.
        int i = 0;
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), steps = _mm_set1_ps (step);
        for (__m128 index = _mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f); i + 4 <= numSamples; i += 4)
        {
            const __m128 g = _mm_min_ps (_mm_max_ps (_mm_add_ps (_mm_set1_ps (start), _mm_mul_ps (steps, index)), zero), one);
            _mm_storeu_ps (samples + i, _mm_mul_ps (_mm_loadu_ps (samples + i), g));
            index = _mm_add_ps (index, _mm_set1_ps (4.0f));
        }
#endif
        for (; i < numSamples; ++i)
            samples[i] *= clampGain (start + step * (float) i);
    }

    // Worked out apart from the sample loops, so the fade moves on even when no output has a
    // buffer.
    const float end = clampGain (start + step * (float) numSamples);
    fadeGain = end;

    // A state the message thread changed in the meantime is left as it is.
    int expected = state;
    if (in && end >= 1.0f)
        fadeState.compare_exchange_strong (expected, steady);
    else if (! in && end <= 0.0f)
        fadeState.compare_exchange_strong (expected, silent);
}

void RoutingEngine::measure (std::int64_t t0, int numSamples) noexcept
{
    auto& g = *graph;
    // Nothing is counted until no slot has settle blocks left. The callback that finds this only
    // sets the flag; the next one is the first measured.
    if (! settled.load())
    {
        // The first sub-blocks of newly prepared plugins are not counted.
        for (const auto& strip : g.strips)
            for (const auto& slot : strip->slots)
                if (slot.settleBlocks > 0)
                    return;
        settled = true;
        return;
    }

    const double blockTime = numSamples / g.sampleRate;
    // Written as a negation so that a NaN, from 0 samples at rate 0, returns as well.
    if (! (blockTime > 0.0))
        return;

    const double frequency = (double) counterFrequency;
    const double elapsed = (double) (performanceCounter() - t0) / frequency;
    const double load = elapsed / blockTime;

    const auto previous = lastCallbackStart.load();
    const double interval = previous != 0 ? (double) (t0 - previous) / frequency : 0.0;
    lastCallbackStart = t0;

    if (load > 1.0)
        ++overlongCount;

    // One callback counts as late at most once, for running past its block time plus the slack or
    // for starting long after the previous one. With 10 ms blocks that gap is 30 ms; with 2 ms
    // blocks the floor of 10 ms applies.
    if (elapsed > blockTime + lateSlack.load())
        ++lateCount;
    else if (interval >= std::max (3.0 * blockTime, 0.01))
        ++lateCount;

    // A running average: a steady load of 0.5 starting from 0 gives 0.05, then 0.095, and
    // approaches 0.5.
    loadAverage = 0.9 * loadAverage.load() + 0.1 * load;
    if (load > loadPeak.load())
        loadPeak = load;
}

//==============================================================================
void RoutingEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // A start ends any earlier announcement, so a later stop is reported unless it is announced
    // anew.
    stopAnnounced = false;
    fadeGain = 0.0f;
    fadeInSeconds = startFadeInSeconds;
    fadeState = fadingIn;

    if (device == nullptr)
        return;

    enum class Outcome { followed, prepared, silenced };
    auto outcome = Outcome::followed;
    const double rate = device->getCurrentSampleRate();
    const int block = device->getCurrentBufferSizeSamples();

    {
        // A device may call this on a thread of its own while the message thread
        // installs a graph or deletes the workers: the lock keeps the two apart.
        const std::lock_guard lock (lifecycle);
        if (graph == nullptr)
            return;

        const int strips = (int) graph->strips.size();
        const int count = parallel.load() ? workerCountFor (strips, physicalCores) : 0;
        if (count >= 1 && rate > 0.0 && block > 0)
            workers.start (count, rate, block);
        else
            workers.clearWorkers();

        // Buffers prepared for a larger block also serve a smaller one, so only a new rate or a
        // larger block needs preparing.
        if (ratesMatch (rate, graph->sampleRate) && graph->maxBlockSize >= block)
            return;

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            graph->prepare (rate, block);
            outcome = Outcome::prepared;
        }
        else
        {
            // Plugins are prepared only on the message thread: silent until torn down.
            graph->maxBlockSize = 0;
            outcome = Outcome::silenced;
        }
    }

    if (outcome == Outcome::prepared)
        post ([rate, block] (Listener& l) { l.engineDeviceRestarted (rate, block); });
    else if (outcome == Outcome::silenced)
        post ([] (Listener& l) { l.engineDeviceFailed (translateText ("The audio device restarted at a new sample rate.")); });
}

void RoutingEngine::audioDeviceStopped()
{
    // The exchange uses the announcement up: it excuses one stop, not the next.
    if (stopAnnounced.exchange (false))
        return;
    post ([] (Listener& l) { l.engineDeviceStoppedUnexpectedly(); });
}

void RoutingEngine::audioDeviceError (const juce::String& message)
{
    post ([message] (Listener& l) { l.engineDeviceFailed (message); });
}

void RoutingEngine::post (std::function<void (Listener&)> call)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    // Captures the token and the listener but not this, so the queued call touches nothing of an
    // engine that has been destroyed.
    juce::MessageManager::callAsync ([token = alive, target = &listener, function = std::move (call)]
    {
        if (token->load())
            function (*target);
    });
}
