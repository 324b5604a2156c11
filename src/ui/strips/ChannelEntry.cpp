#include "ui/strips/ChannelEntry.h"

namespace
{
// A channel number as typed: digits only and at most four of them, so that a long
// run of digits can never overflow.
std::optional<int> channelNumber (const juce::String& piece)
{
    if (piece.isEmpty() || piece.length() > 4 || ! piece.containsOnly ("0123456789"))
        return std::nullopt;
    return piece.getIntValue();
}
}

std::optional<ChannelEntry> parseChannelEntry (juce::String text, int channelCount)
{
    auto t = text.trim();

    if (t.isNotEmpty() && juce::String ("-+,/").containsChar (t[0]))
        return std::nullopt;

    // The en dash comes from pasted text; typing is limited to the ASCII separators.
    const juce::String separators = juce::String ("-+,/") + juce::String::charToString ((juce::juce_wchar) 0x2013);
    juce::String blanked;
    for (auto p = t.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        blanked += separators.containsChar (c) ? juce::juce_wchar (' ') : c;
    }

    juce::StringArray pieces;
    pieces.addTokens (blanked, " \t\r\n", "");
    pieces.removeEmptyStrings();

    if (pieces.size() == 1)
    {
        const auto v = channelNumber (pieces[0]);
        if (v.has_value() && *v >= 1 && *v <= channelCount)
            return ChannelEntry { *v - 1, false };
        return std::nullopt;
    }

    if (pieces.size() == 2)
    {
        const auto a = channelNumber (pieces[0]);
        const auto b = channelNumber (pieces[1]);
        if (a.has_value() && b.has_value() && *b == *a + 1 && *a >= 1 && *b <= channelCount)
            return ChannelEntry { *a - 1, true };
    }

    return std::nullopt;
}
