/*
 * Works out one plugin's tempo afresh at each position request.
 */
#include "engine/PluginPlayHead.h"

#include "engine/HostPlayHead.h"

double PluginPlayHead::currentBpm() const noexcept
{
    double tempo = ownTempo.load (std::memory_order_relaxed);
    // Written as a negation so that NaN also takes the host tempo.
    if (! (tempo > 0.0))
        tempo = HostPlayHead::instance().bpm.load (std::memory_order_relaxed);
    return tempoRatio.load (std::memory_order_relaxed) * tempo;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> PluginPlayHead::getPosition() const
{
    return HostPlayHead::optionalPositionWithTempo (currentBpm());
}
