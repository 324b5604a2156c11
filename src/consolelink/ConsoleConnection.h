#pragma once

#include "consolelink/ConsoleEndpoint.h"
#include "platform/Socket.h"

#include <functional>

// The socket side of one console connection: dialling with a bounded wait and
// sending a whole block. Both wait in short slices and give up once `stop` says so,
// so that the thread that calls them can always be stopped in good time.
namespace ProLink
{
// How long one slice of a wait lasts before `stop` is asked again.
inline constexpr int waitSliceMs = 100;

// A connected TCP socket (non-blocking, TCP_NODELAY) of the endpoint's family, or an
// invalid one when the connect fails, times out, hangs up or is stopped.
Socket connectToConsole (const ConsoleEndpoint& endpoint, int timeoutMs, const std::function<bool()>& stop);

// Sends every byte: waits up to chunkTimeoutMs for writability before each part.
// False on a time-out, an error, a send that moves nothing, or a stop.
bool sendAll (Socket& socket, const void* data, size_t size, int chunkTimeoutMs, const std::function<bool()>& stop);
}
