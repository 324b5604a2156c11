#pragma once

#include "catalogue/ScannerProcess.h"
#include "model/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

// The process-wide list of the installed effect plugins the program can offer. It
// holds every VST3 description known (instruments included), reads them from
// "VST3 Plugins.xml" once per run, takes what a scan publishes, writes them back,
// and hands out the effects as PluginComponent records. The Audio Unit list has the
// same interface and is always empty on this platform.
//
// Everything here runs on the message thread. The scan thread reaches the catalogue
// only through functions posted to the message thread; it shares its progress and the
// name of its current file through the scan object.
class PluginCatalog final : public juce::ChangeBroadcaster
{
public:
    class Vst3Scan;

    struct ManufacturerGroup
    {
        juce::String manufacturer;               // the heading
        std::vector<PluginComponent> plugins;    // sorted by name
    };

    // Where and how a VST3 scan works. The defaults are the product's; tests narrow
    // the folders and shorten the times.
    struct ScanOptions
    {
        juce::FileSearchPath folders;             // empty: the VST3 format's default locations
        int replyDeadlineMs = 300000;             // how long one file may take in the scanner child
        int publishIntervalMs = 2000;             // interim publishes at most this often
        ScannerProcess::Limits scannerLimits;     // a scanner child's join and silence time-outs, memory ceiling
    };

    static PluginCatalog& getInstance();

    juce::PluginDescription describe (const PluginComponent& plugin) const;

    void loadVst3List();
    void setVst3Descriptions (std::vector<juce::PluginDescription> descriptions, bool save, bool finished);

    void startScan (int format);
    void stopVst3Scan();

    void getPlugins (int format, const std::function<void (const std::vector<PluginComponent>&)>& callback);
    const std::vector<PluginComponent>& getList (int format) const;
    bool isReady (int format) const;
    bool isScanning() const;
    double getScanProgress() const;
    juce::String getScanningPluginName() const;

    void startAudioUnitScan();
    // The same preparation with a completion, called with true once the list is ready.
    void requestAudioUnitList (const std::function<void (bool)>& completion);

    // The folder files of the catalogue: "VST3 Plugins.xml" and "VST3 Scan.pedal" in
    // the application-data folder.
    static juce::File vst3ListFile();
    static juce::File scanPedalFile();

    std::vector<PluginComponent> audioUnits;
    std::vector<PluginComponent> vst3;
    std::vector<juce::PluginDescription> vst3Descriptions;
    bool audioUnitsReady = false;
    bool vst3Loaded = false;
    std::unique_ptr<Vst3Scan> scan;

    ScanOptions scanOptions;

    // Counts the scans started; a scan's publishes carry its number, and one that
    // arrives after a newer scan was started is dropped (it must neither end the
    // newer scan nor overwrite what that one has published).
    juce::uint64 scanGeneration = 0;

    ~PluginCatalog() override;

private:
    PluginCatalog();

    JUCE_DECLARE_NON_COPYABLE (PluginCatalog)
};

// The picker's list operations.
std::vector<PluginComponent> filterPluginComponents (const juce::String& searchText,
                                                     const std::vector<PluginComponent>& plugins);
std::vector<PluginCatalog::ManufacturerGroup> groupPluginsByManufacturer (const std::vector<PluginComponent>& plugins);
void sortPluginComponentsByName (std::vector<PluginComponent>& plugins);
void sortManufacturerGroups (std::vector<PluginCatalog::ManufacturerGroup>& groups);

// The component entry of one description: name falls back to the descriptive name,
// the unique id to the deprecated one.
PluginComponent componentFromDescription (const juce::PluginDescription& description);
