#pragma once

#include "catalogue/PluginCatalog.h"

#include <atomic>
#include <mutex>

// The "VST3 scan" thread: walks the VST3 folders, has every new or changed plugin
// file examined in a scanner child process, and hands its list to the catalogue on
// the message thread, at most every publish interval while it runs and once more at
// its end. A stopped scan keeps what it published so far and makes no final publish.
class PluginCatalog::Vst3Scan final : public juce::Thread
{
public:
    Vst3Scan (std::vector<juce::PluginDescription> known,
              ScanOptions options = {},
              juce::uint64 generation = 0);
    ~Vst3Scan() override;

    void run() override;

    // Posts a copy of the list's types to the message thread, where the catalogue
    // installs and saves them, unless a newer scan than the given one has started.
    static void publish (const juce::KnownPluginList& list, bool finished, juce::uint64 generation);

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
