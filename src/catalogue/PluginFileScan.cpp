/*
 * Collects plugin files from folders and then examines them one per call. The constructor takes
 * its first exclusions from the crash record, and scanNextFile passes over a file with a current
 * listing or has it examined between two writes of that record. Results go straight into the
 * caller's KnownTypeList, which the check for current listings reads. The list, the format and the
 * scanner are held by reference and must outlive the scan object.
 */
#include "catalogue/PluginFileScan.h"

#include "platform/FolderIdentity.h"

namespace
{
juce::StringArray readDeadMansPedal (const juce::File& file)
{
    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}

// One instance serves all the given folders, so a folder searched under one of them is not
// searched again under another.
struct FolderSearch
{
    juce::AudioPluginFormat& format;
    const std::function<bool()>& shouldStop;
    juce::StringArray results;
    std::unordered_set<FolderIdentity, FolderIdentityHash> searched;
    bool stopped = false;

    void search (const juce::File& folder)
    {
        // Each real folder once, whichever path (a link or not) reaches it first.
        const auto identity = folderIdentityOf (folder);
        // A folder without a readable identity is skipped. The identity is stored before the
        // entries are read, so a link back to a folder still being searched ends the recursion.
        if (! identity.has_value() || ! searched.insert (*identity).second)
            return;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            // Once stopped is set in a nested search, the callers leave at their next entry
            // without asking again.
            if (stopped || (shouldStop != nullptr && shouldStop()))
            {
                stopped = true;
                return;
            }

            const auto f = entry.getFile();

            // Must come before the folder test, because a VST3 bundle can itself be a folder.
            if (format.fileMightContainThisPluginType (f.getFullPathName()))
            {
                results.add (f.getFullPathName());
                continue;
            }

            if (f.isDirectory())
                search (f);
        }
    }
};
}

juce::StringArray PluginFileScan::findPluginFiles (juce::AudioPluginFormat& format,
                                                   juce::FileSearchPath folders,
                                                   const std::function<bool()>& shouldStop)
{
    folders.removeRedundantPaths();

    FolderSearch search { format, shouldStop, {}, {}, false };
    for (int i = 0; i < folders.getNumPaths() && ! search.stopped; ++i)
        search.search (folders[i]);

    return search.results;
}

PluginFileScan::PluginFileScan (KnownTypeList& listToAddTo,
                                juce::AudioPluginFormat& formatToLookFor,
                                juce::KnownPluginList::CustomScanner& customScanner,
                                juce::StringArray filesToScan,
                                const juce::File& pedal)
    : list (listToAddTo),
      format (formatToLookFor),
      scanner (customScanner),
      files (std::move (filesToScan)),
      deadMansPedal (pedal)
{
    // Plugins that crashed a recent scan go to the end, to give the others their
    // chance first, and are excluded.
    for (const auto& crashed : readDeadMansPedal (deadMansPedal))
    {
        // Counting down misses no entry: a move shifts only what stands after j, and j - 1 is
        // still to come.
        for (int j = files.size(); --j >= 0;)
            if (crashed == files[j])
                files.move (j, -1);

        // scanAndAddFile looks in this set before it asks the scanner, so these files are not
        // handed to it during this scan.
        exclusions.insert (crashed);
    }

    // One past the last file, because scanNextFile decrements before it reads: three files are
    // taken as 2, 1, 0.
    nextIndex = files.size();
}

PluginFileScan::~PluginFileScan()
{
    scanner.scanFinished();
}

juce::String PluginFileScan::getNextPluginFileThatWillBeScanned() const
{
    return format.getNameOfPluginFromIdentifier (files[nextIndex - 1]);
}

bool PluginFileScan::isListingUpToDate (const juce::String& file) const
{
    const auto listed = list.getTypesForFile (file);
    if (listed.empty())
        return false;

    // One outdated type is enough to have the file examined again, since the scanner works on
    // whole files.
    for (const auto* d : listed)
        if (format.pluginNeedsRescanning (*d))
            return false;

    return true;
}

void PluginFileScan::scanAndAddFile (const juce::String& file, bool dontRescanIfAlreadyInList,
                                     juce::OwnedArray<juce::PluginDescription>& typesFound)
{
    if (dontRescanIfAlreadyInList)
    {
        const auto listed = list.getTypesForFile (file);

        if (! listed.empty())
        {
            bool needsRescanning = false;

            for (const auto* d : listed)
            {
                // A type that another format listed for this file neither counts as found nor asks
                // for a rescan.
                if (d->pluginFormatName != format.getName())
                    continue;

                if (format.pluginNeedsRescanning (*d))
                    needsRescanning = true;
                else
                    typesFound.add (new juce::PluginDescription (*d));
            }

            if (! needsRescanning)
                return;
        }
    }

    if (isExcluded (file))
        return;

    juce::OwnedArray<juce::PluginDescription> found;
    // A failure excludes the file, but types that arrived before it are still added below.
    if (! scanner.findPluginTypesFor (format, found, file))
        exclusions.insert (file);

    for (const auto* d : found)
    {
        if (d == nullptr)
            continue;

        list.addType (*d);
        typesFound.add (new juce::PluginDescription (*d));
    }
}

void PluginFileScan::writeDeadMansPedal (const juce::StringArray& contents) const
{
    // Without a path no record is kept. The text is written as UTF-16 with a byte order mark,
    // which JUCE recognises when it reads the lines back.
    if (deadMansPedal.getFullPathName().isNotEmpty())
        deadMansPedal.replaceWithText (contents.joinIntoString ("\n"), true, true);
}

bool PluginFileScan::scanNextFile (bool dontRescanIfAlreadyInList, juce::String& nameOfPluginBeingScanned)
{
    const int index = --nextIndex;

    if (index >= 0)
    {
        const auto file = files[index];

        if (file.isNotEmpty() && ! (dontRescanIfAlreadyInList && isListingUpToDate (file)))
        {
            nameOfPluginBeingScanned = format.getNameOfPluginFromIdentifier (file);

            // The file goes into the crash record while it is examined; if the program
            // ends meanwhile, the next scan examines it last.
            auto crashed = readDeadMansPedal (deadMansPedal);
            // Names of other files stay in the record. This one is removed first so that it stands
            // there once, at the end.
            crashed.removeString (file);
            crashed.add (file);
            writeDeadMansPedal (crashed);

            juce::OwnedArray<juce::PluginDescription> typesFound;
            scanAndAddFile (file, dontRescanIfAlreadyInList, typesFound);

            // A file whose examination failed leaves the record too, because its exclusion is
            // meant for this scan object alone.
            crashed.removeString (file);
            writeDeadMansPedal (crashed);

            if (typesFound.isEmpty() && ! isExcluded (file))
                failedFiles.add (file);
        }
    }

    // A call after the last file takes nextIndex below 0, which jmax evens out. With 4 files and 1
    // still to come, progress is 0.75.
    progress = files.isEmpty() ? 1.0f : 1.0f - (float) juce::jmax (0, nextIndex) / (float) files.size();
    // The call that handles index 0 already returns false, so the caller must not take false to
    // mean that nothing was looked at.
    return index > 0;
}
