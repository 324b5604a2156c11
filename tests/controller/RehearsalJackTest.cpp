// The rehearsal rebuild on a real JACK server (dummy backend) with the project's
// plugins: a JACK client of the test feeds the program's inputs and records its
// outputs while a plugin is added to a running strip.
#include "ControllerTestSupport.h"
#include "JackLoop.h"
#include "controller/HostController.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using controller_test::countLogLines;
using controller_test::JackLoop;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::JackServer;
using testing_support::runMessageLoopUntil;

namespace
{
class JackRehearsal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        ASSERT_TRUE (loop.open()) << loop.error();
        controller = std::make_unique<HostController>();
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
    }

    void TearDown() override { controller_test::release (controller); }

    // Whether a block of 256 recorded frames ending at end shows the output as gain
    // times the input delayed by delay frames (within 1e-4).
    bool blockMatches (int output, int input, int delay, float gain, int end) const
    {
        const auto& out = loop.recorded (output);
        const auto& in = loop.recordedInput (input);
        for (int i = end - 256; i < end; ++i)
            if (std::abs (out[(size_t) i] - gain * in[(size_t) (i - delay)]) >= 1.0e-4f)
                return false;
        return true;
    }

    bool recordUntil (int frames)
    {
        return runMessageLoopUntil ([this, frames] { return loop.recordedFrames() >= frames; });
    }

    JackServer jack { { .inputs = 2, .outputs = 2 } };
    testing_support::TempHome home;
    JackLoop loop { 2, 2 };
    std::unique_ptr<HostController> controller;
};
}

// Guards against a rehearsal edit that glitches the audio beyond its fade gap, makes the
// untouched strip louder, or loses the kept instances.
TEST_F (JackRehearsal, APluginAddedToARunningStripComesInWithOnlyTheFadeGapAndTheOtherInstancesKept)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    controller->channels[0].slots[0].plugin = testPlugin ("TenvoraTestDelay");   // 64 samples
    controller->channels[1].slots[0].plugin = testPlugin ("TenvoraTestGain");
    juce::MemoryBlock halfGain;
    {
        auto instance = controller_test::makeInstance (testPlugin ("TenvoraTestGain"));
        ASSERT_TRUE (controller_test::setParameter (*instance, "Gain", 0.25f));   // gain 0.5
        instance->getStateInformation (halfGain);
    }
    controller->channels[1].slots[0].state = halfGain;
    const int delayId = controller->channels[0].slots[0].id;
    const int gainId = controller->channels[1].slots[0].id;

    controller->startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
    ASSERT_TRUE (controller->running()) << controller->errorMessage;
    ASSERT_TRUE (loop.connect()) << loop.error();
    controller->setRehearsalMode (true);

    auto* delayInstance = controller->findInstance (delayId);
    auto* gainInstance = controller->findInstance (gainId);
    ASSERT_NE (delayInstance, nullptr);

    // Past the start's fade-in.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
    loop.startRecording();
    ASSERT_TRUE (recordUntil (24000));

    controller->channels[0].appendPlugin (testPlugin ("TenvoraTestGain"));
    controller->channels[0].slots.back().state = halfGain;
    const int addedId = controller->channels[0].slots.back().id;
    controller->notifyChange (true);

    ASSERT_TRUE (runMessageLoopUntil ([] { return countLogLines ("Rehearsal: the graph was put together again") == 1; }));
    EXPECT_EQ (countLogLines ("Rehearsal: putting the graph together again - 2 active strips, 1 of 3 plugins to make"), 1);
    EXPECT_EQ (controller->findInstance (delayId), delayInstance);
    EXPECT_EQ (controller->findInstance (gainId), gainInstance);
    EXPECT_NE (controller->findInstance (addedId), nullptr);

    const int swappedAt = loop.recordedFrames();
    ASSERT_TRUE (recordUntil (swappedAt + 24000));
    const int end = loop.recordedFrames();

    // The untouched strip: every block is 0.5 x its input, but for the fade-out, the
    // held silence and the fade-in around the swap, where it is never louder.
    int other = 0, quieter = 0;
    for (int b = 1024; b <= end; b += 256)
    {
        if (blockMatches (1, 1, 0, 0.5f, b))
            continue;
        ++other;
        bool isQuieter = true;
        for (int i = b - 256; i < b; ++i)
            isQuieter = isQuieter && std::abs (loop.recorded (1)[(size_t) i]) <= 0.5f * std::abs (loop.recordedInput (1)[(size_t) i]) + 1.0e-4f;
        quieter += isQuieter ? 1 : 0;
    }
    // On a loaded machine a client misses a cycle now and then (the server runs without
    // real-time priority), which the server reports as an xrun, and the blocks around it
    // may show anything: a few are allowed for each, none without one.
    const int xruns = loop.xrunsWhileRecording();
    const int spoilt = loop.spoiltBlocksAllowed();
    EXPECT_GE (other, 2);             // there was a gap
    EXPECT_LE (other, 60 + spoilt) << xruns << " xruns";   // 0.02 s out, the hold, 0.03 s in: some 15 blocks
    EXPECT_GE (quieter, other - spoilt) << xruns << " xruns";

    // The changed strip: the delay, then the new gain with its state, after the swap,
    // and before the edit the delay alone, in every block. A wrong gain or delay
    // matches no block at all.
    int matching = 0;
    for (int k = 0; k < 64; ++k)
        matching += blockMatches (0, 0, 64, 0.5f, end - k * 256) ? 1 : 0;
    EXPECT_GE (matching, 64 - spoilt) << xruns << " xruns";
    int before = 0;
    for (int k = 0; k < 32; ++k)
        before += blockMatches (0, 0, 64, 1.0f, 20000 - k * 256) ? 1 : 0;
    EXPECT_GE (before, 32 - spoilt) << xruns << " xruns";
}
