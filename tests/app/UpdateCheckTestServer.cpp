#include "UpdateCheckTestServer.h"

#include "support/MessageLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace update_test
{
juce::File fixtureFolder() { return juce::File (TENVORA_SOURCE_DIR).getChildFile ("tests/fixtures/update"); }

namespace
{
// A listening socket on 127.0.0.1 at a port the system chooses.
int listenOnLoopback (int& port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    // getsockname reads this as the buffer's size and writes back the size used, so it must be set
    // before the call.
    socklen_t length = sizeof (address);
    if (::bind (fd, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (fd, 16) != 0
        || ::getsockname (fd, (sockaddr*) &address, &length) != 0)
    {
        ::close (fd);
        return -1;
    }
    port = ntohs (address.sin_port);
    return fd;
}

// One send may take only part of the data, so this repeats until all of it is handed over.
// MSG_NOSIGNAL turns a client that has hung up into a false result, where SIGPIPE would end the
// whole test process. A size of 0 succeeds without sending.
bool sendAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto sent = ::send (fd, p, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        p += sent;
        size -= (size_t) sent;
    }
    return true;
}

bool sendReply (int fd, int status, const juce::String& extraHeaders, const juce::MemoryBlock& body)
{
    // The blank line ending the headers comes right after extraHeaders, so each header passed in
    // must bring its own "\r\n".
    const auto head = "HTTP/1.1 " + juce::String (status) + (status == 200 ? " OK" : status == 302 ? " Found" : " Not Found")
                    + "\r\nContent-Type: application/json\r\nContent-Length: " + juce::String ((juce::int64) body.getSize())
                    + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    return sendAll (fd, head.toRawUTF8(), head.getNumBytesAsUTF8()) && sendAll (fd, body.getData(), body.getSize());
}

// An update file naming version 9.0, padded to exactly `size` bytes.
juce::String updateFileOfSize (int size)
{
    const juce::String start = "{\"version\":\"9.0\",\"pad\":\"";
    const juce::String end = "\"}";
    // The fixed text takes 24 + 2 bytes, so a size of 100 gets 74 x's; a size below 26 still gives
    // 26 bytes.
    return start + juce::String::repeatedString ("x", std::max (0, size - start.length() - end.length())) + end;
}
}

TestHttpServer::TestHttpServer()
{
    listener = listenOnLoopback (port);
    if (listener >= 0)
        acceptor = std::thread ([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    // The order matters: the flag stops the accept loop and endless bodies, and release() wakes
    // the held replies. Once the acceptor is joined, no connection can be added.
    stopping = true;
    release();
    if (acceptor.joinable())
        acceptor.join();
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> guard (lock);
        // The threads are moved out and joined without the lock, because a held reply has to take
        // that lock again before it can finish.
        ending.swap (connections);
    }
    for (auto& t : ending)
        t.join();
    if (listener >= 0)
        ::close (listener);
}

juce::String TestHttpServer::address (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

void TestHttpServer::release()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        released = true;
    }
    releasedChanged.notify_all();
}

void TestHttpServer::acceptLoop()
{
    while (! stopping)
    {
        pollfd p { listener, POLLIN, 0 };
        // The 50 ms limit lets the loop notice the stop flag even when no client ever connects.
        if (::poll (&p, 1, 50) <= 0)
            continue;
        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::lock_guard<std::mutex> guard (lock);
        // serve() returns from many places, so the socket is closed here, once for all of them.
        connections.emplace_back ([this, connection] {
            serve (connection);
            ::close (connection);
        });
    }
}

void TestHttpServer::serve (int fd)
{
    // The request line and headers; the path is all this server looks at.
    std::string request;
    char buffer[4096];
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got <= 0)
            return;
        request.append (buffer, (size_t) got);
    }
    // Counted before any hold, so a test can see that a request has arrived while its reply is
    // still held back.
    ++received;
    auto path = juce::String (request).upToFirstOccurrenceOf ("\r\n", false, false).fromFirstOccurrenceOf (" ", false, false)
                    .upToFirstOccurrenceOf (" ", false, false);

    if (path.startsWith ("/hold/"))
    {
        std::unique_lock<std::mutex> guard (lock);
        // The wait gives up the lock, so other connections are still accepted. The flag is never
        // reset: after one release(), later holds pass straight through.
        releasedChanged.wait (guard, [this] { return released || stopping.load(); });
        // Drops "/hold" but keeps the next slash: "/hold/hop/2/a.json" becomes "/hop/2/a.json".
        path = path.substring (5);
    }

    if (path.startsWith ("/hop/"))
    {
        // For "/hop/2/a.json", n is 2 and target is "/a.json", so the reply points to
        // "/hop/1/a.json". Following the chain to the file takes three requests.
        const auto rest = path.substring (5);
        const int n = rest.upToFirstOccurrenceOf ("/", false, false).getIntValue();
        const auto target = rest.fromFirstOccurrenceOf ("/", true, false);
        if (n > 0)
        {
            sendReply (fd, 302, "Location: /hop/" + juce::String (n - 1) + target + "\r\n", {});
            return;
        }
        path = target;
    }

    if (path.startsWith ("/size/"))
    {
        const auto text = updateFileOfSize (path.substring (6).getIntValue());
        sendReply (fd, 200, {}, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
        return;
    }

    if (path == "/endless")
    {
        // No Content-Length is given, so the client can't tell the size beforehand and the body
        // ends when the connection closes.
        const juce::String head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
        if (! sendAll (fd, head.toRawUTF8(), head.getNumBytesAsUTF8()))
            return;
        const auto start = juce::String ("{\"version\":\"9.0\",\"pad\":\"");
        if (! sendAll (fd, start.toRawUTF8(), (size_t) start.length()))
            return;
        const std::string chunk (16384, 'x');
        juce::int64 sent = start.length();
        while (! stopping && sent < endlessLength - 2)
        {
            // Two bytes are kept back for the closing quote and brace, so the last chunk is
            // shorter: 16358 bytes.
            const auto n = (size_t) std::min<juce::int64> ((juce::int64) chunk.size(), endlessLength - 2 - sent);
            if (! sendAll (fd, chunk.data(), n))
                return;
            sent += (juce::int64) n;
        }
        if (! stopping && sendAll (fd, "\"}", 2))
            endlessFinished = true;
        return;
    }

    juce::MemoryBlock body;
    const auto file = fixtureFolder().getChildFile (path.substring (1));
    // Only a single name directly under "/" is looked up; "/" alone or a path with a second slash
    // gets a 404.
    if (path.length() < 2 || path.lastIndexOfChar ('/') != 0 || ! file.loadFileAsData (body))
    {
        sendReply (fd, 404, {}, {});
        return;
    }
    sendReply (fd, 200, {}, body);
}

juce::String closedAddress()
{
    int port = 0;
    // The system picks a free port, and closing the listener at once leaves it with nobody to
    // answer.
    const int fd = listenOnLoopback (port);
    ::close (fd);
    return "http://127.0.0.1:" + juce::String (port) + "/newer-1.10.0.json";
}

//==============================================================================
namespace
{
// Runs a program to its end; its exit code, or -1.
int run (const juce::StringArray& arguments)
{
    juce::ChildProcess p;
    // With no stream flags the output isn't collected, so the program can't stall on a pipe that
    // nobody reads.
    if (! p.start (arguments, 0))
        return -1;
    if (! p.waitForProcessToFinish (testing_support::patientMs))
    {
        p.kill();
        return -1;
    }
    return (int) p.getExitCode();
}
}

UntrustedHttpsServer::UntrustedHttpsServer()
{
    const auto dir = folder.path();
    const auto key = dir.getChildFile ("key.pem").getFullPathName();
    const auto cert = dir.getChildFile ("cert.pem").getFullPathName();
    // -nodes leaves the key without a passphrase, so the server can start unattended. If this
    // fails, port stays 0 and started() is false.
    if (run ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
               "/CN=127.0.0.1" })
        != 0)
        return;
    for (const auto& f : fixtureFolder().findChildFiles (juce::File::findFiles, false))
        f.copyFileTo (dir.getChildFile (f.getFileName()));

    // s_server's -WWW serves files of its working directory; a port of 0 lets the
    // system choose one, which the server then names in its log; -state logs each
    // step of the handshakes.
    const auto logFile = dir.getChildFile ("server.log");
    // The paths go in as the shell's arguments $0 to $3, so spaces in them do no harm. exec
    // replaces the shell, so kill() reaches openssl itself.
    if (! process.start (juce::StringArray { "sh", "-c", "cd \"$0\" && exec openssl s_server -accept 127.0.0.1:0 -cert \"$1\" -key \"$2\" -WWW -state >\"$3\" 2>&1",
                                             dir.getFullPathName(), cert, key, logFile.getFullPathName() },
                         0))
        return;
    testing_support::runMessageLoopUntil ([&] {
        const auto accept = logFile.loadFileAsString().fromFirstOccurrenceOf ("ACCEPT ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        port = accept.fromLastOccurrenceOf (":", false, false).trim().getIntValue();
        return port > 0;
    }, 10000);
}

UntrustedHttpsServer::~UntrustedHttpsServer()
{
    if (process.isRunning())
        process.kill();
    process.waitForProcessToFinish (testing_support::patientMs);
}

juce::String UntrustedHttpsServer::address (const juce::String& path) const
{
    return "https://127.0.0.1:" + juce::String (port) + path;
}

juce::String UntrustedHttpsServer::log() const { return folder.path().getChildFile ("server.log").loadFileAsString(); }

//==============================================================================
FakeXdgOpen::FakeXdgOpen()
{
    const auto bin = folder.path().getChildFile ("bin");
    bin.createDirectory();
    workingFolder().createDirectory();
    const auto script = bin.getChildFile ("xdg-open");
    const auto record = folder.path().getChildFile ("starts").getFullPathName();
    // printf's %s writes each argument as it is; nothing in them is evaluated.
    script.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" + record + "'\n", false, false, "\n");
    script.setExecutePermission (true);

    // PATH and the working directory belong to the whole process, so both are saved before they
    // are changed; overlapping objects must be destroyed in reverse order.
    oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    oldWorkingDirectory = juce::File::getCurrentWorkingDirectory();
    workingFolder().setAsCurrentWorkingDirectory();
}

FakeXdgOpen::~FakeXdgOpen()
{
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    oldWorkingDirectory.setAsCurrentWorkingDirectory();
}

// The bytes "2", "a", "b", each ended by NUL, become one start with the arguments a and b. With no
// record file yet, the result is empty.
std::vector<juce::StringArray> FakeXdgOpen::starts() const
{
    juce::MemoryBlock data;
    folder.path().getChildFile ("starts").loadFileAsData (data);
    // NUL-ended fields: a count, then that many arguments, start after start.
    juce::StringArray fields;
    const auto* p = static_cast<const char*> (data.getData());
    size_t begin = 0;
    // Bytes after the last NUL are left out, so a field still being written isn't taken as
    // complete.
    for (size_t i = 0; i < data.getSize(); ++i)
        if (p[i] == 0)
        {
            fields.add (juce::String::fromUTF8 (p + begin, (int) (i - begin)));
            begin = i + 1;
        }

    std::vector<juce::StringArray> result;
    for (int i = 0; i < fields.size();)
    {
        const int count = fields[i].getIntValue();
        juce::StringArray arguments;
        // The second bound stops at the fields present when a record has fewer arguments than its
        // count says.
        for (int k = 0; k < count && i + 1 + k < fields.size(); ++k)
            arguments.add (fields[i + 1 + k]);
        result.push_back (arguments);
        // Steps over the count and its arguments; a start without arguments has count 0 and still
        // moves on by one.
        i += 1 + count;
    }
    return result;
}

bool FakeXdgOpen::waitForStarts (size_t n) const
{
    // The record is read afresh at each check, and more than n starts also satisfy it.
    return testing_support::runMessageLoopUntil ([&] { return starts().size() >= n; });
}
}
