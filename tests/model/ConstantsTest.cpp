#include "model/Constants.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST (Constants, NearestBufferSizeChoice)
{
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
    EXPECT_EQ (interfaceScales.front(), 0.75f);
    EXPECT_EQ (interfaceScales.back(), 2.0f);
    EXPECT_EQ (interfaceScales[1], 0.9f);
}

TEST (Constants, ZoomStepsStopAtBothEnds)
{
    EXPECT_FALSE (nextInterfaceScale (2.0f).has_value());
    EXPECT_FALSE (previousInterfaceScale (0.75f).has_value());
    EXPECT_EQ (nextInterfaceScale (1.0f), 1.1f);
    EXPECT_EQ (previousInterfaceScale (1.0f), 0.9f);
    EXPECT_EQ (nextInterfaceScale (0.75f), 0.9f);
    EXPECT_EQ (previousInterfaceScale (2.0f), 1.75f);
}

TEST (Constants, TextsAndTheme)
{
    EXPECT_EQ (productName, "TENVORA");
    EXPECT_EQ (productFolderName, "TENVORA");
    EXPECT_EQ (scannerCommandLineId, "TenvoraPluginScan");
    EXPECT_EQ (pluginDragPrefix, "plugin:");
    EXPECT_EQ (currentLanguage, "en");
    EXPECT_TRUE (updateFileAddress.startsWith ("https://"));
    EXPECT_TRUE (vstTrademarkText.contains ("SDK.\n\nBuilt with JUCE."));
    EXPECT_EQ (Theme::danger, Theme::meterOver);
    EXPECT_EQ (Theme::warning, Theme::meterWarning);
    EXPECT_EQ (Theme::windowBackground.getARGB(), 0xff121418u);
    EXPECT_EQ (Theme::line.getARGB(), 0x12ffffffu);
    EXPECT_EQ (Theme::meterTrack.getARGB(), 0x17ffffffu);
}
