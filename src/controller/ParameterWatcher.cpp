/*
 * Turns plugin callbacks into two shared flags and a record of the parameter last grabbed. The
 * flags belong to whoever constructs the watcher and must outlive it; they are only set here, not
 * cleared. Parameter callbacks pass counts() first, program changes do not.
 */
#include "controller/ParameterWatcher.h"

ParameterWatcher::ParameterWatcher (std::atomic<bool>& dirty, std::atomic<bool>& parametersTouched) noexcept
    : dirtyFlag (&dirty), touchedFlag (&parametersTouched)
{
}

bool ParameterWatcher::counts (juce::AudioProcessor* processor, int parameterIndex)
{
    if (processor == nullptr)
        return false;

    const auto& parameters = processor->getParameters();
    if (parameterIndex < 0 || parameterIndex >= parameters.size())
        return false;

    const auto* parameter = parameters.getUnchecked (parameterIndex);
    if (parameter == nullptr || ! parameter->isAutomatable())
        return false;

    const auto meterGroup = 2;
    // JUCE keeps a category's group in the upper 16 bits, so the shift compares all meter
    // categories at once.
    return (((int) parameter->getCategory()) >> 16) != meterGroup;
}

void ParameterWatcher::audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float)
{
    if (! counts (processor, parameterIndex))
        return;
    dirtyFlag->store (true, std::memory_order_release);
    touchedFlag->store (true, std::memory_order_release);
}

void ParameterWatcher::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (! details.programChanged)
        return;
    dirtyFlag->store (true, std::memory_order_release);
    touchedFlag->store (true, std::memory_order_release);
}

void ParameterWatcher::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int parameterIndex)
{
    if (! counts (processor, parameterIndex))
        return;
    // The count goes up last, so a reader that sees it change finds the processor and index
    // already stored.
    lastProcessor.exchange (processor);
    lastIndex.exchange (parameterIndex);
    touchCount.fetch_add (1);
}
