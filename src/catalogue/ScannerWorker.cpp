/*
 * Runs in the scanner child and answers scan requests with the plugin types found. JUCE delivers a
 * request on the connection's thread; if scanning there finds nothing, the request is queued and
 * handled again on the message thread, which replies even with an empty list. The queue and both
 * scanning paths share queueLock, so one request is examined at a time.
 */
#include "catalogue/ScannerWorker.h"

#include "catalogue/ScannerProtocol.h"
#include "model/Constants.h"

ScannerWorker::ScannerWorker()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
    watchdog.startThread();
}

ScannerWorker::~ScannerWorker()
{
    watchdog.stopThread (ParentWatchdog::checkIntervalMs);
    // The base class must not be destroyed with an update still pending.
    cancelPendingUpdate();
}

void ScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    const std::lock_guard<std::mutex> lock (queueLock);

    // A format that can load on this thread answers here at once; VST3 cannot, so its
    // requests wait for the message thread.
    const auto found = scanRequest (message);
    // Empty means either not examined on this thread or nothing found; both cases go to the
    // message thread.
    if (! found.isEmpty())
    {
        sendReply (found);
        return;
    }

    pendingRequests.push_back (message);
    triggerAsyncUpdate();
}

void ScannerWorker::handleAsyncUpdate()
{
    // Triggers that come close together are merged into one callback, so it has to drain the whole
    // queue.
    for (;;)
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        if (pendingRequests.empty())
            return;

        const auto found = scanRequest (pendingRequests.front());
        sendReply (found);
        pendingRequests.pop_front();
    }
}

juce::OwnedArray<juce::PluginDescription> ScannerWorker::scanRequest (const juce::MemoryBlock& message)
{
    const auto request = ScannerProtocol::readScanRequest (message);

    juce::PluginDescription description;
    description.fileOrIdentifier = request.pluginPath;

    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : formatManager.getFormats())
    {
        if (format->getName() != request.formatName)
            continue;

        const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        // Off the message thread, a format that doesn't pass this test is left alone and the
        // result stays empty.
        if (onMessageThread || format->requiresUnblockedMessageThreadDuringCreation (description))
            format->findAllTypesForFile (found, request.pluginPath);
        break;
    }

    return found;
}

void ScannerWorker::sendReply (const juce::OwnedArray<juce::PluginDescription>& types)
{
    sendMessageToCoordinator (ScannerProtocol::makeScanReply (types));
}

void ScannerWorker::handleConnectionLost()
{
    // The message loop ends and the application shuts down, deleting this worker.
    juce::JUCEApplicationBase::quit();
}

std::unique_ptr<ScannerWorker> startScannerWorker (const juce::String& commandLine)
{
    if (! commandLine.contains (scannerCommandLineId))
        return nullptr;

    auto worker = std::make_unique<ScannerWorker>();
    // On failure the worker is destroyed here, which also stops its watchdog.
    if (! worker->initialiseFromCommandLine (commandLine, scannerCommandLineId))
        return nullptr;

    return worker;
}
