/*
 * Keeps two forms of the VST3 data in step: the full descriptions and the sorted effect records
 * made from them. setVst3Descriptions replaces both together, whether the data comes from the
 * stored list or from a scan, and then ends a finished scan, saves if asked and tells the
 * listeners. startScan loads the stored list first, because the new scan begins with it. The free
 * functions at the end filter, sort and group records for display.
 */
#include "catalogue/PluginCatalog.h"

#include "catalogue/CheckedXml.h"
#include "catalogue/KnownTypeList.h"
#include "catalogue/Vst3Scan.h"
#include "model/Log.h"
#include "model/TranslateWithArgs.h"

#include <algorithm>
#include <map>

namespace
{
// Spells a code from its top byte down: 0x41424344 gives "ABCD".
juce::String fourCharacterText (juce::uint32 code)
{
    juce::String text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += juce::String::charToString ((juce::juce_wchar) ((code >> shift) & 0xffu));
    return text;
}

// A record may carry the deprecated id, because componentFromDescription falls back to it when
// uniqueId is 0, so both ids are compared.
bool describesEntry (const juce::PluginDescription& d, const PluginComponent& plugin)
{
    return d.fileOrIdentifier == plugin.identifier
        && (d.uniqueId == plugin.uniqueId || d.deprecatedUid == plugin.uniqueId);
}
}

PluginCatalog& PluginCatalog::getInstance()
{
    static PluginCatalog instance;   // thread-safe construction, destroyed at exit
    return instance;
}

PluginCatalog::PluginCatalog()
{
    // The catalogue outlives everything made after it, so JUCE's leak counter for the
    // descriptions it holds must exist before it does.
    const juce::PluginDescription makesLeakCounterFirst;
}

PluginCatalog::~PluginCatalog()
{
    stopVst3Scan();
}

juce::File PluginCatalog::vst3ListFile() { return appDataFolder().getChildFile ("VST3 Plugins.xml"); }
juce::File PluginCatalog::scanPedalFile() { return appDataFolder().getChildFile ("VST3 Scan.pedal"); }

// The first known VST3 description that matches is returned whole. Without a match, a short one is
// built from the record, with just the format, file, id and names filled in.
juce::PluginDescription PluginCatalog::describe (const PluginComponent& plugin) const
{
    juce::PluginDescription d;

    if (plugin.format == PluginComponent::vst3)
    {
        for (const auto& known : vst3Descriptions)
            if (describesEntry (known, plugin))
                return known;

        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = plugin.identifier;
        d.uniqueId = plugin.uniqueId;
        d.name = plugin.name;
        d.manufacturerName = plugin.manufacturer;
        return d;
    }

    d.pluginFormatName = "AudioUnit";
    d.category = "Effect";
    d.name = plugin.name;
    d.descriptiveName = plugin.name;
    d.manufacturerName = plugin.manufacturer;
    // The codes for ABCD, EFGH and IJKL give "AudioUnit:Effects/ABCD,EFGH,IJKL".
    d.fileOrIdentifier = "AudioUnit:Effects/" + fourCharacterText (plugin.componentType)
                       + "," + fourCharacterText (plugin.componentSubType)
                       + "," + fourCharacterText (plugin.componentManufacturer);
    return d;
}

void PluginCatalog::loadVst3List()
{
    if (vst3Loaded)
        return;

    vst3Loaded = true;   // a missing or broken file counts as read

    // A file nested too deep for JUCE's parser is refused like one that does not parse.
    const auto xml = CheckedXml::parse (vst3ListFile());
    if (xml == nullptr)
        return;

    // Nothing is saved, since the data has just come from that file. The log line about found
    // effects belongs to saving, so it is not written here either.
    setVst3Descriptions (KnownTypeList::typesFromXml (*xml), false, true);
}

PluginComponent componentFromDescription (const juce::PluginDescription& d)
{
    PluginComponent c;
    c.format = PluginComponent::vst3;
    c.identifier = d.fileOrIdentifier;
    c.uniqueId = d.uniqueId != 0 ? d.uniqueId : d.deprecatedUid;
    c.name = d.name.isNotEmpty() ? d.name : d.descriptiveName;
    c.manufacturer = d.manufacturerName;
    return c;
}

// Replaces the list instead of merging into it, so the caller must pass every description to be
// kept. A finished scan is ended before listeners are told, because isReady stays false as long as
// scan is set.
void PluginCatalog::setVst3Descriptions (std::vector<juce::PluginDescription> descriptions, bool save, bool finished)
{
    vst3Descriptions = std::move (descriptions);

    vst3.clear();
    vst3.reserve (vst3Descriptions.size());
    // Instruments get no record but stay in vst3Descriptions, so they are saved and handed to the
    // next scan with the rest.
    for (const auto& d : vst3Descriptions)
        if (! d.isInstrument)
            vst3.push_back (componentFromDescription (d));

    sortPluginComponentsByName (vst3);
    vst3Loaded = true;

    if (finished)
        stopVst3Scan();   // the scan that published is at its end

    if (save)
    {
        // The file holds what a juce::KnownPluginList given every description by
        // addType would write, built without that list's quadratic cost.
        const auto xml = KnownTypeList (vst3Descriptions).createXml();

        const auto file = vst3ListFile();
        file.getParentDirectory().createDirectory();
        xml->writeTo (file);   // through a temporary file; a failure waits for the next publish

        if (finished)
            writeLogLine ("notice", "The VST3 scan found " + juce::String ((int) vst3.size()) + " effects");
    }

    // JUCE delivers this later on the message thread and merges sends that are still pending, so a
    // listener should read the current state and not count the calls.
    sendChangeMessage();
}

void PluginCatalog::startScan (int format)
{
    if (format == PluginComponent::audioUnit)
    {
        audioUnitsReady = true;
        return;
    }

    // Must come before the scan is made: Vst3Scan is given vst3Descriptions, which would still be
    // empty if nothing had read the stored list yet.
    loadVst3List();
    scanPedalFile().deleteFile();
    stopVst3Scan();

    // The scan keeps its crash record in this folder; it must exist for the record to
    // be written on a first run.
    appDataFolder().createDirectory();

    // The number is raised before it is passed on: if the last scan was 3, this one gets 4, and a
    // late publish from scan 3 can be told apart.
    scan = std::make_unique<Vst3Scan> (vst3Descriptions, scanOptions, ++scanGeneration);
    scan->startThread();
    sendChangeMessage();
}

void PluginCatalog::stopVst3Scan()
{
    // The member is emptied before the wait, so isScanning already answers false and a nested call
    // finds nothing to stop.
    auto old = std::move (scan);
    if (old == nullptr)
        return;

    // Waits up to 4 s for the thread to leave, after which JUCE ends it by force. The object is
    // destroyed only then, because the thread runs inside it.
    old->stopThread (4000);
    old.reset();
}

// The callback runs before this returns. It gets a reference to the catalogue's own list, which
// the next publish rebuilds, so a caller that needs the records for longer must copy them.
void PluginCatalog::getPlugins (int format, const std::function<void (const std::vector<PluginComponent>&)>& callback)
{
    if (format == PluginComponent::vst3)
    {
        loadVst3List();
        callback (vst3);
        return;
    }

    startAudioUnitScan();
    callback (audioUnits);
}

// Loads nothing, unlike getPlugins: before the first load or publish the VST3 list is empty.
const std::vector<PluginComponent>& PluginCatalog::getList (int format) const
{
    return format == PluginComponent::vst3 ? vst3 : audioUnits;
}

bool PluginCatalog::isReady (int format) const
{
    if (format == PluginComponent::audioUnit)
        return audioUnitsReady;

    // An interim publish sets vst3Loaded too, so only the absence of a scan tells a complete list
    // from a partial one.
    return vst3Loaded && scan == nullptr;
}

bool PluginCatalog::isScanning() const { return scan != nullptr; }

double PluginCatalog::getScanProgress() const
{
    return scan != nullptr ? scan->getProgress() : 1.0;
}

juce::String PluginCatalog::getScanningPluginName() const
{
    return scan != nullptr ? scan->getCurrentName() : juce::String();
}

void PluginCatalog::startAudioUnitScan()
{
    audioUnitsReady = true;   // nothing to scan on this platform
}

// The completion is called before this returns, so the caller must be prepared for it at the time
// of the call.
void PluginCatalog::requestAudioUnitList (const std::function<void (bool)>& completion)
{
    startAudioUnitScan();
    if (completion)
        completion (true);
}

// The trimmed text is sought as one piece, not word by word: "foo bar" does not find "bar foo".
// Blank text keeps every record, and the order of the input is kept.
std::vector<PluginComponent> filterPluginComponents (const juce::String& searchText,
                                                     const std::vector<PluginComponent>& plugins)
{
    const auto text = searchText.trim();
    if (text.isEmpty())
        return plugins;

    std::vector<PluginComponent> matching;
    for (const auto& p : plugins)
        if (p.name.containsIgnoreCase (text) || p.manufacturer.containsIgnoreCase (text))
            matching.push_back (p);
    return matching;
}

// Natural order compares runs of digits as numbers, so "Comp 2" comes before "Comp 10". Records
// with equal names may end up in either order, as std::sort is not stable.
void sortPluginComponentsByName (std::vector<PluginComponent>& plugins)
{
    std::sort (plugins.begin(), plugins.end(), [] (const PluginComponent& a, const PluginComponent& b)
    {
        return a.name.compareNatural (b.name) < 0;
    });
}

void sortManufacturerGroups (std::vector<PluginCatalog::ManufacturerGroup>& groups)
{
    std::sort (groups.begin(), groups.end(), [] (const PluginCatalog::ManufacturerGroup& a,
                                                 const PluginCatalog::ManufacturerGroup& b)
    {
        return a.manufacturer.compareNatural (b.manufacturer) < 0;
    });
}

std::vector<PluginCatalog::ManufacturerGroup> groupPluginsByManufacturer (const std::vector<PluginComponent>& plugins)
{
    // Byte order of the UTF-8 names, so names that differ only in case stay apart.
    std::map<std::string, std::vector<PluginComponent>> byName;
    const auto unknown = translateText ("Unknown Manufacturer");

    for (const auto& p : plugins)
    {
        // Records without a manufacturer share one group, which also takes in records whose
        // manufacturer is spelled exactly like the translated heading.
        const auto& heading = p.manufacturer.isNotEmpty() ? p.manufacturer : unknown;
        byName[heading.toStdString()].push_back (p);
    }

    std::vector<PluginCatalog::ManufacturerGroup> groups;
    groups.reserve (byName.size());
    for (auto& [name, members] : byName)
    {
        sortPluginComponentsByName (members);
        // The members are moved out, which leaves the map's vectors unusable for anything later.
        // The key holds UTF-8 bytes, so the heading is converted back with fromUTF8.
        groups.push_back ({ juce::String::fromUTF8 (name.c_str()), std::move (members) });
    }

    // The map delivers its keys in byte order, where "Zed" precedes "abc"; natural order ignores
    // case and puts "abc" first.
    sortManufacturerGroups (groups);
    return groups;
}
