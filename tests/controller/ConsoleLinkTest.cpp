// The console-link client inside a real HostController: destroying the controller
// ends the link cleanly, whatever the console is waiting for. The console is a peer
// written here with plain socket calls and frame bytes written out by hand.
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using testing_support::patientMs;
using testing_support::runMessageLoopUntil;
using testing_support::TempHome;

namespace
{
using Bytes = std::vector<std::uint8_t>;

void put32 (Bytes& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((std::uint8_t) (v >> shift));
}

// A text with its terminator, padded with zeros to a multiple of 4.
void putPadded (Bytes& b, const std::string& s)
{
    b.insert (b.end(), s.begin(), s.end());
    do b.push_back (0); while (b.size() % 4 != 0);
}

Bytes header (std::uint32_t kind, std::uint32_t length)
{
    Bytes b;
    put32 (b, 1);
    b.insert (b.end(), { 'W', 'a', 'v', 'e' });
    put32 (b, kind);
    put32 (b, length);
    return b;
}

// The console's hello: header with 500 as its length word, 0, 0x10000, a 16-byte
// identifier, the name's length and the name.
Bytes consoleHello (const std::string& name)
{
    Bytes b = header (1, 500);
    put32 (b, 0);
    put32 (b, 0x10000);
    for (int i = 0; i < 16; ++i)
        b.push_back ((std::uint8_t) (0xa0 + i));
    put32 (b, (std::uint32_t) name.size());
    b.insert (b.end(), name.begin(), name.end());
    return b;
}

// "LoadSession" with request id 7 and a session name: tags ",is".
Bytes loadSessionRequest (const std::string& sessionName)
{
    Bytes payload;
    putPadded (payload, "/prolink/console1/LoadSession");
    putPadded (payload, ",is");
    put32 (payload, 7);
    putPadded (payload, sessionName);

    Bytes b = header (5, (std::uint32_t) payload.size());
    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}

// One listening socket on 127.0.0.1 and the one connection it accepts.
class ConsolePeer
{
public:
    ConsolePeer()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), length) == 0 && ::listen (listener, 4) == 0
            && ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~ConsolePeer()
    {
        if (connection >= 0)
            ::close (connection);
        ::close (listener);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string (port); }

    bool accept (int timeoutMs)
    {
        pollfd entry { listener, POLLIN, 0 };
        if (::poll (&entry, 1, timeoutMs) != 1)
            return false;
        connection = ::accept (listener, nullptr, nullptr);
        return connection >= 0;
    }

    bool send (const Bytes& b) { return ::send (connection, b.data(), b.size(), MSG_NOSIGNAL) == (ssize_t) b.size(); }

    // Reads until `count` bytes have come in all (or the time runs out).
    bool receiveAtLeast (size_t count, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (received.size() < count && std::chrono::steady_clock::now() < end)
            if (readSome (50) == 0)
                return false;
        return received.size() >= count;
    }

    // Reads whatever comes until the client closes its side; true when it did.
    bool waitForClose (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < end)
            if (readSome (50) == 0)
                return true;
        return false;
    }

    Bytes received;

private:
    // 0 when the client has closed, -1 for nothing yet, else the bytes read.
    long readSome (int timeoutMs)
    {
        pollfd entry { connection, POLLIN, 0 };
        if (::poll (&entry, 1, timeoutMs) != 1)
            return -1;
        std::uint8_t chunk[4096];
        const auto n = ::recv (connection, chunk, sizeof (chunk), 0);
        if (n <= 0)
            return 0;
        received.insert (received.end(), chunk, chunk + n);
        return n;
    }

    int listener = -1;
    int connection = -1;
    int port = 0;
};

HostController::Options shortLink (int loadSessionAskMs)
{
    HostController::Options options;
    options.proLink.waitAfterNotFoundMs = 50;
    options.proLink.waitAfterFailedConnectMs = 50;
    options.proLink.waitAfterEndedMs = 50;
    options.proLink.loadSessionAskTimeoutMs = loadSessionAskMs;
    // Far beyond what a clean stop needs: a destructor that had to wait this out
    // (and kill the thread) is caught by the bound below.
    options.proLink.stopThreadTimeoutMs = 30000;
    return options;
}

// Connects the controller's client to the peer and lets the peer say hello.
void connect (HostController& host, ConsolePeer& peer)
{
    host.proLink.setConsoleAddress (peer.address());
    host.proLink.setEnabled (true);
    ASSERT_TRUE (peer.accept (patientMs));
    ASSERT_TRUE (peer.receiveAtLeast (24, patientMs));   // the start of TENVORA's hello
    ASSERT_TRUE (peer.send (consoleHello ("Desk")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.proLink.getState() == ProLinkClient::State::connected; }));
}

double destroyTimed (std::unique_ptr<HostController>& host)
{
    const auto start = std::chrono::steady_clock::now();
    host.reset();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
}

// Guards against the controller going away while its console link still runs: the
// console's connection must close and the "ProLink" thread must end on its own.
TEST (ConsoleLink, DestroyingTheControllerWhileConnectedClosesTheConsolesConnection)
{
    TempHome home;
    ConsolePeer peer;
    auto host = std::make_unique<HostController> (shortLink (15000));
    connect (*host, peer);

    EXPECT_LT (destroyTimed (host), 10.0);
    EXPECT_TRUE (peer.waitForClose (patientMs));
}

// Guards against destruction waiting out a session load the console asked for: the
// ask waits longer than the thread is given to stop, so unless destruction releases
// it the thread is killed mid-ask.
TEST (ConsoleLink, DestroyingTheControllerDuringASessionLoadAskReleasesIt)
{
    TempHome home;
    ConsolePeer peer;
    auto host = std::make_unique<HostController> (shortLink (60000));
    int loads = 0;
    host->proLink.onLoadSession = [&] (const juce::String&) { ++loads; return true; };
    connect (*host, peer);

    ASSERT_TRUE (peer.send (loadSessionRequest ("Show")));

    // The client notes the session's name just before it asks; the ask then waits for
    // the message loop, which this test does not run again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (patientMs);
    while (host->proLink.getSessionName() != "Show" && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_EQ (host->proLink.getSessionName(), "Show");

    EXPECT_LT (destroyTimed (host), 10.0);
    EXPECT_TRUE (peer.waitForClose (patientMs));
    EXPECT_EQ (loads, 0);
}
