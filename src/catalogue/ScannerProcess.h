#pragma once

#include "catalogue/ScannerPipe.h"
#include "platform/SpawnedProcess.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

// One scanner child: the program's own executable (or the one VORATEN_SCANNER_EXECUTABLE
// names) started in scanner mode, joined over JUCE's coordinator-worker pipe, and
// known by its process id. Everything here runs on the thread that owns the object
// (the scan thread), and nothing it does waits longer than a bounded time: starting
// waits for the child to join in short slices that ask the stop question, a wait for
// a reply is one slice, and ending a child kills it by its id when it does not go by
// itself, then reaps it. A child is never left running, nor unreaped.
//
// The roles of JUCE's coordinator are kept: a ping to the child every second (the
// child's side of the connection ends itself when it hears nothing for its time-out),
// JUCE's start message once it has joined, JUCE's kill message when an idle child is
// let go of. A child that has ended shows as a lost connection at once; one that
// sends nothing, not even a ping, for the silence time-out counts as lost too.
class ScannerProcess final
{
public:
    enum class WaitKind { nothing = 0, reply = 1, lost = 2 };

    struct WaitResult
    {
        WaitKind kind = WaitKind::nothing;
        std::unique_ptr<juce::XmlElement> reply;   // when one came, and it was XML
    };

    struct Limits
    {
        int joinTimeoutMs = 8000;       // JUCE's connection time-out, for the child to join
        int silenceTimeoutMs = 8000;    // JUCE's ping time-out
        // A plugin that allocates without end makes its own examination fail.
        std::uint64_t addressSpaceLimit = (std::uint64_t) 4 << 30;
    };

    static constexpr int waitSliceMs = 50;
    static constexpr int pingIntervalMs = 1000;
    // How long an idle child that was sent the kill message may take to quit.
    static constexpr int endGraceMs = 500;

    // Chooses the executable, starts the child and waits until it has joined, has
    // ended, the join time-out has passed, or shouldStop says so; check isConnected.
    ScannerProcess (std::function<bool()> stopQuestion, Limits childLimits);
    explicit ScannerProcess (std::function<bool()> stopQuestion = {}) : ScannerProcess (std::move (stopQuestion), Limits()) {}

    // Ends the child: an idle one is sent the kill message and given endGraceMs to
    // quit; one that is busy, silent, has not joined or does not quit is killed.
    // Reaped in every case.
    ~ScannerProcess();

    // Joined, and not lost since.
    bool isConnected() const noexcept { return connected && ! lost; }

    // Sends one message (a scan request) within a short bounded time.
    bool sendMessageToWorker (const juce::MemoryBlock& message);

    // Waits at most one slice for a reply or the loss of the child. A loss wins over
    // a reply that came with it, whose types are still handed on. Clears what it
    // reports.
    WaitResult waitForReply();

    // Ends the child at once (SIGKILL) and reaps it; the connection counts as lost.
    void kill();

    // The child's process id; 0 when it could not be started.
    int getProcessId() const noexcept { return (int) process.getProcessId(); }

    // VORATEN_SCANNER_EXECUTABLE when it names an existing file (not a folder),
    // else the running program's own executable.
    static juce::File chooseExecutable();

private:
    void takeIncoming (int timeoutMs);
    void handleMessageFromWorker (const juce::MemoryBlock& message);
    void handleConnectionLost();

    const std::function<bool()> shouldStop;
    const Limits limits;

    ScannerPipe pipe;
    SpawnedProcess process;

    bool connected = false;
    bool lost = false;
    bool busy = false;          // a request was sent and its reply has not come
    juce::uint32 lastHeard = 0, lastPing = 0;

    std::unique_ptr<juce::XmlElement> reply;
    bool gotReply = false;
    bool connectionLost = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScannerProcess)
};
