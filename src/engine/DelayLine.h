#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The compensation delay of one strip: a two-channel ring buffer whose capacity is
// fixed when the graph is prepared, so the audio thread never allocates. The buffer's
// clear flag spares a reset of a line that has not been written since.
class DelayLine
{
public:
    // Sizes the line to 2 channels x capacity samples when it differs, leaves it
    // silent and starts writing at 0. Message thread, graph not running.
    void prepare (int capacity);

    // Silences the whole line (unless it is still marked clear) and starts at 0.
    void reset() noexcept;

    // Delays the first two of the given channels in place by delay samples, capped
    // at the room; a delay below 1 leaves the signal as it is.
    void process (float* const* channels, int numChannels, int numSamples, int delay) noexcept;

    int capacity() const noexcept { return buffer.getNumSamples(); }
    // The largest delay the line can give: capacity - 1, 0 when the capacity is below 2.
    int room() const noexcept { return capacity() < 2 ? 0 : capacity() - 1; }

    juce::AudioBuffer<float> buffer;
    int writePosition = 0;
};
