#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>

// One scanner child: the program's own executable (or the one VORATEN_SCANNER_EXECUTABLE
// names) started in scanner mode and joined over JUCE's coordinator-worker pipe. The
// connection's thread stores the replies and the loss of the connection; the scan
// thread waits for them in short slices so it can also watch its deadline and stop flag.
class ScannerProcess final : public juce::ChildProcessCoordinator
{
public:
    enum class WaitKind { nothing = 0, reply = 1, lost = 2 };

    struct WaitResult
    {
        WaitKind kind = WaitKind::nothing;
        std::unique_ptr<juce::XmlElement> reply;   // when one came, and it was XML
    };

    static constexpr int waitSliceMs = 50;

    // Chooses the executable and launches the child at once; check isConnected.
    ScannerProcess();
    ~ScannerProcess() override;

    bool isConnected() const noexcept { return connected; }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    // Waits at most one slice for a reply or the loss of the connection. A loss wins
    // over a reply that came with it. Clears what it reports.
    WaitResult waitForReply();

    // VORATEN_SCANNER_EXECUTABLE when it names an existing file (not a folder),
    // else the running program's own executable.
    static juce::File chooseExecutable();

private:
    bool connected = false;

    std::mutex replyLock;
    std::condition_variable replyArrived;
    std::unique_ptr<juce::XmlElement> reply;
    bool gotReply = false;
    bool connectionLost = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScannerProcess)
};
