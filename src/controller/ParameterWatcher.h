#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The listener on every running plugin instance. A value change of a parameter that
// counts marks the session and the current snapshot as changed; the start of a
// change gesture records which parameter the user grabbed last (for MIDI learn and
// the console's touch-and-turn). Plugins call it from any thread, the audio thread
// included: it takes no lock and allocates nothing, only atomic stores and one
// increment.
//
// A parameter counts when its index is in the processor's list, it is automatable
// and it is not a meter (category group 2).
class ParameterWatcher final : public juce::AudioProcessorListener
{
public:
    ParameterWatcher (std::atomic<bool>& dirty, std::atomic<bool>& parametersTouched) noexcept;
    ~ParameterWatcher() override = default;

    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int parameterIndex) override;

    static bool counts (juce::AudioProcessor* processor, int parameterIndex);

    std::atomic<juce::AudioProcessor*> lastProcessor { nullptr };
    std::atomic<int> lastIndex { -1 };
    std::atomic<int> touchCount { 0 };
    std::atomic<bool>* const dirtyFlag;
    std::atomic<bool>* const touchedFlag;

    JUCE_DECLARE_NON_COPYABLE (ParameterWatcher)
};
