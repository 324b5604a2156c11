#pragma once

#include "platform/SocketAddress.h"

// Where the console was found: its TCP address (IPv6 from discovery, either family
// from a fixed address) and the name to show for it.
struct ConsoleEndpoint
{
    bool found = false;
    SocketAddress address;
    juce::String displayName;
};
