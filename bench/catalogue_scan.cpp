// Time per plugin of a VST3 scan through scanner children, side by side with JUCE's
// in-process PluginDirectoryScanner over the same folder: the Debian zam-plugins
// bundles and the project's good test bundles, linked into one temporary folder.
//
// The in-process scan keeps every module it loaded (JUCE caches them), so its first
// pass is the fair comparison ("cold"); later passes ("warm") only show the cost of
// asking a loaded module again. Every out-of-process pass starts fresh children.
//
// Then the catalogue's publish (what the message thread does with every list a scan
// hands over: rebuild the effects list, write "VST3 Plugins.xml") and its reading of
// that file at start, for 1 000, 5 000 and 20 000 plugin types, beside the way both
// were done through juce::KnownPluginList, whose addType compares every new type with
// every listed one. Linear growth means 20 000 types take at most about 20 times as
// long as 1 000.
#include "catalogue/KnownTypeList.h"
#include "catalogue/OutOfProcessScanner.h"
#include "catalogue/PluginCatalog.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
juce::File& benchFolder()
{
    static juce::File folder;
    return folder;
}

void linkBundles()
{
    auto& folder = benchFolder();
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("tenvora-scan-bench-", {}, false);
    folder.createDirectory();

    for (const auto& bundle : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true);

    const juce::String testBundleFolder (TENVORA_TEST_PLUGIN_DIR);   // empty when the tests are not built
    if (testBundleFolder.isEmpty())
        return;

    const juce::File testBundles (testBundleFolder);
    for (auto name : { "TenvoraTestGain", "TenvoraTestDelay", "TenvoraTestSidechain" })
    {
        const auto bundle = testBundles.getChildFile (juce::String (name) + ".vst3");
        if (bundle.isDirectory())
            bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true);
    }
}

// One whole scan of the folder into a fresh list; the number of files examined.
int scanFolder (bool outOfProcess, int& typesFound)
{
    juce::KnownPluginList list;
    if (outOfProcess)
        list.setCustomScanner (std::make_unique<OutOfProcessScanner> ([] { return false; }));

    juce::VST3PluginFormat format;
    juce::PluginDirectoryScanner scanner (list, format, juce::FileSearchPath (benchFolder().getFullPathName()),
                                          true, juce::File(), false);
    int files = 0;
    juce::String name;
    for (bool more = true; more; ++files)
        more = scanner.scanNextFile (true, name);

    typesFound = list.getNumTypes();
    return files;
}

void scanBenchmark (benchmark::State& state, bool outOfProcess)
{
    int files = 0, types = 0;
    for (auto _ : state)
        files += scanFolder (outOfProcess, types);

    state.counters["plugins"] = types;
    state.counters["per_plugin"] = benchmark::Counter ((double) files, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (types == 0)
        state.SkipWithError ("no plugins found");
}

void OutOfProcess (benchmark::State& state) { scanBenchmark (state, true); }
void InProcessCold (benchmark::State& state) { scanBenchmark (state, false); }
void InProcessWarm (benchmark::State& state) { scanBenchmark (state, false); }

// n distinct types as a large installation has them: a few hundred manufacturers,
// one file per type, every field set.
std::vector<juce::PluginDescription> manyTypes (int n)
{
    std::vector<juce::PluginDescription> types;
    for (int i = 0; i < n; ++i)
    {
        juce::PluginDescription d;
        d.name = "Plugin " + juce::String (i);
        d.descriptiveName = d.name + " Stereo";
        d.pluginFormatName = "VST3";
        d.category = "Fx|Dynamics";
        d.manufacturerName = "Maker " + juce::String (i % 300);
        d.version = "1.2." + juce::String (i % 10);
        d.fileOrIdentifier = "/usr/lib/vst3/" + d.manufacturerName + "/Plugin" + juce::String (i) + ".vst3";
        d.uniqueId = (int) juce::String (i).hashCode();
        d.deprecatedUid = i;
        d.isInstrument = i % 17 == 0;
        d.numInputChannels = d.numOutputChannels = 2;
        d.lastFileModTime = d.lastInfoUpdateTime = juce::Time (1700000000000 + i);
        types.push_back (d);
    }
    return types;
}

// The catalogue's publish as it was: the same list rebuild, the file written through
// a KnownPluginList.
void publishTheOldWay (PluginCatalog& catalogue, std::vector<juce::PluginDescription> descriptions)
{
    catalogue.vst3Descriptions = std::move (descriptions);
    catalogue.vst3.clear();
    for (const auto& d : catalogue.vst3Descriptions)
        if (! d.isInstrument)
            catalogue.vst3.push_back (componentFromDescription (d));
    sortPluginComponentsByName (catalogue.vst3);
    catalogue.vst3Loaded = true;

    juce::KnownPluginList list;
    for (const auto& d : catalogue.vst3Descriptions)
        list.addType (d);

    const auto file = PluginCatalog::vst3ListFile();
    file.getParentDirectory().createDirectory();
    if (const auto xml = list.createXml())
        xml->writeTo (file);

    catalogue.sendChangeMessage();
}

// Reading the file at start as it was: parsed, then recreated as a KnownPluginList.
void loadTheOldWay (PluginCatalog& catalogue)
{
    const auto xml = juce::parseXML (PluginCatalog::vst3ListFile());
    juce::KnownPluginList list;
    list.recreateFromXml (*xml);

    std::vector<juce::PluginDescription> descriptions;
    for (const auto& d : list.getTypes())
        descriptions.push_back (d);
    catalogue.setVst3Descriptions (std::move (descriptions), false, false);
}

void publishBenchmark (benchmark::State& state, bool oldWay)
{
    auto& catalogue = PluginCatalog::getInstance();
    const auto types = manyTypes ((int) state.range (0));

    for (auto _ : state)
    {
        // A scan's publish hands its list over by moving it; the copy is not timed.
        state.PauseTiming();
        auto published = types;
        state.ResumeTiming();

        if (oldWay)
            publishTheOldWay (catalogue, std::move (published));
        else
            catalogue.setVst3Descriptions (std::move (published), true, false);
    }

    state.counters["types"] = (double) types.size();
    if (PluginCatalog::vst3ListFile().getSize() == 0)
        state.SkipWithError ("no list file written");
}

void loadBenchmark (benchmark::State& state, bool oldWay)
{
    auto& catalogue = PluginCatalog::getInstance();
    catalogue.setVst3Descriptions (manyTypes ((int) state.range (0)), true, false);

    for (auto _ : state)
    {
        if (oldWay)
        {
            loadTheOldWay (catalogue);
        }
        else
        {
            catalogue.vst3Loaded = false;
            catalogue.loadVst3List();
        }
    }

    state.counters["types"] = (double) catalogue.vst3Descriptions.size();
    if ((int) catalogue.vst3Descriptions.size() != state.range (0))
        state.SkipWithError ("the list file did not read back whole");
}

void Publish (benchmark::State& state) { publishBenchmark (state, false); }
void PublishThroughKnownPluginList (benchmark::State& state) { publishBenchmark (state, true); }
void Load (benchmark::State& state) { loadBenchmark (state, false); }
void LoadThroughKnownPluginList (benchmark::State& state) { loadBenchmark (state, true); }
}

// Registered in this order: the cold in-process pass must be the first in-process one.
BENCHMARK (OutOfProcess)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (InProcessCold)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (InProcessWarm)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// The old way takes about 23 s at 20 000 types, so it runs once per size.
BENCHMARK (Publish)->Arg (1000)->Arg (5000)->Arg (20000)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (PublishThroughKnownPluginList)->Arg (1000)->Arg (5000)->Arg (20000)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (Load)->Arg (1000)->Arg (5000)->Arg (20000)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (LoadThroughKnownPluginList)->Arg (1000)->Arg (5000)->Arg (20000)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // The scanner child is this build's TENVORA unless the environment names another.
    ::setenv ("VORATEN_SCANNER_EXECUTABLE", TENVORA_EXECUTABLE, 0);
    linkBundles();

    // The catalogue's files go into a home of the benchmark's own.
    const auto home = benchFolder().getChildFile ("home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    benchFolder().deleteRecursively (false);
    return 0;
}
