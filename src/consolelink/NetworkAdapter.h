#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A network adapter the console link can discover and relay on: up, not the
// loopback interface, with IPv6.
struct NetworkAdapter
{
    int ipv6Index = 0;          // the IPv6 interface index, never 0
    juce::String name;          // the system's identifier, kept in the adapter setting
    juce::String displayName;   // shown to the user: the name, and "  " + the first IPv4 address when it has one

    bool operator== (const NetworkAdapter&) const = default;
};

// The usable adapters in the order the system reports them; empty when the system
// cannot be asked. Keeps no state; callable from any thread.
std::vector<NetworkAdapter> listNetworkAdapters();
