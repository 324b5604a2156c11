#include "catalogue/ScannerProcess.h"

#include "catalogue/ScannerProtocol.h"
#include "model/Constants.h"

#include <cstdlib>

namespace
{
juce::uint32 now() { return juce::Time::getMillisecondCounter(); }

// A send waits this long at most for room in the FIFO; a scan request or a ping fits
// many times over into an empty one, so only a child that has stopped reading fills it.
constexpr int sendTimeoutMs = 1000;
}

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

ScannerProcess::ScannerProcess (std::function<bool()> stopQuestion, Limits childLimits)
    : shouldStop (std::move (stopQuestion)),
      limits (childLimits)
{
    if (! pipe.isOpen())
        return;

    SpawnedProcess::Options options;
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    // A sanitizer build reserves terabytes of address space for its shadow memory.
   #else
    options.addressSpaceLimit = limits.addressSpaceLimit;
   #endif

    const auto argument = "--" + scannerCommandLineId + ":" + pipe.getName();
    if (! process.start ({ chooseExecutable().getFullPathName(), argument }, options))
        return;

    // Joined once the child speaks: its side pings as soon as it has opened the pair.
    const auto startedAt = now();
    bool joined = false;

    while (! joined)
    {
        if (shouldStop != nullptr && shouldStop())
            return;

        if (! pipe.receive (waitSliceMs, [&] (juce::MemoryBlock&&) { joined = true; }))
            return;

        if (joined)
            break;

        if (! process.isRunning() || now() - startedAt >= (juce::uint32) limits.joinTimeoutMs)
            return;
    }

    pipe.removeNames();
    lastHeard = lastPing = now();
    connected = pipe.send (ScannerPipe::startMessage, sendTimeoutMs, shouldStop);
}

ScannerProcess::~ScannerProcess()
{
    if (isConnected() && ! busy && process.isRunning()
        && pipe.send (ScannerPipe::killMessage, sendTimeoutMs, shouldStop))
        process.waitForEnd (endGraceMs);

    process.killAndReap();
}

bool ScannerProcess::sendMessageToWorker (const juce::MemoryBlock& message)
{
    if (! isConnected() || ! pipe.send (message, sendTimeoutMs, shouldStop))
        return false;

    busy = true;
    lastPing = now();   // any message keeps the child's side of the connection alive
    return true;
}

void ScannerProcess::kill()
{
    process.killAndReap();
    lost = true;
}

void ScannerProcess::takeIncoming (int timeoutMs)
{
    const bool intact = pipe.receive (timeoutMs, [this] (juce::MemoryBlock&& message)
    {
        lastHeard = now();
        if (! ScannerPipe::isMessage (message, ScannerPipe::pingMessage))
            handleMessageFromWorker (message);
    });

    if (! intact)
        handleConnectionLost();
}

ScannerProcess::WaitResult ScannerProcess::waitForReply()
{
    if (connected && ! lost)
    {
        if (now() - lastPing >= (juce::uint32) pingIntervalMs)
        {
            lastPing = now();
            if (! pipe.send (ScannerPipe::pingMessage, sendTimeoutMs, shouldStop))
                handleConnectionLost();
        }

        takeIncoming (waitSliceMs);

        if (! process.isRunning())
        {
            takeIncoming (0);   // whatever it wrote before it ended
            handleConnectionLost();
        }
        else if (now() - lastHeard > (juce::uint32) limits.silenceTimeoutMs)
        {
            handleConnectionLost();
        }
    }
    else
    {
        handleConnectionLost();
    }

    WaitResult result;
    result.kind = connectionLost ? WaitKind::lost
                : gotReply       ? WaitKind::reply
                                 : WaitKind::nothing;
    result.reply = std::move (reply);
    gotReply = false;
    connectionLost = false;
    return result;
}

void ScannerProcess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    reply = ScannerProtocol::readScanReply (message);   // a reply not taken yet is replaced
    gotReply = true;
    busy = false;
}

void ScannerProcess::handleConnectionLost()
{
    connectionLost = true;
    lost = true;
}
