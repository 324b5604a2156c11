#include "consolelink/NetworkAdapter.h"

#include "platform/NetworkInterface.h"

std::vector<NetworkAdapter> listNetworkAdapters()
{
    std::vector<NetworkAdapter> adapters;

    for (const auto& i : NetworkInterface::listAll())
    {
        // An interface without IPv6 has no IPv6 index to discover or relay on.
        if (! i.up || i.loopback || ! i.hasIpv6 || i.index == 0)
            continue;

        // The system's interface name is the only name Linux gives an interface,
        // so it also serves as the friendly name.
        NetworkAdapter adapter;
        adapter.ipv6Index = i.index;
        adapter.name = i.name;
        adapter.displayName = i.firstIpv4.isEmpty() ? i.name : i.name + "  " + i.firstIpv4;
        adapters.push_back (adapter);
    }

    return adapters;
}
