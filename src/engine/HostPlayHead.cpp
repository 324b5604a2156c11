#include "engine/HostPlayHead.h"

static_assert (std::atomic<double>::is_always_lock_free);

HostPlayHead& HostPlayHead::instance()
{
    static HostPlayHead playHead;
    return playHead;
}

juce::AudioPlayHead::PositionInfo HostPlayHead::positionWithTempo (double beatsPerMinute)
{
    PositionInfo info;
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setBpm (beatsPerMinute);
    info.setIsPlaying (false);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    return positionWithTempo (bpm.load (std::memory_order_relaxed));
}
