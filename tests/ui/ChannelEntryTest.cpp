// The typed channel entry's parser: what the user may type for a channel or a stereo
// pair of a device side, and what it gives.
#include "ui/strips/ChannelEntry.h"

#include <gtest/gtest.h>

namespace
{
// One row of the table: a text typed for a device side with channelCount channels, and the entry
// it must give. An empty expected means that the parser must refuse the text.
struct EntryCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    juce::String text;
    int channelCount;
    std::optional<ChannelEntry> expected;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of the struct's raw bytes.
std::ostream& operator<< (std::ostream& out, const EntryCase& c) { return out << c.name; }

constexpr int count = 24;
const std::optional<ChannelEntry> none;
// Users count channels from 1 but an entry stores them from 0: mono (7) is { 6, false }.
ChannelEntry mono (int channel) { return { channel - 1, false }; }
// Only the lower channel is stored, and the flag adds its neighbour: pair (7) is { 6, true },
// which means channels 7 and 8.
ChannelEntry pair (int firstChannel) { return { firstChannel - 1, true }; }

class ParseChannelEntry : public ::testing::TestWithParam<EntryCase> {};
}

// Guards against a typed text stored as another channel or pair than the user meant,
// or an invalid one stored at all.
TEST_P (ParseChannelEntry, GivesTheChannelOrPairTyped)
{
    const auto& c = GetParam();
    const auto result = parseChannelEntry (c.text, c.channelCount);
    // Stops here if only one side has a value, so the dereferences below are reached only when
    // both have one.
    ASSERT_EQ (result.has_value(), c.expected.has_value()) << "text \"" << c.text << "\"";
    if (result.has_value())
    {
        EXPECT_EQ (result->first, c.expected->first) << "text \"" << c.text << "\"";
        EXPECT_EQ (result->pair, c.expected->pair) << "text \"" << c.text << "\"";
    }
}

// A pair must be two rising neighbours: 7-8 and 2-3 pass, while 8-7, 7-9 and 7-7 do not. A leading
// separator is refused but a trailing one is ignored, and leading zeros count towards a limit of
// four digits. The upper channel of a pair must exist too: with 128 channels 127-128 passes and
// 128-129 fails. The en dash is made from its code point because juce::String expects plain ASCII
// in a char literal.
INSTANTIATE_TEST_SUITE_P (
    Cases, ParseChannelEntry,
    ::testing::Values (
        EntryCase { "Mono7", "7", count, mono (7) },
        EntryCase { "PairHyphen", "7-8", count, pair (7) },
        EntryCase { "PairBlank", "7 8", count, pair (7) },
        EntryCase { "PairPlus", "7+8", count, pair (7) },
        EntryCase { "PairComma", "7,8", count, pair (7) },
        EntryCase { "PairSlash", "7/8", count, pair (7) },
        EntryCase { "PairEnDash", juce::String ("7") + juce::String::charToString ((juce::juce_wchar) 0x2013) + "8", count, pair (7) },
        EntryCase { "PairWithBlanksAroundTheHyphen", "7 - 8", count, pair (7) },
        EntryCase { "PairOnAnOddStart", "2-3", count, pair (2) },
        EntryCase { "ReversedPair", "8-7", count, none },
        EntryCase { "PairWithAGap", "7-9", count, none },
        EntryCase { "SamePairTwice", "7-7", count, none },
        EntryCase { "Zero", "0", count, none },
        EntryCase { "PairFromZero", "0-1", count, none },
        EntryCase { "BlanksAround", "  12  ", count, mono (12) },
        EntryCase { "LeadingHyphen", "-7", count, none },
        EntryCase { "LeadingPlus", "+7", count, none },
        EntryCase { "LeadingComma", ",7", count, none },
        EntryCase { "LeadingSlash", "/7", count, none },
        EntryCase { "LeadingHyphenAfterBlanks", "  -7", count, none },
        EntryCase { "TrailingHyphen", "7-", count, mono (7) },
        EntryCase { "FiveDigits", "00007", count, none },
        EntryCase { "FourDigits", "0007", count, mono (7) },
        EntryCase { "Empty", "", count, none },
        EntryCase { "OnlyBlanks", "   ", count, none },
        EntryCase { "ThreePieces", "7-8-9", count, none },
        EntryCase { "Letters", "7a", count, none },
        EntryCase { "AboveTheCount", "25", count, none },
        EntryCase { "LastOf128", "128", 128, mono (128) },
        EntryCase { "Beyond128", "129", 128, none },
        EntryCase { "LastPairOf128", "127-128", 128, pair (127) },
        EntryCase { "PairBeyond128", "128-129", 128, none },
        EntryCase { "OneChannelDevice", "1", 1, mono (1) },
        EntryCase { "PairOnAOneChannelDevice", "1-2", 1, none }),
    [] (const ::testing::TestParamInfo<EntryCase>& param) { return std::string (param.param.name); });
