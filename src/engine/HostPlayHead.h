#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The process-wide play head that carries the host tempo. The program has no
// transport: every plugin learns only a tempo and a 4/4 time signature. The tempo is
// written on the message thread and read from inside plugins' processBlock (audio
// thread, strip workers, a plugin's own threads), so it is one atomic double.
class HostPlayHead : public juce::AudioPlayHead
{
public:
    ~HostPlayHead() override = default;

    // Always a position: 4/4 and the host tempo, nothing else; not playing.
    juce::Optional<PositionInfo> getPosition() const override;

    // Made on first use (thread-safe), destroyed at exit.
    static HostPlayHead& instance();

    // Shapes the position every play head of the program reports; the second as the
    // play heads return it.
    static PositionInfo positionWithTempo (double beatsPerMinute);
    static juce::Optional<PositionInfo> optionalPositionWithTempo (double beatsPerMinute);

    static constexpr double defaultBpm = 120.0;

    // The host tempo in beats per minute; the range is checked by whoever sets it.
    std::atomic<double> bpm { defaultBpm };

private:
    HostPlayHead() = default;
};
