/*
 * Scans the plugin folders on a background thread and posts the growing list to the catalogue. The
 * loop in run shows the next file's name and progress, has that file examined, and publishes when
 * the interval has passed. Results cross to the message thread as copies tagged with the scan's
 * generation, so the catalogue can drop those of an older scan. The name is shared under nameLock
 * and the progress is atomic.
 */
#include "catalogue/Vst3Scan.h"

#include "catalogue/KnownTypeList.h"
#include "catalogue/OutOfProcessScanner.h"
#include "catalogue/PluginFileScan.h"
#include "model/Log.h"

PluginCatalog::Vst3Scan::Vst3Scan (std::vector<juce::PluginDescription> known,
                                   ScanOptions scanOptions,
                                   juce::uint64 scanGeneration)
    : juce::Thread ("VST3 scan"),
      knownDescriptions (std::move (known)),
      options (std::move (scanOptions)),
      generation (scanGeneration)
{
}

PluginCatalog::Vst3Scan::~Vst3Scan()
{
    // Has to happen before the members go, since run uses them until it returns.
    stopThread (4000);
}

juce::String PluginCatalog::Vst3Scan::getCurrentName() const
{
    const std::lock_guard<std::mutex> lock (nameLock);
    return currentName;
}

// "/x/My.Synth.vst3" gives "My.Synth": only the last extension is cut. A path without a slash is
// taken whole.
juce::String PluginCatalog::Vst3Scan::displayNameOf (const juce::String& pluginPath)
{
    auto name = pluginPath.fromLastOccurrenceOf ("/", false, false);
    if (name.containsChar ('.'))
        name = name.upToLastOccurrenceOf (".", false, false);
    return name;
}

void PluginCatalog::Vst3Scan::publish (std::vector<juce::PluginDescription> descriptions, bool finished,
                                       juce::uint64 scanGeneration)
{
    juce::MessageManager::callAsync ([descriptions = std::move (descriptions), finished, scanGeneration]() mutable
    {
        // Compared on the message thread when the call arrives, not when it is posted: a list from
        // generation 3 that arrives once generation 4 has started is dropped.
        auto& catalogue = PluginCatalog::getInstance();
        if (catalogue.scanGeneration != scanGeneration)
            return;   // a newer scan has started since; this one's results are stale

        catalogue.setVst3Descriptions (std::move (descriptions), true, finished);
    });
}

void PluginCatalog::Vst3Scan::run()
{
    const auto shouldStop = [this] { return threadShouldExit(); };

    // The known descriptions, then what the scan finds, in juce::KnownPluginList's
    // order and with its rule for duplicates, without its quadratic cost.
    KnownTypeList list (knownDescriptions);

    OutOfProcessScanner examiner (shouldStop, options.replyDeadlineMs, options.scannerLimits);

    juce::VST3PluginFormat format;
    // An empty folder option means the format's default locations.
    const auto folders = options.folders.getNumPaths() > 0 ? options.folders
                                                           : format.getDefaultLocationsToSearch();

    auto scanner = std::make_unique<PluginFileScan> (list, format, examiner,
                                                     PluginFileScan::findPluginFiles (format, folders, shouldStop),
                                                     PluginCatalog::scanPedalFile());

    auto lastPublish = juce::Time::getMillisecondCounter();

    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (nameLock);
            currentName = displayNameOf (scanner->getNextPluginFileThatWillBeScanned());
        }

        progress.store ((double) scanner->getProgress());

        // Sent after the name and progress are stored, so listeners that ask for them see the new
        // values. It captures nothing and so can arrive after this scan is gone.
        juce::MessageManager::callAsync ([] { PluginCatalog::getInstance().sendChangeMessage(); });

        if (threadShouldExit())
            break;

        juce::String nameBeingScanned;
        if (! scanner->scanNextFile (true, nameBeingScanned))
            break;

        const auto now = juce::Time::getMillisecondCounter();
        // The unsigned difference survives the counter's wrap: from 4294967290 to 10 is 16 ms.
        if (now - lastPublish > (juce::uint32) options.publishIntervalMs)
        {
            publish (list.getTypes(), false, generation);
            lastPublish = now;
        }
    }

    if (const auto failed = scanner->getFailedFiles().size(); failed > 0)
        writeLogLine ("notice", "The VST3 scan skipped " + juce::String (failed) + " plugin(s) that wouldn't load");

    // The scanner child is ended (and reaped) before the final publish, so the
    // catalogue, which stops this thread when that publish arrives, never waits for it.
    scanner.reset();

    // Asked again because a stop may also have ended the loop or come after it.
    if (! threadShouldExit())
        publish (list.getTypes(), true, generation);
}
