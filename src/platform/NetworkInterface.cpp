/*
 * Folds the system's list of addresses into one record per interface name. Each entry finds or
 * creates its record, refreshes the flags and adds what its address tells, so an interface with
 * one link, two IPv4 and one IPv6 entry still yields a single element.
 */
#include "platform/NetworkInterface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<NetworkInterface> NetworkInterface::listAll()
{
    ifaddrs* entries = nullptr;
    if (getifaddrs (&entries) != 0)
        return {};

    // getifaddrs gives one entry per (interface, address), the link entries first in
    // interface order: an interface takes the place where its name first appears.
    std::vector<NetworkInterface> list;
    // The pointer returned goes stale when list grows, so it is looked up afresh for each entry.
    auto find = [&list] (const juce::String& name) -> NetworkInterface*
    {
        for (auto& i : list)
            if (i.name == name)
                return &i;
        return nullptr;
    };

    for (auto* e = entries; e != nullptr; e = e->ifa_next)
    {
        if (e->ifa_name == nullptr)
            continue;

        const auto name = juce::String::fromUTF8 (e->ifa_name);
        auto* entry = find (name);

        if (entry == nullptr)
        {
            list.push_back ({});
            entry = &list.back();
            entry->name = name;
            entry->index = (int) if_nametoindex (e->ifa_name);
        }

        // IFF_UP alone means enabled by the administrator; IFF_RUNNING adds that it is
        // operational.
        entry->up = (e->ifa_flags & IFF_UP) != 0 && (e->ifa_flags & IFF_RUNNING) != 0;
        entry->loopback = (e->ifa_flags & IFF_LOOPBACK) != 0;

        // An entry without an address has still registered its interface and flags above.
        if (e->ifa_addr == nullptr)
            continue;

        if (e->ifa_addr->sa_family == AF_INET6)
        {
            entry->hasIpv6 = true;
        }
        else if (e->ifa_addr->sa_family == AF_INET && entry->firstIpv4.isEmpty())
        {
            char text[INET_ADDRSTRLEN] {};
            inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (e->ifa_addr)->sin_addr, text, sizeof (text));
            entry->firstIpv4 = text;
        }
    }

    // Names and addresses were copied into the records, so nothing returned points into the freed
    // list.
    freeifaddrs (entries);
    return list;
}
