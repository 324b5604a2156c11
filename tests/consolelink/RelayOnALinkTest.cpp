// The relay's discovery answers for real: TENVORA and its console peer in one private
// network namespace, the rack peer in another on the far side of a veth link,
// multicast and all. Skipped where namespaces cannot be made.
#include "consolelink/NetworkNamespace.h"
#include "consolelink/NetworkAdapter.h"
#include "consolelink/RelayTest.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

using namespace bytes;
using testing_support::patientMs;
using testing_support::runMessageLoopUntil;

namespace
{
const Bytes requestBytes = hex ("00000001 57617665 00000001");

// A reply as the layout gives it: header, 0, 65536, relay block, port, 1, id, d, text, 0.
Bytes replyBytes (int port, const std::string& id16, const std::string& display, const Bytes& relay)
{
    return hex ("00000001 57617665 00000002 00000000 00010000") + relay
         + Bytes { (std::uint8_t) (port >> 8), (std::uint8_t) port } + be32 (1)
         + text (id16) + be32 ((std::uint32_t) display.size()) + text (display) + zeros (1);
}

std::string textOf (const in6_addr& a)
{
    char out[INET6_ADDRSTRLEN] {};
    inet_ntop (AF_INET6, &a, out, sizeof (out));
    return out;
}

// A UDP socket made in a namespace, with plain socket calls.
class UdpPeer
{
public:
    explicit UdpPeer (NetworkNamespace& ns)
    {
        descriptor = ns.run ([]
        {
            const int fd = ::socket (AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 any {};
            any.sin6_family = AF_INET6;
            return ::bind (fd, reinterpret_cast<sockaddr*> (&any), sizeof (any)) == 0 ? fd : -1;
        });
    }

    ~UdpPeer()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    bool isOpen() const { return descriptor >= 0; }

    int port() const
    {
        sockaddr_in6 local {};
        socklen_t length = sizeof (local);
        ::getsockname (descriptor, reinterpret_cast<sockaddr*> (&local), &length);
        return ntohs (local.sin6_port);
    }

    void sendTo (const Bytes& b, const char* address, int port, unsigned int scope)
    {
        sockaddr_in6 to {};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons ((uint16_t) port);
        to.sin6_scope_id = scope;
        inet_pton (AF_INET6, address, &to.sin6_addr);
        ::setsockopt (descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, &scope, sizeof (scope));
        ASSERT_EQ (::sendto (descriptor, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to)), (ssize_t) b.size());
    }

    // A request to the discovery group through the interface with this index.
    void sendRequest (unsigned int interfaceIndex)
    {
        sendTo (requestBytes, "ff12::7776", 40123, interfaceIndex);
    }

    std::optional<std::pair<Bytes, sockaddr_in6>> receive (int timeoutMs)
    {
        pollfd entry { descriptor, POLLIN, 0 };
        if (::poll (&entry, 1, timeoutMs) <= 0)
            return std::nullopt;
        Bytes b (2048);
        sockaddr_in6 from {};
        socklen_t length = sizeof (from);
        const auto size = ::recvfrom (descriptor, b.data(), b.size(), 0, reinterpret_cast<sockaddr*> (&from), &length);
        if (size < 0)
            return std::nullopt;
        b.resize ((size_t) size);
        return std::pair { b, from };
    }

private:
    int descriptor = -1;
};

// The namespace's count of UDP datagrams its programs have taken in (the kernel
// counts one when a program receives it).
long udpDatagramsTaken (NetworkNamespace& ns)
{
    return ns.run ([]
    {
        // The thread's own view: /proc/net is the process's, in its first namespace.
        std::ifstream snmp ("/proc/thread-self/net/snmp6");
        std::string key;
        long value = 0;
        while (snmp >> key >> value)
            if (key == "Udp6InDatagrams")
                return value;
        return -1L;
    });
}
}

// Two namespaces joined by a veth pair: TENVORA's side "tva" (fe80::a, 10.77.0.1),
// where the console peer listens on loopback, and the rack's side "tvb" (fe80::b,
// 10.77.0.2), with fixed link-local addresses that need no duplicate-address wait.
class RelayOnALink : public RelayTest
{
protected:
    NetworkNamespace tenvora, rackSide;
    std::unique_ptr<peer::Listener> nsConsole;
    unsigned int tvaIndex = 0, tvbIndex = 0;

    void SetUp() override
    {
        if (! tenvora.isReady() || ! rackSide.isReady())
            GTEST_SKIP() << "cannot make network namespaces here (" << tenvora.problem() << rackSide.problem() << ")";

        ASSERT_TRUE (tenvora.command ({ "ip", "link", "set", "lo", "up" }));
        ASSERT_TRUE (rackSide.command ({ "ip", "link", "set", "lo", "up" }));
        ASSERT_TRUE (tenvora.command ({ "ip", "link", "add", "tva", "type", "veth", "peer", "name", "tvb", "netns", rackSide.path() }));

        for (auto [ns, name, address, v4] : { std::tuple { &tenvora, "tva", "fe80::a/64", "10.77.0.1/24" },
                                              std::tuple { &rackSide, "tvb", "fe80::b/64", "10.77.0.2/24" } })
        {
            ASSERT_TRUE (ns->command ({ "ip", "link", "set", name, "addrgenmode", "none" }));
            ASSERT_TRUE (ns->command ({ "ip", "-6", "addr", "add", address, "dev", name, "nodad" }));
            ASSERT_TRUE (ns->command ({ "ip", "addr", "add", v4, "dev", name }));
            ASSERT_TRUE (ns->command ({ "ip", "link", "set", name, "up" }));
        }

        // The relay joins the group on the adapters listed when it opens, so the link
        // must be running first, and carrying packets both ways.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (patientMs);
        while (tenvora.run ([] { return listNetworkAdapters().size(); }) != 1)
        {
            ASSERT_LT (std::chrono::steady_clock::now(), until) << "the link did not come up";
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        tvaIndex = tenvora.run ([] { return if_nametoindex ("tva"); });
        tvbIndex = rackSide.run ([] { return if_nametoindex ("tvb"); });
        ASSERT_TRUE (linkCarries (tenvora, tvaIndex, rackSide, "fe80::b"));
        ASSERT_TRUE (linkCarries (rackSide, tvbIndex, tenvora, "fe80::a"));

        nsConsole = tenvora.run ([] { return std::make_unique<peer::Listener> (AF_INET); });
    }

    static bool linkCarries (NetworkNamespace& from, unsigned int fromIndex, NetworkNamespace& to, const char* toAddress)
    {
        UdpPeer sender (from), receiver (to);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (patientMs);
        while (std::chrono::steady_clock::now() < until)
        {
            sender.sendTo (text ("probe"), toAddress, receiver.port(), fromIndex);
            if (receiver.receive (20))
                return true;
        }
        return false;
    }

    // The client made and switched on inside TENVORA's namespace (its thread lives
    // where it was started), the relay open.
    void startInTheNamespace()
    {
        makeClient (relayOptions(), nsConsole->address());
        tenvora.run ([this] { client->setEnabled (true); return 0; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return client->relayPort != 0; }));
    }

    std::unique_ptr<peer::Connection> greet()
    {
        auto c = nsConsole->accept();
        if (c == nullptr)
        {
            ADD_FAILURE() << "the client did not connect";
            return nullptr;
        }
        EXPECT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
        EXPECT_TRUE (c->send (deskHello()));
        EXPECT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 8 && client->getState() == State::connected; }));
        return c;
    }

    // The rack dials the relay across the link.
    std::unique_ptr<peer::Connection> dialAcross (const std::string& host, int port)
    {
        const int fd = rackSide.run ([&] { return peer::dialDescriptor (host, port, "tvb"); });
        if (fd < 0)
        {
            ADD_FAILURE() << "the relay refused the rack at " << host << " port " << port;
            return nullptr;
        }
        return std::make_unique<peer::Connection> (fd);
    }

    // The relay's answer to a request from a new socket on the rack's side.
    std::optional<std::pair<Bytes, sockaddr_in6>> ask()
    {
        UdpPeer rack (rackSide);
        rack.sendRequest (tvbIndex);
        return rack.receive (patientMs);
    }
};

namespace
{
struct AcrossCase
{
    const char* name;
    const char* dialTo;    // TENVORA's address as the rack dials it
    Bytes rackAddress;     // the rack's address as the relay block gives it
};

void PrintTo (const AcrossCase& c, std::ostream* os) { *os << c.name; }
}

class RelayDiscoveryAcross : public RelayOnALink, public ::testing::WithParamInterface<AcrossCase> {};

// Guards against discovery answered before a console is there, an answer that is not
// the console's relay (port, id, name), and a relay block that does not name the
// rack once one is attached (an IPv4 rack as a mapped address).
TEST_P (RelayDiscoveryAcross, RackIsAnsweredAsTheConsolesRelay)
{
    const auto& p = GetParam();
    startInTheNamespace();
    auto c = nsConsole->accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));

    // Asked before the console has said hello: the relay takes the request in and
    // says nothing.
    UdpPeer early (rackSide);
    const long taken = udpDatagramsTaken (tenvora);
    early.sendRequest (tvbIndex);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return udpDatagramsTaken (tenvora) > taken; }));

    ASSERT_TRUE (c->send (deskHello()));
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 8 && client->getState() == State::connected; }));

    const int port = client->relayPort;
    const auto own = "0011223344556677";
    const auto before = ask();
    ASSERT_TRUE (before.has_value());
    EXPECT_EQ (dump (before->first), dump (replyBytes (port, own, "Desk (TENVORA)", zeros (18))));
    EXPECT_EQ (textOf (before->second.sin6_addr), "fe80::a");
    EXPECT_FALSE (early.receive (0).has_value()) << "a request before the console's hello was answered";

    auto rack = dialAcross (p.dialTo, port);
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return rack->received().size() >= deskHello().size(); }));

    const auto after = ask();
    ASSERT_TRUE (after.has_value());
    const Bytes block = Bytes { (std::uint8_t) (port >> 8), (std::uint8_t) port } + p.rackAddress;
    EXPECT_EQ (dump (after->first), dump (replyBytes (port, own, "Desk (TENVORA)", block)));
}

INSTANTIATE_TEST_SUITE_P (Relay, RelayDiscoveryAcross, ::testing::Values (
    AcrossCase { "rack_on_ipv6", "fe80::a", hex ("fe80 0000 0000 0000 0000 0000 0000 000b") },
    AcrossCase { "rack_on_ipv4", "10.77.0.1", hex ("0000 0000 0000 0000 0000 ffff 0a4d 0002") }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class RelayPort : public RelayOnALink, public ::testing::WithParamInterface<bool> {};

// Guards against a relay that gives up when port 667 is taken, or advertises a port
// it does not listen on.
TEST_P (RelayPort, IsTheFirstFreeOfSixSixSevenAndAnyAndIsAdvertised)
{
    const bool held = GetParam();
    if (! held && ::geteuid() != 0)
        GTEST_SKIP() << "port 667 needs root";

    // Another program on 667, in TENVORA's namespace only.
    const int holder = ! held ? -1 : tenvora.run ([]
    {
        const int fd = ::socket (AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 any {};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons (667);
        return ::bind (fd, reinterpret_cast<sockaddr*> (&any), sizeof (any)) == 0 && ::listen (fd, 1) == 0 ? fd : -1;
    });
    if (held)
    {
        ASSERT_GE (holder, 0);
    }

    startInTheNamespace();
    auto c = greet();
    ASSERT_NE (c, nullptr);

    const int port = client->relayPort;
    if (held)
    {
        EXPECT_NE (port, 667);
    }
    else
    {
        EXPECT_EQ (port, 667);
    }

    const auto answer = ask();
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (dump (answer->first), dump (replyBytes (port, "0011223344556677", "Desk (TENVORA)", zeros (18))));

    auto rack = dialAcross ("fe80::a", port);
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return rack->received().size() >= deskHello().size(); }));
    EXPECT_EQ (dump (rack->received()), dump (deskHello()));

    if (holder >= 0)
        ::close (holder);
}

INSTANTIATE_TEST_SUITE_P (Relay, RelayPort, ::testing::Values (false, true),
                          [] (const auto& testInfo) { return testInfo.param ? std::string ("667_held") : std::string ("667_free"); });
