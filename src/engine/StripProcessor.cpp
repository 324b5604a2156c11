#include "engine/StripProcessor.h"

#include "engine/LevelStore.h"
#include "engine/RemixChannels.h"
#include "platform/PerformanceCounter.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
#if defined(__x86_64__)
// Eight samples a step where the processor has AVX (JUCE's vector operations take four).
const bool cpuHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

__attribute__ ((target ("avx"))) void addAvx (float* destination, const float* source, int numSamples) noexcept
{
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
        _mm256_storeu_ps (destination + i, _mm256_add_ps (_mm256_loadu_ps (destination + i), _mm256_loadu_ps (source + i)));
    for (; i < numSamples; ++i)
        destination[i] += source[i];
}
#endif

// destination[i] += source[i]: the strips' mix into the device outputs.
void addInto (float* destination, const float* source, int numSamples) noexcept
{
#if defined(__x86_64__)
    if (cpuHasAvx)
        return addAvx (destination, source, numSamples);
#endif
    juce::FloatVectorOperations::add (destination, source, numSamples);
}

void lowerSettleBlocks (RoutingGraph::Slot& slot) noexcept
{
    if (slot.settleBlocks > 0)
        --slot.settleBlocks;
}

// Raises the first meter (and the next one for a second channel) of the strip to the
// levels of the signal's channels.
void raiseMeters (LevelStore& levels, int firstMeter, int stripId, const juce::AudioBuffer<float>& signal, int width,
                  int n) noexcept
{
    if (width >= 2)
    {
        LevelStore::Energy left, right;
        LevelStore::measurePairEnergy (signal.getReadPointer (0), signal.getReadPointer (1), n, left, right);
        levels.raise (firstMeter, stripId, left);
        levels.raise (firstMeter + 1, stripId, right);
    }
    else if (width == 1)
    {
        levels.raise (firstMeter, stripId, LevelStore::measureEnergy (signal.getReadPointer (0), n));
    }
}

void fillSidechain (RoutingGraph::Slot& slot, const StripProcessor::BlockContext& context) noexcept
{
    const int wanted = slot.sidechainChannels.load();
    const int source = slot.sidechainSource.load();
    const int n = context.length;
    auto& process = slot.processBuffer;

    for (int j = 0; j < wanted && slot.mainInputs + j < slot.totalChannels; ++j)
    {
        const int destination = slot.mainInputs + j;
        if (source == RoutingGraph::Slot::fedByPlugin && slot.tapSource != nullptr)
        {
            // A source earlier in this strip has written this sub-block's tap already;
            // any other source is heard from the tap it wrote in the previous sub-block,
            // which nobody writes during this one.
            const int parity = slot.sourceEarlier ? context.tapParity : 1 - context.tapParity;
            const auto& tap = slot.tapSource->buffers[parity];
            process.copyFrom (destination, 0, tap, juce::jmin (j, slot.tapSource->channels - 1), 0, n);
        }
        else if (source >= 0 && source + j < context.inputCount && context.inputs != nullptr
                 && context.inputs[source + j] != nullptr)
        {
            process.copyFrom (destination, 0, context.inputs[source + j] + context.offset, n);
        }
        else
        {
            process.clear (destination, 0, n);
        }
    }
}
}

int StripProcessor::outputWidth (const RoutePlan::Route& route) noexcept
{
    return (route.feedsNext ? route.sourceStereo : route.outputStereo) ? 2 : 1;
}

void StripProcessor::stripJob (RoutingGraph& graph, int index, const BlockContext& context, LevelStore& levels)
{
    if (index < 0 || index >= (int) graph.order.size())
        return;
    const int stripIndex = graph.order[(size_t) index];
    if (stripIndex < 0 || stripIndex >= (int) graph.strips.size())
        return;

    auto& strip = *graph.strips[(size_t) stripIndex];
    processStrip (graph, strip, context, levels);
    if (strip.child != nullptr)
        processStrip (graph, *strip.child, context, levels);
}

void StripProcessor::processStrip (RoutingGraph& graph, RoutingGraph::Strip& strip, const BlockContext& context,
                                   LevelStore& levels)
{
    const auto t0 = PerformanceCounter::now();
    const int n = context.length;
    auto& work = strip.workBuffer;
    const auto& route = strip.route;
    jassert (n <= work.getNumSamples());
    if (n < 1 || n > work.getNumSamples())
        return;

    // Input.
    const int inputWidth = route.inputStereo ? 2 : 1;
    for (int c = 0; c < inputWidth; ++c)
    {
        if (route.fromAbove)
        {
            if (strip.parent != nullptr)
                work.copyFrom (c, 0, strip.parent->belowBuffer, juce::jmin (c, strip.parent->belowChannels - 1), 0, n);
            else
                work.clear (c, 0, n);
        }
        else
        {
            const int channel = route.inputChannel + c;
            if (channel >= 0 && channel < context.inputCount && context.inputs != nullptr
                && context.inputs[channel] != nullptr)
                work.copyFrom (c, 0, context.inputs[channel] + context.offset, n);
            else
                work.clear (c, 0, n);
        }

    }
    raiseMeters (levels, LevelStore::inputLeft, route.stripId, work, inputWidth, n);

    int width = inputWidth;

    if (strip.bypass.load())
    {
        // The input passes unchanged; the sidechains fed from this strip fall silent.
        for (auto& slot : strip.slots)
        {
            lowerSettleBlocks (slot);
            if (slot.taps != nullptr)
            {
                auto& tap = slot.taps->buffers[context.tapParity];
                for (int i = 0; i < slot.taps->channels; ++i)
                    tap.clear (i, 0, n);
            }
        }
    }
    else
    {
        for (auto& slot : strip.slots)
        {
            if (slot.bypass.load() || slot.instance == nullptr)
            {
                lowerSettleBlocks (slot);
                if (slot.taps != nullptr)
                    writeSlotTap (slot, work, width, context);
                continue;
            }

            auto& process = slot.processBuffer;
            jassert (process.getNumChannels() == slot.totalChannels && n <= process.getNumSamples());

            // The strip's signal, folded to mono for a one-input plugin, spread to stereo
            // for a plugin with two or more inputs. Channels past the second only ever
            // get silence, so a mono strip never hands on what a channel held before.
            if (slot.mainInputs > 0)
                remixChannels (work, width, juce::jmin (slot.mainInputs, 2), n);

            // A plugin of at most two channels and no sidechain runs in the strip's own
            // buffer: what it is handed and what comes back are the same as through its
            // process buffer, without two copies each way.
            const bool inPlace = slot.totalChannels <= 2 && slot.sidechainChannels.load() <= 0;
            auto& buffer = inPlace ? work : process;

            for (int j = 0; j < slot.totalChannels; ++j)
            {
                if (j < slot.mainInputs && j < 2)
                {
                    if (! inPlace)
                        process.copyFrom (j, 0, work, j, 0, n);
                }
                else
                {
                    buffer.clear (j, 0, n);
                }
            }

            if (! inPlace && slot.sidechainChannels.load() > 0)
                fillSidechain (slot, context);

            strip.midi.clear();
            if (&buffer == &work && slot.totalChannels == work.getNumChannels() && n == work.getNumSamples())
            {
                // A whole block on all of the strip's channels: the work buffer itself
                // (marked as holding a signal), without a view to set up for every call.
                work.getArrayOfWritePointers();
                slot.instance->processBlock (work, strip.midi);
            }
            else
            {
                // Refers to the buffer's channels (and marks it as holding a signal); up to
                // 31 channels JUCE keeps the pointer table inside the buffer object, so this
                // does not allocate.
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), slot.totalChannels, n);
                slot.instance->processBlock (view, strip.midi);
            }

            lowerSettleBlocks (slot);

            width = slot.mainOutputs > 0 ? juce::jmin (slot.mainOutputs, 2) : 1;
            if (! inPlace)
                for (int k = 0; k < width; ++k)
                    work.copyFrom (k, 0, process, juce::jmin (k, slot.totalChannels - 1), 0, n);

            if (slot.taps != nullptr)   // only sidechain sources have taps
                writeSlotTap (slot, work, width, context);
        }
    }

    // Hand-down to the strip below.
    if (strip.child != nullptr)
    {
        auto& below = strip.belowBuffer;
        for (int k = 0; k < width; ++k)
            below.copyFrom (k, 0, work, k, 0, n);
        const int belowWidth = route.sourceStereo ? 2 : 1;
        remixChannels (below, width, belowWidth, n);
        strip.belowChannels = belowWidth;
    }

    // Compensation delay. A line that starts delaying again is silenced first, so no
    // audio from before the pause comes out.
    const int d = strip.delay.load();
    if (d > 0)
    {
        if (strip.appliedDelay == 0)
            strip.delayLine.reset();
        strip.delayLine.process (work.getArrayOfWritePointers(), width, n, d);
    }
    strip.appliedDelay = d;

    strip.workChannels = width;

    if (graph.sampleRate > 0.0)
    {
        const double elapsed = PerformanceCounter::toSeconds (PerformanceCounter::now() - t0);
        strip.cost = 0.9 * strip.cost + 0.1 * (elapsed * graph.sampleRate / n);   // the share of the sub-block's time
    }
}

void StripProcessor::writeSlotTap (RoutingGraph::Slot& slot, const juce::AudioBuffer<float>& work, int width,
                                   const BlockContext& context) noexcept
{
    const int n = context.length;
    if (slot.taps == nullptr || n < 1)
        return;

    auto& tap = slot.taps->buffers[context.tapParity];
    for (int i = 0; i < slot.taps->channels; ++i)
    {
        if (work.hasBeenCleared())
            tap.clear (i, 0, n);
        else
            tap.copyFrom (i, 0, work, juce::jmin (i, width - 1), 0, n);
    }
}

void StripProcessor::mixStripOutput (RoutingGraph::Strip& strip, const BlockContext& context, float* const* outputs,
                                     int outputCount, LevelStore& levels) noexcept
{
    const int n = context.length;
    auto& work = strip.workBuffer;
    if (n < 1 || n > work.getNumSamples())
        return;

    const auto& route = strip.route;
    const int width = outputWidth (route);
    remixChannels (work, strip.workChannels, width, n);

    raiseMeters (levels, LevelStore::outputLeft, route.stripId, work, width, n);
    for (int c = 0; c < width; ++c)
    {
        const float* samples = work.getReadPointer (c);
        const int channel = route.outputChannel + c;
        if (route.toDeviceOutput && outputs != nullptr && channel >= 0 && channel < outputCount
            && outputs[channel] != nullptr && ! work.hasBeenCleared())
            addInto (outputs[channel] + context.offset, samples, n);
    }
}
