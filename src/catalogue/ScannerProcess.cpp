#include "catalogue/ScannerProcess.h"

#include "catalogue/ScannerProtocol.h"
#include "model/Constants.h"

#include <chrono>
#include <cstdlib>

juce::File ScannerProcess::chooseExecutable()
{
    if (const char* overridePath = std::getenv ("VORATEN_SCANNER_EXECUTABLE"))
    {
        const auto path = juce::String::fromUTF8 (overridePath);
        if (path.isNotEmpty())
        {
            const auto candidate = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            if (candidate.existsAsFile())
                return candidate;
        }
    }

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

ScannerProcess::ScannerProcess()
{
    // No output streams: the child's output goes nowhere and cannot block it.
    connected = launchWorkerProcess (chooseExecutable(), scannerCommandLineId, 0, 0);
}

ScannerProcess::~ScannerProcess()
{
    // Ends the connection first, so no reply can arrive while the members go.
    killWorkerProcess();

    const std::lock_guard<std::mutex> lock (replyLock);
    reply.reset();
}

void ScannerProcess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    auto parsed = ScannerProtocol::readScanReply (message);
    // Woken under the lock: the scan thread may drop this object as soon as it has
    // the lock back, so nothing here touches it after the lock is released.
    const std::lock_guard<std::mutex> lock (replyLock);
    reply = std::move (parsed);
    gotReply = true;
    replyArrived.notify_one();
}

void ScannerProcess::handleConnectionLost()
{
    const std::lock_guard<std::mutex> lock (replyLock);
    connectionLost = true;
    replyArrived.notify_one();
}

ScannerProcess::WaitResult ScannerProcess::waitForReply()
{
    std::unique_lock<std::mutex> lock (replyLock);
    replyArrived.wait_for (lock, std::chrono::milliseconds (waitSliceMs),
                           [this] { return gotReply || connectionLost; });

    WaitResult result;
    result.kind = connectionLost ? WaitKind::lost
                : gotReply       ? WaitKind::reply
                                 : WaitKind::nothing;
    result.reply = std::move (reply);
    gotReply = false;
    connectionLost = false;
    return result;
}
