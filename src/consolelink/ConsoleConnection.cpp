/*
 * Opens a non-blocking TCP connection and sends whole buffers over it. Both functions wait through
 * waitWritable, which cuts the wait into slices so that the stop question is asked between them,
 * and reports a stop as a failure. A failed connect returns an empty Socket.
 */
#include "consolelink/ConsoleConnection.h"

#include <algorithm>
#include <chrono>

#include <netinet/in.h>

namespace ProLink
{
namespace
{
using Clock = std::chrono::steady_clock;

// Waits for writability in slices until the time is up or `stop` says so.
Socket::Wait waitWritable (const Socket& socket, int timeoutMs, const std::function<bool()>& stop)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));

    for (;;)
    {
        if (stop && stop())
            return Socket::Wait::failed;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        // Less than a whole millisecond left counts as timed out, so a timeout of 0 never polls
        // the socket.
        if (left <= 0)
            return Socket::Wait::timedOut;

        const auto result = socket.waitWritable ((int) std::min<long long> (left, waitSliceMs));
        if (result != Socket::Wait::timedOut)
            return result;
    }
}
}

Socket connectToConsole (const ConsoleEndpoint& endpoint, int timeoutMs, const std::function<bool()>& stop)
{
    auto socket = Socket::open (endpoint.address.family(), SOCK_STREAM);
    if (! socket.isValid() || ! socket.setNonBlocking() || ! socket.setNoDelay())
        return {};

    switch (socket.connect (endpoint.address))
    {
        case Socket::Connect::connected:  return socket;
        case Socket::Connect::failed:     return {};
        case Socket::Connect::inProgress: break;
    }

    // A refused connection also makes the socket writable, so only the pending error tells success
    // from failure.
    if (waitWritable (socket, timeoutMs, stop) != Socket::Wait::ready || socket.pendingError() != 0)
        return {};

    return socket;
}

bool sendAll (Socket& socket, const void* data, size_t size, int chunkTimeoutMs, const std::function<bool()>& stop)
{
    const auto* bytes = static_cast<const char*> (data);
    size_t sent = 0;

    while (sent < size)
    {
        // The time-out starts anew for each chunk, so it doesn't limit the whole send.
        if (waitWritable (socket, chunkTimeoutMs, stop) != Socket::Wait::ready)
            return false;

        const auto result = socket.send (bytes + sent, size - sent);
        if (result < 1)
            return false;
        // If 600 of 1000 bytes went out, the next round sends 400 from offset 600.
        sent += (size_t) result;
    }

    return true;
}
}
