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

// Guards against a snapshot's lists being copied entry by entry with every copy of the
// session (the capture of a large show), and against an edit of one copy reaching the
// other (a writer thread reads the captured copy while the places change).
TEST (SharedBlock, SnapshotListsAreSharedUntilOneCopyIsEdited)
{
    RoutingSession::Snapshot snapshot;
    snapshot.channels = { { RoutingSession::PluginState { "vst3:1:/a.vst3", juce::MemoryBlock (16, true), true } }, {} };

    const auto copy = snapshot;
    EXPECT_EQ (&copy.channels[0], &snapshot.channels[0]);   // the very same lists

    auto edited = snapshot;
    edited.channels.edit()[0][0].bypass = false;
    edited.channels.edit()[1].push_back ({ "vst3:2:/b.vst3", {}, std::nullopt });
    EXPECT_NE (&edited.channels[0], &snapshot.channels[0]);
    EXPECT_EQ (snapshot.channels[0][0].bypass, std::optional<bool> (true));
    EXPECT_TRUE (snapshot.channels[1].empty());
    EXPECT_EQ (edited.channels[1].size(), 1u);
    EXPECT_TRUE (edited.channels[0][0].state.sharesWith (snapshot.channels[0][0].state));

    // Edited while nothing else shares them: changed in place.
    const auto* before = &edited.channels[0];
    edited.channels.edit()[0][0].bypass = true;
    EXPECT_EQ (&edited.channels[0], before);

    const RoutingSession::Snapshot none;
    EXPECT_TRUE (none.channels.empty());
    EXPECT_EQ (none.channels.size(), 0u);
}
