#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// A device channel typed by the user: one channel, or the stereo pair starting on it.
struct ChannelEntry
{
    int first = 0;       // 0-based device channel
    bool pair = false;   // true: the stereo pair first, first + 1

    bool operator== (const ChannelEntry& other) const noexcept { return first == other.first && pair == other.pair; }
};

// Reads a typed channel ("7") or pair ("7-8", "7 8", "7+8", "7,8", "7/8", "7–8") of a
// device side with channelCount channels, numbered from 1 as the user sees them. A
// text that starts with a separator, names a channel the side lacks, or a pair whose
// second channel is not the one after the first, gives nothing.
std::optional<ChannelEntry> parseChannelEntry (juce::String text, int channelCount);
