#pragma once

// The fixture of the relay tests: a console peer that TENVORA dials on loopback, a
// rack peer that dials the relay, both written with plain socket calls and
// hand-written frames, and what the client's callbacks and change messages recorded.
#include "consolelink/LinkTest.h"

#include <algorithm>
#include <fstream>

#include <unistd.h>

class RelayTest : public LinkTest
{
protected:
    // The rack's hello, with an identifier of its own so that its bytes can be told
    // from any other hello.
    static bytes::Bytes rackHello (const std::string& name = "Rack")
    {
        return peer::hello (name, bytes::hex ("5a5a5a5a 00000000 00000000 00000002"));
    }

    // The console's hello as the console peer of LinkTest sends it.
    static bytes::Bytes deskHello() { return peer::hello ("Desk"); }

    // No keep-alive to the rack and no rack dropped for silence within a test's length;
    // a connection that ends without a reconnect request is not made again within it,
    // so every reconnect a rack causes must be asked for.
    static ProLinkClient::Options relayOptions()
    {
        auto o = quickOptions();
        o.waitAfterEndedMs = 10 * testing_support::patientMs;
        o.rackKeepAliveIntervalSeconds = 600.0;
        o.rackHelloLimitSeconds = 600.0;
        o.rackSilenceLimitSeconds = 600.0;
        return o;
    }

    // The client started with its callbacks recorded, the console's connection
    // greeted, and the relay open.
    std::unique_ptr<peer::Connection> startGreeted (ProLinkClient::Options options = relayOptions())
    {
        start (options);
        recordCallbacks();
        auto c = acceptAndGreet();
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return client->relayPort != 0; }));
        return c;
    }

    std::unique_ptr<peer::Connection> dialRack()
    {
        auto rack = peer::dial (client->relayPort);
        EXPECT_NE (rack, nullptr) << "the relay's listener refused the connection";
        return rack;
    }

    struct Relayed
    {
        std::unique_ptr<peer::Connection> console, rack;
    };

    // A rack dials the relay and is shown the console's hello; it sends `before`, its
    // hello and `then`. The console's connection ends, the next one presents the
    // rack's hello, and the console answers it with its own.
    Relayed join (std::unique_ptr<peer::Connection> first, const bytes::Bytes& then = {},
                  const bytes::Bytes& before = {}, const std::string& rackName = "Rack")
    {
        using bytes::operator+;
        Relayed r;
        r.rack = dialRack();
        if (r.rack == nullptr)
            return r;

        EXPECT_TRUE (r.rack->pumpUntil ([&] { return r.rack->received().size() >= deskHello().size(); }));
        EXPECT_TRUE (r.rack->send (before + rackHello (rackName) + then));
        EXPECT_TRUE (first->pumpUntil ([&] { return first->ended(); })) << "the console's connection was not made again";

        r.console = console.accept();
        if (r.console == nullptr)
        {
            ADD_FAILURE() << "the client did not connect again";
            return r;
        }
        EXPECT_TRUE (r.console->pumpUntil ([&] { return r.console->frames().size() >= 1; }));
        EXPECT_TRUE (r.console->send (deskHello()));
        EXPECT_TRUE (r.console->pumpUntil ([&] { return r.console->frames().size() >= 2 && client->getState() == State::connected; }));
        return r;
    }

    // Every callback writes down its call.
    void recordCallbacks()
    {
        client->onRecallSnapshot = [this] (int place) { calls.push_back ("recall " + std::to_string (place)); };
        client->onStoreSnapshotAs = [this] (int place, const juce::String& name) { calls.push_back ("store " + std::to_string (place) + " " + name.toStdString()); return true; };
        client->onSetSnapshotName = [this] (int place, const juce::String& name) { calls.push_back ("name " + std::to_string (place) + " " + name.toStdString()); return true; };
        client->onDeleteSnapshot = [this] (int place) { calls.push_back ("delete " + std::to_string (place)); return true; };
        client->onChangeControllerValue = [this] (int value) { calls.push_back ("controller " + std::to_string (value)); };
        client->onSwitchControllerValue = [this] (bool on) { calls.push_back (std::string ("switch ") + (on ? "on" : "off")); };
        client->onLoadSession = [this] (const juce::String& name) { calls.push_back ("load " + name.toStdString()); return true; };
        client->onRackSnapshotNames = [this] (const juce::StringArray& list)
        {
            rackLists.push_back (list);
            calls.push_back ("rack names [" + list.joinIntoString (", ").toStdString() + "]");
        };
    }

    void makeClient (ProLinkClient::Options options, const juce::String& address)
    {
        LinkTest::makeClient (options, address);
        client->addChangeListener (&names);
    }

    void start (ProLinkClient::Options options = relayOptions())
    {
        makeClient (options, console.address());
        client->setEnabled (true);
    }

    void TearDown() override
    {
        if (client != nullptr)
            client->removeChangeListener (&names);
        LinkTest::TearDown();
    }

    // Runs what was posted to the message thread so far.
    static void flushMessages()
    {
        std::atomic<bool> reached { false };
        juce::MessageManager::callAsync ([&] { reached = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return reached.load(); }));
    }

    // Where a message stands in the log, or -1.
    static int logIndex (const std::string& message)
    {
        const auto all = logfile::messages();
        const auto found = std::find (all.begin(), all.end(), message);
        return found == all.end() ? -1 : (int) (found - all.begin());
    }

    static size_t residentBytes()
    {
        std::ifstream statm ("/proc/self/statm");
        size_t total = 0, resident = 0;
        statm >> total >> resident;
        return resident * (size_t) ::sysconf (_SC_PAGESIZE);
    }

    // The relayed rack's name at each change message, repeats left out.
    struct NameRecorder : juce::ChangeListener
    {
        explicit NameRecorder (RelayTest& t) : owner (t) {}
        RelayTest& owner;
        std::vector<std::string> seen;
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            const auto name = owner.client->getRelayedRackName().toStdString();
            if (seen.empty() || seen.back() != name)
                seen.push_back (name);
        }
    };

    NameRecorder names { *this };
    std::vector<std::string> calls;
    std::vector<juce::StringArray> rackLists;
};
