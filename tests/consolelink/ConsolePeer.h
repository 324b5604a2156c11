#pragma once

// A console written in the test: frames built and read byte by byte from the wire
// layout (never with the program's codec), plain POSIX sockets on loopback or in a
// private network namespace, and the helpers the connection tests share: the log
// file as lines, and a look at the client's thread from /proc.
#include "consolelink/TestBytes.h"
#include "support/MessageLoop.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace peer
{
using bytes::Bytes;

// The fixed start of every address the program sends and the peer uses.
inline const std::string prefix = "/prolink/console1/";

// One argument as the peer writes it: its tag and its data bytes.
struct Arg
{
    char tag;
    Bytes data;

    static Arg i (std::int32_t value);
    static Arg f (float value);
    static Arg s (const std::string& value);
    static Arg T();
    static Arg F();
    static Arg open();
    static Arg close();
};

// A text with its 1 to 4 zero bytes, up to the next multiple of 4.
Bytes padded (const std::string& text);
// A generic frame: 1, "Wave", the kind, the payload's length, the payload.
Bytes frame (std::uint32_t kind, const Bytes& payload);
// A message frame for prefix + command.
Bytes message (const std::string& command, const std::vector<Arg>& arguments);
// A message frame for an address as it stands.
Bytes messageTo (const std::string& address, const std::vector<Arg>& arguments);
// A hello: 1, "Wave", 1, 500, 0, 65536, the 16-byte identifier, the name's length, the name.
Bytes hello (const std::string& name, const Bytes& identifier = bytes::zeros (16));

inline const Bytes keepAlive = bytes::hex ("00000001 57617665 00000004 00000000");
inline const Bytes helloReply = bytes::hex ("00000001 57617665 00000002 00000000");

// One frame from the program's stream, read by the peer.
struct WireFrame
{
    std::uint32_t kind = 0;
    Bytes bytes;
    std::string helloName;   // kind 1
    bool decoded = false;    // kind 5 with a payload the peer could read
    std::string command;     // the text after the address's last "/"
    std::vector<std::string> arguments;   // 7, 120.5, "text", T, F, [, ]

    // "ResultCommand [7, 0, \"/prolink/console1/RecallSnapshot succeeded\"]",
    // "keep-alive", "hello reply", "hello <name>", or "kind <n>".
    std::string describe() const;
    bool isKeepAlive() const { return kind == 4 && bytes.size() == 16; }
};

// Cuts the program's byte stream into frames by the wire layout.
class FrameSplitter
{
public:
    void append (const std::uint8_t* data, size_t size);
    std::optional<WireFrame> next();
    size_t pending() const { return buffer.size(); }

private:
    Bytes buffer;
};

// The peer's end of one accepted connection. Non-blocking; every read takes what
// has arrived. Used from one thread at a time.
class Connection
{
public:
    explicit Connection (int descriptor);
    ~Connection();
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    int descriptor() const { return fd; }

    // Sends all of it, waiting for room as long as the safety net allows.
    bool send (const Bytes& b);
    // Sends what fits now; returns the bytes taken (0 when the buffer is full).
    size_t sendSome (const std::uint8_t* data, size_t size);

    // Takes in whatever has arrived.
    void read();
    // The client closed or reset its end (seen by a read).
    bool ended() const { return endedByClient; }

    const Bytes& received() const { return all; }
    const std::vector<WireFrame>& frames() const { return taken; }
    // The frames other than keep-alives, from index `from` of frames().
    std::vector<std::string> describedSince (size_t from, bool withKeepAlives = false) const;
    size_t keepAliveCount() const;

    // Reads and runs the message loop until the condition holds.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = testing_support::patientMs);
    // Reads without running the message loop (for other threads, or while the
    // message thread must stay busy).
    bool blockUntil (const std::function<bool()>& condition, int timeoutMs = testing_support::patientMs);

    // An orderly close (FIN), or a reset (RST through a zero linger).
    void close();
    void reset();
    // Takes no more from the socket: what the program sends piles up.
    void setReceiveBuffer (int size);

private:
    int fd = -1;
    bool endedByClient = false;
    Bytes all;
    FrameSplitter splitter;
    std::vector<WireFrame> taken;
};

// A listening TCP socket: on 127.0.0.1 or ::1, or on any address (for a namespace).
class Listener
{
public:
    // `descriptor` an already listening socket (made inside a namespace), or -1 to
    // make one on loopback of the family with this backlog.
    explicit Listener (int family = AF_INET, int backlog = 16, int descriptor = -1);
    ~Listener();
    Listener (const Listener&) = delete;
    Listener& operator= (const Listener&) = delete;

    int port() const;
    // "127.0.0.1:<port>" or "[::1]:<port>".
    juce::String address() const;

    std::unique_ptr<Connection> tryAccept();
    // Accepts the next connection, running the message loop while it waits.
    std::unique_ptr<Connection> accept (int timeoutMs = testing_support::patientMs);

    // Fills the accept queue of a backlog-0 listener with one connection of its
    // own, so that the kernel drops every further connection attempt unanswered.
    bool fillAcceptQueue();
    // Takes the filler off the queue again: waiting connects then get through.
    void drainFiller();

private:
    int fd = -1;
    int family;
    int filler = -1;
};

// A port on loopback where nothing listens: connecting there is refused.
int refusingPort();

// Dials a numeric address ("127.0.0.1", "::1", "fe80::a") and port from the current
// thread's network namespace, through the named interface for a link-local address;
// blocks until connected. -1 when refused or on an error.
int dialDescriptor (const std::string& host, int port, const std::string& interfaceName = {});
// The same on loopback as a connection; nullptr when refused.
std::unique_ptr<Connection> dial (int port, int family = AF_INET);

// A socket in the current thread's network namespace listening on any IPv4
// address and a free port; -1 on failure.
int listenOnAnyIpv4();
}

// The program's log, read back line by line.
namespace logfile
{
juce::File path();
// The messages of Log.txt, each without its time stamp and level.
std::vector<std::string> messages();
// The lines of Log.txt exactly as written (CR LF taken off).
std::vector<std::string> rawLines();
int count (const std::string& message);
int countStartingWith (const std::string& start);
// Runs the message loop until the log holds the message `times` times.
bool pumpUntilLogged (const std::string& message, int times = 1, int timeoutMs = testing_support::patientMs);
}

// The client's thread as the system sees it.
namespace threads
{
// The ids of this process's threads with that name.
std::vector<int> named (const std::string& name);
// The thread sleeps on an event with no time-out: parked, polling nothing.
bool parkedWithoutTimeout (int tid);
// The thread sleeps on an event until a time-out (an ask waiting for its answer).
bool waitingWithTimeout (int tid);
// Waits (running the message loop) until the one thread with that name is parked.
bool pumpUntilParked (const std::string& name, int timeoutMs = testing_support::patientMs);
}
