// SnapshotMidi between the inputs' threads and the message thread, also run under
// ThreadSanitizer: messages from several inputs at once, and destruction while
// messages are on their way.
#include "controller/SnapshotMidi.h"
#include "support/MessageLoop.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <atomic>

using testing_support::runPostedCalls;

namespace
{
std::vector<juce::MidiMessage> programChanges (int channel, int count)
{
    std::vector<juce::MidiMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back (juce::MidiMessage::programChange (channel, i % 128));
    return messages;
}
}

// Guards against messages lost or handled off the message thread when several inputs
// send at once.
TEST (SnapshotMidiConcurrency, EveryMessageFromInputsSendingAtOnceIsHandledOnTheMessageThread)
{
    testing_support::TestMidiInputs inputs;
    inputs.add ("in-a", "Keys");
    inputs.add ("in-b", "Pads");
    inputs.add ("in-c", "Drums");
    SnapshotMidi midi (inputs, 20);
    std::map<int, int> perChannel;
    bool offThread = false;
    midi.onTrigger = [&] (const MidiTrigger& t)
    {
        ++perChannel[t.channel];
        offThread = offThread || ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        return false;
    };
    midi.setEnabled (true);

    constexpr int each = 500;
    inputs.queue ("in-a", programChanges (1, each));
    inputs.queue ("in-b", programChanges (2, each));
    inputs.queue ("in-c", programChanges (3, each));
    inputs.flush ("in-a");
    inputs.flush ("in-b");
    inputs.flush ("in-c");
    runPostedCalls();
    EXPECT_EQ (perChannel, (std::map<int, int> { { 1, each }, { 2, each }, { 3, each } }));
    EXPECT_FALSE (offThread);
}

// Guards against posted messages that run on a destroyed SnapshotMidi, and against an
// input thread still inside its callback while it goes.
TEST (SnapshotMidiConcurrency, DestroyedWithMessagesInFlightItRunsNoneOfThem)
{
    testing_support::TestMidiInputs inputs;
    inputs.add ("in-a", "Keys");
    inputs.add ("in-b", "Pads");
    auto handled = std::make_shared<std::atomic<int>> (0);
    auto midi = std::make_unique<SnapshotMidi> (inputs, 20);
    midi->onTrigger = [handled] (const MidiTrigger&) { ++*handled; return false; };
    midi->setEnabled (true);

    // The hook is reached at all.
    inputs.send ("in-a", programChanges (1, 10));
    runPostedCalls();
    ASSERT_EQ (handled->load(), 10);

    // Posted and waiting for the message thread...
    inputs.send ("in-a", programChanges (1, 200));
    // ...and a stream still coming in on the other input's thread.
    inputs.queue ("in-b", programChanges (2, 20000));
    midi.reset();
    EXPECT_EQ (inputs.openNow ("in-a") + inputs.openNow ("in-b"), 0);

    inputs.flush ("in-b");
    runPostedCalls();
    EXPECT_EQ (handled->load(), 10);
}
