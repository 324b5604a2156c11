/*
 * Builds and reads IPv4 and IPv6 addresses inside one zero-filled sockaddr_storage. The length
 * decides whether there is an address at all: family() reports AF_UNSPEC at 0, and the accessors
 * go through family() before they choose a layout to read. Ports are in host order for callers and
 * in network order in the storage. System calls write through get(), and setSize must follow for
 * the result to count.
 */
#include "platform/SocketAddress.h"

#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

SocketAddress::SocketAddress() = default;

SocketAddress::SocketAddress (const sockaddr* address, socklen_t addressLength)
{
    // A null address leaves the object empty.
    if (address == nullptr)
        return;

    length = std::min (addressLength, capacity());
    std::memcpy (&storage, address, (size_t) length);
}

SocketAddress SocketAddress::ipv6 (const std::array<juce::uint8, 16>& bytes, int port, int scopeId)
{
    // Zero-filled so that fields not set here, such as the flow information, are equal in
    // operator==.
    sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    // The cast keeps the low 16 bits, so a port outside 0 to 65535 wraps: 70000 becomes 4464.
    a.sin6_port = htons ((uint16_t) port);
    a.sin6_scope_id = (uint32_t) scopeId;
    std::memcpy (&a.sin6_addr, bytes.data(), bytes.size());
    return { reinterpret_cast<const sockaddr*> (&a), sizeof (a) };
}

SocketAddress SocketAddress::ipv6Any (int port)
{
    return ipv6 ({}, port);
}

std::optional<SocketAddress> SocketAddress::fromNumeric (const juce::String& literal, int port, int scopeId)
{
    const auto text = literal.toStdString();

    sockaddr_in6 a6 {};
    // IPv6 is tried first, and text that is not IPv6 falls through to IPv4. inet_pton takes no
    // zone suffix, so "fe80::1%2" is rejected; the interface goes in scopeId.
    if (inet_pton (AF_INET6, text.c_str(), &a6.sin6_addr) == 1)
    {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons ((uint16_t) port);
        a6.sin6_scope_id = (uint32_t) scopeId;
        return SocketAddress (reinterpret_cast<const sockaddr*> (&a6), sizeof (a6));
    }

    // IPv4 has no scope, so scopeId is ignored from here on.
    sockaddr_in a4 {};
    if (inet_pton (AF_INET, text.c_str(), &a4.sin_addr) == 1)
    {
        a4.sin_family = AF_INET;
        a4.sin_port = htons ((uint16_t) port);
        return SocketAddress (reinterpret_cast<const sockaddr*> (&a4), sizeof (a4));
    }

    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::resolveStream (const juce::String& host, const juce::String& service)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Limits the lookup to stream entries; otherwise the same address can be listed once for each
    // socket type.
    hints.ai_socktype = SOCK_STREAM;

    addrinfo* results = nullptr;
    if (getaddrinfo (host.toRawUTF8(), service.toRawUTF8(), &hints, &results) != 0 || results == nullptr)
        return std::nullopt;

    // Copied before freeaddrinfo releases the list that ai_addr points into.
    SocketAddress first (results->ai_addr, results->ai_addrlen);
    freeaddrinfo (results);
    return first;
}

int SocketAddress::family() const noexcept
{
    return length == 0 ? AF_UNSPEC : storage.ss_family;
}

int SocketAddress::port() const noexcept
{
    switch (family())
    {
        case AF_INET6: return ntohs (reinterpret_cast<const sockaddr_in6*> (&storage)->sin6_port);
        case AF_INET:  return ntohs (reinterpret_cast<const sockaddr_in*> (&storage)->sin_port);
        default:       return 0;
    }
}

void SocketAddress::setPort (int newPort) noexcept
{
    // An empty address has no port field to write, so the call does nothing; set the address
    // first.
    switch (family())
    {
        case AF_INET6: reinterpret_cast<sockaddr_in6*> (&storage)->sin6_port = htons ((uint16_t) newPort); break;
        case AF_INET:  reinterpret_cast<sockaddr_in*> (&storage)->sin_port = htons ((uint16_t) newPort); break;
        default: break;
    }
}

int SocketAddress::scopeId() const noexcept
{
    return family() == AF_INET6 ? (int) reinterpret_cast<const sockaddr_in6*> (&storage)->sin6_scope_id : 0;
}

std::array<juce::uint8, 16> SocketAddress::ipv6Bytes() const noexcept
{
    std::array<juce::uint8, 16> bytes {};
    if (family() == AF_INET6)
        std::memcpy (bytes.data(), &reinterpret_cast<const sockaddr_in6*> (&storage)->sin6_addr, bytes.size());
    return bytes;
}

juce::String SocketAddress::hostText() const
{
    // Starts as zeros, so an empty address or another family gives an empty string.
    char text[INET6_ADDRSTRLEN] {};

    if (family() == AF_INET6)
        inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6*> (&storage)->sin6_addr, text, sizeof (text));
    else if (family() == AF_INET)
        inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (&storage)->sin_addr, text, sizeof (text));

    return juce::String (text);
}

void SocketAddress::setSize (socklen_t newLength) noexcept
{
    // The system reports an address's full length even when it had to cut it; the clamp keeps
    // length within the storage that operator== reads.
    length = std::min (newLength, capacity());
}

bool SocketAddress::operator== (const SocketAddress& other) const noexcept
{
    // Compares raw bytes, so port, scope and flow information count as well as the host. Two empty
    // addresses are equal.
    return length == other.length && std::memcmp (&storage, &other.storage, (size_t) length) == 0;
}
