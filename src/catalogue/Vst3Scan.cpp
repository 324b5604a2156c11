#include "catalogue/Vst3Scan.h"

#include "catalogue/OutOfProcessScanner.h"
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
    stopThread (4000);
}

juce::String PluginCatalog::Vst3Scan::getCurrentName() const
{
    const std::lock_guard<std::mutex> lock (nameLock);
    return currentName;
}

juce::String PluginCatalog::Vst3Scan::displayNameOf (const juce::String& pluginPath)
{
    auto name = pluginPath.fromLastOccurrenceOf ("/", false, false);
    if (name.containsChar ('.'))
        name = name.upToLastOccurrenceOf (".", false, false);
    return name;
}

void PluginCatalog::Vst3Scan::publish (const juce::KnownPluginList& list, bool finished, juce::uint64 scanGeneration)
{
    std::vector<juce::PluginDescription> descriptions;
    for (const auto& d : list.getTypes())
        descriptions.push_back (d);

    juce::MessageManager::callAsync ([descriptions = std::move (descriptions), finished, scanGeneration]() mutable
    {
        auto& catalogue = PluginCatalog::getInstance();
        if (catalogue.scanGeneration != scanGeneration)
            return;   // a newer scan has started since; this one's results are stale

        catalogue.setVst3Descriptions (std::move (descriptions), true, finished);
    });
}

void PluginCatalog::Vst3Scan::run()
{
    juce::KnownPluginList list;
    for (const auto& d : knownDescriptions)
        list.addType (d);

    list.setCustomScanner (std::make_unique<OutOfProcessScanner> ([this] { return threadShouldExit(); },
                                                                  options.replyDeadlineMs));

    juce::VST3PluginFormat format;
    const auto folders = options.folders.getNumPaths() > 0 ? options.folders
                                                           : format.getDefaultLocationsToSearch();

    auto scanner = std::make_unique<juce::PluginDirectoryScanner> (list, format, folders, true,
                                                                   PluginCatalog::scanPedalFile(), false);

    auto lastPublish = juce::Time::getMillisecondCounter();

    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (nameLock);
            currentName = displayNameOf (scanner->getNextPluginFileThatWillBeScanned());
        }

        progress.store ((double) scanner->getProgress());

        juce::MessageManager::callAsync ([] { PluginCatalog::getInstance().sendChangeMessage(); });

        if (threadShouldExit())
            break;

        juce::String nameBeingScanned;
        if (! scanner->scanNextFile (true, nameBeingScanned))
            break;

        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastPublish > (juce::uint32) options.publishIntervalMs)
        {
            publish (list, false, generation);
            lastPublish = now;
        }
    }

    if (const auto failed = scanner->getFailedFiles().size(); failed > 0)
        writeLogLine ("notice", "The VST3 scan skipped " + juce::String (failed) + " plugin(s) that wouldn't load");

    if (! threadShouldExit())
        publish (list, true, generation);

    scanner.reset();   // tells the custom scanner the scan is over, which ends the child
}
