// Discovery datagrams byte for byte, the reply parser, fixed addresses, and
// discovery for real over a virtual link between two private network namespaces,
// with a peer written here against the system's own socket calls.
#include "consolelink/Discovery.h"
#include "consolelink/NetworkAdapter.h"
#include "consolelink/NetworkNamespace.h"
#include "consolelink/TestBytes.h"
#include "platform/NetworkInterface.h"
#include "platform/Socket.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace bytes;

namespace
{
// Version 1, the four letters "Wave", then kind 1. A reply opens with the same eight bytes, so the
// third word alone tells the two apart.
const Bytes requestBytes = hex ("00000001 57617665 00000001");

// A reply as the layout gives it: header, 0, 65536, relay block, port, 1, id, d, text, 0.
Bytes replyBytes (int port, const std::string& id16, const std::string& display, const Bytes& relay = zeros (18))
{
    // The fixed part is 64 bytes: 20 of header, 18 of relay block, 2 of port, 4 holding the number
    // 1, 16 of device id and 4 of display length. The offsets used further down rest on this, such
    // as 60 for the display length. The id goes in as given, so a caller must pass exactly 16
    // characters or everything after it shifts.
    return hex ("00000001 57617665 00000002 00000000 00010000") + relay
         + Bytes { (std::uint8_t) (port >> 8), (std::uint8_t) port } + be32 (1)
         + text (id16) + be32 ((std::uint32_t) display.size()) + text (display) + zeros (1);
}
}

// Built and recognised against bytes written by hand, so an error shared by the program's writer
// and reader cannot hide itself.
TEST (Discovery, RequestIsTwelveBytes)
{
    EXPECT_EQ (of (ProLink::makeDiscoveryRequest()), requestBytes);
    EXPECT_TRUE (ProLink::isDiscoveryRequest (requestBytes.data(), requestBytes.size()));
    // One byte short is already too little: all 12 bytes must be there.
    EXPECT_FALSE (ProLink::isDiscoveryRequest (requestBytes.data(), 11));

    // A well-formed reply is longer than a request and has the same version and magic, so only its
    // kind, 2 instead of 1, rules it out.
    const auto reply = replyBytes (667, "0123456789ABCDEF", "x");
    EXPECT_FALSE (ProLink::isDiscoveryRequest (reply.data(), reply.size()));
}

// Compares through dump() so that a failure shows readable bytes. Without a relay argument the
// 18-byte block must come out as zeros.
TEST (Discovery, ReplyLayout)
{
    EXPECT_EQ (dump (of (ProLink::makeDiscoveryReply (667, "0011223344556677", "SD12 (TENVORA)"))),
               dump (replyBytes (667, "0011223344556677", "SD12 (TENVORA)")));

    // The block is a big-endian port followed by a 16-byte IPv6 address: 0x029b is 667, and the
    // rest spells fe80::b with its last byte at index 17.
    ProLink::RelayBlock relay {};
    relay[0] = 0x02; relay[1] = 0x9b;
    relay[2] = 0xfe; relay[3] = 0x80; relay[17] = 0x0b;
    EXPECT_EQ (of (ProLink::makeDiscoveryReply (667, "0011223344556677", "", relay)),
               replyBytes (667, "0011223344556677", "", hex ("029b fe80 0000 0000 0000 0000 0000 0000 000b")));
}

TEST (Discovery, ReplyDeviceIdIsSixteenCharactersAndPortItsLow16Bits)
{
    // A short id is filled up on the right with the character "0", not with zero bytes, and a long
    // one loses its tail. Port 70000 does not fit in two bytes and goes out as 70000 - 65536 =
    // 4464.
    EXPECT_EQ (of (ProLink::makeDiscoveryReply (667, "ABC", "d")), replyBytes (667, "ABC0000000000000", "d"));
    EXPECT_EQ (of (ProLink::makeDiscoveryReply (667, "0123456789ABCDEFGHIJ", "d")), replyBytes (667, "0123456789ABCDEF", "d"));
    EXPECT_EQ (of (ProLink::makeDiscoveryReply (70000, "0123456789ABCDEF", "d")), replyBytes (70000 & 0xffff, "0123456789ABCDEF", "d"));
}

TEST (Discovery, OwnDeviceIdIsTheFirstEightBytesInHex)
{
    const ProLink::Identifier id { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
    EXPECT_EQ (ProLink::ownDeviceId (id), "0011223344556677");

    // Only eight bytes are given, the rest of the identifier being zero. The letters show that the
    // hex digits are upper case, which matters because ids are compared as text.
    const ProLink::Identifier other { 0xab, 0xcd, 0xef, 0x01, 0x02, 0x03, 0x04, 0x05 };
    EXPECT_EQ (ProLink::ownDeviceId (other), "ABCDEF0102030405");
}

// One datagram and what the parser must make of it. When isReply is false the fields after it are
// not looked at.
struct ParseCase
{
    const char* name;
    Bytes datagram;
    bool isReply;
    int port;
    const char* deviceId;
    const char* display;
    bool fromRelay;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the whole struct.
void PrintTo (const ParseCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P (DiscoveryParse, ReadsWhatTheDatagramHolds)
{
    const auto& c = GetParam();
    const auto reply = ProLink::parseDiscoveryReply (c.datagram.data(), c.datagram.size());
    // Fatal on a mismatch, so the field checks below run only for a reply that was both expected
    // and parsed.
    ASSERT_EQ (reply.has_value(), c.isReply);
    if (! reply)
        return;
    EXPECT_EQ (reply->port, c.port);
    EXPECT_EQ (reply->deviceId, c.deviceId);
    EXPECT_EQ (reply->displayText, c.display);
    EXPECT_EQ (reply->fromRelayWithRack, c.fromRelay);
}

namespace
{
// Overwrites the length at offset 60 (20 + 18 + 2 + 4 + 16) and leaves the text behind it alone,
// so the datagram claims more display text than it carries. The copy is taken by value, so the
// shared sample stays as it was. The datagram must hold at least 64 bytes.
Bytes withDisplayLength (Bytes b, std::uint32_t length)
{
    const auto field = be32 (length);
    std::copy (field.begin(), field.end(), b.begin() + 60);
    return b;
}

// 75 bytes in all: the 64 fixed ones, ten characters of display text and the closing zero. Many of
// the cases below are cuts or edits of it.
const Bytes plain = replyBytes (4000, "CONSOLE000000001", "Stage Desk");
}

// 64 bytes is the shortest reply accepted and 63 is refused. A display length that runs past the
// end does not spoil the reply: "display_cut_by_the_end" keeps 68 bytes, so 4 of the 10 promised
// characters are there, and the result is an empty text with port and id still read. 0xffffffff
// checks that adding the length to an offset cannot wrap round. "a_request" is padded to 72 bytes
// so that its kind, not its size, is the reason for refusal.
INSTANTIATE_TEST_SUITE_P (Discovery, DiscoveryParse, ::testing::Values (
    ParseCase { "complete", plain, true, 4000, "CONSOLE000000001", "Stage Desk", false },
    ParseCase { "port_zero_kept_as_written", replyBytes (0, "CONSOLE000000001", "D"), true, 0, "CONSOLE000000001", "D", false },
    ParseCase { "no_display_no_terminator", Bytes (plain.begin(), plain.begin() + 60) + be32 (0), true, 4000, "CONSOLE000000001", "", false },
    ParseCase { "display_length_300", withDisplayLength (plain, 300), true, 4000, "CONSOLE000000001", "", false },
    ParseCase { "display_length_255_cut_short", withDisplayLength (plain, 255), true, 4000, "CONSOLE000000001", "", false },
    ParseCase { "display_cut_by_the_end", Bytes (plain.begin(), plain.begin() + 68), true, 4000, "CONSOLE000000001", "", false },
    ParseCase { "display_length_huge", withDisplayLength (plain, 0xffffffffu), true, 4000, "CONSOLE000000001", "", false },
    ParseCase { "from_a_relay_with_a_rack", replyBytes (667, "RELAY00000000001", "R", hex ("029b") + zeros (16)), true, 667, "RELAY00000000001", "R", true },
    ParseCase { "sixty_three_bytes", Bytes (plain.begin(), plain.begin() + 63), false, 0, "", "", false },
    ParseCase { "a_request", requestBytes + zeros (60), false, 0, "", "", false },
    ParseCase { "wrong_version", hex ("00000002") + Bytes (plain.begin() + 4, plain.end()), false, 0, "", "", false },
    ParseCase { "wrong_magic", hex ("00000001") + text ("wave") + Bytes (plain.begin() + 8, plain.end()), false, 0, "", "", false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// One typed address and the endpoint expected from it. AF_UNSPEC as family and a null host mean
// that the value is not checked.
struct AddressCase
{
    const char* name;
    const char* text;
    bool found;
    int family;
    const char* host;
    int port;
    const char* displayName;
};

void PrintTo (const AddressCase& c, std::ostream* os) { *os << c.name; }

class FixedConsoleAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P (FixedConsoleAddress, Resolves)
{
    const auto& c = GetParam();
    const auto endpoint = resolveConsoleAddress (c.text);
    ASSERT_EQ (endpoint.found, c.found);
    // An address that was not found has no endpoint worth comparing.
    if (! c.found)
        return;
    if (c.family != AF_UNSPEC)
    {
        EXPECT_EQ (endpoint.address.family(), c.family);
    }
    if (c.host != nullptr)
    {
        EXPECT_EQ (endpoint.address.hostText(), c.host);
    }
    EXPECT_EQ (endpoint.address.port(), c.port);
    EXPECT_EQ (endpoint.displayName, c.displayName);
}

// The display name is the host part alone, without brackets or port. "localhost" may resolve to
// IPv4 or IPv6 depending on the machine, so that case pins neither family nor host text. A missing
// colon, an empty text and a port that names no service all give found == false.
INSTANTIATE_TEST_SUITE_P (Discovery, FixedConsoleAddress, ::testing::Values (
    AddressCase { "bracketed_ipv6_literal", "[::1]:667", true, AF_INET6, "::1", 667, "::1" },
    AddressCase { "ipv4_literal", "127.0.0.1:5000", true, AF_INET, "127.0.0.1", 5000, "127.0.0.1" },
    AddressCase { "host_name", "localhost:667", true, AF_UNSPEC, nullptr, 667, "localhost" },
    AddressCase { "no_colon", "console", false, 0, nullptr, 0, "" },
    AddressCase { "empty", "", false, 0, nullptr, 0, "" },
    AddressCase { "port_not_a_number", "127.0.0.1:no-such-service", false, 0, nullptr, 0, "" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

namespace
{
// The peer end of the link: a plain UDP socket made in the peer's namespace.
struct Datagram
{
    Bytes bytes;
    sockaddr_in6 from {};
    // Stays -1 when the kernel delivered no hop limit with the datagram, so a missing value cannot
    // pass for a real one.
    int hopLimit = -1;
};

// Owns one UDP socket. A socket belongs to the network namespace of the thread that created it and
// stays there, so only its creation runs inside the namespace; afterwards the test thread can send
// and receive on it directly.
class Peer
{
public:
    // Port 0 lets the kernel choose a free port, which port() then reports. A null joinOn leaves
    // the socket outside the multicast group, enough for a sender or for receiving unicast. Check
    // isOpen() before use: the descriptor is -1 when bind or join failed.
    Peer (NetworkNamespace& ns, int port, const char* joinOn)
    {
        descriptor = ns.run ([port, joinOn]
        {
            const int fd = ::socket (AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
            ::setsockopt (fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof (on));

            // The address stays all zero, which is the IPv6 "any" address, so unicast and group
            // datagrams both arrive.
            sockaddr_in6 any {};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons ((uint16_t) port);
            if (::bind (fd, reinterpret_cast<sockaddr*> (&any), sizeof (any)) != 0)
                return -1;

            if (joinOn != nullptr)
            {
                ipv6_mreq join {};
                inet_pton (AF_INET6, "ff12::7776", &join.ipv6mr_multiaddr);
                // Interface names and indexes are local to a namespace, so this lookup has to
                // happen inside the lambda that runs there.
                join.ipv6mr_interface = if_nametoindex (joinOn);
                if (::setsockopt (fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof (join)) != 0)
                    return -1;
            }
            return fd;
        });
    }

    ~Peer()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    bool isOpen() const { return descriptor >= 0; }

    // Converted to host byte order; callers apply htons again when they build an address.
    int port() const
    {
        sockaddr_in6 local {};
        socklen_t length = sizeof (local);
        ::getsockname (descriptor, reinterpret_cast<sockaddr*> (&local), &length);
        return ntohs (local.sin6_port);
    }

    // Waits up to timeoutMs for one datagram and returns it with its sender and hop limit. A
    // time-out and a socket error both give nullopt.
    std::optional<Datagram> receive (int timeoutMs)
    {
        pollfd entry { descriptor, POLLIN, 0 };
        if (::poll (&entry, 1, timeoutMs) <= 0)
            return std::nullopt;

        Datagram d;
        // Room for the largest datagram expected here; the vector is cut to the received size
        // after recvmsg.
        d.bytes.resize (2048);
        iovec part { d.bytes.data(), d.bytes.size() };
        // The CMSG macros read cmsghdr structures in place, so the buffer needs their alignment,
        // which a plain char array does not promise.
        alignas (cmsghdr) char control[256] {};
        msghdr m {};
        m.msg_name = &d.from;
        m.msg_namelen = sizeof (d.from);
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof (control);

        const auto size = ::recvmsg (descriptor, &m, 0);
        if (size < 0)
            return std::nullopt;
        d.bytes.resize ((size_t) size);

        // The hop limit is not part of the payload: it comes as ancillary data, because the
        // constructor switched on IPV6_RECVHOPLIMIT. It is copied with memcpy since CMSG_DATA need
        // not be aligned for an int.
        for (auto* c = CMSG_FIRSTHDR (&m); c != nullptr; c = CMSG_NXTHDR (&m, c))
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
                std::memcpy (&d.hopLimit, CMSG_DATA (c), sizeof (int));
        return d;
    }

    // The assertion ends only this function, not the calling test, and works here because the
    // function returns void.
    void send (const Bytes& b, const sockaddr_in6& to)
    {
        ASSERT_EQ (::sendto (descriptor, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to)), (ssize_t) b.size());
    }

    void sendToGroup (const Bytes& b, const char* via)
    {
        sockaddr_in6 group {};
        group.sin6_family = AF_INET6;
        // Has to equal ProLink::discoveryPort, to which the listener in
        // TenvoraAnswersAPeersRequest is bound.
        group.sin6_port = htons (40123);
        inet_pton (AF_INET6, "ff12::7776", &group.sin6_addr);
        group.sin6_scope_id = if_nametoindex (via);
        const unsigned int index = group.sin6_scope_id;
        ::setsockopt (descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof (index));
        send (b, group);
    }

private:
    int descriptor = -1;
};

std::string textOf (const in6_addr& a)
{
    char out[INET6_ADDRSTRLEN] {};
    inet_ntop (AF_INET6, &a, out, sizeof (out));
    return out;
}

// Sixteen characters, as in the reply layout. Discovery gets it as its own id and passes over
// replies that carry it.
const juce::String ownId = "0011223344556677";
}

// Two namespaces joined by a veth pair: TENVORA's side "tva" (fe80::a, 10.77.0.1)
// and the peer's side "tvb" (fe80::b), with fixed link-local addresses that need no
// duplicate-address wait.
class DiscoveryOnALink : public ::testing::Test
{
protected:
    NetworkNamespace tenvora, peerSide;

    // Builds the link in a fixed order: loopbacks, the pair, addresses, links up, then two waits.
    // A skip or a fatal failure here keeps the test body from running, so the tests can rely on a
    // link that carries packets.
    void SetUp() override
    {
        if (! tenvora.isReady() || ! peerSide.isReady())
            GTEST_SKIP() << "cannot make network namespaces here (" << tenvora.problem() << peerSide.problem() << ")";

        ASSERT_TRUE (tenvora.command ({ "ip", "link", "set", "lo", "up" }));
        ASSERT_TRUE (peerSide.command ({ "ip", "link", "set", "lo", "up" }));
        // The far end is created directly in the peer's namespace, so it never shows up in
        // TENVORA's list of interfaces.
        ASSERT_TRUE (tenvora.command ({ "ip", "link", "add", "tva", "type", "veth", "peer", "name", "tvb", "netns", peerSide.path() }));

        for (auto [ns, name, address] : { std::tuple { &tenvora, "tva", "fe80::a/64" }, std::tuple { &peerSide, "tvb", "fe80::b/64" } })
        {
            // Must come before the link goes up. Otherwise the kernel would add a link-local
            // address of its own, and requests might leave from that one instead of fe80::a.
            ASSERT_TRUE (ns->command ({ "ip", "link", "set", name, "addrgenmode", "none" }));
            ASSERT_TRUE (ns->command ({ "ip", "-6", "addr", "add", address, "dev", name, "nodad" }));
            ASSERT_TRUE (ns->command ({ "ip", "link", "set", name, "up" }));
        }
        ASSERT_TRUE (tenvora.command ({ "ip", "addr", "add", "10.77.0.1/24", "dev", "tva" }));

        // The link is running once both ends are up; wait for the kernel to say so.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
        // Listed inside the namespace, where tva is the only adapter that should qualify; loopback
        // does not count.
        while (tenvora.run ([] { return listNetworkAdapters().size(); }) != 1)
        {
            ASSERT_LT (std::chrono::steady_clock::now(), until) << "the link did not come up";
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        // Each index is looked up in its own namespace, because the two sides number their
        // interfaces independently.
        tvaIndex = tenvora.run ([] { return (int) if_nametoindex ("tva"); });
        tvbIndex = peerSide.run ([] { return (int) if_nametoindex ("tvb"); });

        // A fresh link reports itself running before the kernel lets packets through
        // it; wait until a datagram crosses in each direction.
        ASSERT_TRUE (linkCarries (tenvora, tvaIndex, peerSide, "fe80::b"));
        ASSERT_TRUE (linkCarries (peerSide, tvbIndex, tenvora, "fe80::a"));
    }

    // Sends a probe, waits up to 20 ms for it and tries again until the time is up, since a lost
    // UDP datagram is not repeated by the kernel. Both sockets use ports chosen by the kernel, so
    // the probes do not go to the discovery port.
    static bool linkCarries (NetworkNamespace& from, int fromIndex, NetworkNamespace& to, const char* toAddress)
    {
        Peer sender (from, 0, nullptr), receiver (to, 0, nullptr);
        sockaddr_in6 target {};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons ((uint16_t) receiver.port());
        // A link-local address is ambiguous without an interface, so the target names the sender's
        // own one.
        target.sin6_scope_id = (uint32_t) fromIndex;
        inet_pton (AF_INET6, toAddress, &target.sin6_addr);

        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
        while (std::chrono::steady_clock::now() < until)
        {
            sender.send (text ("probe"), target);
            if (receiver.receive (20))
                return true;
        }
        return false;
    }

    // Receives TENVORA's request at the peer and checks it is the 12 bytes, sent
    // from the link-local address with hop limit 1.
    Datagram expectRequest (Peer& peer)
    {
        auto request = peer.receive (testing_support::patientMs);
        if (! request)
        {
            // Recorded as a non-fatal failure, because the fatal assertions cannot be used in a
            // function that returns a value. The caller goes on with an empty datagram.
            ADD_FAILURE() << "no discovery request arrived";
            return {};
        }
        EXPECT_EQ (request->bytes, requestBytes);
        EXPECT_EQ (request->hopLimit, 1);
        EXPECT_EQ (textOf (request->from.sin6_addr), "fe80::a");
        // The sender's address, port and scope id are what a test needs to send its reply back to
        // the waiting socket.
        return *request;
    }

    int tvaIndex = 0;
    int tvbIndex = 0;
};

TEST_F (DiscoveryOnALink, ListsOnlyAdaptersThatAreUpWithIpv6)
{
    // A pair left down, and a running pair with IPv6 switched off.
    ASSERT_TRUE (tenvora.command ({ "ip", "link", "add", "tvc", "type", "veth", "peer", "name", "tvd" }));
    // tve and tvf will be running, and tve even gets an IPv4 address, so their absence from the
    // result can only come from the missing IPv6.
    ASSERT_TRUE (tenvora.command ({ "ip", "link", "add", "tve", "type", "veth", "peer", "name", "tvf" }));
    ASSERT_TRUE (tenvora.writeSetting ("ipv6/conf/tve/disable_ipv6", "1"));
    ASSERT_TRUE (tenvora.writeSetting ("ipv6/conf/tvf/disable_ipv6", "1"));
    ASSERT_TRUE (tenvora.command ({ "ip", "link", "set", "tve", "up" }));
    ASSERT_TRUE (tenvora.command ({ "ip", "link", "set", "tvf", "up" }));
    ASSERT_TRUE (tenvora.command ({ "ip", "addr", "add", "10.78.0.1/24", "dev", "tve" }));

    const auto all = tenvora.run ([] { return NetworkInterface::listAll(); });
    std::vector<std::string> names;
    for (const auto& i : all)
        names.push_back (i.name.toStdString());
    // The raw list holds everything, including loopback and links that are down. In each pair made
    // here the peer end comes before the named end.
    EXPECT_EQ (names, (std::vector<std::string> { "lo", "tva", "tvd", "tvc", "tvf", "tve" }));

    const auto adapters = tenvora.run ([] { return listNetworkAdapters(); });
    // Of the six interfaces one remains. Its label is the name, two spaces and the IPv4 address.
    EXPECT_EQ (adapters, (std::vector<NetworkAdapter> { { tvaIndex, "tva", "tva  10.77.0.1" } }));
}

TEST_F (DiscoveryOnALink, FindsThePeerThatAnswers)
{
    // Open and joined before discovery starts; a request sent earlier would reach nobody.
    Peer peer (peerSide, 40123, "tvb");
    ASSERT_TRUE (peer.isOpen());

    // The window ends at the first answer: long, so that a loaded machine cannot close
    // it before the peer's reply is out.
    auto result = tenvora.start ([] { return discoverConsole ({}, ownId, testing_support::patientMs); });
    const auto request = expectRequest (peer);
    peer.send (replyBytes (4000, "CONSOLE000000001", "SD12 Stage"), request.from);

    const auto endpoint = result.get();
    ASSERT_TRUE (endpoint.found);
    EXPECT_EQ (endpoint.address.family(), AF_INET6);
    EXPECT_EQ (endpoint.address.hostText(), "fe80::b");
    // The scope is TENVORA's index for the link, not the peer's, since that is the side that will
    // connect. The port 4000 comes from the reply's payload, not from the UDP source port 40123.
    EXPECT_EQ (endpoint.address.scopeId(), tvaIndex);
    EXPECT_EQ (endpoint.address.port(), 4000);
    EXPECT_EQ (endpoint.displayName, "SD12 Stage");
}

TEST_F (DiscoveryOnALink, SkipsWhatIsNotAnAnswerAndTakesPortZeroAs667)
{
    Peer peer (peerSide, 40123, "tvb");
    ASSERT_TRUE (peer.isOpen());

    auto result = tenvora.start ([] { return discoverConsole ("tva", ownId, testing_support::patientMs); });
    const auto request = expectRequest (peer);

    // Port 0 is kept by the parser, as "port_zero_kept_as_written" shows; discoverConsole is what
    // turns it into 667.
    const auto good = replyBytes (0, "CONSOLE000000001", "Desk");
    // Four datagrams that must be passed over come first: one byte too short, a request, a wrong
    // magic and a reply with TENVORA's own id. Each has to leave the window open, or the good
    // reply behind them would not be found.
    peer.send (Bytes (good.begin(), good.begin() + 63), request.from);
    peer.send (requestBytes, request.from);
    peer.send (hex ("00000001") + text ("Wavf") + Bytes (good.begin() + 8, good.end()), request.from);
    peer.send (replyBytes (5000, ownId.toStdString(), "Own relay"), request.from);
    peer.send (good, request.from);

    const auto endpoint = result.get();
    ASSERT_TRUE (endpoint.found);
    EXPECT_EQ (endpoint.displayName, "Desk");
    EXPECT_EQ (endpoint.address.port(), 667);
}

TEST_F (DiscoveryOnALink, RefusesAReplyThatDidNotComeOverTheLink)
{
    Peer peer (peerSide, 40123, "tvb");
    // A second socket on TENVORA's own side, so that its datagram never crosses the veth pair.
    Peer local (tenvora, 0, nullptr);
    ASSERT_TRUE (peer.isOpen() && local.isOpen());

    auto result = tenvora.start ([] { return discoverConsole ({}, ownId, 500); });
    const auto request = expectRequest (peer);

    // Aimed at the port the request came from, but through TENVORA's own loopback.
    sockaddr_in6 loopback {};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    // Copied as it is, already in network byte order.
    loopback.sin6_port = request.from.sin6_port;
    // The datagram is a complete, well-formed reply, so the way it arrived is the only ground for
    // refusing it. Discovery then runs to the end of its 500 ms.
    local.send (replyBytes (4000, "CONSOLE000000001", "Forged"), loopback);

    EXPECT_FALSE (result.get().found);
}

TEST_F (DiscoveryOnALink, SilenceMeansNotFound)
{
    Peer peer (peerSide, 40123, "tvb");
    ASSERT_TRUE (peer.isOpen());

    const auto started = std::chrono::steady_clock::now();
    auto result = tenvora.start ([] { return discoverConsole ({}, ownId, 300); });
    // Shows that the request did go out, so the negative result comes from silence and not from a
    // failed send.
    expectRequest (peer);
    EXPECT_FALSE (result.get().found);
    // Asks for 290 of the 300 ms, so that a wait ending slightly early through timer rounding
    // still passes.
    EXPECT_GE (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (290));
}

TEST_F (DiscoveryOnALink, AnAdapterNotInTheListSendsNothingAndWaitsOut)
{
    Peer peer (peerSide, 40123, "tvb");
    ASSERT_TRUE (peer.isOpen());

    const auto started = std::chrono::steady_clock::now();
    // Runs to completion before the peer is read, so a request sent by mistake would already be on
    // its way or in the peer's queue. The full wait is kept even though no answer can come.
    EXPECT_FALSE (tenvora.run ([] { return discoverConsole ("eth9", ownId, 300); }).found);
    EXPECT_GE (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (290));
    EXPECT_FALSE (peer.receive (100).has_value());
}

TEST_F (DiscoveryOnALink, TenvoraAnswersAPeersRequest)
{
    // TENVORA's side listens on the discovery port, joined on every adapter, the way
    // its relay does.
    auto listener = tenvora.run ([]
    {
        // Made inside the namespace so that the socket and the adapter indexes belong together.
        // Address reuse has to be set before bind to have an effect on it.
        auto s = Socket::open (AF_INET6, SOCK_DGRAM);
        s.setReuseAddress();
        s.bind (SocketAddress::ipv6Any (ProLink::discoveryPort));
        for (const auto& a : listNetworkAdapters())
            s.joinMulticastGroup (*SocketAddress::fromNumeric (ProLink::discoveryGroup, 0), a.ipv6Index);
        return s;
    });
    ASSERT_TRUE (listener.isValid());

    // Not a group member and on a port of the kernel's choosing: the answer must come back by
    // unicast to the request's sender.
    Peer peer (peerSide, 0, nullptr);
    ASSERT_TRUE (peer.isOpen());
    // Sent ahead of the request to show that a listener passes over a datagram of another kind.
    peer.sendToGroup (replyBytes (1, "NOTAREQUEST00000", "x"), "tvb");
    peer.sendToGroup (requestBytes, "tvb");

    // Answer the first request that arrives; anything else is passed over.
    int answered = 0;
    // Two rounds for the two datagrams sent. The wait in the condition also ends the loop if one
    // of them is lost.
    for (int i = 0; i < 2 && listener.waitReadable (testing_support::patientMs) == Socket::Wait::ready; ++i)
    {
        std::uint8_t buffer[256];
        SocketAddress from;
        const auto size = listener.receiveFrom (buffer, sizeof (buffer), from);
        ASSERT_GT (size, 0);
        if (! ProLink::isDiscoveryRequest (buffer, (size_t) size))
            continue;

        EXPECT_EQ (from.hostText(), "fe80::b");
        ProLink::RelayBlock relay {};
        relay[0] = 0x02; relay[1] = 0x9b;
        const auto reply = ProLink::makeDiscoveryReply (667, ownId, "SD12 (TENVORA)", relay);
        EXPECT_EQ (listener.sendTo (reply.getData(), reply.getSize(), from), (long) reply.getSize());
        ++answered;
    }
    // Exactly one: the request was answered and the other datagram was not.
    EXPECT_EQ (answered, 1);

    const auto got = peer.receive (testing_support::patientMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (dump (got->bytes), dump (replyBytes (667, "0011223344556677", "SD12 (TENVORA)", hex ("029b") + zeros (16))));
    EXPECT_EQ (textOf (got->from.sin6_addr), "fe80::a");
}
