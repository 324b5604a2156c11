#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

#include <sys/socket.h>

// One socket address of any family (IPv4 or IPv6), held in system storage with its
// length, so it can be handed to the socket calls as it is.
class SocketAddress
{
public:
    SocketAddress();
    // Copies the first `length` bytes of a system address; an over-long one is cut.
    SocketAddress (const sockaddr* address, socklen_t length);

    // An IPv6 address from its 16 bytes, a port and a scope (interface index).
    static SocketAddress ipv6 (const std::array<juce::uint8, 16>& bytes, int port, int scopeId = 0);
    // The unspecified IPv6 address (::) on a port.
    static SocketAddress ipv6Any (int port);
    // A numeric IPv6 or IPv4 literal (no name lookup); nothing when it is not one.
    static std::optional<SocketAddress> fromNumeric (const juce::String& literal, int port, int scopeId = 0);
    // Looks host and service up for a stream socket, any family, and gives the first
    // result; blocks for the duration of the lookup. Nothing on an error or no result.
    static std::optional<SocketAddress> resolveStream (const juce::String& host, const juce::String& service);

    bool isEmpty() const noexcept { return length == 0; }
    int family() const noexcept;
    int port() const noexcept;
    void setPort (int port) noexcept;
    int scopeId() const noexcept;
    // The 16 address bytes of an IPv6 address; zeros for any other family.
    std::array<juce::uint8, 16> ipv6Bytes() const noexcept;
    // The numeric host text ("fe80::1", "192.168.1.20"), without port or scope.
    juce::String hostText() const;

    const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*> (&storage); }
    sockaddr* get() noexcept { return reinterpret_cast<sockaddr*> (&storage); }
    socklen_t size() const noexcept { return length; }
    // For calls that fill the address in: the whole storage, then setSize with the result.
    static constexpr socklen_t capacity() noexcept { return sizeof (sockaddr_storage); }
    void setSize (socklen_t newLength) noexcept;

    bool operator== (const SocketAddress& other) const noexcept;

private:
    sockaddr_storage storage {};
    socklen_t length = 0;
};
