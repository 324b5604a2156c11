/*
 * Finds the console on the local link, and writes and reads the discovery datagrams.
 * discoverConsole multicasts a 12-byte request from one socket on the chosen adapters and notes
 * their interface indexes in sentOn. It then reads datagrams until one parses as a reply, bears
 * another id than our own and came in on a noted interface, or until the window closes.
 * makeDiscoveryReply and parseDiscoveryReply share one fixed layout, so a field moved in one must
 * move in the other. resolveConsoleAddress skips discovery and looks up a given host and port.
 */
#include "consolelink/Discovery.h"

#include "consolelink/NetworkAdapter.h"
#include "platform/Socket.h"

#include <algorithm>
#include <cstring>

#include <netinet/in.h>

namespace ProLink
{
const juce::String discoveryGroup { "ff12::7776" };

namespace
{
constexpr int requestKind = 1;
constexpr int replyKind = 2;

juce::uint32 readUint32 (const juce::uint8* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

bool hasHeader (const juce::uint8* p, juce::uint32 kind) noexcept
{
    return readUint32 (p) == 1 && std::memcmp (p + 4, "Wave", 4) == 0 && readUint32 (p + 8) == kind;
}

void appendHeader (juce::MemoryBlock& block, juce::uint32 kind)
{
    appendUint32 (block, 1);
    block.append ("Wave", 4);
    appendUint32 (block, kind);
}
}

juce::MemoryBlock makeDiscoveryRequest()
{
    juce::MemoryBlock request;
    appendHeader (request, requestKind);
    return request;
}

// The fields land at fixed offsets: header 0, two words 12 and 16, relay block 20, port 38, a word
// 40, id 44, text length 60, text 64. The parser reads by these numbers, so the order of the
// appends is the format.
juce::MemoryBlock makeDiscoveryReply (int port, const juce::String& deviceId, const juce::String& displayText,
                                      const std::optional<RelayBlock>& relayBlock)
{
    juce::MemoryBlock reply;
    appendHeader (reply, replyKind);
    appendUint32 (reply, 0);
    appendUint32 (reply, 0x10000);

    // Without a relay block 18 zero bytes go out. They keep the later offsets in place and make
    // the parser report fromRelayWithRack as false.
    const RelayBlock block = relayBlock.value_or (RelayBlock {});
    reply.append (block.data(), block.size());

    // High byte first: port 667 is written as 2, 155 and read back as 2 * 256 + 155.
    const juce::uint8 portBytes[2] { (juce::uint8) (port >> 8), (juce::uint8) port };
    reply.append (portBytes, 2);
    appendUint32 (reply, 1);

    // Exactly 16 bytes: the id filled up with "0" characters, then cut to 16.
    const auto id = deviceId.paddedRight ('0', 16).substring (0, 16);
    reply.append (id.toRawUTF8(), 16);

    const auto length = displayText.getNumBytesAsUTF8();
    appendUint32 (reply, (juce::uint32) length);
    reply.append (displayText.toRawUTF8(), length);

    // The closing zero is not counted in the length written before the text, and the parser does
    // not require it.
    const char zero = 0;
    reply.append (&zero, 1);
    return reply;
}

std::optional<DiscoveryReply> parseDiscoveryReply (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    // 64 bytes cover the whole fixed part, so this one test lets the reads up to offset 63 go
    // without further checks.
    if (size < 64 || ! hasHeader (bytes, replyKind))
        return std::nullopt;

    DiscoveryReply reply;
    reply.port = (bytes[38] << 8) | bytes[39];
    reply.deviceId = textFromUtf8 (bytes + 44, 16);

    // The display length is checked against the datagram before its text is read.
    const auto displayLength = readUint32 (bytes + 60);
    // Testing for less than 256 first keeps the sum small. A length that fails either test costs
    // the reply its text, but the reply still counts.
    if (displayLength < 256 && 64 + (size_t) displayLength <= size)
        reply.displayText = textFromUtf8 (bytes + 64, displayLength);

    reply.fromRelayWithRack = std::any_of (bytes + 20, bytes + 38, [] (juce::uint8 b) { return b != 0; });
    return reply;
}

bool isDiscoveryRequest (const void* data, size_t size)
{
    return size >= 12 && hasHeader (static_cast<const juce::uint8*> (data), requestKind);
}

juce::String ownDeviceId (const Identifier& identifier)
{
    // Group size 0 leaves out spaces, so 8 bytes give 16 digits and makeDiscoveryReply neither
    // pads nor cuts them. Upper case matters because discoverConsole compares ids exactly.
    return juce::String::toHexString (identifier.data(), 8, 0).toUpperCase();
}
}

ConsoleEndpoint discoverConsole (const juce::String& adapterName, const juce::String& ownDeviceId, int replyWindowMs)
{
    ConsoleEndpoint endpoint;

    // IPv6 only: no IPv4 sender can reach this socket through a mapped address.
    auto socket = Socket::open (AF_INET6, SOCK_DGRAM);
    // Port 0 lets the system choose a free port, and replies come back to it.
    if (! socket.setIpv6Only (true) || ! socket.bind (SocketAddress::ipv6Any (0)))
        return endpoint;

    socket.setMulticastHops (ProLink::discoveryHopLimit);
    // The loop below compares a datagram's arrival interface with sentOn, so this has to be on
    // before the first receive.
    socket.setReceiveArrivalInterface();

    const auto request = ProLink::makeDiscoveryRequest();
    std::vector<int> sentOn;

    for (const auto& adapter : listNetworkAdapters())
    {
        if (adapterName.isNotEmpty() && adapter.name != adapterName)
            continue;

        // A link-scoped group address means nothing without an interface, so the destination is
        // built anew with the adapter's own index.
        const auto to = SocketAddress::fromNumeric (ProLink::discoveryGroup, ProLink::discoveryPort, adapter.ipv6Index);
        if (! to || ! socket.setMulticastInterface (adapter.ipv6Index))
            continue;

        socket.sendTo (request.getData(), request.getSize(), *to);
        sentOn.push_back (adapter.ipv6Index);
    }

    const auto start = juce::Time::getMillisecondCounter();
    juce::HeapBlock<juce::uint8> buffer (ProLink::discoveryReplyBufferBytes);

    for (;;)
    {
        // The wait gets what is left of the window: 400 ms into 1500, at most 1100. Ignored
        // datagrams therefore cannot prolong the search, and the unsigned subtraction stays right
        // when the counter wraps.
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
        if (elapsed >= replyWindowMs)
            break;

        const auto wait = socket.waitReadable (replyWindowMs - elapsed);
        if (wait == Socket::Wait::failed)
            break;
        // The elapsed test at the top ends the loop, so a wait that returns a little early is
        // simply resumed.
        if (wait == Socket::Wait::timedOut)
            continue;

        SocketAddress from;
        int arrivedOn = 0;
        const auto size = socket.receiveFrom (buffer.get(), ProLink::discoveryReplyBufferBytes, from, &arrivedOn);
        if (size <= 0)
            continue;

        const auto reply = ProLink::parseDiscoveryReply (buffer.get(), (size_t) size);
        // Our own relay answers requests too; taking its reply would make the program connect to
        // itself.
        if (! reply || reply->deviceId == ownDeviceId)
            continue;

        // A reply to a link-scoped request comes back over that link; anything
        // arriving through another interface is not an answer to it.
        if (std::find (sentOn.begin(), sentOn.end(), arrivedOn) == sentOn.end())
            continue;

        endpoint.found = true;
        endpoint.address = from;
        // The sender's port belongs to the UDP exchange, so it is replaced by the TCP port named
        // in the reply.
        endpoint.address.setPort (reply->port == 0 ? ProLink::defaultConsolePort : reply->port);
        endpoint.displayName = reply->displayText;
        return endpoint;
    }

    return endpoint;
}

ConsoleEndpoint resolveConsoleAddress (const juce::String& hostAndPort)
{
    ConsoleEndpoint endpoint;

    // The last colon splits the text, because an IPv6 host has colons of its own: "desk:667" gives
    // "desk" and "667". An IPv6 literal without brackets and port would lose its last group to the
    // port.
    const int colon = hostAndPort.lastIndexOfChar (':');
    auto host = colon < 0 ? hostAndPort : hostAndPort.substring (0, colon);
    const auto port = colon < 0 ? hostAndPort : hostAndPort.substring (colon + 1);

    if (host.startsWithChar ('[') && host.endsWithChar (']'))
        host = host.substring (1, host.length() - 1);

    if (const auto address = SocketAddress::resolveStream (host, port))
    {
        endpoint.found = true;
        endpoint.address = *address;
        endpoint.displayName = host;
    }

    return endpoint;
}
