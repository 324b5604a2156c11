/*
 * Plays the far end of the console link for tests: it builds frames byte by byte, talks over plain
 * sockets and turns what arrives back into readable text. A Listener or dial yields a Connection,
 * whose read hands the received bytes to a FrameSplitter and stores the finished frames in taken,
 * where the describing and counting methods look. Connections and listeners are non-blocking, so
 * nothing arrives by itself: the waiting helpers poll until a condition holds or time runs out.
 * Further helpers read the log file back and use /proc to tell whether a named thread is asleep.
 */
#include "consolelink/ConsolePeer.h"

#include "model/Log.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace bytes;

namespace peer
{
namespace
{
// Reads four bytes with the highest first, so 00 00 01 f4 gives 500. It checks no bounds: the
// caller must know that at + 4 lies within b.
std::uint32_t readBe32 (const Bytes& b, size_t at)
{
    return ((std::uint32_t) b[at] << 24) | ((std::uint32_t) b[at + 1] << 16) | ((std::uint32_t) b[at + 2] << 8) | b[at + 3];
}

// A zero-terminated text at `at` inside [0, end), moving `at` past its padding.
bool readText (const Bytes& b, size_t end, size_t& at, std::string& out)
{
    size_t zero = at;
    while (zero < end && b[zero] != 0)
        ++zero;
    // Without a closing zero the text is incomplete, and `at` stays where it was.
    if (zero >= end)
        return false;
    out.assign (b.begin() + (long) at, b.begin() + (long) zero);
    // Steps to the next multiple of four after the zero: a zero at 37 gives 40, and one at 52
    // gives 56. Offsets count from the start of b, so b must begin where the padding groups begin.
    at = (zero + 4) / 4 * 4;
    return at <= end;
}

// Reads the current flags first so that setting O_NONBLOCK keeps the others.
void makeNonBlocking (int fd)
{
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL, 0) | O_NONBLOCK);
}

std::string floatText (float value)
{
    // Default stream formatting gives six significant digits and drops a trailing ".0", so 2.0f
    // reads "2", just like the integer 2.
    std::ostringstream out;
    out << value;
    return out.str();
}
}

// The cast keeps the two's complement bits, so -2 goes out as ff ff ff fe.
Arg Arg::i (std::int32_t value) { return { 'i', be32 ((std::uint32_t) value) }; }

Arg Arg::f (float value)
{
    // Copies the float's bits unchanged; a cast would convert the value instead, turning 1.5 into
    // 1.
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return { 'f', be32 (bits) };
}

Arg Arg::s (const std::string& value) { return { 's', padded (value) }; }
// For this and the three below, the tag letter is the whole value, so no data follows.
Arg Arg::T() { return { 'T', {} }; }
Arg Arg::F() { return { 'F', {} }; }
Arg Arg::open() { return { '[', {} }; }
Arg Arg::close() { return { ']', {} }; }

Bytes padded (const std::string& t)
{
    // Adds one to four zeros, never none: 37 characters get three and 52 get four. The text
    // therefore always ends in a zero, which readText relies on.
    return text (t) + zeros (4 - t.size() % 4);
}

Bytes frame (std::uint32_t kind, const Bytes& payload)
{
    // The length field counts the payload alone, without the 16 header bytes.
    return hex ("00000001 57617665") + be32 (kind) + be32 ((std::uint32_t) payload.size()) + payload;
}

Bytes messageTo (const std::string& address, const std::vector<Arg>& arguments)
{
    // Tags and data are gathered side by side in one pass, since the frame holds the complete tag
    // text before the first data byte. The order of both must match for a reader to pair them up.
    std::string tags = ",";
    Bytes data;
    for (const auto& a : arguments)
    {
        tags += a.tag;
        data = data + a.data;
    }
    return frame (5, padded (address) + padded (tags) + data);
}

Bytes message (const std::string& command, const std::vector<Arg>& arguments)
{
    return messageTo (prefix + command, arguments);
}

Bytes hello (const std::string& name, const Bytes& identifier)
{
    // The identifier goes in as given and must be 16 bytes long, so that the name's length lands
    // at offset 40, where FrameSplitter::next looks for it. The name itself has no closing zero
    // and no padding.
    return hex ("00000001 57617665 00000001 000001f4 00000000 00010000") + identifier
         + be32 ((std::uint32_t) name.size()) + text (name);
}

std::string WireFrame::describe() const
{
    if (isKeepAlive())
        return "keep-alive";
    // A hello reply is a bare header; one with a payload falls through and is reported as "kind
    // 2".
    if (kind == 2 && bytes.size() == 16)
        return "hello reply";
    if (kind == 1)
        return "hello " + helloName;
    // A message whose payload could not be decoded to its end shows up as "kind 5", without the
    // arguments read so far.
    if (kind != 5 || ! decoded)
        return "kind " + std::to_string (kind);

    // Gives, for example, SetTempo [120] or Name ["a", T], with texts already quoted by the
    // splitter.
    std::string out = command + " [";
    for (size_t i = 0; i < arguments.size(); ++i)
        out += (i > 0 ? ", " : "") + arguments[i];
    return out + "]";
}

void FrameSplitter::append (const std::uint8_t* data, size_t size)
{
    buffer.insert (buffer.end(), data, data + size);
}

// Takes one complete frame off the front of the buffer. While a frame is still incomplete it
// returns nullopt and leaves the buffer alone, so the caller appends more and asks again. One
// append can complete several frames, so call it until it returns nullopt.
std::optional<WireFrame> FrameSplitter::next()
{
    if (buffer.size() < 16)
        return std::nullopt;

    WireFrame f;
    f.kind = readBe32 (buffer, 8);
    size_t length = 0;

    // A hello carries no payload length at offset 12. Its size follows from the name length at
    // offset 40, so 44 bytes must be there before it can be read: a 13-character name makes 57
    // bytes.
    if (f.kind == 1)
    {
        if (buffer.size() < 44)
            return std::nullopt;
        length = 44 + readBe32 (buffer, 40);
    }
    else
    {
        length = 16 + readBe32 (buffer, 12);
    }

    if (buffer.size() < length)
        return std::nullopt;

    f.bytes.assign (buffer.begin(), buffer.begin() + (long) length);
    // The frame leaves the buffer before its payload is decoded, so a malformed message is still
    // consumed and the next call starts at the following frame.
    buffer.erase (buffer.begin(), buffer.begin() + (long) length);

    if (f.kind == 1)
        f.helloName.assign (f.bytes.begin() + 44, f.bytes.end());

    if (f.kind == 5)
    {
        // The payload is copied out so that offset 0 is its first byte, which is what readText
        // measures its padding from.
        const Bytes payload (f.bytes.begin() + 16, f.bytes.end());
        size_t at = 0;
        std::string address, tags;
        // Each early return from here on hands the frame out with decoded unset, so the raw bytes
        // stay available to the caller.
        if (! readText (payload, payload.size(), at, address) || ! readText (payload, payload.size(), at, tags)
            || tags.empty() || tags[0] != ',')
            return f;

        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole address becomes
        // the command.
        f.command = address.substr (address.rfind ('/') + 1);
        // Starts at 1 to skip the comma; `at` moves through the data in step with the tags.
        for (size_t t = 1; t < tags.size(); ++t)
        {
            switch (tags[t])
            {
                case 'i':
                case 'f':
                {
                    if (at + 4 > payload.size())
                        return f;
                    const auto bits = readBe32 (payload, at);
                    at += 4;
                    if (tags[t] == 'i')
                    {
                        f.arguments.push_back (std::to_string ((std::int32_t) bits));
                    }
                    else
                    {
                        float value = 0;
                        std::memcpy (&value, &bits, sizeof (value));
                        f.arguments.push_back (floatText (value));
                    }
                    break;
                }
                case 's':
                {
                    std::string s;
                    if (! readText (payload, payload.size(), at, s))
                        return f;
                    // The quotes keep the text "7" apart from the integer 7 in a description.
                    f.arguments.push_back ("\"" + s + "\"");
                    break;
                }
                case 'T': case 'F': case '[': case ']':
                    f.arguments.push_back (std::string (1, tags[t]));
                    break;
                // The size of an unknown argument's data cannot be told, so nothing after it could
                // be located.
                default:
                    return f;
            }
        }
        // Reached only when each tag was understood and its data was present. Bytes left over
        // after the last argument do not prevent it.
        f.decoded = true;
    }

    return f;
}

// Takes over the descriptor: the destructor closes it, so the caller must not.
Connection::Connection (int descriptor) : fd (descriptor)
{
    makeNonBlocking (fd);
}

Connection::~Connection()
{
    if (fd >= 0)
        ::close (fd);
}

// Makes a single attempt and may send just part of the data. A full socket buffer and a failed
// connection both return 0. MSG_NOSIGNAL turns writing to a closed connection into an error
// instead of a signal that would end the process.
size_t Connection::sendSome (const std::uint8_t* data, size_t size)
{
    const auto sent = ::send (fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent > 0 ? (size_t) sent : 0;
}

bool Connection::send (const Bytes& b)
{
    size_t done = 0;
    // One deadline covers the whole block, however many partial sends it takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
    while (done < b.size())
    {
        const auto sent = ::send (fd, b.data() + done, b.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            done += (size_t) sent;
            continue;
        }
        // A full buffer or an interrupted call is worth another try; other errors end the attempt.
        // On false, part of the block may already have gone out.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Sleeps until there is room, but for 10 ms at most, so that the deadline is checked
        // again.
        pollfd entry { fd, POLLOUT, 0 };
        ::poll (&entry, 1, 10);
    }
    return true;
}

// Takes everything that has arrived without waiting. The bytes are kept twice: raw in all, and cut
// into frames in taken.
void Connection::read()
{
    std::uint8_t buffer[65536];
    for (;;)
    {
        const auto got = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (got > 0)
        {
            all.insert (all.end(), buffer, buffer + got);
            splitter.append (buffer, (size_t) got);
            while (auto f = splitter.next())
                taken.push_back (std::move (*f));
            continue;
        }
        // A result of 0 is an orderly end and leaves errno without meaning, so it is tested first.
        // Errors such as a reset also count as the end, while an empty socket or an interrupted
        // call only stops this round.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            endedByClient = true;
        return;
    }
}

// The index counts positions in taken, keep-alives included, even when they are left out of the
// result. Note taken.size() before an action to see what came after it.
std::vector<std::string> Connection::describedSince (size_t from, bool withKeepAlives) const
{
    std::vector<std::string> out;
    for (size_t i = from; i < taken.size(); ++i)
        if (withKeepAlives || ! taken[i].isKeepAlive())
            out.push_back (taken[i].describe());
    return out;
}

size_t Connection::keepAliveCount() const
{
    size_t n = 0;
    for (const auto& f : taken)
        n += f.isKeepAlive() ? 1 : 0;
    return n;
}

// Keeps the message loop running while it waits and reads before each check, so the condition sees
// the newest frames.
bool Connection::pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    return testing_support::runMessageLoopUntil ([&] { read(); return condition(); }, timeoutMs);
}

// Waits without running the message loop, so the calling thread is held up. The condition is
// checked at least once, even with a time-out of 0.
bool Connection::blockUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        read();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Wakes as soon as data arrives. The 5 ms limit lets a condition that does not depend on
        // this socket be noticed too.
        pollfd entry { fd, POLLIN, 0 };
        ::poll (&entry, 1, 5);
    }
}

void Connection::close()
{
    ::shutdown (fd, SHUT_RDWR);
    ::close (fd);
    // Keeps the destructor from closing the number again, which may belong to another descriptor
    // by then.
    fd = -1;
}

void Connection::reset()
{
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset, so
    // the other side sees an error instead of an orderly end.
    const linger zeroLinger { 1, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &zeroLinger, sizeof (zeroLinger));
    ::close (fd);
    fd = -1;
}

void Connection::setReceiveBuffer (int size)
{
    ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
}

// A descriptor passed in is taken over as it is and must already be bound and listening, with a
// family that matches, since address() goes by it. Otherwise a loopback socket is opened; if
// binding or listening fails, fd stays at -1.
Listener::Listener (int familyToUse, int backlog, int descriptor) : fd (descriptor), family (familyToUse)
{
    if (fd < 0)
    {
        fd = ::socket (family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port stays 0 and the system picks a free one, which port() reads back.
        sockaddr_storage address {};
        socklen_t length = 0;
        if (family == AF_INET6)
        {
            auto* a = reinterpret_cast<sockaddr_in6*> (&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof (sockaddr_in6);
        }
        else
        {
            auto* a = reinterpret_cast<sockaddr_in*> (&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            length = sizeof (sockaddr_in);
        }
        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (fd, backlog) != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        makeNonBlocking (fd);
}

Listener::~Listener()
{
    if (filler >= 0)
        ::close (filler);
    if (fd >= 0)
        ::close (fd);
}

int Listener::port() const
{
    sockaddr_storage address {};
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    return address.ss_family == AF_INET6 ? ntohs (reinterpret_cast<sockaddr_in6*> (&address)->sin6_port)
                                         : ntohs (reinterpret_cast<sockaddr_in*> (&address)->sin_port);
}

juce::String Listener::address() const
{
    return (family == AF_INET6 ? "[::1]:" : "127.0.0.1:") + juce::String (port());
}

std::unique_ptr<Connection> Listener::tryAccept()
{
    // The listening socket does not block, so an empty queue gives nullptr at once. The accepted
    // socket does not inherit that mode on Linux; the Connection constructor sets it.
    const int accepted = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted >= 0 ? std::make_unique<Connection> (accepted) : nullptr;
}

std::unique_ptr<Connection> Listener::accept (int timeoutMs)
{
    std::unique_ptr<Connection> c;
    // The message loop runs between attempts, so code on this thread can make the connection being
    // waited for. After a time-out the result is nullptr.
    testing_support::runMessageLoopUntil ([&] { c = tryAccept(); return c != nullptr; }, timeoutMs);
    return c;
}

// The system completes this connection without an accept, and it then occupies a place in the
// queue. It adds just one, so the queue is full only if the backlog is small enough; on Linux a
// backlog of 0 has room for one.
bool Listener::fillAcceptQueue()
{
    sockaddr_storage address {};
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    filler = ::socket (family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return ::connect (filler, reinterpret_cast<sockaddr*> (&address), length) == 0;
}

// Call this before accepting anyone else, or that accept receives the filler instead.
void Listener::drainFiller()
{
    // The filler is the oldest entry of the queue.
    if (auto c = tryAccept())
        c->close();
}

// Lets the system choose a port, then closes the socket without ever listening. Connections to the
// port are refused as long as nothing else starts listening on it.
int refusingPort()
{
    const int probe = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (probe, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    socklen_t length = sizeof (a);
    ::getsockname (probe, reinterpret_cast<sockaddr*> (&a), &length);
    ::close (probe);
    return ntohs (a.sin_port);
}

int dialDescriptor (const std::string& host, int port, const std::string& interfaceName)
{
    sockaddr_storage address {};
    socklen_t length = 0;

    // A colon marks an IPv6 address. Hosts must be numeric, because inet_pton looks up no names.
    if (host.find (':') != std::string::npos)
    {
        auto* a = reinterpret_cast<sockaddr_in6*> (&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons ((std::uint16_t) port);
        if (inet_pton (AF_INET6, host.c_str(), &a->sin6_addr) != 1)
            return -1;
        // A link-local address is ambiguous without its interface. An unknown name gives index 0,
        // which means no scope.
        if (! interfaceName.empty())
            a->sin6_scope_id = if_nametoindex (interfaceName.c_str());
        length = sizeof (sockaddr_in6);
    }
    else
    {
        auto* a = reinterpret_cast<sockaddr_in*> (&address);
        a->sin_family = AF_INET;
        a->sin_port = htons ((std::uint16_t) port);
        if (inet_pton (AF_INET, host.c_str(), &a->sin_addr) != 1)
            return -1;
        length = sizeof (sockaddr_in);
    }

    const int fd = ::socket (address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), length) != 0)
    {
        ::close (fd);
        return -1;
    }
    // Sends small writes at once instead of holding them back to be joined with later ones.
    const int on = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    return fd;
}

std::unique_ptr<Connection> dial (int port, int family)
{
    // Connects while the socket still blocks, so a returned Connection is already established; its
    // constructor then switches the mode.
    const int fd = dialDescriptor (family == AF_INET6 ? "::1" : "127.0.0.1", port);
    return fd >= 0 ? std::make_unique<Connection> (fd) : nullptr;
}

// Listens on all IPv4 interfaces at a port the system picks. The caller owns the descriptor and
// can hand it to a Listener, which also makes it non-blocking.
int listenOnAnyIpv4()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_ANY);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (fd, 16) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}
}

namespace logfile
{
juce::File path()
{
    return appDataFolder().getChildFile ("Log.txt");
}

std::vector<std::string> rawLines()
{
    std::vector<std::string> lines;
    const auto content = path().loadFileAsString().toStdString();
    size_t start = 0;
    // A closing line break adds no empty entry: "a\r\nb\r\n" gives a and b. A missing or empty
    // file gives no lines.
    while (start < content.size())
    {
        const auto end = content.find ("\r\n", start);
        if (end == std::string::npos)
        {
            // The last line may not have its line break yet; it is returned as far as it goes.
            lines.push_back (content.substr (start));
            break;
        }
        lines.push_back (content.substr (start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> messages()
{
    std::vector<std::string> out;
    for (const auto& line : rawLines())
    {
        // "YYYY-MM-DD HH:MM:SS <level> <message>"
        const auto levelEnd = line.find (' ', 20);
        // Date, time and their spaces fill positions 0 to 19, so the first space from 20 on ends
        // the level. A line without one, such as a short one, is kept whole.
        out.push_back (levelEnd == std::string::npos ? line : line.substr (levelEnd + 1));
    }
    return out;
}

int count (const std::string& message)
{
    int n = 0;
    for (const auto& m : messages())
        n += m == message ? 1 : 0;
    return n;
}

int countStartingWith (const std::string& start)
{
    int n = 0;
    // Searching backwards from position 0 can match only there, which makes this a test for the
    // beginning of the message.
    for (const auto& m : messages())
        n += m.rfind (start, 0) == 0 ? 1 : 0;
    return n;
}

bool pumpUntilLogged (const std::string& message, int times, int timeoutMs)
{
    // Reads the whole file again on each round and accepts more matches than asked for.
    return testing_support::runMessageLoopUntil ([&] { return count (message) >= times; }, timeoutMs);
}
}

namespace threads
{
// Linux keeps only 15 characters of a thread's name, so a longer name finds nothing. A thread that
// ends during the search fails to open or read and is passed over.
std::vector<int> named (const std::string& name)
{
    std::vector<int> ids;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string threadName;
            if (std::getline (comm, threadName) && threadName == name)
                ids.push_back (std::atoi (entry->d_name));
        }
        ::closedir (tasks);
    }
    return ids;
}

namespace
{
// What /proc says the thread is waiting in: "<number> <uaddr> <op> <val> <timeout> ...".
// Condition variables wait with a futex bitset operation; the time-out is null
// when they wait without one.
enum class Sleep { other, eventWithoutTimeout, eventWithTimeout };

Sleep sleepOf (int tid)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (tid) + "/syscall");
    std::string number, uaddr, op, val, timeout;
    // A running thread's entry holds no such fields, so reading them fails and it counts as other.
    if (! (file >> number >> uaddr >> op >> val >> timeout) || number != std::to_string (SYS_futex))
        return Sleep::other;
    // The mask strips the flag bits from the operation: 0x89 and 0x189 both leave 9, the bitset
    // wait.
    if ((std::stoul (op, nullptr, 16) & 0x7f) != 9)
        return Sleep::other;
    // This field is a pointer, so zero means that no time-out was given, not one of zero length.
    return std::stoul (timeout, nullptr, 16) == 0 ? Sleep::eventWithoutTimeout : Sleep::eventWithTimeout;
}
}

bool parkedWithoutTimeout (int tid)
{
    return sleepOf (tid) == Sleep::eventWithoutTimeout;
}

bool waitingWithTimeout (int tid)
{
    return sleepOf (tid) == Sleep::eventWithTimeout;
}

bool pumpUntilParked (const std::string& name, int timeoutMs)
{
    return testing_support::runMessageLoopUntil ([&]
    {
        // Waits for exactly one thread of that name. With none or several it keeps waiting, since
        // it could not tell which one is meant.
        const auto ids = named (name);
        return ids.size() == 1 && parkedWithoutTimeout (ids[0]);
    }, timeoutMs);
}
}
