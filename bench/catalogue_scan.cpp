// Time per plugin of a VST3 scan through scanner children, side by side with JUCE's
// in-process PluginDirectoryScanner over the same folder: the Debian zam-plugins
// bundles and the project's good test bundles, linked into one temporary folder.
//
// The in-process scan keeps every module it loaded (JUCE caches them), so its first
// pass is the fair comparison ("cold"); later passes ("warm") only show the cost of
// asking a loaded module again. Every out-of-process pass starts fresh children.
#include "catalogue/OutOfProcessScanner.h"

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
}

// Registered in this order: the cold in-process pass must be the first in-process one.
BENCHMARK (OutOfProcess)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (InProcessCold)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (InProcessWarm)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // The scanner child is this build's TENVORA unless the environment names another.
    ::setenv ("VORATEN_SCANNER_EXECUTABLE", TENVORA_EXECUTABLE, 0);
    linkBundles();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    benchFolder().deleteRecursively (false);
    return 0;
}
