// Stored plugin states are shared between copies: a session captured from the
// host's snapshot places must not copy hundreds of states on the message thread.
#include "model/RoutingSession.h"
#include "model/SharedBlock.h"

#include <gtest/gtest.h>

// Guards against a copy of a session duplicating its snapshots' state bytes.
TEST (SharedBlock, CopiesShareTheBytesAndCompareByContent)
{
    RoutingSession::Snapshot snapshot;
    snapshot.channels = { { RoutingSession::PluginState { "vst3:1:/a.vst3", juce::MemoryBlock (65536, true), true } } };

    const auto copy = snapshot;
    const auto& original = snapshot.channels[0][0].state;
    const auto& copied = copy.channels[0][0].state;
    EXPECT_TRUE (copied.sharesWith (original));
    EXPECT_EQ (copied.getData(), original.getData());

    // Equal bytes made apart are equal without being shared; other bytes are not equal.
    const SharedBlock apart (juce::MemoryBlock (65536, true));
    EXPECT_EQ (apart, original);
    EXPECT_FALSE (apart.sharesWith (original));
    EXPECT_FALSE (SharedBlock (juce::MemoryBlock (65535, true)) == original);

    // No bytes: empty, equal to a default block, and a valid empty MemoryBlock.
    const SharedBlock none (juce::MemoryBlock {});
    EXPECT_TRUE (none.isEmpty());
    EXPECT_EQ (none, SharedBlock {});
    EXPECT_EQ (none.block().getSize(), 0u);
}
