#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// One network interface as the system reports it (getifaddrs), with the facts the
// console link chooses adapters by.
struct NetworkInterface
{
    juce::String name;            // the system's identifier, e.g. "eth0"
    int index = 0;                // interface index
    bool up = false;              // administratively up and operationally running
    bool loopback = false;
    bool hasIpv6 = false;         // IPv6 is enabled on it (it holds an IPv6 address)
    juce::String firstIpv4;       // the first IPv4 address in dotted form, empty when none

    // Every interface in the order the system reports them; empty when the system
    // cannot be asked.
    static std::vector<NetworkInterface> listAll();
};
