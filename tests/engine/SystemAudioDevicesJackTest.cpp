// The device layer against a real JACK server (dummy backend) of the test's own.
#include "engine/SystemAudioDevices.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>

using testing_support::JackServer;
using testing_support::runMessageLoopUntil;

namespace
{
// Asks listDevices() again on every call and keeps nothing, so the same id can be found, then
// missing, then found again as the server stops and restarts.
std::optional<DeviceEntry> findListed (const juce::String& id)
{
    for (const auto& entry : SystemAudioDevices::listDevices())
        if (entry.id == id)
            return entry;
    return std::nullopt;
}

// The device calls this from its audio thread while the test polls from the message loop, which is
// why both counters are atomic.
struct CountingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // JUCE does not promise cleared output buffers, so each one is silenced here rather than
        // left with whatever it held.
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
        // Stored before the block count goes up, so a test that has seen a block counted also sees
        // its input count.
        inputs = numInputs;
        blocks.fetch_add (1);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 };
    std::atomic<int> inputs { 0 };
};

// Sets bits 0 to count - 1, the channel mask open() takes: firstChannels (4) is binary 1111.
juce::BigInteger firstChannels (int count)
{
    juce::BigInteger bits;
    bits.setRange (0, count, true);
    return bits;
}
}

// GoogleTest builds a new fixture for each test, so each gets its own server. A failed start is
// fatal in SetUp(), and the test body is then skipped.
class JackDevices : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (jack.start()) << jack.error(); }

    JackServer jack { { .inputs = 4, .outputs = 6 } };
};

TEST_F (JackDevices, ListsTheServersDeviceWithItsChannelCountsAndBufferSize)
{
    EXPECT_EQ (findListed ("JACK:system"), (DeviceEntry { "JACK:system", "system", 4, 6 }));
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("JACK:system"), (SystemAudioDevices::BufferRange { 256, 256 }));
}

TEST_F (JackDevices, MakesADeviceThatPlaysAndReleasesIt)
{
    auto device = SystemAudioDevices::createDevice ("JACK:system");
    ASSERT_NE (device, nullptr);
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("JACK:system"));   // shared, never counted

    // open() returns an error text, so an empty string means success.
    EXPECT_EQ (device->open (firstChannels (4), firstChannels (6), 48000.0, 256), juce::String());
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);
    // JUCE's JACK device marks a channel active once the server reports its port
    // connected, which can come a moment after open() returns.
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        return device->getActiveInputChannels().countNumberOfSetBits() == 4
            && device->getActiveOutputChannels().countNumberOfSetBits() == 6;
    })) << device->getActiveInputChannels().countNumberOfSetBits() << " inputs, "
              << device->getActiveOutputChannels().countNumberOfSetBits() << " outputs active";

    // While it is open, probes still answer: JACK devices are not exclusive.
    EXPECT_TRUE (findListed ("JACK:system").has_value());

    // Declared after the device and so destroyed before it: stop() has to run before this scope
    // ends. The checks in between are EXPECTs, which let a failing test still reach it.
    CountingCallback callback;
    device->start (&callback);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return callback.blocks.load() >= 10; }));
    EXPECT_EQ (callback.inputs.load(), 4);
    device->stop();
    device->close();
    device.reset();
    SystemAudioDevices::releaseDevice ("JACK:system");
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("JACK:system"));
}

TEST_F (JackDevices, NoticesTheServerStoppingAndStartingAgain)
{
    // Both are captured by reference, so they are declared before the watcher and outlive it.
    std::atomic<int> changes { 0 };
    std::atomic<bool> offMessageThread { false };
    auto watcher = SystemAudioDevices::watchChanges ([&] {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread = true;
        ++changes;
    });
    ASSERT_TRUE (watcher->isWatchingJackServer());

    jack.stop();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.load() >= 1; }));
    EXPECT_EQ (findListed ("JACK:system"), std::nullopt);

    // Changes already counted must not satisfy the next wait: if the stop gave 2, the wait needs a
    // third.
    const int afterStop = changes.load();
    ASSERT_TRUE (jack.start()) << jack.error();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.load() > afterStop; }));
    EXPECT_TRUE (findListed ("JACK:system").has_value());
    EXPECT_FALSE (offMessageThread);
}
