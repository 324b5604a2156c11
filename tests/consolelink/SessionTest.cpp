// The command dispatcher with recording handlers: the hello sequence byte for byte,
// and every command with its replies, its handler calls and its refusals.
#include "consolelink/FrameReader.h"
#include "consolelink/ProLinkCodec.h"
#include "consolelink/Session.h"
#include "consolelink/TestBytes.h"

#include <gtest/gtest.h>

#include <deque>

using namespace bytes;
using ProLink::Argument;
using ProLink::Message;

namespace
{
// The requests and the expected replies share this address prefix. Tests name a command by its
// last part only, and the comparison still covers the full address.
const std::string prefix = "/prolink/console1/";

// Puts encoded bytes through the real FrameReader, so a session under test gets a frame just as
// the reader decodes it. Only the first frame is returned and bytes after it are ignored.
// Incomplete input throws, since a fatal gtest assertion cannot be used in a function that returns
// a value.
ProLink::Frame frameOf (const juce::MemoryBlock& bytesOfFrame)
{
    ProLink::FrameReader reader;
    reader.append (bytesOfFrame.getData(), bytesOfFrame.getSize());
    auto frame = reader.next();
    if (! frame)
        throw std::runtime_error ("not a frame");
    return *frame;
}

// The request id is not added here. It is the first entry of the arguments, so a test can leave it
// out or give it the wrong type.
ProLink::Frame request (const char* command, std::vector<Argument> arguments)
{
    return frameOf (ProLink::encode ({ prefix + command, std::move (arguments) }));
}

// Builds an expected message without encoding it. It is compared with decoded replies by value,
// types of the arguments included in what the test writes down.
Message msg (const char* command, std::vector<Argument> arguments)
{
    return { prefix + command, std::move (arguments) };
}

// The result of a command that was carried out: the request's id, code 0 and a text holding the
// full address. ok (7, "RecallSnapshot") expects the text "/prolink/console1/RecallSnapshot
// succeeded".
Message ok (int id, const char* command)
{
    return msg ("ResultCommand", { id, 0, juce::String (prefix + command + " succeeded") });
}

// The counterpart of ok with code 14. The tests expect this same code whether a handler refused,
// an argument was unusable or the command is unknown, so the reply alone does not tell these
// apart.
Message failed (int id, const char* command)
{
    return msg ("ResultCommand", { id, 14, juce::String (prefix + command + " failed") });
}

// The reply's frames decoded again; every one of them must be a message.
std::vector<Message> messagesOf (const juce::MemoryBlock& reply)
{
    ProLink::FrameReader reader;
    reader.append (reply.getData(), reply.getSize());
    std::vector<Message> out;
    // The loop ends when the reader has no complete frame left, which is also the case when the
    // last frame is cut short. The check of the pending bytes below tells the two apart.
    while (auto f = reader.next())
    {
        EXPECT_EQ (f->kind, ProLink::FrameKind::message);
        // The expectation above does not stop the function, so a frame without a decoded message
        // must be skipped here rather than dereferenced.
        if (f->message)
            out.push_back (*f->message);
    }
    EXPECT_EQ (reader.pendingBytes(), 0u);
    return out;
}

// A session whose handlers write down every call and answer from a list.
struct Recorder
{
    // The handlers installed in this session capture the Recorder's address. A copied or moved
    // Recorder would keep writing into the old one, so it has to stay where it was constructed.
    ProLink::Session session;
    std::vector<std::string> calls;
    std::deque<bool> answers;   // for the asked handlers, in call order; true when used up
    std::vector<ProLink::Session::SnapshotName> names;
    // Shows up in the NotifySyncStatus that starts the reply to LoadSession.
    int sampleRate = 48000;

    // Takes the next prepared answer. With { true, false } the first asked handler agrees, the
    // second refuses and further ones agree again.
    bool answer()
    {
        // Reading the front of an empty deque is undefined, so this check must come first. It also
        // lets a test list answers only when it needs a refusal.
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }

    // Each recording handler writes its call down before it answers, so a refused call is in the
    // list too. Handlers that return nothing take no answer from the queue.
    Recorder()
    {
        auto& s = session;
        s.getSnapshotNames = [this] { calls.push_back ("list"); return names; };
        s.recallSnapshot = [this] (int p) { calls.push_back ("recall " + std::to_string (p)); };
        // Two decimals make the session's rounding visible: a request for 119.6 must arrive as
        // "120.00", where an unrounded value would read "119.60".
        s.setTempo = [this] (double bpm) { calls.push_back ("tempo " + juce::String (bpm, 2).toStdString()); };
        s.loadSession = [this] (const juce::String& n) { calls.push_back ("load " + n.toStdString()); return answer(); };
        s.saveSession = [this] (const juce::String& n) { calls.push_back ("save " + n.toStdString()); return answer(); };
        s.getSampleRate = [this] { return sampleRate; };
        // The quotes make an empty name visible: a pair without its name is recorded as store 1
        // ''.
        s.storeSnapshotAs = [this] (int p, const juce::String& n) { calls.push_back ("store " + std::to_string (p) + " '" + n.toStdString() + "'"); return answer(); };
        s.insertSnapshot = [this] (int p, const juce::String& n) { calls.push_back ("insert " + std::to_string (p) + " '" + n.toStdString() + "'"); return answer(); };
        s.setSnapshotName = [this] (int p, const juce::String& n) { calls.push_back ("rename " + std::to_string (p) + " '" + n.toStdString() + "'"); return answer(); };
        s.deleteSnapshot = [this] (int p) { calls.push_back ("delete " + std::to_string (p)); return answer(); };
        s.changeControllerValue = [this] (int v) { calls.push_back ("turn " + std::to_string (v)); };
        s.switchControllerValue = [this] (bool on) { calls.push_back (std::string ("fine ") + (on ? "on" : "off")); };
        s.setOperationMode = [this] (int m) { calls.push_back ("mode " + std::to_string (m)); };
        s.onUnhandledCommand = [this] (const Message& m) { calls.push_back ("unhandled " + m.address.toStdString()); };
    }
};

// The hello reply written out by hand: the empty hello reply, then six notices.
Bytes expectedHelloReply()
{
    // Each frame starts with four 32-bit words, the third being the frame type and the fourth the
    // length of what follows. Strings are zero-padded to a multiple of four with at least one
    // zero; T, F and the brackets add no data. For the first notice: 18 bytes of prefix, 16 of
    // name and 2 zeros make 36, the padded ",i" makes 40 and its value 44, which is 0x2c. A
    // changed name needs its padding and length changed as well.
    return hex ("00000001 57617665 00000002 00000000")
         + hex ("00000001 57617665 00000005 0000002c") + text (prefix + "NotifySyncStatus") + zeros (2)
                + text (",i") + zeros (2) + be32 (0)
         + hex ("00000001 57617665 00000005 00000028") + text (prefix + "NotifyIOBoxStatus") + zeros (1)
                + text (",T") + zeros (2)
         + hex ("00000001 57617665 00000005 00000028") + text (prefix + "NotifySGSStatus") + zeros (3)
                + text (",F") + zeros (2)
         + hex ("00000001 57617665 00000005 00000034") + text (prefix + "NotifyRemoteOperation") + zeros (1)
                + text (",ii") + zeros (1) + be32 (6) + be32 (602)
         + hex ("00000001 57617665 00000005 0000002c") + text (prefix + "NotifySnapshotDirty") + zeros (3)
                + text (",F") + zeros (2)
         + hex ("00000001 57617665 00000005 00000068") + text (prefix + "NotifyRacksConfigChanged") + zeros (2)
                + text (",i[isiiiiiiFTi]") + zeros (1)
                + be32 (1) + be32 (0) + text ("TENVORA") + zeros (1) + be32 (1) + be32 (1) + be32 (100) + be32 (100)
                + be32 (0xffffffffu) + be32 (0xffffffffu) + be32 (0);
}

// The identifier is left empty, so hellos made here differ in their name alone.
ProLink::Frame helloFrom (const char* name)
{
    return frameOf (ProLink::makeHello ({}, name));
}
}

// The reply is compared as bytes, not as decoded messages, so the order of the frames, their
// padding and their lengths are fixed too.
TEST (Session, AnswersAHelloWithTheReplyAndSixNotices)
{
    Recorder r;
    const auto reply = r.session.handle (helloFrom ("SD12"));
    EXPECT_EQ (dump (expectedHelloReply()), dump (of (reply)));
    EXPECT_EQ (r.session.consoleName, "SD12");
    // A hello runs none of the recorded handlers. The sample rate is not recorded, but the first
    // notice is expected to carry 0 although the Recorder's rate is 48000.
    EXPECT_TRUE (r.calls.empty());

    // A second hello is answered the same way and renames the console.
    EXPECT_EQ (of (r.session.handle (helloFrom ("SD7"))), expectedHelloReply());
    EXPECT_EQ (r.session.consoleName, "SD7");
}

// Covers two ways to get an empty reply: a frame that carries no decoded message, and a decoded
// command whose first argument cannot serve as a request id.
TEST (Session, FramesThatAreNotRequestsGetNoReply)
{
    Recorder r;
    const auto keepAlive = frameOf (ProLink::makeFrame (4, {}));
    const auto opaque = frameOf (ProLink::makeFrame (9, block (text ("abc"))));
    // Has the frame type of a message, but its text does not begin with a slash and so does not
    // decode as one.
    const auto undecoded = frameOf (ProLink::makeFrame (5, block (text ("no slash") + zeros (4))));
    // A precondition: had this payload decoded, the loop below would be testing an ordinary
    // command instead.
    ASSERT_FALSE (undecoded.message.has_value());

    for (const auto* f : { &keepAlive, &opaque, &undecoded })
        EXPECT_EQ (r.session.handle (*f).getSize(), 0u);

    // Without a request id nothing is answered and nothing is done, whatever the command.
    EXPECT_EQ (r.session.handle (request ("RecallSnapshot", {})).getSize(), 0u);
    // The string "7" is no request id, although the float 7.0 is accepted as one in the command
    // cases below.
    EXPECT_EQ (r.session.handle (request ("DeleteSnapshot", { "7", 1, 0 })).getSize(), 0u);
    // An unknown command without an id is not even passed to onUnhandledCommand, as the empty call
    // list at the end shows.
    EXPECT_EQ (r.session.handle (request ("Bogus", { true })).getSize(), 0u);
    EXPECT_TRUE (r.calls.empty());
}

// One row of the command table: a request, the answers its handlers give, and the calls and
// messages that must result.
struct CommandCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    const char* command;
    // Includes the request id as the first entry, followed by the command's own arguments.
    std::vector<Argument> arguments;
    // May be shorter than the number of handlers asked; those beyond its end return true.
    std::vector<bool> answers;             // what the asked handlers return, in order
    std::vector<std::string> calls;        // the handler calls expected, in order
    std::vector<Message> reply;
};

// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. A failing case is then printed by its name instead of as raw bytes.
void PrintTo (const CommandCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case builds its own Recorder, so no answers or calls carry over from one
// row to the next.
class SessionCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P (SessionCommand, RepliesAndCallsItsHandlers)
{
    const auto& c = GetParam();
    Recorder r;
    r.answers.assign (c.answers.begin(), c.answers.end());
    // Set for every row, though only the "list" case reads it.
    r.names = { { 0, "Intro" }, { 1, "Verse" } };

    const auto reply = r.session.handle (request (c.command, c.arguments));
    // Calls and messages are compared as whole lists, so an extra call, a missing one or a
    // different order fails.
    EXPECT_EQ (r.calls, c.calls);
    EXPECT_EQ (messagesOf (reply), c.reply);
}

// Floats are rounded: place 2.6 recalls 3. A recall, tempo or switch with an unusable argument
// runs nothing yet reports success, while store, insert, rename and delete report failure. Counted
// commands check all their arguments before the first handler call, so a bad second place leaves
// the first pair unapplied. A refusal midway undoes nothing: deleting 1, 4, 2 goes 4, 2, 1, and
// when 2 is refused, 4 has been deleted and 1 is not tried. Descending order keeps a removal from
// renumbering places still to come.
INSTANTIATE_TEST_SUITE_P (Session, SessionCommand, ::testing::Values (
    CommandCase { "recall", "RecallSnapshot", { 7, 3 }, {}, { "recall 3" }, { ok (7, "RecallSnapshot") } },
    CommandCase { "recall_float_request_id", "RecallSnapshot", { 7.0f, 3 }, {}, { "recall 3" }, { ok (7, "RecallSnapshot") } },
    CommandCase { "recall_float_place", "RecallSnapshot", { 7, 2.6f }, {}, { "recall 3" }, { ok (7, "RecallSnapshot") } },
    CommandCase { "recall_without_place", "RecallSnapshot", { 7 }, {}, {}, { ok (7, "RecallSnapshot") } },
    CommandCase { "recall_negative_place", "RecallSnapshot", { 7, -1 }, {}, {}, { ok (7, "RecallSnapshot") } },
    CommandCase { "tempo_rounded", "SetTempo", { 2, 119.6f }, {}, { "tempo 120.00" }, { ok (2, "SetTempo") } },
    CommandCase { "tempo_missing", "SetTempo", { 2, "fast" }, {}, {}, { ok (2, "SetTempo") } },
    CommandCase { "list", "GetListOfSnapshots", { 5 }, {}, { "list" },
                  { msg ("GiveListOfSnapshot", { 5, 2, 0, "Intro", 1, "Verse" }) } },
    CommandCase { "racks", "GetRacksInfo", { 9 }, {}, {},
                  { msg ("GiveRackInfo", { 9, 1, ProLink::ArrayBegin {}, 0, "TENVORA", 1, 1, 100, 100, -1, -1,
                                           false, true, 0, ProLink::ArrayEnd {} }) } },
    CommandCase { "load", "LoadSession", { 3, "Show A" }, { true }, { "load Show A" },
                  { msg ("NotifySyncStatus", { 48000 }), ok (3, "LoadSession"), msg ("NotifyRemoteOperation", { 6, 602 }),
                    msg ("NotifyProgress", { 100 }), msg ("NotifySessionDirty", { false }) } },
    CommandCase { "load_refused", "LoadSession", { 3, "Show A" }, { false }, { "load Show A" },
                  { msg ("NotifySyncStatus", { 48000 }), failed (3, "LoadSession"), msg ("NotifyRemoteOperation", { 6, 602 }),
                    msg ("NotifyProgress", { 100 }), msg ("NotifySessionDirty", { false }) } },
    CommandCase { "load_without_name", "LoadSession", { 3 }, {}, {},
                  { msg ("NotifySyncStatus", { 48000 }), failed (3, "LoadSession"), msg ("NotifyRemoteOperation", { 6, 602 }),
                    msg ("NotifyProgress", { 100 }), msg ("NotifySessionDirty", { false }) } },
    CommandCase { "save", "SaveSession", { 4, "Show B" }, { true }, { "save Show B" }, { ok (4, "SaveSession") } },
    CommandCase { "save_refused", "SaveSession", { 4, "Show B" }, { false }, { "save Show B" }, { failed (4, "SaveSession") } },
    CommandCase { "save_without_name", "SaveSession", { 4, 1 }, {}, {}, { failed (4, "SaveSession") } },
    CommandCase { "highlight", "HighlightSnapshot", { 1, 2 }, {}, {}, { ok (1, "HighlightSnapshot") } },
    CommandCase { "turn", "ChangeControllerValue", { 1, -3 }, {}, { "turn -3" }, { ok (1, "ChangeControllerValue") } },
    CommandCase { "fine_on", "SwitchControllerValue", { 1, true }, {}, { "fine on" }, { ok (1, "SwitchControllerValue") } },
    CommandCase { "fine_not_a_bool", "SwitchControllerValue", { 1, 1 }, {}, {}, { ok (1, "SwitchControllerValue") } },
    CommandCase { "fine_missing", "SwitchControllerValue", { 1 }, {}, {}, { ok (1, "SwitchControllerValue") } },
    CommandCase { "operation_mode", "SetOperationMode", { 1, 2 }, {}, { "mode 2" }, { ok (1, "SetOperationMode") } },
    CommandCase { "insert", "InsertSnapshot", { 6, 2, "New" }, { true }, { "insert 2 'New'" }, { ok (6, "InsertSnapshot") } },
    CommandCase { "insert_without_name", "InsertSnapshot", { 6, 2 }, { true }, { "insert 2 ''" }, { ok (6, "InsertSnapshot") } },
    CommandCase { "insert_refused", "InsertSnapshot", { 6, 2, "New" }, { false }, { "insert 2 'New'" }, { failed (6, "InsertSnapshot") } },
    CommandCase { "insert_without_place", "InsertSnapshot", { 6, "New" }, {}, {}, { failed (6, "InsertSnapshot") } },
    CommandCase { "insert_negative_place", "InsertSnapshot", { 6, -1, "New" }, {}, {}, { failed (6, "InsertSnapshot") } },
    CommandCase { "store_two_pairs", "StoreSnapshotAs", { 8, 2, 0, "A", 1, "B" }, {}, { "store 0 'A'", "store 1 'B'" }, { ok (8, "StoreSnapshotAs") } },
    CommandCase { "store_last_name_absent", "StoreSnapshotAs", { 8, 2, 0, "A", 1 }, {}, { "store 0 'A'", "store 1 ''" }, { ok (8, "StoreSnapshotAs") } },
    CommandCase { "store_first_pair_fails", "StoreSnapshotAs", { 8, 2, 0, "A", 1, "B" }, { false }, { "store 0 'A'" }, { failed (8, "StoreSnapshotAs") } },
    CommandCase { "store_count_zero", "StoreSnapshotAs", { 8, 0, 0, "A" }, {}, {}, { failed (8, "StoreSnapshotAs") } },
    CommandCase { "store_count_missing", "StoreSnapshotAs", { 8 }, {}, {}, { failed (8, "StoreSnapshotAs") } },
    CommandCase { "store_count_beyond_arguments", "StoreSnapshotAs", { 8, 3, 0, "A", 1, "B" }, {}, {}, { failed (8, "StoreSnapshotAs") } },
    CommandCase { "store_count_huge", "StoreSnapshotAs", { 8, 2147483647, 0, "A" }, {}, {}, { failed (8, "StoreSnapshotAs") } },
    CommandCase { "store_later_place_missing", "StoreSnapshotAs", { 8, 2, 0, "A", "B", "C" }, {}, {}, { failed (8, "StoreSnapshotAs") } },
    CommandCase { "store_negative_place", "StoreSnapshotAs", { 8, 2, 0, "A", -4, "B" }, {}, {}, { failed (8, "StoreSnapshotAs") } },
    CommandCase { "rename", "SetSnapshotName", { 8, 1, 3, "Chorus" }, {}, { "rename 3 'Chorus'" }, { ok (8, "SetSnapshotName") } },
    CommandCase { "rename_count_beyond_arguments", "SetSnapshotName", { 8, 2, 3, "Chorus" }, {}, {}, { failed (8, "SetSnapshotName") } },
    CommandCase { "delete_highest_first", "DeleteSnapshot", { 9, 3, 1, 4, 2 }, {}, { "delete 4", "delete 2", "delete 1" }, { ok (9, "DeleteSnapshot") } },
    CommandCase { "delete_a_place_missing", "DeleteSnapshot", { 9, 3, 1, 4 }, {}, {}, { failed (9, "DeleteSnapshot") } },
    CommandCase { "delete_a_place_not_a_number", "DeleteSnapshot", { 9, 3, 1, "x", 2 }, {}, {}, { failed (9, "DeleteSnapshot") } },
    CommandCase { "delete_same_place_twice", "DeleteSnapshot", { 9, 2, 3, 3 }, {}, {}, { failed (9, "DeleteSnapshot") } },
    CommandCase { "delete_negative_place", "DeleteSnapshot", { 9, 2, 3, -1 }, {}, {}, { failed (9, "DeleteSnapshot") } },
    CommandCase { "delete_count_zero", "DeleteSnapshot", { 9, 0 }, {}, {}, { failed (9, "DeleteSnapshot") } },
    CommandCase { "delete_count_missing", "DeleteSnapshot", { 9 }, {}, {}, { failed (9, "DeleteSnapshot") } },
    CommandCase { "delete_count_huge", "DeleteSnapshot", { 9, 2147483647, 1 }, {}, {}, { failed (9, "DeleteSnapshot") } },
    CommandCase { "delete_stops_at_first_refusal", "DeleteSnapshot", { 9, 3, 1, 4, 2 }, { true, false }, { "delete 4", "delete 2" }, { failed (9, "DeleteSnapshot") } },
    CommandCase { "unknown_command", "Reboot", { 10, 1 }, {}, { "unhandled " + prefix + "Reboot" }, { failed (10, "Reboot") } },
    CommandCase { "commands_are_case_sensitive", "recallsnapshot", { 10, 1 }, {}, { "unhandled " + prefix + "recallsnapshot" }, { failed (10, "recallsnapshot") } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A session with no handlers must neither throw nor call an empty function. Commands whose handler
// returns nothing still succeed, those that need a handler's consent fail, and queries report zero
// entries or a rate of 0.
TEST (Session, EmptyHandlersMeanNothingIsAvailable)
{
    ProLink::Session s;
    // Holds the session by reference, so the requests below all go to the same one, one after
    // another.
    auto reply = [&s] (const char* command, std::vector<Argument> args) { return messagesOf (s.handle (request (command, std::move (args)))); };

    EXPECT_EQ (reply ("RecallSnapshot", { 1, 0 }), std::vector<Message> { ok (1, "RecallSnapshot") });
    EXPECT_EQ (reply ("SetTempo", { 1, 120 }), std::vector<Message> { ok (1, "SetTempo") });
    EXPECT_EQ (reply ("GetListOfSnapshots", { 2 }), std::vector<Message> { msg ("GiveListOfSnapshot", { 2, 0 }) });
    EXPECT_EQ (reply ("StoreSnapshotAs", { 3, 1, 0, "A" }), std::vector<Message> { failed (3, "StoreSnapshotAs") });
    EXPECT_EQ (reply ("InsertSnapshot", { 3, 0, "A" }), std::vector<Message> { failed (3, "InsertSnapshot") });
    EXPECT_EQ (reply ("DeleteSnapshot", { 3, 1, 0 }), std::vector<Message> { failed (3, "DeleteSnapshot") });
    EXPECT_EQ (reply ("SaveSession", { 3, "X" }), std::vector<Message> { failed (3, "SaveSession") });
    // A failed load still sends the full sequence of five messages; only the result in second
    // place differs from a successful one.
    EXPECT_EQ (reply ("LoadSession", { 4, "X" }),
               (std::vector<Message> { msg ("NotifySyncStatus", { 0 }), failed (4, "LoadSession"), msg ("NotifyRemoteOperation", { 6, 602 }),
                                       msg ("NotifyProgress", { 100 }), msg ("NotifySessionDirty", { false }) }));
    EXPECT_EQ (reply ("Bogus", { 5 }), std::vector<Message> { failed (5, "Bogus") });
}

// Only the name is checked here; the rest of the description is covered by the "racks" case, which
// runs with the default name.
TEST (Session, TheRackDescriptionUsesTheSessionsRackName)
{
    ProLink::Session s;
    s.rackName = "Stage Left";
    // Index 4 counts the array's opening marker as an argument: the request id is 0, the rack
    // count 1, the marker 2, the rack's number 3 and its name 4.
    EXPECT_EQ (messagesOf (s.handle (request ("GetRacksInfo", { 1 })))[0].getString (4), juce::String ("Stage Left"));
}

// handle() does not turn a handler's exception into a failed result. No reply is returned in that
// case, so whoever calls it has to deal with the exception.
TEST (Session, AnExceptionFromAHandlerReachesTheCaller)
{
    ProLink::Session s;
    s.recallSnapshot = [] (int) { throw std::runtime_error ("model gone"); };
    EXPECT_THROW (s.handle (request ("RecallSnapshot", { 1, 0 })), std::runtime_error);
}

// Guards against one large request turning into tens of thousands of waits for the
// model: a host holds at most 200 places, so more pairs are refused before any runs.
TEST (Session, MoreThanTwoHundredPairsAreRefusedBeforeAnyIsApplied)
{
    // Both commands take a count followed by pairs of place and name, and both are tried on either
    // side of the limit.
    for (const char* command : { "StoreSnapshotAs", "SetSnapshotName" })
        for (const int pairs : { 200, 201 })
        {
            Recorder r;
            // Request id 8, then the count. The count matches the pairs that follow, so at 201 the
            // size of the request is the only ground for refusing it.
            std::vector<Argument> arguments { 8, pairs };
            for (int i = 0; i < pairs; ++i)
            {
                arguments.emplace_back (i);
                arguments.emplace_back ("S");
            }

            const auto reply = messagesOf (r.session.handle (request (command, arguments)));
            SCOPED_TRACE (std::string (command) + " with " + std::to_string (pairs) + " pairs");
            // Exactly 200 is still allowed and runs them all. At 201 no call may be made, not even
            // for the first 200 pairs.
            EXPECT_EQ (r.calls.size(), pairs == 200 ? 200u : 0u);
            EXPECT_EQ (reply, std::vector<Message> { pairs == 200 ? ok (8, command) : failed (8, command) });
        }
}
