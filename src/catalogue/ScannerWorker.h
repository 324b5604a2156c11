#pragma once

#include "platform/ParentWatchdog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <memory>
#include <mutex>

// The child side of the plugin scan: joins the parent's pipe, examines each plugin
// file a scan request names, and answers with the types found. VST3 files are loaded
// on the child's message thread only, as the VST3 format needs; the watchdog ends the
// child when the parent is gone, even while a plugin holds the message thread.
class ScannerWorker final : public juce::ChildProcessWorker,
                            private juce::AsyncUpdater
{
public:
    ScannerWorker();
    ~ScannerWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    juce::OwnedArray<juce::PluginDescription> scanRequest (const juce::MemoryBlock& message);
    void sendReply (const juce::OwnedArray<juce::PluginDescription>& types);

private:
    void handleAsyncUpdate() override;

    std::mutex queueLock;
    std::deque<juce::MemoryBlock> pendingRequests;
    juce::AudioPluginFormatManager formatManager;
    ParentWatchdog watchdog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScannerWorker)
};

// The scanner-child start: null unless the command line begins with the scanner
// argument and the parent's pipe can be joined. The worker's watchdog runs before the
// pipe is joined.
std::unique_ptr<ScannerWorker> startScannerWorker (const juce::String& commandLine);
