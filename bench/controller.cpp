// The engine's start and stop with a full show: 24 strips, each with 4 of the
// project's test plugins (96 VST3 instances), on a JACK server with the dummy backend
// that the benchmark starts for itself (24 inputs, 24 outputs, 48 kHz, 256 frames).
//
//   build/<dir>/bench/bench_controller
//
// StartToFirstBlock: from startEngine until the device's first audio block has been
// processed (opening the device, planning, making every plugin one at a time,
// preparing and handing over the graph, starting the device).
// CaptureStateAndTearDown: the Stop, with every plugin's state copied into its slot.
// The argument is the number of plugins per strip.
#include "controller/HostController.h"
#include "catalogue/PluginCatalog.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>

namespace
{
PluginComponent componentOf (const juce::String& bundleName)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, testing_support::testPluginBundle (bundleName).getFullPathName());
    if (found.isEmpty())
    {
        std::cerr << "no test plugin " << bundleName << " - build tenvora_test_plugins\n";
        std::exit (1);
    }
    return componentFromDescription (*found.getFirst());
}

void setUpShow (HostController& controller, int pluginsPerStrip)
{
    const PluginComponent chain[] = { componentOf ("TenvoraTestGain"), componentOf ("TenvoraTestDelay"),
                                      componentOf ("TenvoraTestSidechain"), componentOf ("TenvoraTestGain") };
    controller.selectDevice (DeviceEntry { "JACK:system", "system", 24, 24 });
    for (auto& channel : controller.channels)
    {
        channel.inputChannel = channel.id;
        channel.outputChannel = channel.id;
        channel.resetSlots();
        for (int p = 0; p < pluginsPerStrip; ++p)
        {
            if (p == 0)
                channel.slots[0].plugin = chain[0];
            else
                channel.appendPlugin (chain[p]);
        }
    }
}

// Runs the message loop until the engine runs and has processed a block.
bool waitForFirstBlock (HostController& controller)
{
    return testing_support::runMessageLoopUntil (
        [&] { return (controller.running() && controller.routingEngine().fadeGain.load() > 0.0f) || ! controller.errorMessage.isEmpty(); },
        60000)
        && controller.running();
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void StartToFirstBlock (benchmark::State& state)
{
    HostController controller;
    setUpShow (controller, (int) state.range (0));

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        controller.startEngine (false);
        if (! waitForFirstBlock (controller))
        {
            state.SkipWithError (("no first block: " + controller.errorMessage).toRawUTF8());
            break;
        }
        state.SetIterationTime (secondsSince (start));

        controller.captureStateAndTearDown();
        controller.purgeRetiredGraphs (true);
    }
    state.counters["plugins"] = 24.0 * (double) state.range (0);
}

void CaptureStateAndTearDown (benchmark::State& state)
{
    HostController controller;
    setUpShow (controller, (int) state.range (0));

    for (auto _ : state)
    {
        controller.startEngine (false);
        if (! waitForFirstBlock (controller))
        {
            state.SkipWithError (("no first block: " + controller.errorMessage).toRawUTF8());
            break;
        }
        testing_support::runMessageLoopFor (300);   // past the fade-in

        const auto start = std::chrono::steady_clock::now();
        controller.captureStateAndTearDown();
        state.SetIterationTime (secondsSince (start));

        controller.purgeRetiredGraphs (true);
    }
    state.counters["plugins"] = 24.0 * (double) state.range (0);
}
}

BENCHMARK (StartToFirstBlock)->Arg (0)->Arg (1)->Arg (4)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (CaptureStateAndTearDown)->Arg (0)->Arg (1)->Arg (4)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    // The log and the plugin list go to a temporary home.
    testing_support::TempHome home;
    testing_support::JackServer jack ({ .inputs = 24, .outputs = 24 });
    if (! jack.start())
    {
        std::cerr << "JACK server: " << jack.error() << "\n";
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
