#pragma once

#include "catalogue/KnownTypeList.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <unordered_set>

// The scan's walk through the plugin files: what juce::PluginDirectoryScanner does over
// a juce::KnownPluginList, step for step (the files from the last one back, the
// crash record, the up-to-date rule, the exclusions and the count of files that held
// nothing), over a KnownTypeList, whose look-ups take one step where the plugin list
// compares with every entry.
class PluginFileScan
{
public:
    // Examines the files (as findPluginFiles lists them) through the custom scanner,
    // adding what it finds to the list. Files named in the crash record go last and
    // are excluded, as JUCE does it.
    PluginFileScan (KnownTypeList& list,
                    juce::AudioPluginFormat& format,
                    juce::KnownPluginList::CustomScanner& scanner,
                    juce::StringArray files,
                    const juce::File& deadMansPedal);

    // Tells the custom scanner that the scan is over.
    ~PluginFileScan();

    // The file the next scanNextFile looks at; empty when none is left.
    juce::String getNextPluginFileThatWillBeScanned() const;

    // 0..1: the share of the files looked at so far.
    float getProgress() const noexcept { return progress; }

    // Looks at the next file: skipped when dontRescanIfAlreadyInList is set and its
    // listing is up to date, examined otherwise. False when no file is left.
    bool scanNextFile (bool dontRescanIfAlreadyInList, juce::String& nameOfPluginBeingScanned);

    // Files examined that held no plugin and are not excluded.
    const juce::StringArray& getFailedFiles() const noexcept { return failedFiles; }

    // Files whose examination failed (or that crashed an earlier run), left out for
    // the rest of this scan.
    bool isExcluded (const juce::String& file) const { return exclusions.count (file) > 0; }

    // The plugin files in the folders, in the order juce::VST3PluginFormat lists them
    // (each folder as given, recursively, entries in directory order, a bundle not
    // searched into), except that each real folder is searched once: a folder that
    // a link (or any path) leads to is searched only the first time it is met. Links
    // such as "a -> ." and "b -> ." in one folder otherwise make the search list
    // about 2^40 paths. Stops early, with what it has, when shouldStop says so.
    static juce::StringArray findPluginFiles (juce::AudioPluginFormat& format,
                                              juce::FileSearchPath folders,
                                              const std::function<bool()>& shouldStop);

private:
    bool isListingUpToDate (const juce::String& file) const;
    void scanAndAddFile (const juce::String& file, bool dontRescanIfAlreadyInList,
                         juce::OwnedArray<juce::PluginDescription>& typesFound);
    void writeDeadMansPedal (const juce::StringArray& contents) const;

    KnownTypeList& list;
    juce::AudioPluginFormat& format;
    juce::KnownPluginList::CustomScanner& scanner;
    juce::StringArray files;
    const juce::File deadMansPedal;
    int nextIndex = 0;
    float progress = 0.0f;
    juce::StringArray failedFiles;
    std::unordered_set<juce::String> exclusions;

    JUCE_DECLARE_NON_COPYABLE (PluginFileScan)
};
