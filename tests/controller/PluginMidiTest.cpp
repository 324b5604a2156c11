// The plugin MIDI inputs and the MIDI clock: ticks with time stamps sent by test inputs
// from their own threads, through the real filtering and posting, on a millisecond
// clock the test sets. When the host tempo is published and how it follows a changing
// clock, how one input hands the host clock to another, and when the clock counts as
// running.
#include "controller/ClockTicks.h"
#include "controller/PluginMidi.h"
#include "support/MessageLoop.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

using testing_support::runPostedCalls;
using testing_support::TestMidiInputs;

namespace
{
juce::MidiMessage tickAt (double seconds) { return juce::MidiMessage (0xF8, seconds); }

class PluginMidiClock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inputs.add ("in-a", "Keys");
        inputs.add ("in-b", "Pads");
        midi = std::make_unique<PluginMidi> (inputs, 20, [this] { return nowMs.load(); });
        midi->onClockTempo = [this] (double bpm) { hostTempos.push_back ({ ticksSent, bpm }); };
        midi->onInputTempo = [this] (const juce::String& id, double bpm) { inputTempos.push_back ({ id, bpm }); };
        midi->setActive (true);
    }

    void TearDown() override { midi.reset(); }

    // One tick from the input's thread at the time stamp, the clock the test's
    // millisecond clock follows; what the tick posted has run when it returns.
    void tick (const juce::String& input, double seconds)
    {
        nowMs = seconds * 1000.0;
        inputs.send (input, { tickAt (seconds) });
        ++ticksSent;
        runPostedCalls();
    }

    struct Published { int afterTicks; double bpm; };

    TestMidiInputs inputs;
    std::atomic<double> nowMs { 0.0 };
    std::unique_ptr<PluginMidi> midi;
    int ticksSent = 0;
    std::vector<Published> hostTempos;
    std::vector<std::pair<juce::String, double>> inputTempos;
};

// Guards against a tempo published before a beat of ticks is there, or more often than
// every 6th estimate.
TEST_F (PluginMidiClock, steadyClockPublishesFromTheThirtiethTickEverySixTicks)
{
    midi->setAppClock (true, {});
    for (int i = 0; i < 48; ++i)
        tick ("in-a", 10.0 + i / 48.0);

    ASSERT_EQ (hostTempos.size(), 4u);
    const int expectedTicks[] = { 30, 36, 42, 48 };
    for (size_t k = 0; k < hostTempos.size(); ++k)
    {
        EXPECT_EQ (hostTempos[k].afterTicks, expectedTicks[k]);
        EXPECT_DOUBLE_EQ (hostTempos[k].bpm, 120.0);
    }
    EXPECT_TRUE (inputTempos.empty());   // no plugin follows the input
}

// Guards against an estimate that drifts with jitter, or that follows a tempo change
// only slowly because old ticks stay in the window.
TEST_F (PluginMidiClock, jitteredClockStaysNearItsTempoAndFollowsAStep)
{
    midi->setAppClock (true, "in-a");
    std::mt19937 random (1234);
    std::uniform_real_distribution<double> jitter (-0.001, 0.001);

    double beat = 10.0;
    for (int i = 0; i < 200; ++i)
        tick ("in-a", beat + i / 48.0 + jitter (random));
    ASSERT_FALSE (hostTempos.empty());
    for (const auto& p : hostTempos)
        EXPECT_NEAR (p.bpm, 120.0, 0.3) << "after tick " << p.afterTicks;

    const int stepAt = ticksSent;
    const double start = beat + 200 / 48.0;
    const double interval = 60.0 / (130.0 * 24.0);
    hostTempos.clear();
    int reachedAfter = -1;
    for (int i = 1; i <= 80; ++i)
    {
        tick ("in-a", start + i * interval + jitter (random));
        if (reachedAfter < 0 && ! hostTempos.empty() && std::abs (hostTempos.back().bpm - 130.0) <= 0.3)
            reachedAfter = ticksSent - stepAt;
    }
    ASSERT_GT (reachedAfter, 0);
    EXPECT_LE (reachedAfter, 54);
    for (const auto& p : hostTempos)
    {
        if (p.afterTicks - stepAt >= 54)
        {
            EXPECT_NEAR (p.bpm, 130.0, 0.3);
        }
    }
}

// Guards against a gap or a time stamp going back measured into the tempo: after either
// the tempo comes only from a fresh beat of ticks.
TEST_F (PluginMidiClock, gapOrStampGoingBackRestartsTheCount)
{
    midi->setAppClock (true, {});
    for (int i = 0; i < 29; ++i)   // five estimates, none published yet
        tick ("in-a", 10.0 + i / 48.0);
    const double gapAt = 10.0 + 28 / 48.0 + 0.3;
    for (int i = 0; i < 24; ++i)
        tick ("in-a", gapAt + i / 48.0);
    EXPECT_TRUE (hostTempos.empty());
    tick ("in-a", gapAt + 24 / 48.0);   // the sixth estimate, from the fresh ticks alone
    ASSERT_EQ (hostTempos.size(), 1u);
    EXPECT_DOUBLE_EQ (hostTempos[0].bpm, 120.0);

    for (int i = 0; i < 29; ++i)   // earlier than the tick before
        tick ("in-a", 5.0 + i / 48.0);
    EXPECT_EQ (hostTempos.size(), 1u);
    tick ("in-a", 5.0 + 29 / 48.0);
    ASSERT_EQ (hostTempos.size(), 2u);
    EXPECT_DOUBLE_EQ (hostTempos[1].bpm, 120.0);
}

// Guards against two clocks on "all" fighting over the host tempo: the second input
// takes over only once the first has been silent for a second.
TEST_F (PluginMidiClock, secondInputTakesOverOnlyAfterTheFirstFellSilent)
{
    midi->setAppClock (true, {});
    for (int i = 0; i < 30; ++i)
        tick ("in-a", 10.0 + i / 48.0);
    ASSERT_EQ (hostTempos.size(), 1u);

    // in-b at 100 BPM while in-a still ticks: ignored.
    const double fast = 60.0 / (100.0 * 24.0);
    const double lastA = 10.0 + 29 / 48.0;
    for (int i = 1; i <= 30; ++i)
        tick ("in-b", lastA + i * fast * 0.01);   // within the second after in-a's last tick
    EXPECT_EQ (hostTempos.size(), 1u);

    // A second after in-a's last tick: in-b drives and is measured afresh.
    const double later = lastA + 1.0;
    for (int i = 0; i < 30; ++i)
        tick ("in-b", later + i * fast);
    ASSERT_EQ (hostTempos.size(), 2u);
    EXPECT_DOUBLE_EQ (hostTempos[1].bpm, 100.0);
}

// Guards against the clock counting as running once it stopped, or taps blocked forever.
TEST_F (PluginMidiClock, clockCountsAsRunningForOneSecondAfterTheLastTick)
{
    EXPECT_FALSE (midi->clockRecentlyActive());
    midi->setAppClock (true, {});
    tick ("in-a", 10.0);
    EXPECT_TRUE (midi->clockRecentlyActive());
    nowMs = 10999.0;
    EXPECT_TRUE (midi->clockRecentlyActive());
    nowMs = 11000.0;
    EXPECT_FALSE (midi->clockRecentlyActive());
}

// Guards against ticks of a clock the host does not follow counting for the host clock.
TEST_F (PluginMidiClock, hostClockFollowsOnlyTheChosenInput)
{
    midi->setAppClock (true, "in-b");
    for (int i = 0; i < 30; ++i)
        tick ("in-a", 10.0 + i / 48.0);
    EXPECT_TRUE (hostTempos.empty());
    EXPECT_FALSE (midi->clockRecentlyActive());
}

// Guards against a plugin's input clock lost when the list of followed inputs is
// rewritten, or kept after no plugin follows it.
TEST_F (PluginMidiClock, inputClocksKeepTheirTicksWhileFollowed)
{
    midi->setSourceClocks ({ "in-a" });
    for (int i = 0; i < 20; ++i)
        tick ("in-a", 10.0 + i / 48.0);
    midi->setSourceClocks ({ "in-a", "in-b" });   // in-a stays: its 20 ticks count
    for (int i = 20; i < 30; ++i)
        tick ("in-a", 10.0 + i / 48.0);
    ASSERT_EQ (inputTempos.size(), 1u);
    EXPECT_EQ (inputTempos[0].first, "in-a");
    EXPECT_DOUBLE_EQ (inputTempos[0].second, 120.0);
    EXPECT_TRUE (hostTempos.empty());   // the host follows no clock

    midi->setSourceClocks ({ "in-b" });
    for (int i = 30; i < 60; ++i)
        tick ("in-a", 10.0 + i / 48.0);
    EXPECT_EQ (inputTempos.size(), 1u);
}

// Guards against messages other than notes, controllers and pitch bend reaching the
// controller, or a posted message running after the inputs' owner went.
TEST_F (PluginMidiClock, onlyNotesControllersAndPitchBendArePosted)
{
    juce::StringArray seen;
    midi->onMessage = [&] (const juce::String& id, const juce::MidiMessage& m)
    {
        seen.add (id + " " + juce::String::toHexString (m.getRawData(), m.getRawDataSize()));
    };
    inputs.send ("in-b", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::programChange (1, 3),
                           juce::MidiMessage::controllerEvent (2, 7, 5), juce::MidiMessage::channelPressureChange (1, 9),
                           juce::MidiMessage::pitchWheel (3, 8192), juce::MidiMessage::noteOff (1, 60),
                           juce::MidiMessage (0xFE, 0.0) });
    runPostedCalls();
    EXPECT_EQ (seen, juce::StringArray ({ "in-b 90 3c 64", "in-b b1 07 05", "in-b e2 00 40", "in-b 80 3c 00" }));

    inputs.send ("in-a", { juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100) });
    midi.reset();
    runPostedCalls();
    EXPECT_EQ (seen.size(), 4);
}

// Guards against inputs opened while nothing needs them, or an input that came later
// never opened.
TEST_F (PluginMidiClock, inputsOpenOnlyWhileActiveAndFollowTheList)
{
    EXPECT_EQ (inputs.openNow ("in-a"), 1);
    EXPECT_EQ (inputs.openNow ("in-b"), 1);
    midi->setActive (false);
    EXPECT_EQ (inputs.openNow ("in-a"), 0);
    EXPECT_EQ (inputs.openNow ("in-b"), 0);
    EXPECT_TRUE (midi->openIdentifiers().isEmpty());

    midi->setActive (true);
    inputs.add ("in-c", "Drums");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return inputs.openNow ("in-c") == 1; }));
    EXPECT_EQ (midi->openIdentifiers(), juce::StringArray ({ "in-a", "in-b", "in-c" }));
}

// Guards against the tick arithmetic: fewer than 25 ticks give nothing, the window
// keeps 49 ticks.
TEST (ClockTicksWindow, tempoFromTheTwentyFifthTickOverAtMostFortyNine)
{
    ClockTicks ticks;
    for (int i = 0; i < 24; ++i)
        EXPECT_FALSE (ticks.add (i / 48.0).has_value()) << i;
    const auto first = ticks.add (24 / 48.0);
    ASSERT_TRUE (first.has_value());
    EXPECT_NEAR (*first, 120.0, 1e-9);
    for (int i = 25; i < 100; ++i)
        ticks.add (i / 48.0);
    EXPECT_EQ (ticks.size(), 49);
    EXPECT_DOUBLE_EQ (roundTempo (119.95), 120.0);
    EXPECT_DOUBLE_EQ (roundTempo (-0.05), -0.1);
}
}
