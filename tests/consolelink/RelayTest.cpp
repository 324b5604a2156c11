// The rack relay against a console peer and a rack peer on loopback: the join
// sequence byte for byte, what goes where once frames pass both ways, the refused
// and departing racks, the switches, and the limits on what a rack may make the
// program hold or do.
#include "consolelink/RelayTest.h"
#include "consolelink/Relay.h"

#include <chrono>
#include <thread>

using namespace bytes;
using peer::Arg;
using testing_support::patientMs;
using testing_support::runMessageLoopUntil;

namespace
{
std::string ok (int id, const std::string& command)
{
    return "ResultCommand [" + std::to_string (id) + ", 0, \"" + peer::prefix + command + " succeeded\"]";
}

// Whether a frame with exactly these bytes arrived at or after index `from`.
bool arrived (const peer::Connection& c, size_t from, const Bytes& frame)
{
    for (size_t i = from; i < c.frames().size(); ++i)
        if (c.frames()[i].bytes == frame)
            return true;
    return false;
}

// A rack's snapshot list: id, count, then place and name pairs as given.
Bytes giveList (int count, const std::vector<Arg>& pairs)
{
    std::vector<Arg> arguments { Arg::i (0), Arg::i (count) };
    arguments.insert (arguments.end(), pairs.begin(), pairs.end());
    return peer::message ("GiveListOfSnapshot", arguments);
}

std::vector<Arg> namedPairs (int count)
{
    std::vector<Arg> pairs;
    for (int i = 0; i < count; ++i)
    {
        pairs.push_back (Arg::i (i));
        pairs.push_back (Arg::s ("S" + std::to_string (i)));
    }
    return pairs;
}

const Bytes ownershipNotice = peer::message ("NotifyTouchAndTurnControlOwnership", { Arg::i (1) });
const Bytes dirtyNotice = peer::message ("NotifySnapshotDirty", { Arg::T() });
}

struct JoinCase
{
    const char* name;
    Bytes rackReply;    // what the rack sends after its hello
};

void PrintTo (const JoinCase& c, std::ostream* os) { *os << c.name; }

class RelayJoin : public RelayTest, public ::testing::WithParamInterface<JoinCase> {};

// Guards against the rack being shown anything but the console's own hello, the
// console being shown anything but the rack's own hello, the rack's answers being
// lost or sent before the console has answered, and the log, the name or the change
// message missing a step.
TEST_P (RelayJoin, RackAndConsoleMeetEachOthersHellos)
{
    const auto& p = GetParam();
    auto first = startGreeted();
    ASSERT_NE (first, nullptr);

    auto rack = dialRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return rack->received().size() >= deskHello().size(); }));
    EXPECT_EQ (dump (rack->received()), dump (deskHello()));

    ASSERT_TRUE (rack->send (rackHello() + p.rackReply));
    ASSERT_TRUE (first->pumpUntil ([&] { return first->ended(); }));

    auto second = console.accept();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->pumpUntil ([&] { return second->received().size() >= rackHello().size(); }));
    EXPECT_EQ (dump (second->received()), dump (rackHello()));
    EXPECT_EQ (client->getState(), State::connecting);

    ASSERT_TRUE (second->send (deskHello()));
    const auto expected = rackHello() + (p.rackReply.empty() ? peer::helloReply : p.rackReply);
    ASSERT_TRUE (second->pumpUntil ([&] { return second->received().size() >= expected.size(); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::connected; }));
    second->read();
    EXPECT_EQ (dump (Bytes (second->received().begin(), second->received().begin() + (long) expected.size())), dump (expected));
    // Then only the program's own keep-alives.
    EXPECT_EQ (second->describedSince (2), std::vector<std::string> {});

    // The rack hears nothing of the second hello; it speaks for itself now.
    rack->read();
    EXPECT_EQ (dump (rack->received()), dump (deskHello()));

    const int joins = logIndex ("ProLink: Rack connects to the console through TENVORA");
    const int ended = logIndex ("ProLink: the connection to 127.0.0.1 ended");
    const int relayed = logIndex ("ProLink: connected to Desk for Rack");
    EXPECT_GE (joins, 0);
    EXPECT_LT (joins, ended);
    EXPECT_LT (ended, relayed);

    EXPECT_EQ (client->getRelayedRackName(), "Rack");
    flushMessages();
    EXPECT_EQ (names.seen.back(), "Rack");
}

INSTANTIATE_TEST_SUITE_P (Relay, RelayJoin, ::testing::Values (
    JoinCase { "with_a_held_reply", peer::message ("NotifySyncStatus", { Arg::i (0) }) },
    JoinCase { "with_nothing_held", {} }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

namespace
{
struct ForwardRow
{
    const char* name;
    enum Source { console, rack, queued } from;
    Bytes frame;                  // sent by its source, or for a queued row the notice as the console would get it
    bool rackOwnsBefore;
    bool toConsole;
    bool toRack;
    std::vector<std::string> calls;     // the session or the relay acted on it
    std::vector<std::string> replies;   // what the program itself sent the console
    bool rackOwnsAfter;
};

std::vector<ForwardRow> forwardingTable()
{
    using R = ForwardRow;
    return {
        { "console_controller_value_tenvora_owns", R::console, peer::message ("ChangeControllerValue", { Arg::i (1), Arg::i (5) }),
          false, false, false, { "controller 5" }, { ok (1, "ChangeControllerValue") }, false },
        { "console_controller_value_rack_owns", R::console, peer::message ("ChangeControllerValue", { Arg::i (2), Arg::i (6) }),
          true, false, true, {}, {}, true },
        { "console_switch_value_rack_owns", R::console, peer::message ("SwitchControllerValue", { Arg::i (3), Arg::T() }),
          true, false, true, {}, {}, true },
        { "console_switch_value_tenvora_owns", R::console, peer::message ("SwitchControllerValue", { Arg::i (4), Arg::F() }),
          false, false, false, { "switch off" }, { ok (4, "SwitchControllerValue") }, false },
        { "console_recall", R::console, peer::message ("RecallSnapshot", { Arg::i (5), Arg::i (2) }),
          true, false, true, { "recall 2" }, {}, true },
        { "console_store_only_posted", R::console, peer::message ("StoreSnapshotAs", { Arg::i (6), Arg::i (1), Arg::i (0), Arg::s ("A") }),
          false, false, true, { "store 0 A" }, {}, false },
        { "console_load_session_only_posted", R::console, peer::message ("LoadSession", { Arg::i (7), Arg::s ("Show") }),
          false, false, true, { "load Show" }, {}, false },
        { "console_unknown_command", R::console, peer::message ("MakeCoffee", { Arg::i (8) }),
          false, false, true, {}, {}, false },
        { "console_keep_alive", R::console, peer::keepAlive, false, false, false, {}, {}, false },
        { "console_second_hello", R::console, peer::hello ("Desk 2"), false, false, false, {}, {}, false },
        { "console_opaque_frame", R::console, peer::frame (7, text ("abcd")), false, false, true, {}, {}, false },
        { "rack_reply", R::rack, peer::message ("ResultCommand", { Arg::i (5), Arg::i (0), Arg::s ("done") }),
          false, true, false, {}, {}, false },
        { "rack_keep_alive", R::rack, peer::keepAlive, false, false, false, {}, {}, false },
        { "rack_opaque_frame", R::rack, peer::helloReply, false, true, false, {}, {}, false },
        { "rack_takes_touch_and_turn", R::rack, ownershipNotice, false, true, false, {}, {}, true },
        { "rack_snapshot_names", R::rack, giveList (2, { Arg::i (0), Arg::s ("A"), Arg::i (1), Arg::s ("B") }),
          false, true, false, { "rack names [A, B]" }, {}, false },
        { "tenvora_snapshot_dirty", R::queued, dirtyNotice, false, false, false, {}, {}, false },
        { "tenvora_takes_touch_and_turn", R::queued, ownershipNotice, true, true, false, {}, {}, false },
    };
}
}

// Guards against a frame reaching the wrong side, the session acting on what it
// must not or ignoring what it must, TENVORA's own replies or notices other than the
// touch-and-turn one reaching the console while the rack speaks for itself, an ask
// that waits for the model while relaying (the markers are awaited without running
// the message loop), and the touch-and-turn owner not following who took it.
TEST_F (RelayTest, ForwardingMatrix)
{
    auto first = startGreeted();
    ASSERT_NE (first, nullptr);
    auto relayed = join (std::move (first));
    ASSERT_NE (relayed.rack, nullptr);
    ASSERT_NE (relayed.console, nullptr);
    auto& c = *relayed.console;
    auto& r = *relayed.rack;

    std::uint32_t markerNumber = 0;
    for (const auto& row : forwardingTable())
    {
        SCOPED_TRACE (row.name);
        client->rackOwnsTouchAndTurn = row.rackOwnsBefore;
        calls.clear();
        const size_t consoleFrom = c.frames().size(), rackFrom = r.frames().size();

        // A marker each way: what a row sends comes through before the marker behind it.
        ++markerNumber;
        const auto toRackMarker = peer::frame (9, be32 (markerNumber));
        const auto toConsoleMarker = peer::frame (9, be32 (1000 + markerNumber));
        Bytes consoleMarker = toConsoleMarker;

        switch (row.from)
        {
            case ForwardRow::console:
                ASSERT_TRUE (c.send (row.frame + toRackMarker));
                ASSERT_TRUE (r.blockUntil ([&] { return arrived (r, rackFrom, toRackMarker); }));
                ASSERT_TRUE (r.send (toConsoleMarker));
                ASSERT_TRUE (c.blockUntil ([&] { return arrived (c, consoleFrom, toConsoleMarker); }));
                break;

            case ForwardRow::rack:
                ASSERT_TRUE (r.send (row.frame + toConsoleMarker));
                ASSERT_TRUE (c.blockUntil ([&] { return arrived (c, consoleFrom, toConsoleMarker); }));
                break;

            case ForwardRow::queued:
                // The touch-and-turn notice comes through, so it is its own marker and
                // follows any other notice as one.
                if (row.frame == ownershipNotice)
                {
                    client->notifyTouchAndTurnOwnership();
                    consoleMarker = {};
                }
                else
                {
                    client->notifySnapshotDirty (true);
                    client->notifyTouchAndTurnOwnership();
                    consoleMarker = ownershipNotice;
                }
                ASSERT_TRUE (c.blockUntil ([&] { return arrived (c, consoleFrom, ownershipNotice); }));
                break;
        }
        flushMessages();

        std::vector<peer::WireFrame> atConsole, atRack;
        bool consoleMarkerSeen = false;
        for (size_t i = consoleFrom; i < c.frames().size(); ++i)
        {
            if (! consoleMarkerSeen && ! consoleMarker.empty() && c.frames()[i].bytes == consoleMarker)
                consoleMarkerSeen = true;
            else
                atConsole.push_back (c.frames()[i]);
        }
        for (size_t i = rackFrom; i < r.frames().size(); ++i)
            if (r.frames()[i].bytes != toRackMarker)
                atRack.push_back (r.frames()[i]);

        bool toConsole = false, toRack = false;
        std::vector<std::string> replies, others;
        for (const auto& f : atConsole)
        {
            if (row.from != ForwardRow::console && f.bytes == row.frame)
                toConsole = true;
            else
                replies.push_back (f.describe());
        }
        for (const auto& f : atRack)
        {
            if (f.bytes == row.frame)
                toRack = true;
            else
                others.push_back (f.describe());
        }

        EXPECT_EQ (toConsole, row.toConsole);
        EXPECT_EQ (toRack, row.toRack);
        EXPECT_EQ (calls, row.calls);
        EXPECT_EQ (replies, row.replies);
        EXPECT_TRUE (others.empty()) << others.front();
        EXPECT_EQ (client->rackOwnsTouchAndTurn.load(), row.rackOwnsAfter);
    }

    // The rack may know a command this program does not: nothing is turned down.
    EXPECT_EQ (logfile::countStartingWith ("ProLink: the console asked for"), 0);
    c.read();
    EXPECT_FALSE (c.ended());
    EXPECT_EQ (console.tryAccept(), nullptr);
}

// Guards against keep-alives to the rack missing, or coming more than one per
// interval. The bound holds however slowly the machine runs: the k-th cannot
// arrive before k intervals after the rack connected.
TEST_F (RelayTest, RackGetsAKeepAliveEveryInterval)
{
    EXPECT_EQ (ProLinkClient::Options().rackKeepAliveIntervalSeconds, 0.5);

    constexpr double interval = 0.2;
    auto options = relayOptions();
    options.rackKeepAliveIntervalSeconds = interval;
    auto first = startGreeted (options);
    ASSERT_NE (first, nullptr);

    const auto dialled = std::chrono::steady_clock::now();
    auto rack = dialRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return rack->keepAliveCount() >= 5; }));
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - dialled).count();
    const auto count = rack->keepAliveCount();

    EXPECT_GE (elapsed, (double) count * interval - 0.001) << count << " keep-alives";
    EXPECT_EQ (dump (rack->frames()[0].bytes), dump (deskHello()));
}

// Guards against a rack being taken in before there is a console's hello to show it:
// it would wait for a hello that never comes, holding the only place.
TEST_F (RelayTest, RackBeforeAnyConsoleHelloIsClosedAtOnce)
{
    for (const bool consoleConnected : { false, true })
    {
        SCOPED_TRACE (consoleConnected ? "console connected, without its hello" : "no console");
        client.reset();
        makeClient (relayOptions(), consoleConnected ? console.address() : nowhere());
        client->setEnabled (true);

        std::unique_ptr<peer::Connection> c;
        if (consoleConnected)
        {
            c = console.accept();
            ASSERT_NE (c, nullptr);
            ASSERT_TRUE (c->pumpUntil ([&] { return c->received().size() >= expectedHello().size(); }));
        }
        ASSERT_TRUE (runMessageLoopUntil ([&] { return client->relayPort != 0; }));

        auto rack = dialRack();
        ASSERT_NE (rack, nullptr);
        ASSERT_TRUE (rack->pumpUntil ([&] { return rack->ended(); }));
        EXPECT_TRUE (rack->received().empty());
        EXPECT_EQ (client->getRelayedRackName(), "");
        client->removeChangeListener (&names);
        client->removeChangeListener (&changes);
    }
}

// Guards against a second rack disturbing the one relayed (a second hello would
// take its place, a reset its stream), or being kept waiting.
TEST_F (RelayTest, SecondRackIsClosedAtOnceAndTheFirstGoesOn)
{
    auto first = startGreeted();
    ASSERT_NE (first, nullptr);
    auto relayed = join (std::move (first));
    ASSERT_NE (relayed.rack, nullptr);
    ASSERT_NE (relayed.console, nullptr);

    auto second = dialRack();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->pumpUntil ([&] { return second->ended(); }));
    EXPECT_TRUE (second->received().empty());

    const auto reply = peer::message ("ResultCommand", { Arg::i (1), Arg::i (0), Arg::s ("still here") });
    ASSERT_TRUE (relayed.rack->send (reply));
    ASSERT_TRUE (relayed.console->pumpUntil ([&] { return arrived (*relayed.console, 0, reply); }));
    EXPECT_FALSE (relayed.rack->ended());
    EXPECT_EQ (client->getRelayedRackName(), "Rack");
    EXPECT_EQ (console.tryAccept(), nullptr);
    EXPECT_EQ (logfile::countStartingWith ("ProLink: a rack left"), 0);
}

// Guards against a departing rack being left unlogged, a rack that never said hello
// costing the console its connection, and a relayed one leaving the console with the
// rack's identity instead of this program's.
TEST_F (RelayTest, RackThatLeavesBeforeItsHelloChangesNothing)
{
    auto c = startGreeted();
    ASSERT_NE (c, nullptr);
    auto rack = dialRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return rack->received().size() >= deskHello().size(); }));
    rack->close();

    ASSERT_TRUE (logfile::pumpUntilLogged ("ProLink: a rack left TENVORA's relay"));
    // The connection goes on: a reconnect would have ended it in the cycle that logged the line.
    ASSERT_TRUE (c->send (peer::message ("HighlightSnapshot", { Arg::i (1) })));
    ASSERT_TRUE (pumpUntilReplies (*c, 1));
    EXPECT_EQ (afterGreeting (*c), std::vector<std::string> { ok (1, "HighlightSnapshot") });
    EXPECT_EQ (console.tryAccept(), nullptr);
    EXPECT_EQ (logfile::countStartingWith ("ProLink: the connection to"), 0);
}

TEST_F (RelayTest, RackThatLeavesAfterItsHelloBringsBackTheProgramsOwnHello)
{
    for (const bool reset : { false, true })
    {
        SCOPED_TRACE (reset ? "reset" : "closed");
        client.reset();
        names.seen.clear();
        auto first = startGreeted();
        ASSERT_NE (first, nullptr);
        auto relayed = join (std::move (first));
        ASSERT_NE (relayed.rack, nullptr);
        ASSERT_NE (relayed.console, nullptr);

        const int leftBefore = logfile::count ("ProLink: Rack left TENVORA's relay");
        if (reset)
            relayed.rack->reset();
        else
            relayed.rack->close();

        ASSERT_TRUE (logfile::pumpUntilLogged ("ProLink: Rack left TENVORA's relay", leftBefore + 1));
        ASSERT_TRUE (relayed.console->pumpUntil ([&] { return relayed.console->ended(); }));
        auto again = console.accept();
        ASSERT_NE (again, nullptr);
        ASSERT_TRUE (again->pumpUntil ([&] { return again->received().size() >= expectedHello().size(); }));
        EXPECT_EQ (dump (again->received()), dump (expectedHello()));

        flushMessages();
        EXPECT_EQ (client->getRelayedRackName(), "");
        EXPECT_EQ (names.seen, (std::vector<std::string> { "", "Rack", "" }));
        EXPECT_FALSE (client->rackOwnsTouchAndTurn.load());
        client->removeChangeListener (&names);
        client->removeChangeListener (&changes);
    }
}

// Guards against a relay that stays open, keeps its rack or shows its name once it
// or the whole link is switched off, and one that does not come back when switched
// on again.
TEST_F (RelayTest, SwitchingOffClosesTheRelayAndClearsTheName)
{
    for (const bool wholeLink : { false, true })
    {
        SCOPED_TRACE (wholeLink ? "link switched off" : "relay switched off");
        client.reset();
        names.seen.clear();
        auto first = startGreeted();
        ASSERT_NE (first, nullptr);
        auto relayed = join (std::move (first));
        ASSERT_NE (relayed.rack, nullptr);
        ASSERT_NE (relayed.console, nullptr);
        client->rackOwnsTouchAndTurn = true;

        if (wholeLink)
            client->setEnabled (false);
        else
            client->setRelayEnabled (false);

        ASSERT_TRUE (relayed.rack->pumpUntil ([&] { return relayed.rack->ended(); }));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return client->relayPort == 0 && client->getRelayedRackName().isEmpty(); }));
        flushMessages();
        EXPECT_EQ (names.seen.back(), "");
        EXPECT_FALSE (client->rackOwnsTouchAndTurn.load());
        ASSERT_TRUE (relayed.console->pumpUntil ([&] { return relayed.console->ended(); }));

        if (wholeLink)
        {
            ASSERT_TRUE (threads::pumpUntilParked ("ProLink"));
            EXPECT_EQ (client->relayPort.load(), 0);
        }
        else
        {
            // The console meets this program's own hello again, and no relay is offered.
            auto again = console.accept();
            ASSERT_NE (again, nullptr);
            ASSERT_TRUE (again->pumpUntil ([&] { return again->received().size() >= expectedHello().size(); }));
            EXPECT_EQ (dump (again->received()), dump (expectedHello()));
            ASSERT_TRUE (again->send (deskHello()));
            ASSERT_TRUE (again->pumpUntil ([&] { return again->frames().size() >= 8; }));
            EXPECT_EQ (client->relayPort.load(), 0);

            client->setRelayEnabled (true);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return client->relayPort != 0; }));
            auto rack = dialRack();
            ASSERT_NE (rack, nullptr);
            ASSERT_TRUE (rack->pumpUntil ([&] { return rack->received().size() >= deskHello().size(); }));
            EXPECT_EQ (dump (rack->received()), dump (deskHello()));
        }
        client->removeChangeListener (&names);
        client->removeChangeListener (&changes);
    }
}

// Guards against a port published while the relay is closed, or none while open.
TEST_F (RelayTest, RelayPortIsPublishedOnlyWhileTheRelayIsOpen)
{
    makeClient (relayOptions(), nowhere());
    EXPECT_EQ (client->relayPort.load(), 0);
    client->setRelayEnabled (false);
    client->setEnabled (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::looking; }));
    // The thread goes round its turns; the port stays 0 through all of them.
    for (int turn = 0; turn < 20; ++turn)
    {
        testing_support::runMessageLoopFor (10);
        ASSERT_EQ (client->relayPort.load(), 0);
    }

    client->setRelayEnabled (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->relayPort != 0; }));
    client->setRelayEnabled (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->relayPort == 0; }));
}

// Guards against a name from the network writing control characters into the log,
// where one message could fake others.
TEST_F (RelayTest, RackNamesAreEscapedInTheLog)
{
    auto first = startGreeted();
    ASSERT_NE (first, nullptr);
    auto relayed = join (std::move (first), {}, {}, "Ra\nck");
    ASSERT_NE (relayed.rack, nullptr);
    EXPECT_EQ (client->getRelayedRackName(), "Ra\nck");
    relayed.rack->close();

    ASSERT_TRUE (logfile::pumpUntilLogged ("ProLink: Ra\\x0Ack left TENVORA's relay"));
    EXPECT_EQ (logfile::count ("ProLink: Ra\\x0Ack connects to the console through TENVORA"), 1);
    EXPECT_EQ (logfile::count ("ProLink: connected to Desk for Ra\\x0Ack"), 1);
    for (const auto& line : logfile::rawLines())
        EXPECT_EQ (line.find ('\n'), std::string::npos) << line;
}

TEST (RelaySnapshotNames, TakesOnlyTheNamesPresent)
{
    struct Row
    {
        const char* name;
        std::vector<ProLink::Argument> arguments;
        std::optional<std::vector<std::string>> names;
    };

    const auto pairs = [] (int count, int take)
    {
        std::vector<ProLink::Argument> a { 0, count };
        for (int i = 0; i < take; ++i)
        {
            a.emplace_back (i);
            a.emplace_back (juce::String ("S") + juce::String (i));
        }
        return a;
    };
    const auto sNames = [] (int count)
    {
        std::vector<std::string> n;
        for (int i = 0; i < count; ++i)
            n.push_back ("S" + std::to_string (i));
        return n;
    };

    // Guards against a list sized by the wire's count (2^31-1 elements exhaust memory),
    // a count past the pairs present or past any host's places being taken, and a name
    // read from anything but a text.
    const std::vector<Row> rows {
        { "number_where_a_name_should_be", { 0, 3, 0, "A", 1, 7, 2, "C" }, std::vector<std::string> { "A", "", "C" } },
        { "count_above_the_pairs_present", pairs (3, 2), std::nullopt },
        { "count_two_to_the_31_minus_1", { 0, 0x7fffffff, 0, "A" }, std::nullopt },
        { "count_201_all_present", pairs (201, 201), std::nullopt },
        { "count_200_all_present", pairs (200, 200), sNames (200) },
        { "count_0", { 0, 0 }, std::vector<std::string> {} },
        { "count_negative", { 0, -1, 0, "A" }, std::nullopt },
        { "count_absent", { 0 }, std::nullopt },
        { "count_a_text", { 0, "2", 0, "A", 1, "B" }, std::nullopt },
        { "last_name_missing", { 0, 2, 0, "A", 1 }, std::nullopt },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const ProLink::Message list { ProLink::addressOf ("GiveListOfSnapshot"), row.arguments };
        const auto got = ProLink::rackSnapshotNames (list);
        ASSERT_EQ (got.has_value(), row.names.has_value());
        if (! got)
            continue;
        std::vector<std::string> texts;
        for (const auto& s : *got)
            texts.push_back (s.toStdString());
        EXPECT_EQ (texts, *row.names);
    }
}

// Guards against a peer that has not said hello taking the console's touch-and-turn
// control or rewriting the snapshot names (one list of count 1 would clear all but
// the first), and against a rack's list being sized by its count.
TEST_F (RelayTest, SnapshotNamesAndControlsOnlyFromTheRackThatSaidHello)
{
    auto first = startGreeted();
    ASSERT_NE (first, nullptr);
    const auto early = giveList (1, { Arg::i (0), Arg::s ("Early") });
    auto relayed = join (std::move (first), {}, early + ownershipNotice);
    ASSERT_NE (relayed.rack, nullptr);
    ASSERT_NE (relayed.console, nullptr);
    flushMessages();
    EXPECT_TRUE (calls.empty());
    EXPECT_FALSE (client->rackOwnsTouchAndTurn.load());

    struct Row
    {
        const char* name;
        Bytes list;
        std::vector<std::string> calls;
    };
    const Row rows[] {
        { "a_number_where_the_second_name_should_be",
          giveList (3, { Arg::i (0), Arg::s ("A"), Arg::i (1), Arg::i (7), Arg::i (2), Arg::s ("C") }), { "rack names [A, , C]" } },
        { "count_two_to_the_31_minus_1", giveList (0x7fffffff, { Arg::i (0), Arg::s ("A") }), {} },
        { "count_above_200", giveList (201, namedPairs (201)), {} },
    };

    int markerNumber = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        calls.clear();
        const auto marker = "M" + std::to_string (++markerNumber);
        const auto before = residentBytes();
        ASSERT_TRUE (relayed.rack->send (row.list + giveList (1, { Arg::i (0), Arg::s (marker) })));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! calls.empty() && calls.back() == "rack names [" + marker + "]"; }));
        calls.pop_back();
        EXPECT_EQ (calls, row.calls);
        EXPECT_LT (residentBytes(), before + 64 * 1024 * 1024);
    }
}

// Guards against a rack that floods frames before relaying has started making the
// program hold them all: it is dropped with the "left" line at the bound.
TEST_F (RelayTest, HeldFrameFloodDropsTheRack)
{
    EXPECT_EQ (ProLinkClient::Options().heldFramesLimitBytes, (size_t) 0x100000);

    auto first = startGreeted();
    ASSERT_NE (first, nullptr);
    auto rack = dialRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return rack->received().size() >= deskHello().size(); }));
    ASSERT_TRUE (rack->send (rackHello()));
    ASSERT_TRUE (first->pumpUntil ([&] { return first->ended(); }));

    // The console connects but does not answer the rack's hello: relaying never starts.
    auto second = console.accept();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->pumpUntil ([&] { return second->received().size() >= rackHello().size(); }));

    const auto before = residentBytes();
    const auto big = peer::frame (7, Bytes (64 * 1024, 0x41));
    constexpr size_t flood = 64 * 1024 * 1024;
    size_t sent = 0, offset = 0;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        rack->read();
        if (rack->ended() || sent >= flood)
            return true;
        const auto n = rack->sendSome (big.data() + offset, big.size() - offset);
        sent += n;
        offset = (offset + n) % big.size();
        return false;
    }));

    EXPECT_TRUE (rack->ended()) << sent << " bytes taken";
    EXPECT_LT (sent, flood / 2);
    EXPECT_LT (residentBytes(), before + 16 * 1024 * 1024);
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: Rack left TENVORA's relay"));
    // The console is shown this program's own hello again.
    ASSERT_TRUE (second->pumpUntil ([&] { return second->ended(); }));
    auto again = console.accept();
    ASSERT_NE (again, nullptr);
    ASSERT_TRUE (again->pumpUntil ([&] { return again->received().size() >= expectedHello().size(); }));
    EXPECT_EQ (dump (again->received()), dump (expectedHello()));
}

namespace
{
struct SilentCase
{
    const char* name;
    bool saysHello;
    bool talks;              // a keep-alive every 20 ms for three limits
    const char* leftLine;    // nullptr: the rack stays
};

void PrintTo (const SilentCase& c, std::ostream* os) { *os << c.name; }
}

class RelaySilentPeer : public RelayTest, public ::testing::WithParamInterface<SilentCase> {};

// Guards against one silent peer holding the only rack place for ever, a peer that
// talks without ever saying hello doing the same, and a rack that vanished without a
// reset being presented to the console until TCP gives up; and against a talking
// rack being taken for a silent one.
TEST_P (RelaySilentPeer, IsDroppedAndTheNextRackGetsIn)
{
    const auto& p = GetParam();
    constexpr double limit = 1.0;
    auto options = relayOptions();
    options.rackHelloLimitSeconds = limit;
    options.rackSilenceLimitSeconds = limit;
    auto first = startGreeted (options);
    ASSERT_NE (first, nullptr);

    auto rack = dialRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return rack->received().size() >= deskHello().size(); }));

    // The rack talks as a live one does while the condition does not hold.
    const auto talkUntil = [&] (const std::function<bool()>& condition, int timeoutMs = patientMs)
    {
        return runMessageLoopUntil ([&]
        {
            rack->read();
            if (condition())
                return true;
            rack->sendSome (peer::keepAlive.data(), peer::keepAlive.size());
            testing_support::runMessageLoopFor (20);
            return false;
        }, timeoutMs);
    };

    std::unique_ptr<peer::Connection> second;
    if (p.saysHello)
    {
        // It talks until relaying has started, so that only its silence from then on counts.
        ASSERT_TRUE (rack->send (rackHello()));
        ASSERT_TRUE (talkUntil ([&] { first->read(); return first->ended(); }));
        ASSERT_TRUE (talkUntil ([&] { return (second = console.tryAccept()) != nullptr; }));
        ASSERT_TRUE (talkUntil ([&] { second->read(); return second->received().size() >= rackHello().size(); }));
        ASSERT_TRUE (second->send (deskHello()));
        ASSERT_TRUE (talkUntil ([&] { second->read(); return second->frames().size() >= 2; }));
    }

    if (p.leftLine == nullptr)
    {
        EXPECT_FALSE (talkUntil ([&] { return rack->ended(); }, (int) (3 * limit * 1000)));
        EXPECT_EQ (client->getRelayedRackName(), "Rack");
        EXPECT_EQ (logfile::countStartingWith ("ProLink: Rack left"), 0);
        return;
    }

    if (p.talks)
        ASSERT_TRUE (talkUntil ([&] { return rack->ended(); }));
    else
        ASSERT_TRUE (rack->pumpUntil ([&] { return rack->ended(); }));
    EXPECT_TRUE (logfile::pumpUntilLogged (p.leftLine));

    if (p.saysHello)
    {
        ASSERT_TRUE (second->pumpUntil ([&] { return second->ended(); }));
        auto again = console.accept();
        ASSERT_NE (again, nullptr);
        ASSERT_TRUE (again->pumpUntil ([&] { return again->received().size() >= expectedHello().size(); }));
        EXPECT_EQ (dump (again->received()), dump (expectedHello()));
    }
    else
    {
        EXPECT_EQ (console.tryAccept(), nullptr);
    }

    auto next = dialRack();
    ASSERT_NE (next, nullptr);
    ASSERT_TRUE (next->pumpUntil ([&] { return next->received().size() >= deskHello().size(); }));
    EXPECT_EQ (dump (next->received()), dump (deskHello()));
}

INSTANTIATE_TEST_SUITE_P (Relay, RelaySilentPeer, ::testing::Values (
    SilentCase { "never_says_hello", false, false, "ProLink: a rack left TENVORA's relay" },
    SilentCase { "talks_but_never_says_hello", false, true, "ProLink: a rack left TENVORA's relay" },
    SilentCase { "falls_silent_after_its_hello", true, false, "ProLink: Rack left TENVORA's relay" },
    SilentCase { "keeps_sending_keep_alives", true, true, nullptr }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Guards against the dispatcher's checks being skipped where asks only post: a
// request refused as a whole when asked must post nothing while relaying either
// (one 1 MiB message would otherwise post a hundred thousand stores).
TEST_F (RelayTest, RefusedRequestsPostNothingWhileRelaying)
{
    auto first = startGreeted();
    ASSERT_NE (first, nullptr);
    auto relayed = join (std::move (first));
    ASSERT_NE (relayed.rack, nullptr);
    ASSERT_NE (relayed.console, nullptr);

    // Written in place: the peer's general writer copies its data once per argument.
    const auto manyPairs = [] (const std::string& command, int id, int count)
    {
        std::string tags = ",ii";
        Bytes data = be32 ((std::uint32_t) id) + be32 ((std::uint32_t) count);
        data.reserve (8 + 8 * (size_t) count);
        for (int i = 0; i < count; ++i)
        {
            tags += "is";
            const auto place = be32 ((std::uint32_t) (i % 200));
            data.insert (data.end(), place.begin(), place.end());
            const auto name = peer::padded ("S");
            data.insert (data.end(), name.begin(), name.end());
        }
        return peer::frame (5, peer::padded (peer::prefix + command) + peer::padded (tags) + data);
    };

    struct Row { const char* name; Bytes request; };
    const Row rows[] {
        { "store_of_a_mebibyte", manyPairs ("StoreSnapshotAs", 1, 100000) },
        { "rename_of_201_pairs", manyPairs ("SetSnapshotName", 2, 201) },
        { "delete_of_a_place_twice", peer::message ("DeleteSnapshot", { Arg::i (3), Arg::i (2), Arg::i (4), Arg::i (4) }) },
        { "delete_of_more_places_than_given", peer::message ("DeleteSnapshot", { Arg::i (4), Arg::i (3), Arg::i (1), Arg::i (2) }) },
    };
    ASSERT_GT (rows[0].request.size(), (size_t) 1000000);
    ASSERT_LE (rows[0].request.size(), (size_t) 16 + 0x100000);

    auto& c = *relayed.console;
    auto& r = *relayed.rack;
    std::uint32_t markerNumber = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        calls.clear();
        const size_t rackFrom = r.frames().size();
        const auto marker = peer::frame (9, be32 (++markerNumber));
        ASSERT_TRUE (c.send (row.request + marker));
        ASSERT_TRUE (r.pumpUntil ([&] { return arrived (r, rackFrom, marker); }));
        flushMessages();
        EXPECT_TRUE (arrived (r, rackFrom, row.request));
        EXPECT_TRUE (calls.empty()) << calls.size() << " posted, the first " << calls.front();
    }
}
