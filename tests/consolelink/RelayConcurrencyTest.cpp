// The relay against the message thread and peers on threads of their own: the relay
// switched on and off while racks come and go, and the client destroyed with a rack
// attached.
#include "consolelink/RelayTest.h"

#include <chrono>
#include <random>
#include <thread>

using namespace bytes;
using testing_support::patientMs;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

class RelayConcurrency : public RelayTest {};

// Guards against the switch, the rack's name, the published port and the
// touch-and-turn owner being raced between the message thread and the "ProLink"
// thread while racks connect, say hello and leave at any moment, and against a
// rack ever being shown anything but the console's hello first.
TEST_F (RelayConcurrency, SwitchingTheRelayWhileRacksComeAndGo)
{
    auto options = relayOptions();
    options.waitAfterEndedMs = 20;
    start (options);

    std::atomic<bool> stop { false };
    std::atomic<int> racksShown { 0 }, wrongFirstBytes { 0 };

    // The console greets every connection the client makes.
    std::thread consoleSide ([&]
    {
        std::vector<std::unique_ptr<peer::Connection>> connections;
        std::vector<bool> greeted;
        while (! stop)
        {
            if (auto c = console.tryAccept())
            {
                connections.push_back (std::move (c));
                greeted.push_back (false);
            }
            for (size_t i = 0; i < connections.size(); ++i)
            {
                connections[i]->read();
                if (! greeted[i] && ! connections[i]->frames().empty())
                    greeted[i] = connections[i]->send (deskHello());
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // Racks dial whatever port is published, some say hello, and all leave again.
    std::thread rackSide ([&]
    {
        std::mt19937 random (22);
        for (int i = 0; ! stop; ++i)
        {
            const int port = client->relayPort;
            auto rack = port == 0 ? nullptr : peer::dial (port);
            if (rack == nullptr)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }

            rack->blockUntil ([&] { return rack->ended() || rack->received().size() >= deskHello().size(); }, 200);
            if (! rack->received().empty())
            {
                ++racksShown;
                const auto& got = rack->received();
                const auto hello = deskHello();
                if (got.size() < hello.size() || ! std::equal (hello.begin(), hello.end(), got.begin()))
                    ++wrongFirstBytes;
            }

            if (i % 2 == 1)
                rack->send (rackHello ("Rack " + std::to_string (i)) + peer::message ("NotifyTouchAndTurnControlOwnership", { peer::Arg::i (1) }));
            std::this_thread::sleep_for (std::chrono::milliseconds (std::uniform_int_distribution<int> (0, 5) (random)));
            if (i % 3 == 0)
                rack->reset();
            else
                rack->close();
        }
    });

    std::mt19937 random (7);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (2000);
    while (std::chrono::steady_clock::now() < until)
    {
        client->setRelayEnabled (std::uniform_int_distribution<int> (0, 3) (random) != 0);
        client->rackOwnsTouchAndTurn = ! client->rackOwnsTouchAndTurn;
        client->notifyTouchAndTurnOwnership();
        const auto name = client->getRelayedRackName();
        EXPECT_TRUE (name.isEmpty() || name.startsWith ("Rack ")) << name;
        (void) client->relayPort.load();
        runMessageLoopFor (std::uniform_int_distribution<int> (0, 5) (random));
    }

    stop = true;
    rackSide.join();
    consoleSide.join();

    EXPECT_GT (racksShown.load(), 0);
    EXPECT_EQ (wrongFirstBytes.load(), 0);

    // Every rack has gone: the relay, switched on, shows no name and takes the next.
    client->setRelayEnabled (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->relayPort != 0 && client->getRelayedRackName().isEmpty(); }));
}

// Guards against destruction waiting for, or being stopped by, an attached rack:
// the thread ends by itself and the rack's connection is closed.
TEST_F (RelayConcurrency, DestroyingTheClientWithARackAttached)
{
    auto first = startGreeted();
    ASSERT_NE (first, nullptr);
    auto relayed = join (std::move (first));
    ASSERT_NE (relayed.rack, nullptr);

    client->removeChangeListener (&names);
    client->removeChangeListener (&changes);
    client.reset();

    EXPECT_TRUE (threads::named ("ProLink").empty());
    EXPECT_TRUE (relayed.rack->blockUntil ([&] { return relayed.rack->ended(); }));
}
