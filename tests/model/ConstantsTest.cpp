/*
 * Pins the shared constants to their expected values and checks the functions that pick from the
 * lists: the nearest buffer size and the next or previous interface scale. The expected values are
 * written out again here, so a deliberate change to a constant has to be made in both places.
 */
#include "model/Constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

TEST (Constants, NearestBufferSizeChoice)
{
    // Values outside the list go to its nearest end: 1000 gives 512, and zero or negative sizes
    // give 16. Around the middle of 256 and 512, 384 is 128 away from both and keeps 256, while
    // 385 is 129 from one and 127 from the other, so it gives 512.
    const std::pair<int, int> cases[] = {
        { 20, 16 },    // a tie between 16 and 24 keeps the smaller
        { 21, 24 },
        { 1000, 512 },
        { 8, 16 },
        { 0, 16 },
        { -5, 16 },
        { 256, 256 },
        { 384, 256 },  // tie between 256 and 512
        { 385, 512 },
        { 40, 32 },    // tie between 32 and 48
        { 80, 64 },    // tie between 64 and 96
    };
    for (const auto& [wanted, expected] : cases)
        EXPECT_EQ (nearestBufferSizeChoice (wanted), expected) << "wanted " << wanted;
}

TEST (Constants, ListsAreAscendingAndHoldTheOfferedValues)
{
    EXPECT_EQ (bufferSizeChoices, (std::vector<int> { 16, 24, 32, 48, 64, 96, 128, 256, 512 }));
    EXPECT_EQ (sampleRateChoices, (std::vector<double> { 44100, 48000, 88200, 96000, 176400, 192000 }));
    EXPECT_TRUE (std::is_sorted (interfaceScales.begin(), interfaceScales.end()));
    EXPECT_NE (std::find (interfaceScales.begin(), interfaceScales.end(), 1.0f), interfaceScales.end());
    // The two ends are also where the zoom steps stop in the next test.
    EXPECT_EQ (interfaceScales.front(), 0.75f);
    EXPECT_EQ (interfaceScales.back(), 2.0f);
    EXPECT_EQ (interfaceScales[1], 0.9f);
}

TEST (Constants, ZoomStepsStopAtBothEnds)
{
    // At either end there is no value, rather than a wrap to the other end or the same scale
    // again.
    EXPECT_FALSE (nextInterfaceScale (2.0f).has_value());
    EXPECT_FALSE (previousInterfaceScale (0.75f).has_value());
    // Comparing the optional directly makes an empty result fail the check instead of being
    // dereferenced.
    EXPECT_EQ (nextInterfaceScale (1.0f), 1.1f);
    EXPECT_EQ (previousInterfaceScale (1.0f), 0.9f);
    // A step goes to the neighbouring list entry, not by a fixed amount: 0.15 here, but 0.25 from
    // 2.0 down to 1.75.
    EXPECT_EQ (nextInterfaceScale (0.75f), 0.9f);
    EXPECT_EQ (previousInterfaceScale (2.0f), 1.75f);
}

// A constant's text changed by mistake: the update check, the scanner child and the
// About box would each see another value than the rest of the program expects.
TEST (Constants, Texts)
{
    EXPECT_EQ (productName, "TENVORA");
    EXPECT_EQ (productFolderName, "TENVORA");
    EXPECT_EQ (scannerCommandLineId, "TenvoraPluginScan");
    EXPECT_EQ (pluginDragPrefix, "plugin:");
    EXPECT_EQ (currentLanguage, "en");
    EXPECT_TRUE (updateFileAddress.startsWith ("https://"));
    EXPECT_TRUE (vstTrademarkText.contains ("SDK.\n\nBuilt with JUCE."));
}

// Any one of the 16 theme colours changed (a digit, the alpha byte, two names swapped)
// fails its row.
TEST (Constants, EveryThemeColourHasItsValue)
{
    // The colour is held by reference and compared as ARGB, alpha byte first: 0x12ffffff is white
    // at 18/255, about 7 percent opacity.
    struct Row { const char* name; const juce::Colour& colour; juce::uint32 argb; };
    const Row rows[] = {
        { "windowBackground", Theme::windowBackground, 0xff121418u },
        { "panel",            Theme::panel,            0xff1b1d22u },
        { "control",          Theme::control,          0xff25272du },
        { "line",             Theme::line,             0x12ffffffu },
        { "outline",          Theme::outline,          0x29ffffffu },
        { "text",             Theme::text,             0xebffffffu },
        { "textDim",          Theme::textDim,          0x85ffffffu },
        { "textFaint",        Theme::textFaint,        0x57ffffffu },
        { "accent",           Theme::accent,           0xff4a9effu },
        { "danger",           Theme::danger,           0xfffa5c5cu },
        { "rehearsal",        Theme::rehearsal,        0xffd4bd78u },
        { "warning",          Theme::warning,          0xfffabd4au },
        { "meterNormal",      Theme::meterNormal,      0xff33d185u },
        { "meterWarning",     Theme::meterWarning,     0xfffabd4au },
        { "meterOver",        Theme::meterOver,        0xfffa5c5cu },
        { "meterTrack",       Theme::meterTrack,       0x17ffffffu },
    };

    // Stops the build when a row is added or dropped without adjusting the count.
    static_assert (std::size (rows) == 16);
    for (const auto& row : rows)
        EXPECT_EQ (row.colour.getARGB(), row.argb) << "Theme::" << row.name << " is 0x" << std::hex << row.colour.getARGB();
}
