// The socket layer on real loopback sockets: non-blocking connects, waits, sends to a
// peer that is gone, datagrams with their arrival interface.
#include "platform/Socket.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
using testing_support::patientMs;   // waits end as soon as the socket is ready

const SocketAddress loopback = *SocketAddress::fromNumeric ("::1", 0);

struct Listener
{
    Socket socket = Socket::open (AF_INET6, SOCK_STREAM);
    SocketAddress address;

    Listener()
    {
        EXPECT_TRUE (socket.bind (loopback));
        EXPECT_TRUE (socket.listen (2));
        address = socket.localAddress();
    }
};

// Restores the default action for SIGPIPE, so a send without MSG_NOSIGNAL would end
// the test program rather than pass unnoticed.
struct DefaultSigpipe
{
    void (*previous) (int) = std::signal (SIGPIPE, SIG_DFL);
    ~DefaultSigpipe() { std::signal (SIGPIPE, previous); }
};
}

TEST (Socket, ConnectsWithoutBlockingAndMovesData)
{
    Listener listener;
    ASSERT_NE (listener.address.port(), 0);

    auto client = Socket::open (AF_INET6, SOCK_STREAM);
    ASSERT_TRUE (client.setNonBlocking());
    ASSERT_TRUE (client.setNoDelay());
    const auto state = client.connect (listener.address);
    ASSERT_NE (state, Socket::Connect::failed);
    ASSERT_EQ (client.waitWritable (patientMs), Socket::Wait::ready);
    EXPECT_EQ (client.pendingError(), 0);

    ASSERT_EQ (listener.socket.waitReadable (patientMs), Socket::Wait::ready);
    SocketAddress peer;
    auto server = listener.socket.accept (&peer);
    ASSERT_TRUE (server.isValid());
    EXPECT_EQ (peer.hostText(), "::1");

    EXPECT_EQ (client.send ("abc", 3), 3);
    ASSERT_EQ (server.waitReadable (patientMs), Socket::Wait::ready);
    char buffer[8] {};
    EXPECT_EQ (server.receive (buffer, sizeof (buffer)), 3);
    EXPECT_STREQ (buffer, "abc");

    // Nothing more to read: the wait runs out.
    EXPECT_EQ (server.waitReadable (10), Socket::Wait::timedOut);

    // An orderly close reads as readable, then 0 bytes.
    client.close();
    ASSERT_EQ (server.waitReadable (patientMs), Socket::Wait::ready);
    EXPECT_EQ (server.receive (buffer, sizeof (buffer)), 0);
}

TEST (Socket, AConnectToAClosedPortFails)
{
    // A port bound without listening refuses connections, and nobody else (another test
    // running at the same time) can take it while it stays bound, as a freed one could.
    auto holder = Socket::open (AF_INET6, SOCK_STREAM);
    ASSERT_TRUE (holder.bind (loopback));
    const auto closedPort = holder.localAddress();
    ASSERT_NE (closedPort.port(), 0);

    auto client = Socket::open (AF_INET6, SOCK_STREAM);
    ASSERT_TRUE (client.setNonBlocking());
    const auto state = client.connect (closedPort);

    if (state == Socket::Connect::inProgress)
    {
        const auto wait = client.waitWritable (patientMs);
        EXPECT_TRUE (wait == Socket::Wait::failed || client.pendingError() == ECONNREFUSED);
    }
    else
    {
        EXPECT_EQ (state, Socket::Connect::failed);
    }
}

TEST (Socket, SendingToAPeerThatResetTheConnectionFailsWithoutASignal)
{
    DefaultSigpipe defaultAction;
    Listener listener;

    auto client = Socket::open (AF_INET6, SOCK_STREAM);
    ASSERT_EQ (client.connect (listener.address), Socket::Connect::connected);
    auto server = listener.socket.accept();
    ASSERT_TRUE (server.isValid());

    // Closing with unread data and a zero linger time resets the connection.
    const linger reset { 1, 0 };
    ASSERT_EQ (::setsockopt (server.handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof (reset)), 0);
    server.close();

    // The first send after the reset may report it; the ones after that find the
    // connection gone (EPIPE), which is where the signal would come.
    int failures = 0, brokenPipes = 0;
    for (int i = 0; i < 20; ++i)
        if (client.send ("x", 1) < 0)
        {
            ++failures;
            brokenPipes += errno == EPIPE ? 1 : 0;
        }

    EXPECT_GT (failures, 0);
    EXPECT_GT (brokenPipes, 0);
}

TEST (Socket, DatagramsTellTheirSenderAndArrivalInterface)
{
    auto receiver = Socket::open (AF_INET6, SOCK_DGRAM);
    ASSERT_TRUE (receiver.setIpv6Only (true));
    ASSERT_TRUE (receiver.bind (loopback));
    ASSERT_TRUE (receiver.setReceiveArrivalInterface());

    auto sender = Socket::open (AF_INET6, SOCK_DGRAM);
    ASSERT_TRUE (sender.bind (loopback));
    ASSERT_EQ (sender.sendTo ("ping", 4, receiver.localAddress()), 4);

    char buffer[16] {};
    SocketAddress from;
    int arrivedOn = -1;
    ASSERT_EQ (receiver.waitReadable (patientMs), Socket::Wait::ready);
    EXPECT_EQ (receiver.receiveFrom (buffer, sizeof (buffer), from, &arrivedOn), 4);
    EXPECT_EQ (from, sender.localAddress());
    EXPECT_EQ (arrivedOn, (int) if_nametoindex ("lo"));
}

TEST (Socket, WaitingOnSeveralSocketsReportsTheReadyOnes)
{
    auto a = Socket::open (AF_INET6, SOCK_DGRAM);
    auto b = Socket::open (AF_INET6, SOCK_DGRAM);
    ASSERT_TRUE (a.bind (loopback) && b.bind (loopback));
    Socket closed;

    std::vector<bool> readable;
    EXPECT_FALSE (Socket::waitAnyReadable ({ &a, &b }, 10, readable));
    EXPECT_FALSE (Socket::waitAnyReadable ({ &closed, nullptr }, 10, readable));

    ASSERT_EQ (a.sendTo ("x", 1, b.localAddress()), 1);
    ASSERT_TRUE (Socket::waitAnyReadable ({ &a, &closed, &b }, patientMs, readable));
    EXPECT_EQ (readable, (std::vector<bool> { false, false, true }));
}

TEST (SocketAddress, ReadsAndWritesItsParts)
{
    auto a = *SocketAddress::fromNumeric ("fe80::1", 667, 3);
    EXPECT_EQ (a.family(), AF_INET6);
    EXPECT_EQ (a.hostText(), "fe80::1");
    EXPECT_EQ (a.port(), 667);
    EXPECT_EQ (a.scopeId(), 3);
    a.setPort (4000);
    EXPECT_EQ (a.port(), 4000);
    EXPECT_EQ (a.ipv6Bytes()[0], 0xfe);
    EXPECT_EQ (a.ipv6Bytes()[15], 0x01);

    const auto v4 = *SocketAddress::fromNumeric ("192.168.1.20", 80);
    EXPECT_EQ (v4.family(), AF_INET);
    EXPECT_EQ (v4.hostText(), "192.168.1.20");
    EXPECT_EQ (v4.port(), 80);

    EXPECT_FALSE (SocketAddress::fromNumeric ("console", 1).has_value());
    EXPECT_TRUE (SocketAddress().isEmpty());
}
