// The console link's client against a console on loopback, beside a plain echo
// measured in the same run.
//
//   build/<dir>/bench/bench_consolelink --benchmark_repetitions=3 2>consolelink-log.txt
//
// The client dials a console written here (127.0.0.1, a port of its own), greets it
// and then answers its requests as in the application: the "ProLink" thread reads and
// answers, the callbacks run on the message thread, which is this program's main
// thread running JUCE's own dispatch loop (the one the application runs; the loop
// with a time limit sleeps a millisecond whenever it finds nothing to do, which would
// be measured as the client's). The log goes to a fresh HOME; the lines it writes also
// go to stderr, hence the redirection above.
//
// The echo is a thread doing recv and send of the same bytes on a loopback socket with
// TCP_NODELAY. Both are driven by the same peer code, on a thread of its own, with the
// same request frames: the console's requests are built here with a small byte writer
// of this file (not the project's codec), and the peer reads the answers with its own
// small reader.
//
// The client's options are the defaults but for the pauses between connection
// attempts (shortened, as they only add waiting here).
//
// MixedCommands/window:<n>: fourteen commands in turn (recall, tempo, the snapshot
//   list, the rack description, highlight, the two controller values, the operation
//   mode, store, insert, rename, delete, save, load; the last six wait for the message
//   thread's answer), at most n unanswered at a time. client_per_s: requests answered
//   per second; echo_per_s: the echo's rate for the same frames; rate_ratio =
//   client/echo. With one at a time also the median round trips of the asked commands
//   and of the others, beside the echo's.
// TurnedDownCommands/window:1: the same for a command the client does not know (each
//   is answered "failed" and logged); log_lines_per_request shows what the log takes.
// RecallSnapshotLatency: one RecallSnapshot at a time; from the peer's send to the
//   moment onRecallSnapshot starts on the message thread, against the echo's round
//   trip of the same frame. p99_ratio = client p99 / echo p99; the target is at most 2
//   (target_met).
// Soak: 10^5 frames in random pieces (the mix above, one request in a hundred with a
//   command the client turns down, one frame in fifty a keep-alive, sixteen requests
//   unanswered at most); the callbacks of store and of the controller value queue the
//   two host notices. The same frames run once before the measurement, so that what
//   grows once to its high-water mark has grown. Every request must be answered
//   exactly once, by its id, and every callback run once; the counters compare the
//   process's resident memory and heap, the client socket's unread and unsent bytes in
//   the kernel, and the notice bytes queued but not yet received, before and after.
//   The client's frame reader (a local of its connection thread) and its outgoing
//   queue (private) cannot be read from outside: the reader holds no bytes once the
//   last frame sent has been answered (frames are handled in order and the peer sends
//   only whole frames), and the queue is empty once every notice queued has arrived.
// RelayForwarding/frame:<n>: a second client of its own relays a rack written here to
//   its own console peer (both on loopback, joined as in the application: the rack is
//   shown the console's hello, says its own, the client reconnects presenting it and
//   the console answers). One frame at a time from the console peer's send until the
//   whole frame has arrived at the rack peer; frame 0 is a RecallSnapshot (passed on
//   and also followed by the client's session), frame 1 a ChangeControllerValue while
//   the rack owns touch-and-turn (passed on only). Beside it, in the same iteration, a
//   plain forwarder: a thread copying bytes between two loopback sockets (recv, send),
//   driven the same way with the same frames. p99_ratio = relay p99 / forwarder p99;
//   the target is at most 2 (target_met). The rack sends a keep-alive now and then
//   between frames, as a live one does.
#include "consolelink/ProLinkClient.h"
#include "model/Log.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

double percentileUs (std::vector<std::int64_t> samplesNs, double p)
{
    if (samplesNs.empty())
        return 0.0;
    std::sort (samplesNs.begin(), samplesNs.end());
    const auto rank = (size_t) std::max (1.0, std::ceil (p * (double) samplesNs.size()));
    return (double) samplesNs[std::min (rank, samplesNs.size()) - 1] / 1000.0;
}

//==============================================================================
// The console's side of the wire, written from the frame layout: big-endian words,
// texts padded with 1 to 4 zero bytes to a multiple of 4.
namespace wire
{
void put32 (std::string& out, std::uint32_t v)
{
    out.push_back ((char) (v >> 24));
    out.push_back ((char) (v >> 16));
    out.push_back ((char) (v >> 8));
    out.push_back ((char) v);
}

void putPadded (std::string& out, const std::string& text)
{
    out += text;
    out.append (4 - text.size() % 4, '\0');
}

std::uint32_t get32 (const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*> (p);
    return (std::uint32_t) b[0] << 24 | (std::uint32_t) b[1] << 16 | (std::uint32_t) b[2] << 8 | b[3];
}

struct Arg
{
    char tag;
    std::int32_t number = 0;
    std::string text;
};

Arg i (std::int32_t v) { return { 'i', v, {} }; }
Arg f (float v) { std::int32_t bits; std::memcpy (&bits, &v, 4); return { 'f', bits, {} }; }
Arg s (std::string v) { return { 's', 0, std::move (v) }; }
Arg b (bool v) { return { v ? 'T' : 'F', 0, {} }; }

std::string frame (std::uint32_t kind, const std::string& payload)
{
    std::string out;
    put32 (out, 1);
    out += "Wave";
    put32 (out, kind);
    put32 (out, (std::uint32_t) payload.size());
    out += payload;
    return out;
}

std::string message (const std::string& command, const std::vector<Arg>& args)
{
    std::string payload, tags = ",";
    putPadded (payload, "/benchconsole/cmd/" + command);
    for (const auto& a : args)
        tags.push_back (a.tag);
    putPadded (payload, tags);
    for (const auto& a : args)
    {
        if (a.tag == 'i' || a.tag == 'f')
            put32 (payload, (std::uint32_t) a.number);
        else if (a.tag == 's')
            putPadded (payload, a.text);
    }
    return frame (5, payload);
}

std::string hello (const std::string& name)
{
    std::string out;
    put32 (out, 1);
    out += "Wave";
    put32 (out, 1);
    put32 (out, 500);
    put32 (out, 0);
    put32 (out, 65536);
    for (int n = 0; n < 16; ++n)
        out.push_back ((char) (0xC0 + n));
    put32 (out, (std::uint32_t) name.size());
    out += name;
    return out;
}

const std::string keepAlive = frame (4, {});

// What the peer needs of one received frame.
struct Received
{
    std::uint32_t kind = 0;
    std::string command;                    // after the address's last "/"
    std::optional<std::int32_t> firstInt;   // argument 0 when it is an integer
    size_t size = 0;
};

// Cuts whole frames off the received bytes.
class Reader
{
public:
    void append (const char* data, size_t size) { buffer.append (data, size); }

    // False when no whole frame is buffered; `broken` when the stream makes no sense.
    bool next (Received& out)
    {
        const size_t left = buffer.size() - start;
        if (broken || left < 16)
            return compact();
        const char* p = buffer.data() + start;
        if (get32 (p) != 1 || std::memcmp (p + 4, "Wave", 4) != 0)
            return broken = true, false;

        out = {};
        out.kind = get32 (p + 8);
        if (out.kind == 1)
        {
            if (left < 44 || left < 44 + (size_t) get32 (p + 40))
                return compact();
            out.size = 44 + get32 (p + 40);
        }
        else
        {
            const size_t n = get32 (p + 12);
            if (n > 0x100000)
                return broken = true, false;
            if (left < 16 + n)
                return compact();
            out.size = 16 + n;
            if (out.kind == 5)
                decode (p + 16, n, out);
        }
        start += out.size;
        return true;
    }

    bool broken = false;

private:
    bool compact()
    {
        buffer.erase (0, start);
        start = 0;
        return false;
    }

    static void decode (const char* payload, size_t n, Received& out)
    {
        const auto* end = static_cast<const char*> (std::memchr (payload, 0, n));
        if (end == nullptr)
            return;
        const std::string address (payload, end);
        out.command = address.substr (address.rfind ('/') + 1);
        size_t pos = ((size_t) (end - payload) + 4) & ~(size_t) 3;
        if (pos >= n || payload[pos] != ',')
            return;
        const auto* tagsEnd = static_cast<const char*> (std::memchr (payload + pos, 0, n - pos));
        if (tagsEnd == nullptr)
            return;
        const bool firstIsInt = tagsEnd - (payload + pos) >= 2 && payload[pos + 1] == 'i';
        pos = ((size_t) (tagsEnd - payload) + 4) & ~(size_t) 3;
        if (firstIsInt && pos + 4 <= n)
            out.firstInt = (std::int32_t) get32 (payload + pos);
    }

    std::string buffer;
    size_t start = 0;
};
}

//==============================================================================
// The commands of the mix, and what each one makes the client call.
enum Command
{
    recall, tempo, snapshotList, rackInfo, highlight, controllerValue, controllerSwitch, operationMode,
    store, insert, rename, remove, save, load, turnedDown, commandCount
};
constexpr int mixedCommandCount = turnedDown;   // the mix without the turned-down one

// The callback each command runs once, or -1.
int callbackOf (Command c)
{
    switch (c)
    {
        case snapshotList: case rackInfo: case highlight: case turnedDown: return -1;
        default: return (int) c;
    }
}

std::string request (Command c, std::int32_t id, int n)
{
    using namespace wire;
    const int place = n % 16;
    switch (c)
    {
        case recall:           return message ("RecallSnapshot", { i (id), i (place) });
        case tempo:            return message ("SetTempo", { i (id), f (120.5f) });
        case snapshotList:     return message ("GetListOfSnapshots", { i (id) });
        case rackInfo:         return message ("GetRacksInfo", { i (id) });
        case highlight:        return message ("HighlightSnapshot", { i (id), i (place) });
        case controllerValue:  return message ("ChangeControllerValue", { i (id), i (n % 128) });
        case controllerSwitch: return message ("SwitchControllerValue", { i (id), b (n % 2 == 0) });
        case operationMode:    return message ("SetOperationMode", { i (id), i (n % 2) });
        case store:            return message ("StoreSnapshotAs", { i (id), i (1), i (place), s ("Scene " + std::to_string (place)) });
        case insert:           return message ("InsertSnapshot", { i (id), i (place), s ("Inserted") });
        case rename:           return message ("SetSnapshotName", { i (id), i (1), i (place), s ("Verse " + std::to_string (n)) });
        case remove:           return message ("DeleteSnapshot", { i (id), i (1), i (place) });
        case save:             return message ("SaveSession", { i (id), s ("Show") });
        case load:             return message ("LoadSession", { i (id), s ("Show") });
        case turnedDown:       return message ("FetchTheMoon", { i (id) });
        case commandCount:     break;
    }
    return {};
}

// Ids are never reused in a run, so an answer meant for an earlier job is never
// taken for one of the current job.
std::atomic<std::int32_t> nextId { 1 };

struct Outgoing
{
    std::string bytes;
    std::int32_t id = -1;        // -1: a frame that gets no answer
    Command command = commandCount;
};

struct Job
{
    std::vector<Outgoing> frames;
    std::int32_t firstId = 0;    // request k of the job has the id firstId + k (k counts every frame)
    int window = 1;
    bool randomPieces = false;
    // When set, the next frame waits until onRecallSnapshot has stamped the last one.
    const std::vector<std::atomic<std::int64_t>>* recallSeen = nullptr;

    // Filled by the peer; sized by prepare so that the soak's memory is measured
    // with them in place.
    std::vector<std::int64_t> sentNs, answeredNs;
    std::vector<std::uint8_t> answers;
    std::int64_t stray = 0, duplicates = 0;
    double seconds = 0.0;
    std::string error;

    void prepare()
    {
        sentNs.assign (frames.size(), 0);
        answeredNs.assign (frames.size(), 0);
        answers.assign (frames.size(), 0);
        stray = duplicates = 0;
        seconds = 0.0;
        error.clear();
    }

    size_t requests() const
    {
        return (size_t) std::count_if (frames.begin(), frames.end(), [] (const Outgoing& o) { return o.id >= 0; });
    }
};

Job makeJob (const std::vector<Command>& commands, int window)
{
    Job job;
    job.window = window;
    job.firstId = nextId.fetch_add ((std::int32_t) commands.size());
    for (size_t k = 0; k < commands.size(); ++k)
    {
        const auto id = job.firstId + (std::int32_t) k;
        if (commands[k] == commandCount)
            job.frames.push_back ({ wire::keepAlive, -1, commandCount });
        else
            job.frames.push_back ({ request (commands[k], id, (int) k), id, commands[k] });
    }
    job.prepare();
    return job;
}

std::vector<Command> mixedCommands (size_t count)
{
    std::vector<Command> commands;
    for (size_t k = 0; k < count; ++k)
        commands.push_back ((Command) (k % mixedCommandCount));
    return commands;
}

//==============================================================================
bool setNoDelayNonBlocking (int fd)
{
    const int one = 1;
    return ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0
        && ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK) == 0;
}

int listenOnLoopback (int& port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind (fd, (sockaddr*) &address, sizeof address) != 0 || ::listen (fd, 4) != 0
        || ::getsockname (fd, (sockaddr*) &address, &length) != 0)
    {
        std::perror ("listen on loopback");
        std::exit (1);
    }
    port = ntohs (address.sin_port);
    return fd;
}

// Sends everything, waiting for room when the socket is full.
bool sendWhole (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto sent = ::send (fd, data, size, MSG_NOSIGNAL);
        if (sent > 0)
        {
            data += sent;
            size -= (size_t) sent;
        }
        else if (sent < 0 && (errno == EAGAIN || errno == EINTR))
        {
            pollfd p { fd, POLLOUT, 0 };
            ::poll (&p, 1, 100);
        }
        else
            return false;
    }
    return true;
}

// The peer to compare against: recv and send back the same bytes.
class Echo
{
public:
    Echo()
    {
        int port = 0;
        const int listener = listenOnLoopback (port);
        peerSide = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((std::uint16_t) port);
        if (::connect (peerSide, (sockaddr*) &address, sizeof address) != 0)
        {
            std::perror ("connect to the echo");
            std::exit (1);
        }
        echoSide = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close (listener);
        const int one = 1;
        ::setsockopt (echoSide, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        thread = std::thread ([this]
        {
            std::vector<char> chunk (8192);
            for (;;)
            {
                const auto received = ::recv (echoSide, chunk.data(), chunk.size(), 0);
                if (received <= 0 || ! sendWhole (echoSide, chunk.data(), (size_t) received))
                    break;
            }
        });
    }

    ~Echo()
    {
        ::shutdown (echoSide, SHUT_RDWR);
        thread.join();
        ::close (echoSide);
    }

    // The end the driving peer uses; the peer owns it from then on.
    int peerSide = -1;

private:
    int echoSide = -1;
    std::thread thread;
};

//==============================================================================
// One end of a connection driven on a thread of its own: the console facing the
// client, or the sender facing the echo. Jobs are handed over and waited for; in
// between, the console keeps its connection alive and reads what the client sends.
class Peer
{
public:
    enum class Role { console, echoSender };

    Peer (Role r, int descriptor) : role (r)
    {
        if (role == Role::console)
            listener = descriptor;
        else
        {
            connection = descriptor;
            setNoDelayNonBlocking (connection);
        }
        thread = std::thread ([this] { loop(); });
    }

    ~Peer()
    {
        quit = true;
        wake();
        thread.join();
        if (connection >= 0)
            ::close (connection);
        if (listener >= 0)
            ::close (listener);
        ::close (wakeFd);
    }

    // Runs the job on the peer's thread and returns when it is done.
    void run (Job& job)
    {
        std::unique_lock<std::mutex> guard (jobLock);
        pending = &job;
        wake();
        jobDone.wait (guard, [this] { return pending == nullptr; });
    }

    bool greeted() const { return greetedOnce.load(); }

    // Over the whole run: the host notices' bytes, and answers that arrived outside a job.
    std::atomic<std::int64_t> noticeBytes { 0 }, strayAnswers { 0 };
    std::atomic<int> connections { 0 };

private:
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof one);
    }

    void loop()
    {
        auto lastSent = nowNs();
        while (! quit)
        {
            if (connection < 0 && acceptAndGreet())
                lastSent = nowNs();

            Job* job = nullptr;
            {
                std::lock_guard<std::mutex> guard (jobLock);
                job = pending;
            }
            if (job != nullptr)
            {
                if (connection < 0)
                    job->error = "the client is not connected";
                else
                    runJob (*job);
                lastSent = nowNs();
                {
                    std::lock_guard<std::mutex> guard (jobLock);
                    pending = nullptr;
                }
                jobDone.notify_all();
                continue;
            }

            if (connection < 0)
                continue;

            pollfd p[2] { { connection, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
            ::poll (p, 2, 100);
            if (p[1].revents & POLLIN)
            {
                std::uint64_t count;
                [[maybe_unused]] const auto got = ::read (wakeFd, &count, sizeof count);
            }
            if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && ! receive (nullptr))
                dropConnection();

            // The client drops a console that stays silent for 5 s.
            if (role == Role::console && connection >= 0 && nowNs() - lastSent > 1'000'000'000)
            {
                if (! sendWhole (connection, wire::keepAlive.data(), wire::keepAlive.size()))
                    dropConnection();
                lastSent = nowNs();
            }
        }
    }

    void dropConnection()
    {
        ::close (connection);
        connection = -1;
        reader = {};
    }

    // Takes the client's connection, waits for its hello and answers with the
    // console's; the client then answers with its hello reply and notifications.
    bool acceptAndGreet()
    {
        pollfd p[2] { { listener, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll (p, 2, 100) <= 0 || ! (p[0].revents & POLLIN))
            return false;
        connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return false;
        if (! setNoDelayNonBlocking (connection))
        {
            dropConnection();
            return false;
        }

        const auto deadline = nowNs() + 10'000'000'000;
        bool helloSeen = false;
        while (! helloSeen && nowNs() < deadline)
        {
            pollfd c { connection, POLLIN, 0 };
            ::poll (&c, 1, 100);
            std::vector<char> chunk (8192);
            const auto received = ::recv (connection, chunk.data(), chunk.size(), 0);
            if (received == 0 || (received < 0 && errno != EAGAIN))
                break;
            if (received > 0)
                reader.append (chunk.data(), (size_t) received);
            wire::Received frame;
            while (reader.next (frame))
                helloSeen = helloSeen || frame.kind == 1;
        }

        const auto greeting = wire::hello ("Desk");
        if (! helloSeen || ! sendWhole (connection, greeting.data(), greeting.size()))
        {
            dropConnection();
            return false;
        }
        inGreeting = true;
        ++connections;
        greetedOnce = true;
        return true;
    }

    // Reads what is there and sorts it; false when the connection has ended.
    bool receive (Job* job)
    {
        char chunk[16384];
        for (;;)
        {
            const auto received = ::recv (connection, chunk, sizeof chunk, 0);
            if (received == 0)
                return false;
            if (received < 0)
                return errno == EAGAIN || errno == EINTR;

            reader.append (chunk, (size_t) received);
            wire::Received frame;
            while (reader.next (frame))
                sort (frame, job);
            if (reader.broken)
                return false;
        }
    }

    void sort (const wire::Received& frame, Job* job)
    {
        if (frame.kind != 5)
            return;
        // The client's answer to the console's hello ends with NotifyRacksConfigChanged;
        // the snapshot-dirty notice in it is not one the host queued.
        if (inGreeting)
        {
            inGreeting = frame.command != "NotifyRacksConfigChanged";
            return;
        }
        if (frame.command == "NotifySnapshotDirty" || frame.command == "NotifyTouchAndTurnControlOwnership")
        {
            noticeBytes += (std::int64_t) frame.size;
            return;
        }
        // Everything else that carries an id is an answer; the other notifications
        // (after the hello and a session load) carry none that counts here.
        if (frame.command.rfind ("Notify", 0) == 0 || ! frame.firstInt)
            return;

        const auto index = job != nullptr ? (std::int64_t) *frame.firstInt - job->firstId : -1;
        if (index < 0 || index >= (std::int64_t) job->frames.size() || job->frames[(size_t) index].id != *frame.firstInt)
        {
            if (job != nullptr)
                ++job->stray;
            else
                ++strayAnswers;
            return;
        }

        auto& count = job->answers[(size_t) index];
        if (count < 255)
            ++count;
        if (count == 1)
        {
            job->answeredNs[(size_t) index] = nowNs();
            ++answered;
            --unanswered;
        }
        else
            ++job->duplicates;
    }

    void runJob (Job& job)
    {
        std::mt19937 random (12345);
        const size_t expected = job.requests();
        size_t current = 0, offset = 0;
        answered = 0;
        unanswered = 0;
        auto lastProgress = nowNs();
        const auto started = nowNs();
        std::int64_t finished = started;

        while (answered < expected || current < job.frames.size())
        {
            if (connection < 0)
            {
                job.error = "the connection ended during a job";
                return;
            }

            // Send while the window allows and the socket takes it.
            bool blocked = false;
            while (current < job.frames.size() && ! blocked)
            {
                if (offset == 0)
                {
                    if (unanswered >= job.window)
                        break;
                    if (job.recallSeen != nullptr && current > 0 && (*job.recallSeen)[current - 1].load() == 0)
                        break;
                    job.sentNs[current] = nowNs();
                    if (job.frames[current].id >= 0)
                        ++unanswered;
                }
                const auto& bytes = job.frames[current].bytes;
                size_t piece = bytes.size() - offset;
                if (job.randomPieces)
                    piece = std::uniform_int_distribution<size_t> (1, piece) (random);
                const auto sent = ::send (connection, bytes.data() + offset, piece, MSG_NOSIGNAL);
                if (sent > 0)
                {
                    offset += (size_t) sent;
                    if (offset == bytes.size())
                    {
                        ++current;
                        offset = 0;
                    }
                }
                else if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                    blocked = true;
                else
                {
                    job.error = "send failed";
                    dropConnection();
                    return;
                }
            }

            const bool waitingForRecall = job.recallSeen != nullptr && current > 0 && offset == 0
                                       && current < job.frames.size() && (*job.recallSeen)[current - 1].load() == 0
                                       && unanswered == 0;
            pollfd p { connection, (short) (POLLIN | (blocked ? POLLOUT : 0)), 0 };
            ::poll (&p, 1, waitingForRecall ? 0 : 100);
            if (waitingForRecall)
                std::this_thread::yield();

            const auto before = answered;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && ! receive (&job))
            {
                job.error = "the connection ended during a job";
                dropConnection();
                return;
            }
            const auto now = nowNs();
            if (answered != before || p.revents != 0 || waitingForRecall)
                lastProgress = now;
            if (answered == expected && current == job.frames.size())
                finished = now;
            if (now - lastProgress > 20'000'000'000)
            {
                job.error = "no answer for 20 s";
                return;
            }
        }
        job.seconds = (double) (finished - started) / 1e9;
    }

    const Role role;
    int listener = -1, connection = -1;
    const int wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    wire::Reader reader;
    size_t answered = 0;
    int unanswered = 0;
    bool inGreeting = false;

    std::mutex jobLock;
    std::condition_variable jobDone;
    Job* pending = nullptr;
    std::atomic<bool> quit { false }, greetedOnce { false };
    std::thread thread;
};

//==============================================================================
// The client, the console it follows and the echo, made on the message thread.
struct Rig
{
    Rig() : client (options())
    {
        int port = 0;
        consolePort = 0;
        const int listener = listenOnLoopback (port);
        consolePort = port;
        console = std::make_unique<Peer> (Peer::Role::console, listener);
        echoSender = std::make_unique<Peer> (Peer::Role::echoSender, echo.peerSide);

        const auto count = [this] (int callback) { ++callbacks[(size_t) callback]; };
        client.onRecallSnapshot = [this, count] (int place)
        {
            if (auto* seen = recallSeen.load(); seen != nullptr && place >= 0 && (size_t) place < seen->size())
                (*seen)[(size_t) place] = nowNs();
            count (recall);
        };
        client.onTempo = [count] (double) { count (tempo); };
        client.onChangeControllerValue = [this, count] (int)
        {
            count (controllerValue);
            queueNotice (false);
        };
        client.onSwitchControllerValue = [count] (bool) { count (controllerSwitch); };
        client.onOperationMode = [count] (bool) { count (operationMode); };
        client.onStoreSnapshotAs = [this, count] (int, const juce::String&)
        {
            count (store);
            queueNotice (true);
            return true;
        };
        client.onInsertSnapshot = [count] (int, const juce::String&) { count (insert); return true; };
        client.onSetSnapshotName = [count] (int, const juce::String&) { count (rename); return true; };
        client.onDeleteSnapshot = [count] (int) { count (remove); return true; };
        client.onSaveSession = [count] (const juce::String&) { count (save); return true; };
        client.onLoadSession = [count] (const juce::String&) { count (load); return true; };

        std::vector<ProLink::Session::SnapshotName> names;
        for (int place = 0; place < 16; ++place)
            names.push_back ({ place, "Scene " + juce::String (place + 1) });
        client.setSnapshotNames (std::move (names));
        client.sampleRate = 48000;
        client.setConsoleAddress ("127.0.0.1:" + juce::String (consolePort));
        client.setEnabled (true);
    }

    // The defaults, but without the pauses between connection attempts, which only
    // add waiting here (the client dials the console at once).
    static ProLinkClient::Options options()
    {
        ProLinkClient::Options o;
        o.waitAfterNotFoundMs = 20;
        o.waitAfterFailedConnectMs = 20;
        o.waitAfterEndedMs = 20;
        return o;
    }

    // On the message thread: the host notices the soak's callbacks queue.
    void queueNotice (bool store)
    {
        if (! noticesOn || client.getState() != ProLinkClient::State::connected)
            return;
        if (store)
        {
            client.notifySnapshotDirty (true);
            noticeBytesQueued += 60;
        }
        else
        {
            client.notifyTouchAndTurnOwnership();
            noticeBytesQueued += 80;
        }
    }

    bool waitConnected (int timeoutMs)
    {
        const auto deadline = nowNs() + (std::int64_t) timeoutMs * 1'000'000;
        while (nowNs() < deadline)
        {
            if (console->greeted() && client.getState() == ProLinkClient::State::connected)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return false;
    }

    std::int64_t callbackTotal (int callback) const { return callbacks[(size_t) callback].load(); }

    int consolePort = 0;
    ProLinkClient client;
    Echo echo;
    std::unique_ptr<Peer> console, echoSender;

    std::array<std::atomic<std::int64_t>, commandCount> callbacks {};
    std::atomic<std::vector<std::atomic<std::int64_t>>*> recallSeen { nullptr };
    std::atomic<bool> noticesOn { false };
    std::atomic<std::int64_t> noticeBytesQueued { 0 };
};

Rig* rig = nullptr;

//==============================================================================
// Runs fn on the message thread (this program's main thread) and waits for it.
void onMessageThread (const std::function<void()>& fn)
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    juce::MessageManager::callAsync ([&]
    {
        fn();
        std::lock_guard<std::mutex> guard (lock);
        finished = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> guard (lock);
    done.wait (guard, [&] { return finished; });
}

int connectToLoopback (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((std::uint16_t) port);
    if (fd < 0 || ::connect (fd, (sockaddr*) &address, sizeof address) != 0)
    {
        if (fd >= 0)
            ::close (fd);
        return -1;
    }
    return fd;
}

enum class Read { wanted, ended, timedOut };

// Reads whole frames off a non-blocking socket until one satisfies `wanted`, the
// connection ends or the deadline passes; the frames passed over are dropped.
Read readFrameUntil (int fd, wire::Reader& reader, std::int64_t deadlineNs, const std::function<bool (const wire::Received&)>& wanted)
{
    wire::Received frame;
    for (;;)
    {
        while (reader.next (frame))
            if (wanted (frame))
                return Read::wanted;
        if (reader.broken)
            return Read::ended;
        if (nowNs() > deadlineNs)
            return Read::timedOut;

        pollfd p { fd, POLLIN, 0 };
        ::poll (&p, 1, 100);
        char chunk[16384];
        const auto received = ::recv (fd, chunk, sizeof chunk, 0);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            return Read::ended;
        if (received > 0)
            reader.append (chunk, (size_t) received);
    }
}

bool isHello (const wire::Received& f) { return f.kind == 1; }

int acceptWithin (int listener, int timeoutMs)
{
    pollfd p { listener, POLLIN, 0 };
    if (::poll (&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The peer to compare the relay with: a thread that copies whatever arrives on one
// loopback connection to another, as fast as recv and send allow.
class PlainForwarder
{
public:
    PlainForwarder()
    {
        int inPort = 0, outPort = 0;
        const int inListener = listenOnLoopback (inPort), outListener = listenOnLoopback (outPort);
        sender = connectToLoopback (inPort);
        receiver = connectToLoopback (outPort);
        inSide = acceptWithin (inListener, 5000);
        outSide = acceptWithin (outListener, 5000);
        ::close (inListener);
        ::close (outListener);
        const int one = 1;
        for (int fd : { sender, inSide, outSide })
            ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setNoDelayNonBlocking (receiver);

        thread = std::thread ([this]
        {
            std::vector<char> chunk (8192);
            for (;;)
            {
                const auto received = ::recv (inSide, chunk.data(), chunk.size(), 0);
                if (received <= 0 || ! sendWhole (outSide, chunk.data(), (size_t) received))
                    break;
            }
        });
    }

    ~PlainForwarder()
    {
        ::shutdown (inSide, SHUT_RDWR);
        thread.join();
        for (int fd : { sender, receiver, inSide, outSide })
            ::close (fd);
    }

    int sender = -1, receiver = -1;

private:
    int inSide = -1, outSide = -1;
    std::thread thread;
};

// Sends one frame and waits until the other end has it whole: the time between, or -1.
std::int64_t timeOneFrame (int from, int to, wire::Reader& reader, const std::string& frame)
{
    const auto started = nowNs();
    if (! sendWhole (from, frame.data(), frame.size()))
        return -1;
    const auto size = frame.size();
    const auto got = readFrameUntil (to, reader, started + 5'000'000'000,
                                     [size] (const wire::Received& f) { return f.kind == 5 && f.size == size; });
    return got == Read::wanted ? nowNs() - started : -1;
}

// A client of its own, with a console and a rack written here joined through its
// relay as in the application.
class RelayRig
{
public:
    RelayRig()
    {
        consoleListener = listenOnLoopback (consolePort);
        onMessageThread ([this]
        {
            client = std::make_unique<ProLinkClient> (Rig::options());
            client->setConsoleAddress ("127.0.0.1:" + juce::String (consolePort));
            client->setEnabled (true);
        });
    }

    ~RelayRig()
    {
        onMessageThread ([this] { client.reset(); });
        for (int fd : { console, rack, consoleListener })
            if (fd >= 0)
                ::close (fd);
    }

    // Greets the client, lets the rack join and answers the reconnect that presents
    // the rack's hello; empty on success, else what went wrong.
    std::string join()
    {
        const auto deadline = nowNs() + 20'000'000'000;
        const auto desk = wire::hello ("Desk");

        console = acceptWithin (consoleListener, 10000);
        if (console < 0 || ! setNoDelayNonBlocking (console))
            return "the client did not dial the console";
        if (readFrameUntil (console, consoleReader, deadline, isHello) != Read::wanted || ! sendWhole (console, desk.data(), desk.size()))
            return "no hello from the client";

        while (client->relayPort.load() == 0 || client->getState() != ProLinkClient::State::connected)
        {
            if (nowNs() > deadline)
                return "the relay did not open";
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        rack = connectToLoopback (client->relayPort.load());
        if (rack < 0 || ! setNoDelayNonBlocking (rack))
            return "the relay refused the rack";
        if (readFrameUntil (rack, rackReader, deadline, isHello) != Read::wanted)
            return "the rack was not shown the console's hello";
        const auto rackHello = wire::hello ("Rack");
        if (! sendWhole (rack, rackHello.data(), rackHello.size()))
            return "the rack's hello did not go out";

        // The client's connection ends, and the next one presents the rack's hello.
        if (readFrameUntil (console, consoleReader, deadline, [] (const wire::Received&) { return false; }) != Read::ended)
            return "the client kept the connection that showed its own hello";
        ::close (console);
        consoleReader = {};
        console = acceptWithin (consoleListener, 10000);
        if (console < 0 || ! setNoDelayNonBlocking (console))
            return "the client did not dial the console again";
        if (readFrameUntil (console, consoleReader, deadline, isHello) != Read::wanted || ! sendWhole (console, desk.data(), desk.size()))
            return "the reconnect did not present the rack";
        if (readFrameUntil (console, consoleReader, deadline, [] (const wire::Received& f) { return f.kind == 2; }) != Read::wanted)
            return "relaying did not start";
        return {};
    }

    // One frame from the console to the rack.
    std::int64_t forwardOnce (const std::string& frame)
    {
        return timeOneFrame (console, rack, rackReader, frame);
    }

    // The rack keeps itself alive, as a live one does (the relay drops a silent one).
    void keepRackAlive()
    {
        if (nowNs() - lastRackKeepAlive > 1'000'000'000)
        {
            sendWhole (rack, wire::keepAlive.data(), wire::keepAlive.size());
            lastRackKeepAlive = nowNs();
        }
    }

    std::unique_ptr<ProLinkClient> client;

private:
    int consoleListener = -1, consolePort = 0, console = -1, rack = -1;
    wire::Reader consoleReader, rackReader;
    std::int64_t lastRackKeepAlive = 0;
};

void relayForwardingBench (benchmark::State& state)
{
    constexpr size_t batch = 1000;
    const bool controllerValue = state.range (0) == 1;

    RelayRig relay;
    if (const auto problem = relay.join(); ! problem.empty())
    {
        state.SkipWithError (problem.c_str());
        return;
    }
    relay.client->rackOwnsTouchAndTurn = controllerValue;
    PlainForwarder forwarder;
    wire::Reader forwarderReader;

    std::vector<std::int64_t> relayNs, plainNs;
    std::int32_t id = 1;
    for (auto _ : state)
    {
        double seconds = 0;
        for (size_t k = 0; k < batch; ++k)
        {
            const auto frame = controllerValue ? wire::message ("ChangeControllerValue", { wire::i (id), wire::i ((std::int32_t) (k % 128)) })
                                               : wire::message ("RecallSnapshot", { wire::i (id), wire::i ((std::int32_t) (k % 16)) });
            ++id;
            const auto plain = timeOneFrame (forwarder.sender, forwarder.receiver, forwarderReader, frame);
            const auto relayed = relay.forwardOnce (frame);
            if (plain < 0 || relayed < 0)
            {
                state.SkipWithError ("a frame did not arrive");
                return;
            }
            plainNs.push_back (plain);
            relayNs.push_back (relayed);
            seconds += (double) relayed / 1e9;
            relay.keepRackAlive();
        }
        state.SetIterationTime (seconds);
    }

    const double relayP50 = percentileUs (relayNs, 0.5), plainP50 = percentileUs (plainNs, 0.5);
    const double relayP99 = percentileUs (relayNs, 0.99), plainP99 = percentileUs (plainNs, 0.99);
    state.counters["relay_p50_us"] = relayP50;
    state.counters["relay_p99_us"] = relayP99;
    state.counters["forwarder_p50_us"] = plainP50;
    state.counters["forwarder_p99_us"] = plainP99;
    state.counters["p50_ratio"] = relayP50 / plainP50;
    state.counters["p99_ratio"] = relayP99 / plainP99;
    state.counters["target_met"] = relayP99 <= 2.0 * plainP99 ? 1 : 0;
}

//==============================================================================
// Measured from outside the client.

double residentKiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / 1024.0;
}

double heapInUseKiB()
{
    return (double) ::mallinfo2().uordblks / 1024.0;
}

// The client's end of the console connection, found among this process's sockets by
// its peer's port: bytes the client has not yet read, and bytes it has sent that the
// console has not yet taken.
struct KernelQueues
{
    int unread = -1, unsent = -1;
};

KernelQueues clientSocketQueuesNow()
{
    KernelQueues queues;
    if (DIR* folder = ::opendir ("/proc/self/fd"))
    {
        while (const auto* entry = ::readdir (folder))
        {
            const int fd = std::atoi (entry->d_name);
            struct stat info {};
            if (fd <= 2 || ::fstat (fd, &info) != 0 || ! S_ISSOCK (info.st_mode))
                continue;
            sockaddr_in peer {}, own {};
            socklen_t peerLength = sizeof peer, ownLength = sizeof own;
            if (::getpeername (fd, (sockaddr*) &peer, &peerLength) == 0 && peer.sin_family == AF_INET
                && ntohs (peer.sin_port) == rig->consolePort
                && ::getsockname (fd, (sockaddr*) &own, &ownLength) == 0 && ntohs (own.sin_port) != rig->consolePort)
            {
                ::ioctl (fd, SIOCINQ, &queues.unread);
                ::ioctl (fd, SIOCOUTQ, &queues.unsent);
            }
        }
        ::closedir (folder);
    }
    return queues;
}

// The least of samples taken over 200 ms, so that a keep-alive on its way (the
// client sends one a second) is not counted as left behind.
KernelQueues clientSocketQueues()
{
    KernelQueues least = clientSocketQueuesNow();
    for (int n = 0; n < 20 && (least.unread != 0 || least.unsent != 0); ++n)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto now = clientSocketQueuesNow();
        least.unread = std::min (least.unread, now.unread);
        least.unsent = std::min (least.unsent, now.unsent);
    }
    return least;
}

struct LogCounts
{
    std::int64_t says = 0, leftOut = 0, turnedDown = 0, bytes = 0;
    // The older file changes only when the log has been cut over.
    std::int64_t oldFileStamp = 0;

    std::int64_t lines() const { return says + leftOut + turnedDown; }
};

LogCounts logCounts()
{
    LogCounts counts;
    for (const char* name : { "Log.old.txt", "Log.txt" })
    {
        const auto file = appDataFolder().getChildFile (name);
        counts.bytes += file.getSize();
        if (std::strcmp (name, "Log.old.txt") == 0)
            counts.oldFileStamp = file.getLastModificationTime().toMilliseconds() ^ file.getSize();
        std::ifstream in (file.getFullPathName().toStdString());
        for (std::string line; std::getline (in, line);)
        {
            counts.says += line.find ("ProLink: the console says ") != std::string::npos;
            counts.leftOut += line.find ("were not logged") != std::string::npos;
            counts.turnedDown += line.find ("which is turned down") != std::string::npos;
        }
    }
    return counts;
}

bool checkLink (benchmark::State& state)
{
    if (rig->waitConnected (10000))
        return true;
    state.SkipWithError ("the client is not connected to the console");
    return false;
}

//==============================================================================
bool waitsForMessageThread (Command c)
{
    return c == store || c == insert || c == rename || c == remove || c == save || c == load;
}

// The same frames to the echo and to the client, batch after batch.
void rateAgainstEcho (benchmark::State& state, const std::vector<Command>& commands, int window)
{
    double clientSeconds = 0, echoSeconds = 0;
    size_t requests = 0;
    std::vector<std::int64_t> askedNs, postedNs, echoNs;
    const auto logBefore = logCounts();

    for (auto _ : state)
    {
        if (! checkLink (state))
            return;
        auto echoJob = makeJob (commands, window);
        auto clientJob = makeJob (commands, window);
        rig->echoSender->run (echoJob);
        rig->console->run (clientJob);
        if (! echoJob.error.empty() || ! clientJob.error.empty())
        {
            state.SkipWithError ((echoJob.error + clientJob.error).c_str());
            return;
        }
        state.SetIterationTime (clientJob.seconds);
        clientSeconds += clientJob.seconds;
        echoSeconds += echoJob.seconds;
        requests += commands.size();

        // One at a time, each round trip is the request's own.
        if (window == 1)
            for (size_t k = 0; k < commands.size(); ++k)
            {
                const auto roundTrip = clientJob.answeredNs[k] - clientJob.sentNs[k];
                (waitsForMessageThread (commands[k]) ? askedNs : postedNs).push_back (roundTrip);
                echoNs.push_back (echoJob.answeredNs[k] - echoJob.sentNs[k]);
            }
    }

    state.counters["client_per_s"] = (double) requests / clientSeconds;
    state.counters["echo_per_s"] = (double) requests / echoSeconds;
    state.counters["rate_ratio"] = echoSeconds / clientSeconds;
    if (! askedNs.empty())
        state.counters["asked_p50_us"] = percentileUs (askedNs, 0.5);
    if (! postedNs.empty())
        state.counters["others_p50_us"] = percentileUs (postedNs, 0.5);
    if (! echoNs.empty())
        state.counters["echo_p50_us"] = percentileUs (echoNs, 0.5);
    // The console-link lines the requests added to the log (none once it has been
    // cut over: the count is then lost).
    const auto logAfter = logCounts();
    const bool cutOver = logAfter.oldFileStamp != logBefore.oldFileStamp;
    state.counters["log_cut_over"] = cutOver ? 1 : 0;
    if (! cutOver)
        state.counters["log_lines_per_request"] = (double) (logAfter.lines() - logBefore.lines()) / (double) requests;
}

void mixedCommandsBench (benchmark::State& state)
{
    rateAgainstEcho (state, mixedCommands (14 * 40), (int) state.range (0));
}

// Commands the client does not know: each is answered "failed" and logged.
void turnedDownBench (benchmark::State& state)
{
    rateAgainstEcho (state, std::vector<Command> (560, turnedDown), (int) state.range (0));
}

void recallLatencyBench (benchmark::State& state)
{
    constexpr size_t batch = 1000;
    std::vector<std::int64_t> clientNs, replyNs, echoNs;
    std::vector<std::atomic<std::int64_t>> seen (batch);

    for (auto _ : state)
    {
        if (! checkLink (state))
            return;
        const std::vector<Command> recalls (batch, recall);
        auto echoJob = makeJob (recalls, 1);
        auto clientJob = makeJob (recalls, 1);
        // The place of request k is k, so the callback can stamp its own sample.
        for (size_t k = 0; k < batch; ++k)
        {
            clientJob.frames[k].bytes = wire::message ("RecallSnapshot", { wire::i (clientJob.frames[k].id), wire::i ((std::int32_t) k) });
            echoJob.frames[k].bytes = wire::message ("RecallSnapshot", { wire::i (echoJob.frames[k].id), wire::i ((std::int32_t) k) });
            seen[k] = 0;
        }
        clientJob.recallSeen = &seen;

        rig->echoSender->run (echoJob);
        rig->recallSeen = &seen;
        rig->console->run (clientJob);
        // The last callback may still be on its way to the message thread.
        const auto deadline = nowNs() + 5'000'000'000;
        while (seen[batch - 1].load() == 0 && nowNs() < deadline)
            std::this_thread::yield();
        rig->recallSeen = nullptr;

        if (! echoJob.error.empty() || ! clientJob.error.empty() || seen[batch - 1].load() == 0)
        {
            state.SkipWithError ((echoJob.error + clientJob.error + " (or a recall never reached its callback)").c_str());
            return;
        }
        state.SetIterationTime (clientJob.seconds);
        for (size_t k = 0; k < batch; ++k)
        {
            clientNs.push_back (seen[k].load() - clientJob.sentNs[k]);
            replyNs.push_back (clientJob.answeredNs[k] - clientJob.sentNs[k]);
            echoNs.push_back (echoJob.answeredNs[k] - echoJob.sentNs[k]);
        }
    }

    const double clientP99 = percentileUs (clientNs, 0.99), echoP99 = percentileUs (echoNs, 0.99);
    state.counters["callback_p50_us"] = percentileUs (clientNs, 0.5);
    state.counters["callback_p99_us"] = clientP99;
    state.counters["reply_p50_us"] = percentileUs (replyNs, 0.5);
    state.counters["reply_p99_us"] = percentileUs (replyNs, 0.99);
    state.counters["echo_p50_us"] = percentileUs (echoNs, 0.5);
    state.counters["echo_p99_us"] = echoP99;
    state.counters["p99_ratio"] = clientP99 / echoP99;
    state.counters["target_met"] = clientP99 <= 2.0 * echoP99 ? 1 : 0;
}

void soakBench (benchmark::State& state)
{
    constexpr size_t frames = 100000;

    // One request in a hundred is turned down, one frame in fifty is a keep-alive.
    std::vector<Command> commands;
    for (size_t k = 0, m = 0; k < frames; ++k)
    {
        if (k % 50 == 49)
            commands.push_back (commandCount);
        else if (k % 100 == 37)
            commands.push_back (turnedDown);
        else
            commands.push_back ((Command) (m++ % mixedCommandCount));
    }
    // The last frame is a request: its answer shows that everything before it was read.
    commands.back() = recall;

    for (auto _ : state)
    {
        if (! checkLink (state))
            return;
        rig->noticesOn = true;

        // A first pass of the same frames, so that what grows once to its high-water
        // mark (buffers, queues, the allocator's pools) has grown before the
        // measurement begins.
        auto warmUp = makeJob (commands, 16);
        warmUp.randomPieces = true;
        rig->console->run (warmUp);

        auto job = makeJob (commands, 16);
        job.randomPieces = true;

        // Waits until no callback has run and no notice has arrived for 300 ms; the
        // client sends its notices at the end of a poll cycle (100 ms when idle).
        const auto waitQuiet = [&]
        {
            const auto deadline = nowNs() + 5'000'000'000;
            std::int64_t last = -1;
            auto stableSince = nowNs();
            while (nowNs() < deadline)
            {
                std::int64_t total = 0;
                for (int c = 0; c < commandCount; ++c)
                    total += rig->callbackTotal (c);
                total += rig->console->noticeBytes.load();
                if (total != last)
                {
                    last = total;
                    stableSince = nowNs();
                }
                if (nowNs() - stableSince > 300'000'000)
                    return;
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        };
        waitQuiet();   // the warm-up's last callbacks and notices
        if (! warmUp.error.empty())
        {
            state.SkipWithError (warmUp.error.c_str());
            return;
        }

        std::array<std::int64_t, commandCount> before {};
        for (int c = 0; c < commandCount; ++c)
            before[(size_t) c] = rig->callbackTotal (c);
        const auto logBefore = logCounts();
        const auto noticesQueuedBefore = rig->noticeBytesQueued.load();
        const auto noticesInFlightBefore = noticesQueuedBefore - rig->console->noticeBytes.load();
        const auto queuesBefore = clientSocketQueues();
        const auto strayBefore = rig->console->strayAnswers.load();
        const auto connectionsBefore = rig->console->connections.load();
        const double rssBefore = residentKiB(), heapBefore = heapInUseKiB();

        rig->console->run (job);
        waitQuiet();

        const double rssAfter = residentKiB(), heapAfter = heapInUseKiB();
        const auto queuesAfter = clientSocketQueues();
        const auto noticesInFlightAfter = rig->noticeBytesQueued.load() - rig->console->noticeBytes.load();
        const auto logAfter = logCounts();
        rig->noticesOn = false;

        if (! job.error.empty())
        {
            state.SkipWithError (job.error.c_str());
            return;
        }
        state.SetIterationTime (job.seconds);

        std::array<std::int64_t, commandCount> expected {};
        std::int64_t answeredOnce = 0, unanswered = 0, requestCount = 0;
        for (size_t k = 0; k < job.frames.size(); ++k)
        {
            if (job.frames[k].id < 0)
                continue;
            ++requestCount;
            answeredOnce += job.answers[k] == 1;
            unanswered += job.answers[k] == 0;
            if (const int callback = callbackOf (job.frames[k].command); callback >= 0)
                ++expected[(size_t) callback];
        }
        std::int64_t callbackMismatch = 0;
        for (int c = 0; c < commandCount; ++c)
            callbackMismatch += std::abs (rig->callbackTotal (c) - before[(size_t) c] - expected[(size_t) c]);

        state.counters["frames"] = (double) job.frames.size();
        state.counters["requests"] = (double) requestCount;
        state.counters["answered_once"] = (double) answeredOnce;
        state.counters["unanswered"] = (double) unanswered;
        state.counters["answered_twice_or_more"] = (double) job.duplicates;
        state.counters["answers_for_no_request"] = (double) (job.stray + rig->console->strayAnswers.load() - strayBefore);
        state.counters["callbacks_off_by"] = (double) callbackMismatch;
        state.counters["reconnects"] = (double) (rig->console->connections.load() - connectionsBefore);
        state.counters["rss_begin_KiB"] = rssBefore;
        state.counters["rss_end_KiB"] = rssAfter;
        state.counters["heap_begin_KiB"] = heapBefore;
        state.counters["heap_end_KiB"] = heapAfter;
        state.counters["rss_delta_KiB"] = rssAfter - rssBefore;
        state.counters["heap_delta_KiB"] = heapAfter - heapBefore;
        state.counters["socket_unread_begin"] = queuesBefore.unread;
        state.counters["socket_unread_end"] = queuesAfter.unread;
        state.counters["socket_unsent_begin"] = queuesBefore.unsent;
        state.counters["socket_unsent_end"] = queuesAfter.unsent;
        state.counters["reader_pending_end"] = unanswered == 0 && job.answers.back() > 0 ? 0 : -1;
        state.counters["notices_queued_B"] = (double) (rig->noticeBytesQueued.load() - noticesQueuedBefore);
        state.counters["notice_B_in_flight_begin"] = (double) noticesInFlightBefore;
        state.counters["notice_B_in_flight_end"] = (double) noticesInFlightAfter;
        // Once the log has been cut over the lines written are no longer all there.
        const bool cutOver = logAfter.oldFileStamp != logBefore.oldFileStamp;
        state.counters["log_cut_over"] = cutOver ? 1 : 0;
        if (! cutOver)
        {
            state.counters["log_says_lines"] = (double) (logAfter.says - logBefore.says);
            state.counters["log_left_out_lines"] = (double) (logAfter.leftOut - logBefore.leftOut);
            state.counters["log_turned_down_lines"] = (double) (logAfter.turnedDown - logBefore.turnedDown);
        }
        state.counters["per_s"] = (double) requestCount / job.seconds;
    }
}

//==============================================================================
// A HOME of its own for the run, so that the client's log lines land in a folder that
// is thrown away afterwards.
struct TemporaryHome
{
    TemporaryHome()
    {
        char pattern[] = "/tmp/tenvora-bench-home-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
        {
            std::perror ("mkdtemp");
            std::exit (1);
        }
        folder = pattern;
        ::setenv ("HOME", pattern, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }

    ~TemporaryHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::string folder;
};
}

int main (int argc, char** argv)
{
    TemporaryHome home;

    benchmark::RegisterBenchmark ("MixedCommands", mixedCommandsBench)->ArgName ("window")->Arg (1)->Arg (16)
        ->UseManualTime()->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("TurnedDownCommands", turnedDownBench)->ArgName ("window")->Arg (1)
        ->UseManualTime()->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("RecallSnapshotLatency", recallLatencyBench)->UseManualTime()->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Soak", soakBench)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("RelayForwarding", relayForwardingBench)->ArgName ("frame")->Arg (0)->Arg (1)
        ->UseManualTime()->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    juce::ScopedJuceInitialiser_GUI juce;
    {
        Rig made;
        rig = &made;

        // The benchmarks run on a thread of their own, so that this thread can be the
        // message thread, as in the application.
        std::thread runner ([]
        {
            benchmark::RunSpecifiedBenchmarks();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        runner.join();
        rig = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
