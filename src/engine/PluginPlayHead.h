#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The play head of one running plugin instance: the host tempo, or the tempo of the
// plugin's own tempo source, times the plugin's tempo ratio (0.5 for half time). The
// two values are written on the message thread and read from inside processBlock.
class PluginPlayHead : public juce::AudioPlayHead
{
public:
    PluginPlayHead() = default;
    ~PluginPlayHead() override = default;

    juce::Optional<PositionInfo> getPosition() const override;

    // The tempo this plugin sees: tempoRatio times ownTempo when that is above 0 (NaN
    // is not), else times the host tempo.
    double currentBpm() const noexcept;

    std::atomic<double> tempoRatio { 1.0 };
    // The tempo of the slot's own tempo source; 0 or below follows the host tempo.
    std::atomic<double> ownTempo { 0.0 };
};
