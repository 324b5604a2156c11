// The MIDI input seam: what an open input hands its callback, and the promise that
// closing is final, also for a callback in flight on the input's thread.
#include "controller/JuceMidiInputs.h"
#include "controller/MidiInputs.h"
#include "support/MessageLoop.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Spins until the condition holds or the safety net runs out.
bool waitFor (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + testing_support::patientMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
}

// Guards against a callback that is told the wrong input, loses the time stamp, or runs
// on the caller's thread instead of the input's.
TEST (MidiInputs, AMessageReachesTheCallbackWithItsInputAndTimeStampOnTheInputsThread)
{
    testing_support::TestMidiInputs inputs;
    inputs.add ("port-1", "Keys");
    inputs.add ("port-2", "Pads");
    EXPECT_EQ (inputs.availableInputs(), (std::vector<MidiInputs::Device> { { "port-1", "Keys" }, { "port-2", "Pads" } }));

    std::mutex mutex;
    std::vector<std::pair<juce::String, double>> got;
    bool onCallerThread = false;
    const auto caller = std::this_thread::get_id();
    auto callback = [&] (const juce::String& identifier, const juce::MidiMessage& message)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        got.push_back ({ identifier, message.getTimeStamp() });
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
    };
    auto first = inputs.open ("port-1", callback);
    auto second = inputs.open ("port-2", callback);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    auto message = juce::MidiMessage::midiClock();
    message.setTimeStamp (12.5);
    inputs.send ("port-2", { message });
    message.setTimeStamp (12.52);
    inputs.send ("port-1", { message });

    const std::lock_guard<std::mutex> lock (mutex);
    EXPECT_EQ (got, (std::vector<std::pair<juce::String, double>> { { "port-2", 12.5 }, { "port-1", 12.52 } }));
    EXPECT_FALSE (onCallerThread);
}

// Guards against the system's inputs handing out an input for an identifier the system
// does not list (here, with no MIDI system at all, every identifier).
TEST (MidiInputs, TheSystemsInputsOpenNothingThatIsNotListed)
{
    auto& system = JuceMidiInputs::getInstance();
    const auto listed = system.availableInputs();
    for (const auto& device : listed)
        EXPECT_TRUE (device.identifier.isNotEmpty());
    EXPECT_EQ (system.open ("tenvora-no-such-input", [] (const juce::String&, const juce::MidiMessage&) {}), nullptr);
}

// Guards against a close that returns while the callback still runs on the input's
// thread, or lets a later message through: the owner of the callback may be gone by then.
TEST (MidiInputsConcurrency, ClosingWaitsForTheCallbackInFlightAndNoneRunsAfter)
{
    testing_support::TestMidiInputs inputs;
    inputs.add ("port-1", "Keys");
    std::atomic<int> calls { 0 };
    std::atomic<bool> inside { false }, release { false }, closed { false };
    auto handle = inputs.open ("port-1", [&] (const juce::String&, const juce::MidiMessage&)
    {
        ++calls;
        inside = true;
        while (! release.load())
            std::this_thread::yield();
        inside = false;
    });
    ASSERT_NE (handle, nullptr);

    inputs.queue ("port-1", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    ASSERT_TRUE (waitFor ([&] { return inside.load(); }));

    std::thread closer ([&] { handle.reset(); closed = true; });
    // However long the callback takes, the close does not get past it.
    bool closedWhileInside = false;
    for (int i = 0; i < 2000 && ! closedWhileInside; ++i)
    {
        closedWhileInside = closed.load();
        std::this_thread::yield();
    }
    EXPECT_FALSE (closedWhileInside);
    release = true;
    closer.join();
    EXPECT_TRUE (closed.load());
    EXPECT_FALSE (inside.load());
    EXPECT_EQ (inputs.openNow ("port-1"), 0);

    inputs.send ("port-1", { juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) });
    EXPECT_EQ (calls.load(), 1);
}

// Guards against closes and deliveries that race: a stream of messages from the input's
// thread while handles are opened and closed on this one, each close final at once.
TEST (MidiInputsConcurrency, OpensAndClosesWhileTheInputSends)
{
    testing_support::TestMidiInputs inputs;
    inputs.add ("port-1", "Keys");
    const std::vector<juce::MidiMessage> burst (100, juce::MidiMessage::controllerEvent (1, 7, 100));

    auto lateCalls = std::make_shared<std::atomic<int>> (0);
    auto delivered = std::make_shared<std::atomic<int>> (0);
    for (int round = 0; round < 300; ++round)
    {
        auto closedFlag = std::make_shared<std::atomic<bool>> (false);
        auto handle = inputs.open ("port-1", [closedFlag, lateCalls, delivered] (const juce::String&, const juce::MidiMessage&)
        {
            if (closedFlag->load())
                ++*lateCalls;
            ++*delivered;
        });
        ASSERT_NE (handle, nullptr);
        inputs.queue ("port-1", burst);
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        handle.reset();
        closedFlag->store (true);
    }
    inputs.flush ("port-1");
    EXPECT_EQ (lateCalls->load(), 0);
    EXPECT_EQ (inputs.openNow ("port-1"), 0);
    // The handles did meet the stream (else this test would show nothing).
    EXPECT_GT (delivered->load(), 0);
}
