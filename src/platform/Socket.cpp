/*
 * Turns calls on one descriptor into system socket calls, with -1 standing for no socket;
 * operations on it fail before they reach the kernel. A non-blocking client goes through open,
 * setNonBlocking, connect, waitWritable and pendingError, a server through open, bind, listen,
 * waitReadable and accept. Transfers repeat after EINTR and the waits share pollFor, so a signal
 * does not show up as a failed transfer or wait. Where the kernel fills in an address, it gets the
 * storage and capacity of a SocketAddress, and setSize then records the length it reported.
 */
#include "platform/Socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// poll with EINTR handled: an interrupted wait goes on for the time left.
int pollFor (pollfd* fds, nfds_t count, int timeoutMs)
{
    // The end is fixed once, on a clock that wall-time changes do not move, so repeated
    // interruptions cannot stretch the wait. A negative time-out becomes 0, a single look, where
    // poll itself would wait without end.
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        // A 500 ms wait interrupted after 200 ms polls again with about 300. If the signal lands
        // past the deadline, left is negative, and without the clamp poll would take that as
        // forever.
        const int result = ::poll (fds, count, (int) std::max<long long> (0, left));

        if (result >= 0 || errno != EINTR)
            return result;
    }
}

bool setOption (int descriptor, int level, int name, int value)
{
    // The value is passed as an int, the type these options expect; a missing descriptor and a
    // refusal by the system both give false.
    return descriptor >= 0 && ::setsockopt (descriptor, level, name, &value, sizeof (value)) == 0;
}
}

Socket::Socket (int newDescriptor) noexcept : descriptor (newDescriptor) {}

Socket::~Socket()
{
    close();
}

Socket::Socket (Socket&& other) noexcept : descriptor (other.descriptor)
{
    // Leaves the source without a descriptor, so its destructor does not close the one this object
    // now owns.
    other.descriptor = -1;
}

Socket& Socket::operator= (Socket&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then lose it.
    if (this != &other)
    {
        close();
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

Socket Socket::open (int family, int type)
{
    // A refused call returns -1, which makes the Socket invalid. The close-on-exec flag is set in
    // the same call, so a fork on another thread finds no moment without it.
    return Socket (::socket (family, type | SOCK_CLOEXEC, 0));
}

void Socket::close() noexcept
{
    if (descriptor >= 0)
        ::close (descriptor);
    // Makes a second close harmless: the system may already have given the same number to another
    // file.
    descriptor = -1;
}

bool Socket::setNonBlocking()
{
    if (descriptor < 0)
        return false;

    // The current flags are read first because F_SETFL replaces the whole set; only O_NONBLOCK is
    // added.
    const int flags = ::fcntl (descriptor, F_GETFL, 0);
    return flags >= 0 && ::fcntl (descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool Socket::setNoDelay()               { return setOption (descriptor, IPPROTO_TCP, TCP_NODELAY, 1); }
// Has to be set before bind, which is when the system checks for an address in use.
bool Socket::setReuseAddress()          { return setOption (descriptor, SOL_SOCKET, SO_REUSEADDR, 1); }
// Also belongs before bind; Linux refuses the change on a bound socket.
bool Socket::setIpv6Only (bool only)    { return setOption (descriptor, IPPROTO_IPV6, IPV6_V6ONLY, only ? 1 : 0); }
bool Socket::setMulticastHops (int hops) { return setOption (descriptor, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops); }
bool Socket::setReceiveArrivalInterface() { return setOption (descriptor, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1); }

bool Socket::setMulticastInterface (int interfaceIndex)
{
    // This option takes an interface index, not an address; 0 leaves the choice to the system.
    const unsigned int index = (unsigned int) interfaceIndex;
    return descriptor >= 0 && ::setsockopt (descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof (index)) == 0;
}

bool Socket::joinMulticastGroup (const SocketAddress& group, int interfaceIndex)
{
    // The membership request below is the IPv6 form, so a group of another family is turned down
    // here.
    if (descriptor < 0 || group.family() != AF_INET6)
        return false;

    ipv6_mreq request {};
    const auto bytes = group.ipv6Bytes();
    std::memcpy (&request.ipv6mr_multiaddr, bytes.data(), bytes.size());
    request.ipv6mr_interface = (unsigned int) interfaceIndex;
    return ::setsockopt (descriptor, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof (request)) == 0;
}

bool Socket::bind (const SocketAddress& address)
{
    return descriptor >= 0 && ::bind (descriptor, address.get(), address.size()) == 0;
}

bool Socket::listen (int backlog)
{
    return descriptor >= 0 && ::listen (descriptor, backlog) == 0;
}

SocketAddress Socket::localAddress() const
{
    SocketAddress address;
    // The length goes in as the room available and comes back as the size written. On failure
    // setSize is not reached and the returned address stays empty.
    socklen_t length = SocketAddress::capacity();

    if (descriptor >= 0 && ::getsockname (descriptor, address.get(), &length) == 0)
        address.setSize (length);

    return address;
}

Socket::Connect Socket::connect (const SocketAddress& address)
{
    if (descriptor < 0)
        return Connect::failed;

    for (;;)
    {
        if (::connect (descriptor, address.get(), address.size()) == 0)
            return Connect::connected;

        if (errno == EINTR)
            continue;

        // EINPROGRESS is the normal answer of a non-blocking stream socket whose handshake has
        // started, not an error.
        return errno == EINPROGRESS ? Connect::inProgress : Connect::failed;
    }
}

// Returns 0 when the connect succeeded, otherwise an errno value. Reading SO_ERROR also clears it,
// so keep the result: a second call no longer reports the same error.
int Socket::pendingError() const
{
    int error = 0;
    socklen_t length = sizeof (error);

    if (descriptor < 0 || ::getsockopt (descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return descriptor < 0 ? EBADF : errno;

    return error;
}

Socket Socket::accept (SocketAddress* peer)
{
    if (descriptor < 0)
        return {};

    SocketAddress address;
    socklen_t length = SocketAddress::capacity();
    // The accepted socket does not take over the listener's non-blocking mode on Linux; call
    // setNonBlocking on it if needed.
    const int accepted = ::accept4 (descriptor, address.get(), &length, SOCK_CLOEXEC);

    // On failure the caller's peer is left untouched.
    if (accepted >= 0 && peer != nullptr)
    {
        address.setSize (length);
        *peer = address;
    }

    return Socket (accepted);
}

long Socket::send (const void* data, size_t size)
{
    if (descriptor < 0)
        return -1;

    for (;;)
    {
        // A stream may take only part of the data: 400 returned for 1000 bytes leaves 600 for the
        // caller to send. A full buffer on a non-blocking socket gives -1 with errno EAGAIN.
        const auto sent = ::send (descriptor, data, size, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR)
            return (long) sent;
    }
}

long Socket::sendTo (const void* data, size_t size, const SocketAddress& to)
{
    if (descriptor < 0)
        return -1;

    for (;;)
    {
        const auto sent = ::sendto (descriptor, data, size, MSG_NOSIGNAL, to.get(), to.size());
        if (sent >= 0 || errno != EINTR)
            return (long) sent;
    }
}

long Socket::receive (void* buffer, size_t size)
{
    if (descriptor < 0)
        return -1;

    for (;;)
    {
        const auto received = ::recv (descriptor, buffer, size, 0);
        if (received >= 0 || errno != EINTR)
            return (long) received;
    }
}

long Socket::receiveFrom (void* buffer, size_t size, SocketAddress& from, int* arrivalInterface)
{
    // Cleared before anything can fail, so no index from an earlier call survives.
    if (arrivalInterface != nullptr)
        *arrivalInterface = 0;

    if (descriptor < 0)
        return -1;

    iovec part { buffer, size };
    // Ancillary data is read through cmsghdr pointers, hence the alignment. There is room for the
    // packet info and two int-sized messages.
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (in6_pktinfo)) + CMSG_SPACE (sizeof (int)) * 2] {};

    msghdr message {};
    message.msg_name = from.get();
    message.msg_namelen = SocketAddress::capacity();
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof (control);

    ssize_t received = -1;
    for (;;)
    {
        received = ::recvmsg (descriptor, &message, 0);
        if (received >= 0 || errno != EINTR)
            break;
    }

    if (received < 0)
    {
        // Empties the sender so that a failed receive does not leave an old address looking
        // current.
        from.setSize (0);
        return -1;
    }

    from.setSize (message.msg_namelen);

    if (arrivalInterface != nullptr)
        for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO)
            {
                in6_pktinfo info {};
                // Copied out because the payload of a control message need not be aligned for
                // in6_pktinfo.
                std::memcpy (&info, CMSG_DATA (c), sizeof (info));
                *arrivalInterface = (int) info.ipi6_ifindex;
            }

    return (long) received;
}

Socket::Wait Socket::waitReadable (int timeoutMs) const
{
    if (descriptor < 0)
        return Wait::failed;

    pollfd entry { descriptor, POLLIN, 0 };
    const int result = pollFor (&entry, 1, timeoutMs);

    if (result < 0)
        return Wait::failed;

    return result == 0 ? Wait::timedOut : Wait::ready;
}

Socket::Wait Socket::waitWritable (int timeoutMs) const
{
    if (descriptor < 0)
        return Wait::failed;

    pollfd entry { descriptor, POLLOUT, 0 };
    const int result = pollFor (&entry, 1, timeoutMs);

    // A refused connect reports POLLERR, often along with POLLOUT, so the error bits are tested
    // before writability counts as ready.
    if (result < 0 || (result > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0))
        return Wait::failed;

    return result == 0 ? Wait::timedOut : Wait::ready;
}

bool Socket::waitAnyReadable (const std::vector<const Socket*>& sockets, int timeoutMs, std::vector<bool>& readable)
{
    // Sized and cleared first, so the false returns below still leave one entry per socket.
    readable.assign (sockets.size(), false);

    std::vector<pollfd> entries;
    // Maps poll entries back to the caller's indices. For { null, A, invalid, B } positions is {
    // 1, 3 }, so a result in entries[1] sets readable[3].
    std::vector<size_t> positions;

    for (size_t i = 0; i < sockets.size(); ++i)
        if (sockets[i] != nullptr && sockets[i]->isValid())
        {
            entries.push_back ({ sockets[i]->handle(), POLLIN, 0 });
            positions.push_back (i);
        }

    // Returns at once without using up timeoutMs; a caller that loops on this gets no pause from
    // it.
    if (entries.empty())
        return false;

    if (pollFor (entries.data(), (nfds_t) entries.size(), timeoutMs) <= 0)
        return false;

    bool any = false;
    for (size_t k = 0; k < entries.size(); ++k)
        if ((entries[k].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
        {
            readable[positions[k]] = true;
            any = true;
        }

    return any;
}
