#pragma once

// What the update check's tests share: a plain HTTP server on 127.0.0.1 that serves
// the update fixtures, with the replies a web site can give to make the check fail
// (redirect chains, a reply held open, a body that does not end); an HTTPS server
// whose certificate was made for the test and is trusted by nobody; and a fake
// xdg-open first on PATH that records the arguments it was started with.
#include "support/TempHome.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace update_test
{
// The update files of tests/fixtures/update.
juce::File fixtureFolder();

// Serves, for a GET of
//   /<name>               the fixture file of that name (404 when there is none);
//   /hop/<n>/<rest>       a redirect (302) to /hop/<n - 1>/<rest>, and /<rest> at 0;
//   /hold/<rest>          /<rest>, once release() was called;
//   /size/<n>             an update file naming version 9.0 of exactly n bytes;
//   /endless              a body that goes on (it would end, after 64 MiB, in an update
//                         file naming version 9.0) until the client stops reading.
// Every reply closes its connection.
class TestHttpServer
{
public:
    TestHttpServer();
    ~TestHttpServer();

    bool started() const noexcept { return listener >= 0; }
    juce::String address (const juce::String& path) const;

    void release();
    // Requests received so far (a redirect chain is one per hop).
    int requests() const noexcept { return received.load(); }
    // Whether an endless body was ever sent to its end.
    bool endlessBodyFinished() const noexcept { return endlessFinished.load(); }

    static constexpr juce::int64 endlessLength = 64 * 1024 * 1024;

private:
    void acceptLoop();
    void serve (int connection);

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> received { 0 };
    std::atomic<bool> endlessFinished { false };
    std::mutex lock;
    std::condition_variable releasedChanged;
    bool released = false;
    std::thread acceptor;
    std::vector<std::thread> connections;   // guarded by lock
};

// An address on 127.0.0.1 where nothing listens.
juce::String closedAddress();

// openssl's test server on 127.0.0.1 with a key and self-signed certificate made by
// openssl for this test, serving the fixture files over HTTPS.
class UntrustedHttpsServer
{
public:
    UntrustedHttpsServer();
    ~UntrustedHttpsServer();

    bool started() const noexcept { return port > 0; }
    juce::String address (const juce::String& path) const;
    // What the server wrote: its handshakes, their failures, the files it served.
    juce::String log() const;

private:
    testing_support::TempFolder folder;
    juce::ChildProcess process;
    int port = 0;
};

// A folder first on PATH holding an xdg-open that appends, for each start, its
// argument count and its arguments (each ended by a NUL byte) to a file; PATH and the
// working directory (a folder of its own, where "pwned" would appear) are put back
// with the object.
class FakeXdgOpen
{
public:
    FakeXdgOpen();
    ~FakeXdgOpen();

    // The starts recorded so far, each as its list of arguments.
    std::vector<juce::StringArray> starts() const;
    // Waits (pumping) until at least n starts were recorded.
    bool waitForStarts (size_t n) const;
    juce::File workingFolder() const { return folder.path().getChildFile ("cwd"); }

private:
    testing_support::TempFolder folder;
    juce::String oldPath;
    juce::File oldWorkingDirectory;
};
}
