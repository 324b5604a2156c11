#pragma once

#include "consolelink/ConsoleEndpoint.h"
#include "consolelink/ProLinkCodec.h"

#include <array>
#include <optional>

// Finding the console: IPv6 multicast discovery on the local link, or a fixed
// address from the environment.
namespace ProLink
{
extern const juce::String discoveryGroup;           // ff12::7776, link-local scope
inline constexpr int discoveryPort = 40123;
inline constexpr int discoveryHopLimit = 1;
inline constexpr int defaultConsolePort = 667;      // used when a reply carries port 0
inline constexpr int discoveryReplyWindowMs = 1500;
inline constexpr size_t discoveryReplyBufferBytes = 1500;

// The relay block of a discovery reply: a relay's TCP port and its rack's address.
using RelayBlock = std::array<juce::uint8, 18>;

// What a discovery reply says, read from its datagram.
struct DiscoveryReply
{
    int port = 0;                // as written; 0 stands for defaultConsolePort
    juce::String deviceId;
    juce::String displayText;    // empty when its length is 256 or more or it is cut short
    bool fromRelayWithRack = false;
};

juce::MemoryBlock makeDiscoveryRequest();
juce::MemoryBlock makeDiscoveryReply (int port, const juce::String& deviceId, const juce::String& displayText,
                                      const std::optional<RelayBlock>& relayBlock = std::nullopt);

// The reply a datagram carries, or nothing when it is not a reply (under 64 bytes,
// another header or another kind).
std::optional<DiscoveryReply> parseDiscoveryReply (const void* data, size_t size);
// Whether a datagram is a discovery request (at least 12 bytes: 1, "Wave", 1).
bool isDiscoveryRequest (const void* data, size_t size);

// The 16 upper-case hexadecimal digits of the identifier's first 8 bytes; a reply
// bearing it comes from this program's own relay.
juce::String ownDeviceId (const Identifier& identifier);
}

// Sends a discovery request on the chosen adapter (every adapter when the name is
// empty, none when it is not listed) and waits up to the reply window after the last
// send for the first reply that is not from ownDeviceId. Only a reply that arrives
// on an adapter the request went out on counts. The endpoint is the replying
// sender's address with the reply's port. Blocks the calling thread.
ConsoleEndpoint discoverConsole (const juce::String& adapterName, const juce::String& ownDeviceId,
                                 int replyWindowMs = ProLink::discoveryReplyWindowMs);

// A fixed console address: host, ":", port; the host may be an IPv6 literal in
// brackets. Without a ":" the whole text is host and port. Blocks for the lookup.
ConsoleEndpoint resolveConsoleAddress (const juce::String& hostAndPort);
