/*
 * Checks which edits of a session change its fingerprint and which leave it equal. Each test
 * builds its sessions from fullDocument(), changes one of them and compares the results of
 * sessionFingerprint. A fingerprint has two parts that are tested separately: an outline text and
 * the list of snapshot state blocks. Two tables of named edits feed the parameterised suites, one
 * for edits that must go unnoticed and one for edits that must show.
 */
#include "model/SessionFingerprint.h"

#include "model/SessionFile.h"

#include "SessionDocuments.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace session_documents;

namespace
{
// One row of a table: change edits a fresh full document in place, and name labels the test that
// runs it.
struct FingerprintCase
{
    const char* name;
    std::function<void (RoutingSession&)> change;
};

// Returns a reference, so edits reach the session itself. at() throws if the document has no
// channel or no plugin there, where [] would be undefined.
RoutingSession::Plugin& firstPlugin (RoutingSession& s) { return s.channels.at (0).plugins.at (0); }

// Storing a snapshot: the states of the live plugins copied into a place.
void storeSnapshot (RoutingSession& s, int place)
{
    RoutingSession::Snapshot snapshot;
    snapshot.place = place;
    snapshot.name = "Stored";
    // One list for each channel, in channel order. Only the first gets an entry, the others stay
    // empty, and lists[0] needs a session with at least one channel.
    auto& lists = snapshot.channels.edit();
    lists.resize (s.channels.size());
    lists[0].push_back ({ "vst3:-123456789:/usr/lib/vst3/TenvoraTestGain.vst3", firstPlugin (s).pluginStateData, false });
    s.snapshots.push_back (snapshot);
}
}

// The copy still shares its snapshot blocks with the original, so this says nothing about equal
// bytes in separate blocks; ComparesSnapshotStatesByTheirBytes covers that.
TEST (SessionFingerprint, SameDocumentGivesEqualTexts)
{
    const auto document = fullDocument();
    const auto copy = document;
    EXPECT_EQ (sessionFingerprint (document), sessionFingerprint (document));
    EXPECT_EQ (sessionFingerprint (document), sessionFingerprint (copy));
}

// The outline is the file text without the view and the channel plugins' states, the
// snapshot states standing as their sizes beside it, in document order.
TEST (SessionFingerprint, IsTheFileTextWithoutViewAndChannelPluginStates)
{
    // Built by hand from the session's fields, so the expected text does not come from the
    // fingerprint code it is compared with.
    auto reduced = fullDocument();
    reduced.view.reset();
    for (auto& channel : reduced.channels)
        for (auto& plugin : channel.plugins)
            plugin.pluginStateData.reset();
    // Snapshot states go as well, because the outline has only a number in their place and the
    // regex below removes that number.
    for (auto& snapshot : reduced.snapshots)
        for (auto& states : snapshot.channels.edit())
            for (auto& s : states)
                s.state.reset();

    const auto document = fullDocument();
    const auto fingerprint = sessionFingerprint (document);
    const auto& outline = fingerprint.outline();
    EXPECT_FALSE (outline.contains ("\"view\""));
    EXPECT_FALSE (outline.contains ("\"pluginStateData\""));
    EXPECT_FALSE (outline.contains ("AQID"));
    EXPECT_TRUE (outline.contains ("\"state\": 3"));
    EXPECT_TRUE (outline.contains ("\"state\": 2"));

    // With the sizes taken out, what is left is the reduced document's text.
    const std::regex size (",\r\n *\"state\": [0-9]+");
    // The match starts at the comma before the entry, so a removed size leaves no dangling comma
    // or blank line. It accepts digits only: a state written out as text would stay in the outline
    // and fail the comparison.
    EXPECT_EQ (std::regex_replace (outline.toStdString(), size, ""), sessionToJson (reduced).toStdString());

    // Gathers the states by snapshot, then channel, then plugin, the order the fingerprint has to
    // keep. Empty states are skipped, so the fingerprint may not list them either.
    std::vector<SharedBlock> expected;
    for (const auto& snapshot : document.snapshots)
        for (const auto& states : snapshot.channels)
            for (const auto& s : states)
                if (! s.state.isEmpty())
                    expected.push_back (s.state);
    // With nothing expected the loop below would pass without checking a thing, and with unequal
    // sizes it would index past the end of the shorter list, so both stop the test here.
    ASSERT_FALSE (expected.empty());
    ASSERT_EQ (fingerprint.snapshotStates().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE (fingerprint.snapshotStates()[i].sharesWith (expected[i])) << "the states are taken, not copied";
}

// Equal bytes in blocks of their own count as the same state (a state read back from
// the file, or stored again unchanged, is no edit); equal sizes with other bytes do not.
TEST (SessionFingerprint, ComparesSnapshotStatesByTheirBytes)
{
    // Every state is rebuilt from its own bytes, which leaves the content equal but no longer
    // shared with another block. A comparison by identity alone would fail here.
    auto copied = fullDocument();
    for (auto& snapshot : copied.snapshots)
        for (auto& states : snapshot.channels.edit())
            for (auto& s : states)
                s.state = SharedBlock (s.state.block());
    EXPECT_EQ (sessionFingerprint (copied), sessionFingerprint (fullDocument()));

    // Two states of one size trading places: the outline stays, the file does not.
    auto before = fullDocument();
    // Three bytes, to match the size of the state at [0][0]. Were the sizes different, the swap
    // would show in the outline and the check of equal outlines would fail.
    before.snapshots[0].channels.edit()[0][1].state = bytes ({ 4, 5, 6 });
    auto traded = before;
    // traded starts out sharing its lists with before. The first edit() call gives it lists of its
    // own and the second finds them unshared and changes nothing, so both references point into
    // the same lists and before keeps its order.
    std::swap (traded.snapshots[0].channels.edit()[0][0].state, traded.snapshots[0].channels.edit()[0][1].state);
    EXPECT_EQ (sessionFingerprint (traded).outline(), sessionFingerprint (before).outline());
    // With equal outlines, only the order of the state blocks can make these two differ.
    EXPECT_TRUE (sessionFingerprint (traded) != sessionFingerprint (before));
}

// The two fixtures are empty; they exist so that each TEST_P runs over its own table.
class FingerprintUnchanged : public ::testing::TestWithParam<FingerprintCase> {};
class FingerprintChanged : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P (FingerprintUnchanged, WhenOnlyStatesOrTheViewChange)
{
    auto changed = fullDocument();
    GetParam().change (changed);
    EXPECT_TRUE (sessionFingerprint (changed) == sessionFingerprint (fullDocument()));
}

// A row must set a value that the full document does not already have, otherwise both checks fail.
// The second check shows that a failure of the first lies in the fingerprint and not in the row.
TEST_P (FingerprintChanged, WhenTheSetupChanges)
{
    auto changed = fullDocument();
    GetParam().change (changed);
    EXPECT_TRUE (sessionFingerprint (changed) != sessionFingerprint (fullDocument()));
    // The fingerprint tells apart what the file text tells apart.
    EXPECT_NE (sessionToJsonWithoutViewOrChannelStates (changed), sessionToJsonWithoutViewOrChannelStates (fullDocument()));
}

// Three rows touch the states of channel plugins, the other four the view. The view rows
// dereference s.view unchecked, so the full document must have one.
const FingerprintCase unchangedCases[] = {
    { "ParameterMoveChangesOnlyTheState", [] (RoutingSession& s) { firstPlugin (s).pluginStateData = bytes ({ 9, 9, 9 }); } },
    { "StateOfALaterPluginChanges", [] (RoutingSession& s) { s.channels[0].plugins[1].pluginStateData = patternBytes (4096, 1); } },
    { "StateEmptied", [] (RoutingSession& s) { firstPlugin (s).pluginStateData.reset(); } },
    { "WindowResized", [] (RoutingSession& s) { s.view->windowWidth = 1024; s.view->windowHeight = 700; } },
    { "InterfaceScaleChanged", [] (RoutingSession& s) { s.view->zoom = 1.75; } },
    { "ChannelsPerPageChanged", [] (RoutingSession& s) { s.view->channelsPerPage = 24; } },
    { "ViewGone", [] (RoutingSession& s) { s.view.reset(); } },
};

// The rows index without bounds checks: they need three channels, two plugins on the first and two
// snapshots. SnapshotStoredAgainAfterAParameterMove writes three bytes over three, so the size in
// the outline stays and the bytes have to tell the difference. The same kind of change to a live
// plugin's state is in the table above as no change.
const FingerprintCase changedCases[] = {
    { "StripLabel", [] (RoutingSession& s) { s.channels[1].label = "Kick"; } },
    { "StripColour", [] (RoutingSession& s) { s.channels[0].colour = 4; } },
    { "InputRouting", [] (RoutingSession& s) { s.channels[0].inputChannel = 1; } },
    { "OutputRouting", [] (RoutingSession& s) { s.channels[2].outputChannel.reset(); } },
    { "InputPairing", [] (RoutingSession& s) { s.channels[0].inputStereo = false; } },
    { "InputFromAbove", [] (RoutingSession& s) { s.channels[2].inputFromAbove = true; } },
    { "StripBypass", [] (RoutingSession& s) { s.channels[0].bypass = true; } },
    { "FirstPluginBypass", [] (RoutingSession& s) { firstPlugin (s).bypass.reset(); } },
    { "QuickControl", [] (RoutingSession& s) { firstPlugin (s).quickControl = "Mute"; } },
    { "SecondQuickControl", [] (RoutingSession& s) { s.channels[0].plugins[1].quickControl2 = "Mix"; } },
    { "PluginReplaced", [] (RoutingSession& s) { firstPlugin (s).pluginIdentifier = "/usr/lib/vst3/ZamComp.vst3"; } },
    { "PluginAdded", [] (RoutingSession& s) { s.channels[2].plugins.push_back (fullVst3Plugin()); } },
    { "MidiMappingAdded", [] (RoutingSession& s) { firstPlugin (s).midiMappings.push_back (mapping ("cc:1:9", "mode", 2, "Mode", MidiMapping::Mode::Jump)); } },
    { "TempoRatio", [] (RoutingSession& s) { firstPlugin (s).tempoRatio = 2.0; } },
    { "SnapshotStored", [] (RoutingSession& s) { storeSnapshot (s, 5); } },
    { "SnapshotStoredAgainAfterAParameterMove", [] (RoutingSession& s) { s.snapshots[0].channels.edit()[0][0].state = bytes ({ 1, 2, 4 }); } },
    { "SnapshotRenamed", [] (RoutingSession& s) { s.snapshots[1].name = "Outro"; } },
    { "SnapshotBypass", [] (RoutingSession& s) { s.snapshots[0].channels.edit()[0][1].bypass.reset(); } },
    { "NumberOfPlaces", [] (RoutingSession& s) { s.snapshotCount = 32; } },
    { "CurrentPlace", [] (RoutingSession& s) { s.currentSnapshot = 1; } },
    { "Device", [] (RoutingSession& s) { s.deviceUID = "ALSA:hw:1"; } },
    { "SampleRate", [] (RoutingSession& s) { s.sampleRate = 48000.0; } },
    { "BufferSize", [] (RoutingSession& s) { s.bufferFrames = 64u; } },
};

// The row's name becomes the end of the test's name, as in
// Changes/FingerprintUnchanged.WhenOnlyStatesOrTheViewChange/ViewGone. GoogleTest wants these
// names unique within a suite and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P (Changes, FingerprintUnchanged, ::testing::ValuesIn (unchangedCases),
                          [] (const auto& test) { return std::string (test.param.name); });
INSTANTIATE_TEST_SUITE_P (Changes, FingerprintChanged, ::testing::ValuesIn (changedCases),
                          [] (const auto& test) { return std::string (test.param.name); });
