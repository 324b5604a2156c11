#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Changes which of a two-channel buffer's channels carry the signal: from 1 to 2 the
// mono channel is copied to the second, from 2 to 1 the two are averaged into the
// first (a buffer marked clear stays as it is). Any other pair of widths, equal
// widths or a width of 0 or less leave the buffer untouched; so does a buffer with
// fewer than 2 channels. The buffer keeps its allocated channels.
void remixChannels (juce::AudioBuffer<float>& buffer, int from, int to, int numSamples) noexcept;
