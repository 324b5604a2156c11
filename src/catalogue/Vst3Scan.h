#pragma once

#include "catalogue/PluginCatalog.h"

#include <atomic>
#include <mutex>

// The "VST3 scan" thread: walks the VST3 folders, has every new or changed plugin
// file examined in a scanner child process, and hands its list to the catalogue on
// the message thread, at most every publish interval while it runs and once more at
// its end. A stopped scan keeps what it published so far and makes no final publish.
//
// The thread always ends by itself soon after it is asked to: every step it takes
// either is short or asks threadShouldExit at least every 50 ms (the folder search,
// a scanner child's start and every wait for it), and a child it gives up on is
// killed, never the thread. JUCE's stopThread would otherwise kill the thread by
// force after its time-out, which ends the whole program on Linux.
class PluginCatalog::Vst3Scan final : public juce::Thread
{
public:
    Vst3Scan (std::vector<juce::PluginDescription> known,
              ScanOptions options = {},
              juce::uint64 generation = 0);
    ~Vst3Scan() override;

    void run() override;

    // Posts the list's types (in the list's order) to the message thread, where the
    // catalogue installs and saves them, unless a newer scan than the given one has
    // started.
    static void publish (std::vector<juce::PluginDescription> types, bool finished, juce::uint64 generation);

    // The file name a path shows as while it is scanned: no folder, no extension.
    static juce::String displayNameOf (const juce::String& pluginPath);

    double getProgress() const { return progress.load(); }
    juce::String getCurrentName() const;

    const std::vector<juce::PluginDescription> knownDescriptions;

private:
    const ScanOptions options;
    const juce::uint64 generation;

    std::atomic<double> progress { 0.0 };
    mutable std::mutex nameLock;
    juce::String currentName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vst3Scan)
};
