/*
 * Pins down the position that the host and plugin play heads report: a tempo, a 4/4 signature and
 * nothing else. A shared helper checks that shape, and the parameterised cases work through how
 * the host tempo, the ratio and a plugin's own tempo combine. The host play head is a single
 * object whose tempo outlives a test, so tests that change it hold a HostTempo guard for their
 * whole body.
 */
#include "engine/HostPlayHead.h"
#include "engine/PluginPlayHead.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Puts the host tempo back, so no other test sees what one test set.
struct HostTempo
{
    // The destructor writes defaultBpm, not the tempo found here, so nested guards would not bring
    // back the outer one's value.
    explicit HostTempo (double bpm) { HostPlayHead::instance().bpm = bpm; }
    ~HostTempo() { HostPlayHead::instance().bpm = HostPlayHead::defaultBpm; }
};

void expectOnlyTempoAndFourFour (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double bpm)
{
    // A failed ASSERT leaves only this helper, before the dereferences below it; the calling test
    // carries on.
    ASSERT_TRUE (position.hasValue());
    ASSERT_TRUE (position->getBpm().hasValue());
    EXPECT_DOUBLE_EQ (*position->getBpm(), bpm);
    ASSERT_TRUE (position->getTimeSignature().hasValue());
    EXPECT_EQ (position->getTimeSignature()->numerator, 4);
    EXPECT_EQ (position->getTimeSignature()->denominator, 4);
    EXPECT_FALSE (position->getTimeInSamples().hasValue());
    EXPECT_FALSE (position->getTimeInSeconds().hasValue());
    EXPECT_FALSE (position->getPpqPosition().hasValue());
    EXPECT_FALSE (position->getBarCount().hasValue());
    EXPECT_FALSE (position->getLoopPoints().hasValue());
    EXPECT_FALSE (position->getFrameRate().hasValue());
    EXPECT_FALSE (position->getIsPlaying());
    EXPECT_FALSE (position->getIsRecording());
    EXPECT_FALSE (position->getIsLooping());
}

TEST (HostPlayHead, IsOneObjectStartingAt120BpmInFourFour)
{
    EXPECT_EQ (&HostPlayHead::instance(), &HostPlayHead::instance());
    expectOnlyTempoAndFourFour (HostPlayHead::instance().getPosition(), 120.0);
    EXPECT_FALSE (HostPlayHead::instance().canControlTransport());

    HostTempo tempo (97.5);
    expectOnlyTempoAndFourFour (HostPlayHead::instance().getPosition(), 97.5);
}

struct TempoCase
{
    // Becomes the suffix of the gtest name, so it must be unique and hold no spaces or
    // punctuation.
    const char* name;
    double hostBpm;
    double ratio;
    double ownTempo;
    double expectedBpm;
};

class PluginPlayHeadTempo : public ::testing::TestWithParam<TempoCase>
{
};

TEST_P (PluginPlayHeadTempo, IsTheRatioTimesOwnTempoElseTheHostTempo)
{
    const auto& c = GetParam();
    HostTempo tempo (c.hostBpm);
    PluginPlayHead head;
    head.tempoRatio = c.ratio;
    head.ownTempo = c.ownTempo;
    expectOnlyTempoAndFourFour (head.getPosition(), c.expectedBpm);
}

// An own tempo above zero replaces the host's: 0.5 * 100 gives 50 though the host runs at 133.
// Zero, negative and NaN values fall back to the host, as in 1.5 * 90 = 135.
INSTANTIATE_TEST_SUITE_P (
    Cases, PluginPlayHeadTempo,
    ::testing::Values (TempoCase { "DoubleTimeOfTheHost", 120.0, 2.0, 0.0, 240.0 },
                       TempoCase { "HalfTimeOfItsOwnSourceWhateverTheHost", 133.0, 0.5, 100.0, 50.0 },
                       TempoCase { "SourceNotReportedFollowsTheHost", 90.0, 1.0, 0.0, 90.0 },
                       TempoCase { "NegativeOwnTempoFollowsTheHost", 90.0, 1.5, -5.0, 135.0 },
                       TempoCase { "NanOwnTempoFollowsTheHost", 100.0, 1.0, std::numeric_limits<double>::quiet_NaN(), 100.0 },
                       TempoCase { "BeforeAnyTempoWasSet", HostPlayHead::defaultBpm, 0.75, 0.0, 90.0 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (PluginPlayHead, FollowsAHostTempoChangeAtItsNextCall)
{
    HostTempo tempo (120.0);
    PluginPlayHead head;
    head.tempoRatio = 0.5;
    EXPECT_DOUBLE_EQ (head.currentBpm(), 60.0);
    HostPlayHead::instance().bpm = 150.0;
    EXPECT_DOUBLE_EQ (head.currentBpm(), 75.0);
    head.ownTempo = 80.0;
    EXPECT_DOUBLE_EQ (head.currentBpm(), 40.0);
    // Back to zero, the head takes up the host tempo again: 0.5 * 150 = 75.
    head.ownTempo = 0.0;
    EXPECT_DOUBLE_EQ (head.currentBpm(), 75.0);
}
}
