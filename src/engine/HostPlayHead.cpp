#include "engine/HostPlayHead.h"

static_assert (std::atomic<double>::is_always_lock_free);

HostPlayHead& HostPlayHead::instance()
{
    static HostPlayHead playHead;
    return playHead;
}

namespace
{
// The position every play head reports, made once: a plugin asks for it in every process
// call, and a copy of a finished object is cheaper than building one field by field
// (reading a just-built object back stalls the processor until its small stores are done).
const juce::AudioPlayHead::PositionInfo shapeOfEveryPosition = []
{
    juce::AudioPlayHead::PositionInfo info;
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    info.setBpm (HostPlayHead::defaultBpm);
    info.setIsPlaying (false);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}();
}

juce::AudioPlayHead::PositionInfo HostPlayHead::positionWithTempo (double beatsPerMinute)
{
    auto info = shapeOfEveryPosition;
    info.setBpm (beatsPerMinute);
    return info;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::optionalPositionWithTempo (double beatsPerMinute)
{
    // Copied straight into the caller's result.
    juce::Optional<PositionInfo> position (shapeOfEveryPosition);
    position->setBpm (beatsPerMinute);
    return position;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    return optionalPositionWithTempo (bpm.load (std::memory_order_relaxed));
}
