#pragma once

#include "consolelink/Discovery.h"
#include "consolelink/FrameReader.h"
#include "platform/Socket.h"

#include <optional>

// The sockets and the stream of the one rack that reaches the console through this
// program: a TCP listener the rack dials, a UDP socket that answers the rack's
// discovery as if this program were the console, and the rack's own connection.
// The connection thread owns it and serves it in its poll cycle; nothing here
// blocks.
struct Relay
{
    static constexpr int preferredPort = 667;
    static constexpr int listenBacklog = 2;
    static constexpr size_t discoveryDatagramBytes = 256;

    // Opens the listener (the preferred port, else any free one) and the discovery
    // socket joined to the group on every adapter; nothing when the listener is open.
    // A socket that cannot be opened stays closed.
    void open();
    // Drops the rack, then closes the listener and the discovery socket.
    void close();
    // Closes the rack's connection and forgets all it said.
    void dropRack();

    bool isOpen() const noexcept { return listener.isValid() || discoverySocket.isValid(); }
    bool hasRack() const noexcept { return rackSocket.isValid(); }

    Socket listener;         // IPv6 on every address, IPv4 peers as mapped addresses
    Socket discoverySocket;
    Socket rackSocket;       // non-blocking, TCP_NODELAY
    int port = 0;            // the listener's actual port
    ProLink::RelayBlock rackBlock {};   // port big-endian, then the rack's IPv6 address
    ProLink::FrameReader rackReader;
    juce::MemoryBlock rackHello;        // the rack's last hello, raw; empty until it says one
    juce::String rackName;
    juce::MemoryBlock heldFrames;       // rack frames waiting for the console's hello
    double lastKeepAlive = 0.0;         // seconds, when one was last sent to the rack
    double connectedAt = 0.0;           // seconds, when the rack connected
    double lastRackFrame = 0.0;         // seconds, the rack's last complete frame
};

namespace ProLink
{
// The names a rack's "GiveListOfSnapshot" gives: element i is argument 2i+3 when it
// is a text, else empty. Nothing when the count is absent or negative, above
// maxRackSnapshotNames, or above the pairs the message holds, so the list is never
// sized by the wire's count alone.
inline constexpr int maxRackSnapshotNames = 200;
std::optional<juce::StringArray> rackSnapshotNames (const Message& list);
}
