#pragma once

#include "platform/SocketAddress.h"

#include <vector>

// One owned socket descriptor (TCP or UDP, IPv4 or IPv6), closed with the object.
// Every send passes MSG_NOSIGNAL, so a peer that resets the connection gives an
// error result instead of a SIGPIPE that would end the program. Waits use poll
// and are always bounded by the caller's time-out; an interrupted wait goes on for
// the time that is left.
class Socket
{
public:
    enum class Wait { ready, timedOut, failed };
    enum class Connect { connected, inProgress, failed };

    Socket() = default;
    explicit Socket (int descriptor) noexcept;
    ~Socket();
    Socket (Socket&& other) noexcept;
    Socket& operator= (Socket&& other) noexcept;
    Socket (const Socket&) = delete;
    Socket& operator= (const Socket&) = delete;

    // A new socket of a family (AF_INET, AF_INET6) and type (SOCK_STREAM, SOCK_DGRAM),
    // not inherited by child processes; invalid when the system refuses.
    static Socket open (int family, int type);

    bool isValid() const noexcept { return descriptor >= 0; }
    int handle() const noexcept { return descriptor; }
    void close() noexcept;

    bool setNonBlocking();
    bool setNoDelay();
    bool setReuseAddress();
    bool setIpv6Only (bool only);
    bool setMulticastHops (int hops);
    bool setMulticastInterface (int interfaceIndex);
    bool joinMulticastGroup (const SocketAddress& group, int interfaceIndex);
    // Datagrams received afterwards report the interface they arrived on.
    bool setReceiveArrivalInterface();

    bool bind (const SocketAddress& address);
    bool listen (int backlog);
    SocketAddress localAddress() const;

    // A non-blocking socket reports inProgress; wait for writability, then read
    // pendingError for the outcome.
    Connect connect (const SocketAddress& address);
    int pendingError() const;
    // Invalid when there is nothing to accept or on an error.
    Socket accept (SocketAddress* peer = nullptr);

    // The system's results: bytes moved, 0 for an orderly end, -1 on an error.
    long send (const void* data, size_t size);
    long sendTo (const void* data, size_t size, const SocketAddress& to);
    long receive (void* buffer, size_t size);
    // With setReceiveArrivalInterface, arrivalInterface gets the index of the
    // interface the datagram came in on (0 when the system did not say).
    long receiveFrom (void* buffer, size_t size, SocketAddress& from, int* arrivalInterface = nullptr);

    // Readable covers data, an error and a hang-up (the next receive tells which).
    Wait waitReadable (int timeoutMs) const;
    // An error or a hang-up is a failure.
    Wait waitWritable (int timeoutMs) const;

    // One wait over several sockets (invalid ones and null entries are left out):
    // readable[i] tells whether sockets[i] has data, an error or a hang-up. Returns
    // false on a time-out or when nothing could be waited on.
    static bool waitAnyReadable (const std::vector<const Socket*>& sockets, int timeoutMs,
                                 std::vector<bool>& readable);

private:
    int descriptor = -1;
};
