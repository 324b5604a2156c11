#include "consolelink/Relay.h"

#include "consolelink/NetworkAdapter.h"

#include <netinet/in.h>

void Relay::open()
{
    if (listener.isValid())
        return;

    for (const int candidate : { preferredPort, 0 })
    {
        auto socket = Socket::open (AF_INET6, SOCK_STREAM);
        if (! socket.isValid())
            break;

        // Dual-stack whatever the system's default: a rack on IPv4 reaches it too.
        socket.setReuseAddress();
        socket.setIpv6Only (false);

        if (socket.bind (SocketAddress::ipv6Any (candidate)) && socket.listen (listenBacklog) && socket.setNonBlocking())
        {
            port = socket.localAddress().port();
            listener = std::move (socket);
            break;
        }
    }

    if (! discoverySocket.isValid())
    {
        auto socket = Socket::open (AF_INET6, SOCK_DGRAM);
        socket.setReuseAddress();

        if (socket.bind (SocketAddress::ipv6Any (ProLink::discoveryPort)))
        {
            // On every adapter, whichever one the console is followed on: a rack may
            // look for the console on any of them.
            if (const auto group = SocketAddress::fromNumeric (ProLink::discoveryGroup, 0))
                for (const auto& adapter : listNetworkAdapters())
                    socket.joinMulticastGroup (*group, adapter.ipv6Index);

            discoverySocket = std::move (socket);
        }
    }
}

void Relay::close()
{
    dropRack();
    listener.close();
    discoverySocket.close();
    port = 0;
}

void Relay::dropRack()
{
    rackSocket.close();
    rackReader = ProLink::FrameReader {};
    rackHello.reset();
    rackName.clear();
    heldFrames.reset();
    rackBlock = {};
}

namespace ProLink
{
std::optional<juce::StringArray> rackSnapshotNames (const Message& list)
{
    const auto count = list.getInt (1);
    if (! count || *count < 0 || *count > maxRackSnapshotNames)
        return std::nullopt;

    // The pairs follow the id and the count: place at 2i+2, name at 2i+3.
    const auto pairsPresent = list.arguments.size() < 2 ? 0 : (list.arguments.size() - 2) / 2;
    if ((size_t) *count > pairsPresent)
        return std::nullopt;

    juce::StringArray names;
    names.ensureStorageAllocated (*count);
    for (size_t i = 0; i < (size_t) *count; ++i)
        names.add (list.getString (2 * i + 3).value_or (juce::String()));
    return names;
}
}
