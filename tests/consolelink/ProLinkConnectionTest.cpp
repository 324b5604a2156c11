// The client's thread against a console written here: the whole session from the
// first bytes on, every command and its reply, the feeding API, the notices, and
// every way a console can fail a connection, judged by the log and the states.
#include "consolelink/LinkTest.h"
#include "consolelink/NetworkNamespace.h"

#include <chrono>
#include <thread>

using namespace bytes;
using peer::Arg;
using testing_support::patientMs;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
using Clock = std::chrono::steady_clock;

std::string ok (int id, const std::string& command)
{
    return "ResultCommand [" + std::to_string (id) + ", 0, \"" + peer::prefix + command + " succeeded\"]";
}

std::string failed (int id, const std::string& command)
{
    return "ResultCommand [" + std::to_string (id) + ", 14, \"" + peer::prefix + command + " failed\"]";
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Flushes what was posted to the message thread so far.
void flushMessages()
{
    std::atomic<bool> reached { false };
    juce::MessageManager::callAsync ([&] { reached = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reached.load(); }));
}
}

class ProLinkConnection : public LinkTest
{
protected:
    // Every callback writes down its call, and whether it ran on the message thread.
    void recordCallbacks()
    {
        auto note = [this] (std::string call)
        {
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                offMessageThread = true;
            calls.push_back (std::move (call));
        };
        client->onRecallSnapshot = [=] (int place) { note ("recall " + std::to_string (place)); };
        client->onTempo = [=] (double bpm) { note ("tempo " + juce::String (bpm).toStdString()); };
        client->onStoreSnapshotAs = [=] (int place, const juce::String& name) { note ("store " + std::to_string (place) + " " + name.toStdString()); return true; };
        client->onInsertSnapshot = [=] (int place, const juce::String& name) { note ("insert " + std::to_string (place) + " " + name.toStdString()); return true; };
        client->onSetSnapshotName = [=] (int place, const juce::String& name) { note ("name " + std::to_string (place) + " " + name.toStdString()); return true; };
        client->onDeleteSnapshot = [=] (int place) { note ("delete " + std::to_string (place)); return true; };
        client->onChangeControllerValue = [=] (int value) { note ("controller " + std::to_string (value)); };
        client->onSwitchControllerValue = [=] (bool on) { note (std::string ("switch ") + (on ? "on" : "off")); };
        client->onOperationMode = [=] (bool locked) { note (std::string ("mode ") + (locked ? "locked" : "free")); };
        client->onLoadSession = [=] (const juce::String& name) { note ("load " + name.toStdString()); return true; };
        client->onSaveSession = [=] (const juce::String& name) { note ("save " + name.toStdString()); return true; };
    }

    std::vector<std::string> calls;
    bool offMessageThread = false;
};

// Guards against a client that talks before it has identified itself, sends other
// bytes than its hello, or answers the console's hello wrongly or in another order.
TEST_F (ProLinkConnection, FirstBytesAreTheHelloThenTheAnswerFollowsThePeersHello)
{
    start();
    auto c = console.accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->received().size() >= expectedHello().size(); }));

    // Nothing more while the console has not said who it is (many poll cycles).
    runMessageLoopFor (300);
    c->read();
    EXPECT_EQ (dump (c->received()), dump (expectedHello()));
    EXPECT_EQ (client->getState(), State::connecting);

    ASSERT_TRUE (c->send (peer::hello ("Desk")));
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 8; }));
    EXPECT_EQ (greeting (*c), helloAnswer());
    EXPECT_EQ (c->frames()[1].bytes, peer::helloReply);
    EXPECT_EQ (dump (c->frames()[2].bytes), dump (hex ("00000001 57617665 00000005 0000002c")
                                                  + text (peer::prefix + "NotifySyncStatus") + zeros (2)
                                                  + text (",i") + zeros (2) + be32 (0)));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::connected; }));
    EXPECT_EQ (client->getStateDetail(), "Desk");
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk"));
}

// Guards against a state sequence that skips or misreports a step: each state is
// held here until the test has seen it (no address that resolves, then a connect
// the kernel leaves unanswered until the test lets it through).
TEST_F (ProLinkConnection, StateGoesLookingConnectingConnected)
{
    peer::Listener held (AF_INET, 0);
    ASSERT_TRUE (held.fillAcceptQueue());

    makeClient (quickOptions(), nowhere());
    client->setEnabled (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::looking && changes.seen.size() == 1; }));
    runMessageLoopFor (100);   // several turns that find nothing, and log nothing
    EXPECT_TRUE (logfile::messages().empty());

    client->setConsoleAddress (held.address());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::connecting && changes.seen.size() == 2; }));

    held.drainFiller();
    auto c = held.accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
    ASSERT_TRUE (c->send (peer::hello ("Desk")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::connected && changes.seen.size() == 3; }));

    EXPECT_EQ (changes.seen, (std::vector<State> { State::looking, State::connecting, State::connected }));
    EXPECT_EQ (client->getStateDetail(), "Desk");
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk"));
}

namespace
{
struct CommandCase
{
    bytes::Bytes request;
    std::vector<std::string> withCallbacks;   // the replies when every callback is set and says yes
    std::vector<std::string> calls;           // what the callbacks are called with
    std::vector<std::string> withoutCallbacks;
};

const std::string rackDescription = "1, [, 0, \"TENVORA\", 1, 1, 100, 100, -1, -1, F, T, 0, ]";

std::vector<std::string> loadReplies (int id, bool succeeded, int rate = 0)
{
    return { "NotifySyncStatus [" + std::to_string (rate) + "]", succeeded ? ok (id, "LoadSession") : failed (id, "LoadSession"),
             "NotifyRemoteOperation [6, 602]", "NotifyProgress [100]", "NotifySessionDirty [F]" };
}

// Every command the console may send, each with its own request id.
std::vector<CommandCase> commandTable()
{
    return {
        { peer::message ("RecallSnapshot", { Arg::i (1), Arg::i (3) }), { ok (1, "RecallSnapshot") }, { "recall 3" }, { ok (1, "RecallSnapshot") } },
        { peer::message ("SetTempo", { Arg::i (2), Arg::f (120.5f) }), { ok (2, "SetTempo") }, { "tempo 121" }, { ok (2, "SetTempo") } },
        { peer::message ("GetListOfSnapshots", { Arg::i (3) }), { "GiveListOfSnapshot [3, 0]" }, {}, { "GiveListOfSnapshot [3, 0]" } },
        { peer::message ("GetRacksInfo", { Arg::i (4) }), { "GiveRackInfo [4, " + rackDescription + "]" }, {}, { "GiveRackInfo [4, " + rackDescription + "]" } },
        { peer::message ("LoadSession", { Arg::i (5), Arg::s ("Show A") }), loadReplies (5, true), { "load Show A" }, loadReplies (5, false) },
        { peer::message ("SaveSession", { Arg::i (6), Arg::s ("Show B") }), { ok (6, "SaveSession") }, { "save Show B" }, { failed (6, "SaveSession") } },
        { peer::message ("HighlightSnapshot", { Arg::i (7), Arg::i (2) }), { ok (7, "HighlightSnapshot") }, {}, { ok (7, "HighlightSnapshot") } },
        { peer::message ("ChangeControllerValue", { Arg::i (8), Arg::i (-5) }), { ok (8, "ChangeControllerValue") }, { "controller -5" }, { ok (8, "ChangeControllerValue") } },
        { peer::message ("SwitchControllerValue", { Arg::i (9), Arg::T() }), { ok (9, "SwitchControllerValue") }, { "switch on" }, { ok (9, "SwitchControllerValue") } },
        { peer::message ("SetOperationMode", { Arg::i (10), Arg::i (1) }), { ok (10, "SetOperationMode") }, { "mode locked" }, { ok (10, "SetOperationMode") } },
        { peer::message ("InsertSnapshot", { Arg::i (11), Arg::i (4), Arg::s ("New") }), { ok (11, "InsertSnapshot") }, { "insert 4 New" }, { failed (11, "InsertSnapshot") } },
        { peer::message ("StoreSnapshotAs", { Arg::i (12), Arg::i (2), Arg::i (0), Arg::s ("A"), Arg::i (1), Arg::s ("B") }),
          { ok (12, "StoreSnapshotAs") }, { "store 0 A", "store 1 B" }, { failed (12, "StoreSnapshotAs") } },
        { peer::message ("SetSnapshotName", { Arg::i (13), Arg::i (1), Arg::i (3), Arg::s ("C") }), { ok (13, "SetSnapshotName") }, { "name 3 C" }, { failed (13, "SetSnapshotName") } },
        { peer::message ("DeleteSnapshot", { Arg::i (14), Arg::i (2), Arg::i (1), Arg::i (5) }), { ok (14, "DeleteSnapshot") }, { "delete 5", "delete 1" }, { failed (14, "DeleteSnapshot") } },
        { peer::message ("MakeCoffee", { Arg::i (15) }), { failed (15, "MakeCoffee") }, {}, { failed (15, "MakeCoffee") } },
    };
}
}

// Guards against a command that never reaches its callback, runs it off the message
// thread, or is answered late, twice, out of order or under another request's id.
TEST_F (ProLinkConnection, EveryCommandReachesItsCallbackOnTheMessageThreadAndIsAnsweredById)
{
    start();
    recordCallbacks();
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    Bytes all;
    std::vector<std::string> replies, expectedCalls;
    for (const auto& row : commandTable())
    {
        all = all + row.request;
        replies.insert (replies.end(), row.withCallbacks.begin(), row.withCallbacks.end());
        expectedCalls.insert (expectedCalls.end(), row.calls.begin(), row.calls.end());
    }
    ASSERT_TRUE (c->send (all));
    ASSERT_TRUE (pumpUntilReplies (*c, replies.size()));
    flushMessages();

    EXPECT_EQ (afterGreeting (*c), replies);
    EXPECT_EQ (calls, expectedCalls);
    EXPECT_FALSE (offMessageThread);
    EXPECT_EQ (logfile::count ("ProLink: the console asked for " + peer::prefix + "MakeCoffee, which is turned down"), 1);
}

// Guards against an empty callback being taken as success, or a command going
// unanswered when the host has not filled its callbacks.
TEST_F (ProLinkConnection, CommandsWithEmptyCallbacksAreAnsweredAsWithoutAModel)
{
    start();
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    Bytes all;
    std::vector<std::string> replies;
    for (const auto& row : commandTable())
    {
        all = all + row.request;
        replies.insert (replies.end(), row.withoutCallbacks.begin(), row.withoutCallbacks.end());
    }
    ASSERT_TRUE (c->send (all));
    ASSERT_TRUE (pumpUntilReplies (*c, replies.size()));
    EXPECT_EQ (afterGreeting (*c), replies);
}

// Guards against the feeding API not reaching the console: the published sample
// rate in LoadSession's sync notice (0 before it is set), the snapshot list in order.
TEST_F (ProLinkConnection, FedSampleRateAndSnapshotNamesReachTheConsole)
{
    start();
    client->onLoadSession = [] (const juce::String&) { return true; };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    ASSERT_TRUE (c->send (peer::message ("LoadSession", { Arg::i (1), Arg::s ("x") })));
    ASSERT_TRUE (pumpUntilReplies (*c, 5));
    client->sampleRate = 48000;
    ASSERT_TRUE (c->send (peer::message ("LoadSession", { Arg::i (2), Arg::s ("y") })));
    ASSERT_TRUE (pumpUntilReplies (*c, 10));

    client->setSnapshotNames ({ { 0, "Intro" }, { 1, "Verse" }, { 2, "Chorus" } });
    ASSERT_TRUE (c->send (peer::message ("GetListOfSnapshots", { Arg::i (3) })));
    ASSERT_TRUE (pumpUntilReplies (*c, 11));
    client->setSnapshotNames ({ { 0, "Only" } });
    ASSERT_TRUE (c->send (peer::message ("GetListOfSnapshots", { Arg::i (4) })));
    ASSERT_TRUE (pumpUntilReplies (*c, 12));

    auto expected = loadReplies (1, true, 0);
    const auto second = loadReplies (2, true, 48000);
    expected.insert (expected.end(), second.begin(), second.end());
    expected.push_back ("GiveListOfSnapshot [3, 3, 0, \"Intro\", 1, \"Verse\", 2, \"Chorus\"]");
    expected.push_back ("GiveListOfSnapshot [4, 1, 0, \"Only\"]");
    EXPECT_EQ (afterGreeting (*c), expected);
}

// Guards against notices queued before the console's hello (while looking, or
// connected at the socket only) reaching the console later, and against queued
// notices not going out whole and in order once connected.
TEST_F (ProLinkConnection, NoticesGoOutWhileConnectedAndNeverFromBefore)
{
    makeClient (quickOptions(), nowhere());
    client->setEnabled (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::looking; }));
    client->notifySnapshotDirty (true);
    client->notifyTouchAndTurnOwnership();

    client->setConsoleAddress (console.address());
    auto c = console.accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
    // Connected at the socket, but the console has not said hello.
    ASSERT_EQ (client->getState(), State::connecting);
    client->notifySnapshotDirty (true);
    client->notifyTouchAndTurnOwnership();
    runMessageLoopFor (100);   // ten poll cycles

    ASSERT_TRUE (c->send (peer::hello ("Desk")));
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 8 && client->getState() == State::connected; }));
    EXPECT_EQ (greeting (*c), helloAnswer());

    client->notifySnapshotDirty (true);
    client->notifyTouchAndTurnOwnership();
    ASSERT_TRUE (pumpUntilReplies (*c, 2));
    EXPECT_EQ (afterGreeting (*c), (std::vector<std::string> { "NotifySnapshotDirty [T]", "NotifyTouchAndTurnControlOwnership [1]" }));

    std::vector<Bytes> notices;
    for (size_t i = 8; i < c->frames().size(); ++i)
        if (c->frames()[i].describe() != "keep-alive")
            notices.push_back (c->frames()[i].bytes);
    ASSERT_EQ (notices.size(), 2u);
    EXPECT_EQ (dump (notices[0]), dump (hex ("00000001 57617665 00000005 0000002c") + text (peer::prefix + "NotifySnapshotDirty")
                                        + zeros (3) + text (",T") + zeros (2)));
    EXPECT_EQ (notices[0].size(), 60u);
    EXPECT_EQ (dump (notices[1]), dump (hex ("00000001 57617665 00000005 00000040") + text (peer::prefix + "NotifyTouchAndTurnControlOwnership")
                                        + zeros (4) + text (",i") + zeros (2) + be32 (1)));
    EXPECT_EQ (notices[1].size(), 80u);
}

// Guards against a repeated hello going unanswered, or being taken for a new
// connection (logged again, the state's name changed).
TEST_F (ProLinkConnection, ASecondHelloIsAnsweredAgainOnTheSameConnection)
{
    start();
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    ASSERT_TRUE (c->send (peer::hello ("Desk 2")));
    ASSERT_TRUE (pumpUntilReplies (*c, 7));
    EXPECT_EQ (afterGreeting (*c), helloAnswer());

    EXPECT_EQ (logfile::countStartingWith ("ProLink: connected to"), 1);
    EXPECT_EQ (client->getStateDetail(), "Desk");
    EXPECT_EQ (console.tryAccept(), nullptr);
}

// Guards against the console's hold on the controls outliving its connection: the
// release comes once, when the connection ends.
TEST_F (ProLinkConnection, TheConsolesHoldOnTheControlsEndsWithTheConnection)
{
    start();
    std::vector<bool> modes;
    client->onOperationMode = [&] (bool locked) { modes.push_back (locked); };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    ASSERT_TRUE (c->send (peer::message ("SetOperationMode", { Arg::i (1), Arg::i (1) })));
    ASSERT_TRUE (pumpUntilReplies (*c, 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return modes.size() == 1; }));

    c->close();
    ASSERT_TRUE (logfile::pumpUntilLogged ("ProLink: the connection to 127.0.0.1 ended"));
    auto next = console.accept();
    ASSERT_NE (next, nullptr);
    ASSERT_TRUE (next->pumpUntil ([&] { return next->frames().size() >= 1; }));
    flushMessages();
    EXPECT_EQ (modes, (std::vector<bool> { true, false }));
}

// Guards against pairs being applied from a request naming more than a host can
// hold (each pair is one wait for the model), and against the limit being off by one.
TEST_F (ProLinkConnection, MoreThanTwoHundredPairsAreRefusedBeforeAnyCallback)
{
    start();
    std::atomic<int> stored { 0 }, named { 0 };
    client->onStoreSnapshotAs = [&] (int, const juce::String&) { ++stored; return true; };
    client->onSetSnapshotName = [&] (int, const juce::String&) { ++named; return true; };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    const auto pairs = [] (int id, int count)
    {
        std::vector<Arg> a { Arg::i (id), Arg::i (count) };
        for (int i = 0; i < count; ++i)
        {
            a.push_back (Arg::i (i % 200));
            a.push_back (Arg::s ("S" + std::to_string (i)));
        }
        return a;
    };

    struct Row { const char* command; int count; bool accepted; };
    const Row rows[] = { { "StoreSnapshotAs", 201, false }, { "SetSnapshotName", 201, false },
                         { "StoreSnapshotAs", 200, true }, { "SetSnapshotName", 200, true } };
    std::vector<std::string> expected;
    int id = 1;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.command) + " " + std::to_string (row.count));
        const int storedBefore = stored, namedBefore = named;
        ASSERT_TRUE (c->send (peer::message (row.command, pairs (id, row.count))));
        expected.push_back (row.accepted ? ok (id, row.command) : failed (id, row.command));
        ASSERT_TRUE (pumpUntilReplies (*c, expected.size()));
        flushMessages();
        EXPECT_EQ (afterGreeting (*c).back(), expected.back());
        EXPECT_EQ (stored - storedBefore + named - namedBefore, row.accepted ? row.count : 0);
        ++id;
    }
}

class ProLinkConnectionEnd : public ProLinkConnection, public ::testing::WithParamInterface<bool> {};

// Guards against a closed or reset connection leaving the client stuck, or a
// reconnect that presents itself differently from the first time.
TEST_P (ProLinkConnectionEnd, PeerThatClosesOrResetsIsReconnectedWithTheSameHello)
{
    start();
    auto first = acceptAndGreet();
    ASSERT_NE (first, nullptr);
    const Bytes firstHello (first->received().begin(), first->received().begin() + (long) expectedHello().size());

    if (GetParam())
        first->reset();
    else
        first->close();

    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the connection to 127.0.0.1 ended"));
    auto second = console.accept();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->pumpUntil ([&] { return second->received().size() >= expectedHello().size(); }));
    EXPECT_EQ (dump (second->received()), dump (firstHello));
    EXPECT_EQ (dump (firstHello), dump (expectedHello()));
    // Not connected again until the console has said hello on the new connection.
    EXPECT_EQ (client->getState(), State::connecting);

    ASSERT_TRUE (second->send (peer::hello ("Desk")));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk", 2));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::connected; }));
}

INSTANTIATE_TEST_SUITE_P (ProLinkConnection, ProLinkConnectionEnd, ::testing::Values (false, true),
                          [] (const auto& testInfo) { return testInfo.param ? std::string ("resets") : std::string ("closes"); });

namespace
{
struct SilenceCase
{
    const char* name;
    bool helloFirst;          // the peer says hello before it falls silent or trickles
    enum { nothing, trickleIntoHello, trickleIntoLargeFrame } then;
};

void PrintTo (const SilenceCase& c, std::ostream* os) { *os << c.name; }
}

class ProLinkSilence : public ProLinkConnection, public ::testing::WithParamInterface<SilenceCase> {};

// Guards against a console that is silent, or sends a byte now and then without
// ever finishing a frame, holding the connection for ever (only complete frames
// count as contact).
TEST_P (ProLinkSilence, IsDropped)
{
    const auto& p = GetParam();
    auto options = quickOptions();
    options.silenceLimitSeconds = 1.0;
    start (options);

    auto c = console.accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
    if (p.helloFirst)
    {
        ASSERT_TRUE (c->send (peer::hello ("Desk")));
        ASSERT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk"));
    }

    Bytes trickle;
    if (p.then == SilenceCase::trickleIntoHello)
        trickle = peer::hello ("Desk");
    else if (p.then == SilenceCase::trickleIntoLargeFrame)
        trickle = hex ("00000001 57617665 00000005 00100000") + Bytes (0x100000, 0x41);

    // One byte every 50 ms: twenty times within the silence limit, far too slow to
    // finish the frame before it.
    size_t sent = 0;
    const auto until = Clock::now() + std::chrono::milliseconds (patientMs);
    while (! c->ended() && sent < trickle.size() && Clock::now() < until)
    {
        sent += c->sendSome (trickle.data() + sent, 1);
        c->pumpUntil ([&] { return c->ended(); }, 50);
    }
    if (! trickle.empty())
    {
        ASSERT_TRUE (c->ended()) << "the client kept the connection while bytes trickled in";
    }
    ASSERT_TRUE (c->pumpUntil ([&] { return c->ended(); })) << "the client kept the connection";
    EXPECT_LT (sent, std::max<size_t> (trickle.size(), 1));

    if (p.helloFirst)
    {
        EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the connection to 127.0.0.1 ended"));
    }
    else
    {
        // A console that never said hello was never connected, so no end is logged.
        EXPECT_EQ (logfile::countStartingWith ("ProLink: connected to"), 0);
        EXPECT_EQ (logfile::countStartingWith ("ProLink: the connection to"), 0);
        EXPECT_EQ (std::find (changes.seen.begin(), changes.seen.end(), State::connected), changes.seen.end());
    }

    // It starts over.
    EXPECT_NE (console.accept(), nullptr);
}

INSTANTIATE_TEST_SUITE_P (ProLinkConnection, ProLinkSilence, ::testing::Values (
    SilenceCase { "silent_after_its_hello", true, SilenceCase::nothing },
    SilenceCase { "never_says_hello", false, SilenceCase::nothing },
    SilenceCase { "trickles_its_hello", false, SilenceCase::trickleIntoHello },
    SilenceCase { "trickles_a_1_MiB_frame", true, SilenceCase::trickleIntoLargeFrame }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Guards against a console that stops reading blocking the client's thread for ever
// in a send, while its replies pile up.
TEST_F (ProLinkConnection, PeerThatNeverReadsLosesTheConnection)
{
    auto options = quickOptions();
    options.sendChunkTimeoutMs = 300;
    start (options);
    // Large replies: each list is some 200 kB.
    std::vector<ProLink::Session::SnapshotName> names;
    for (int i = 0; i < 200; ++i)
        names.push_back ({ i, juce::String::repeatedString ("n", 1000) });
    client->setSnapshotNames (names);

    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);
    c->setReceiveBuffer (4096);

    // Asks for the list again and again and reads nothing from now on.
    const auto request = peer::message ("GetListOfSnapshots", { Arg::i (1) });
    size_t offset = 0;
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        offset += c->sendSome (request.data() + offset, request.size() - offset);
        if (offset == request.size())
            offset = 0;
        return logfile::count ("ProLink: the connection to 127.0.0.1 ended") == 1;
    }));

    EXPECT_NE (console.accept(), nullptr);
}

// Guards against a fixed IPv6 address (a bracketed literal) being dialled in the
// wrong family, or shown with its brackets or port in the log.
TEST_F (ProLinkConnection, ConnectsToAFixedIpv6Address)
{
    peer::Listener v6 (AF_INET6);
    makeClient (quickOptions(), v6.address());
    client->setEnabled (true);
    auto c = v6.accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->received().size() >= expectedHello().size(); }));
    EXPECT_EQ (dump (c->received()), dump (expectedHello()));
    ASSERT_TRUE (c->send (peer::hello ("Desk")));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk"));
    c->close();
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the connection to ::1 ended"));
}

// Guards against a refused connect going unreported, or being tried only once.
TEST_F (ProLinkConnection, RefusedConnectIsLoggedEveryTurn)
{
    makeClient (quickOptions(), "127.0.0.1:" + juce::String (peer::refusingPort()));
    client->setEnabled (true);
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: could not connect to 127.0.0.1", 3));
    EXPECT_EQ (std::find (changes.seen.begin(), changes.seen.end(), State::connected), changes.seen.end());
}

// Guards against a connect that waits for ever on a console that never answers it.
TEST_F (ProLinkConnection, UnansweredConnectTimesOut)
{
    peer::Listener silent (AF_INET, 0);
    ASSERT_TRUE (silent.fillAcceptQueue());
    auto options = quickOptions();
    options.connectTimeoutMs = 300;
    makeClient (options, silent.address());
    client->setEnabled (true);

    bool sawConnecting = false;
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        sawConnecting = sawConnecting || client->getState() == State::connecting;
        return logfile::count ("ProLink: could not connect to 127.0.0.1") >= 2;
    }));
    EXPECT_TRUE (sawConnecting);
}

// Guards against a switch-off that leaves the connection open, or a thread that
// goes on dialling or polling while the link is off.
TEST_F (ProLinkConnection, SwitchingOffWhileConnectedClosesAndParksTheThread)
{
    start();
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    client->setEnabled (false);
    EXPECT_EQ (client->getState(), State::off);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->ended(); }));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the connection to 127.0.0.1 ended"));
    ASSERT_TRUE (threads::pumpUntilParked ("ProLink"));

    EXPECT_EQ (console.tryAccept(), nullptr);
    EXPECT_EQ (client->getState(), State::off);
    EXPECT_EQ (changes.seen.back(), State::off);
}

// Guards against keep-alives before the console's hello, or more than one per
// interval after it. The bounds hold however slowly the machine runs: the k-th
// keep-alive cannot arrive before (k-1) intervals after the hello was sent.
TEST_F (ProLinkConnection, KeepAlivesStartWithThePeersHelloOnePerInterval)
{
    constexpr double interval = 0.2;
    auto options = quickOptions();
    options.keepAliveIntervalSeconds = interval;
    start (options);

    auto c = console.accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
    runMessageLoopFor (600);   // three intervals of the console's silence
    c->read();
    EXPECT_EQ (c->frames().size(), 1u) << bytes::dump (c->received());

    const auto helloSent = Clock::now();
    ASSERT_TRUE (c->send (peer::hello ("Desk")));
    ASSERT_TRUE (c->pumpUntil ([&] { return c->keepAliveCount() >= 6; }));
    const double elapsed = secondsSince (helloSent);
    const auto count = c->keepAliveCount();

    EXPECT_GE (elapsed, (double) (count - 1) * interval - 0.001) << count << " keep-alives";
    EXPECT_EQ (c->frames()[0].describe(), "hello TENVORA 1.0");
}

// Two private network namespaces joined by a veth pair: TENVORA's side "tva"
// (10.77.0.1) and the console's side "tvb" (10.77.0.2).
class ProLinkConnectionOnALink : public LinkTest
{
protected:
    NetworkNamespace tenvora, consoleSide;

    void SetUp() override
    {
        if (! tenvora.isReady() || ! consoleSide.isReady())
            GTEST_SKIP() << "cannot make network namespaces here (" << tenvora.problem() << consoleSide.problem() << ")";

        ASSERT_TRUE (tenvora.command ({ "ip", "link", "set", "lo", "up" }));
        ASSERT_TRUE (consoleSide.command ({ "ip", "link", "set", "lo", "up" }));
        ASSERT_TRUE (tenvora.command ({ "ip", "link", "add", "tva", "type", "veth", "peer", "name", "tvb", "netns", consoleSide.path() }));
        ASSERT_TRUE (tenvora.command ({ "ip", "addr", "add", "10.77.0.1/24", "dev", "tva" }));
        ASSERT_TRUE (consoleSide.command ({ "ip", "addr", "add", "10.77.0.2/24", "dev", "tvb" }));
        ASSERT_TRUE (tenvora.command ({ "ip", "link", "set", "tva", "up" }));
        ASSERT_TRUE (consoleSide.command ({ "ip", "link", "set", "tvb", "up" }));
    }
};

// Guards against a console that vanishes from the network (no close, no reset, just
// nothing) holding the connection, and against the client not finding it again.
TEST_F (ProLinkConnectionOnALink, ConsoleGoneFromTheLinkIsDroppedBySilenceAndFoundAgain)
{
    const int descriptor = consoleSide.run ([] { return peer::listenOnAnyIpv4(); });
    ASSERT_GE (descriptor, 0);
    peer::Listener remote (AF_INET, 0, descriptor);

    auto options = quickOptions();
    options.silenceLimitSeconds = 2.0;
    options.connectTimeoutMs = 500;
    options.waitAfterFailedConnectMs = 50;
    makeClient (options, "10.77.0.2:" + juce::String (remote.port()));
    // The thread is made by the first switch-on and lives in its maker's namespace.
    tenvora.run ([this] { client->setEnabled (true); return 0; });

    // The console keeps talking (a keep-alive every 50 ms) as long as it is reachable.
    auto talk = [] (peer::Connection& c) { c.sendSome (peer::keepAlive.data(), peer::keepAlive.size()); };

    auto first = remote.accept();
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (first->pumpUntil ([&] { return first->frames().size() >= 1; }));
    ASSERT_TRUE (first->send (peer::hello ("Desk")));
    ASSERT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk"));

    ASSERT_TRUE (consoleSide.command ({ "ip", "link", "set", "tvb", "down" }));
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        talk (*first);
        runMessageLoopFor (50);
        return logfile::count ("ProLink: the connection to 10.77.0.2 ended") == 1;
    }));
    EXPECT_NE (client->getState(), State::connected);
    first.reset();

    ASSERT_TRUE (consoleSide.command ({ "ip", "link", "set", "tvb", "up" }));
    auto second = remote.accept();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->pumpUntil ([&] { return second->frames().size() >= 1; }));
    EXPECT_EQ (dump (second->received()), dump (expectedHello()));
    ASSERT_TRUE (second->send (peer::hello ("Desk")));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk", 2));
    EXPECT_EQ (client->getState(), State::connected);
}
