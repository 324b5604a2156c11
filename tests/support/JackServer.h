#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace testing_support
{
// A real JACK server with the dummy backend, started for one test or fixture under a
// name of its own, so that tests running at the same time never share a server:
//
//     JackServer jack ({ .inputs = 4, .outputs = 6 });
//     ASSERT_TRUE (jack.start()) << jack.error();
//
// From construction to destruction this process's JACK clients connect to it
// (JACK_DEFAULT_SERVER is set to its name, and put back afterwards), never to a
// server of the user's. The destructor stops it.
//
// Test processes with a JackServer take turns (a lock file in /tmp, held from
// construction to destruction; several servers in one process share the turn):
// JACK clients of the same name that connect at the same moment collide even on
// different servers, and JUCE gives all its clients the same fixed names.
class JackServer
{
public:
    struct Options
    {
        int inputs = 2;        // the dummy backend's capture ports, "system:capture_N"
        int outputs = 2;       // its playback ports, "system:playback_N"
        int sampleRate = 48000;
        int bufferSize = 256;
        int startTimeoutMs = 30000;   // a loaded machine can take seconds to start jackd
        int turnTimeoutMs = 180000;   // how long to wait for other processes' JACK tests
    };

    JackServer();
    explicit JackServer (Options options);
    ~JackServer();

    // Starts jackd and waits until it answers; false, with error(), when it does not.
    bool start();
    // Stops it by its pid (SIGTERM, SIGKILL when it does not end within 20 s) and waits
    // until it has ended; its socket is gone afterwards.
    void stop();

    bool isRunning() const noexcept { return pid > 0; }
    const juce::String& name() const noexcept { return serverName; }
    const juce::String& error() const noexcept { return lastError; }
    const Options& options() const noexcept { return opts; }

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

private:
    bool answers() const;
    bool takeTurn();
    void giveBackTurn();

    const Options opts;
    const juce::String serverName;
    juce::File logFile;
    juce::String lastError;
    pid_t pid = -1;
    juce::String previousServer;
    bool hadPreviousServer = false;
    bool hasTurn = false;
};
}
