#pragma once

// The fixture of the tests that run the client's thread against a console peer on
// loopback: a fresh HOME for the log, the peer's listener, the client with short
// timings, and what its callbacks and change messages recorded.
#include "consolelink/ConsolePeer.h"
#include "consolelink/ProLinkClient.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LinkTest : public ::testing::Test
{
protected:
    using State = ProLinkClient::State;

    // Timings short enough for a test and long enough that nothing ends by itself
    // unless the test means it to: no silence or keep-alive within a test's length,
    // waits that never give up while the machine is merely slow.
    // A fixed address that resolves to nothing, at once and without any lookup.
    static juce::String nowhere() { return "127.0.0.1:no-such-service"; }

    static ProLinkClient::Options quickOptions()
    {
        ProLinkClient::Options o;
        o.pollCycleMs = 10;
        o.silenceLimitSeconds = 600.0;
        o.keepAliveIntervalSeconds = 600.0;
        o.waitAfterNotFoundMs = 20;
        o.waitAfterFailedConnectMs = 20;
        o.waitAfterEndedMs = 20;
        o.connectTimeoutMs = testing_support::patientMs;
        o.sendChunkTimeoutMs = testing_support::patientMs;
        o.storeAskTimeoutMs = testing_support::patientMs;
        o.loadSessionAskTimeoutMs = testing_support::patientMs;
        o.saveSessionAskTimeoutMs = testing_support::patientMs;
        return o;
    }

    static const bytes::Bytes& identifierBytes()
    {
        static const auto id = bytes::hex ("00112233 44556677 8899aabb ccddeeff");
        return id;
    }

    // The program's hello for the identity every test gives it, written out.
    static bytes::Bytes expectedHello()
    {
        using bytes::operator+;
        return bytes::hex ("00000001 57617665 00000001 000001f4 00000000 00010000") + identifierBytes()
             + bytes::be32 (11) + bytes::text ("TENVORA 1.0");
    }

    // What the program answers a console's hello with.
    static std::vector<std::string> helloAnswer()
    {
        return { "hello reply",
                 "NotifySyncStatus [0]",
                 "NotifyIOBoxStatus [T]",
                 "NotifySGSStatus [F]",
                 "NotifyRemoteOperation [6, 602]",
                 "NotifySnapshotDirty [F]",
                 "NotifyRacksConfigChanged [1, [, 0, \"TENVORA\", 1, 1, 100, 100, -1, -1, F, T, 0, ]]" };
    }

    // Makes the client (not yet switched on) with its identity and the address.
    void makeClient (ProLinkClient::Options options, const juce::String& address)
    {
        client = std::make_unique<ProLinkClient> (options);
        std::array<juce::uint8, 16> id {};
        std::copy (identifierBytes().begin(), identifierBytes().end(), id.begin());
        client->setIdentity (id, "TENVORA 1.0");
        client->setConsoleAddress (address);
        client->addChangeListener (&changes);
    }

    void start (ProLinkClient::Options options = quickOptions())
    {
        makeClient (options, console.address());
        client->setEnabled (true);
    }

    // Accepts the client's connection, takes its hello, answers with the peer's and
    // waits for the program's answer and the connected state.
    std::unique_ptr<peer::Connection> acceptAndGreet (const std::string& name = "Desk")
    {
        auto c = console.accept();
        if (c == nullptr)
        {
            ADD_FAILURE() << "the client did not connect";
            return nullptr;
        }
        EXPECT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
        EXPECT_TRUE (c->send (peer::hello (name)));
        EXPECT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 8 && client->getState() == State::connected; }))
            << bytes::dump (c->received());
        return c;
    }

    // The seven frames that follow the program's hello, keep-alives included.
    static std::vector<std::string> greeting (const peer::Connection& c)
    {
        auto all = c.describedSince (1, true);
        all.resize (std::min<size_t> (all.size(), 7));
        return all;
    }

    // The frames other than keep-alives that follow the hello answer.
    static std::vector<std::string> afterGreeting (const peer::Connection& c)
    {
        return c.describedSince (8);
    }

    // Waits for the replies to the requests sent so far: `count` frames other than
    // keep-alives after the greeting.
    static bool pumpUntilReplies (peer::Connection& c, size_t count)
    {
        return c.pumpUntil ([&] { return afterGreeting (c).size() >= count; });
    }

    void TearDown() override
    {
        if (client != nullptr)
            client->removeChangeListener (&changes);
        client.reset();
    }

    // The states read at each change message, repeats left out.
    struct StateRecorder : juce::ChangeListener
    {
        explicit StateRecorder (LinkTest& t) : owner (t) {}
        LinkTest& owner;
        std::vector<State> seen;
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            const auto s = owner.client->getState();
            if (seen.empty() || seen.back() != s)
                seen.push_back (s);
        }
    };

    testing_support::TempHome home;
    peer::Listener console;
    StateRecorder changes { *this };
    std::unique_ptr<ProLinkClient> client;
};
