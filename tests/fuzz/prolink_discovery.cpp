// Discovery datagrams as anyone on the link could send them: the reply parser and
// the request test must read only the bytes present, and a reply rebuilt from what
// was read must read back the same.
#include "consolelink/Discovery.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    ProLink::isDiscoveryRequest (data, size);

    if (const auto reply = ProLink::parseDiscoveryReply (data, size))
    {
        const auto rebuilt = ProLink::makeDiscoveryReply (reply->port, reply->deviceId, reply->displayText);
        const auto again = ProLink::parseDiscoveryReply (rebuilt.getData(), rebuilt.getSize());
        if (! again || again->port != reply->port || again->fromRelayWithRack)
            __builtin_trap();
    }

    return 0;
}
