// Storing and recalling a snapshot place with a full show running: 24 strips, each
// with 4 of the project's test plugins (96 VST3 instances), on a JACK server with the
// dummy backend that the benchmark starts for itself (24 inputs, 24 outputs, 48 kHz,
// 256 frames). The audio runs throughout.
//
//   build/<dir>/bench/bench_snapshots --benchmark_repetitions=3
//
// Each iteration times the controller's operation and its peer, the same 96 running
// instances' own state calls, one after the other (their order alternating from one
// iteration to the next), so both are measured in the same run on the same instances:
//
// StoreSnapshot:  storeSnapshot of one place, against getStateInformation of every
//                 instance into fresh blocks (made and freed inside the timing, as a
//                 store makes the new place's blocks and frees the old place's).
// RecallSnapshot: recallSnapshot of that place, against setStateInformation of every
//                 instance with the very bytes the place holds. The stored bypass
//                 equals the slots', so no bypass is switched.
//
// The iteration time is the controller's; the counters give both means and their ratio
// (controller / peer, from the sums over all iterations). The CPU column covers both
// operations of an iteration, so it reads about twice the time.
//
// The argument is the size of the free text each of the 48 gain instances keeps in its
// state: 0 leaves the test plugins' own states (a few hundred bytes, a parameter tree
// each); 49152 gives every gain instance a state block of about 64 KiB, the size the
// show's snapshots are planned for, so that the plugins' work is a realistic share.
#include "controller/HostController.h"
#include "catalogue/PluginCatalog.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

namespace
{
constexpr int benchPlace = 3;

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

void setUpShow (HostController& controller)
{
    const PluginComponent chain[] = { componentOf ("TenvoraTestGain"), componentOf ("TenvoraTestDelay"),
                                      componentOf ("TenvoraTestSidechain"), componentOf ("TenvoraTestGain") };
    controller.selectDevice (DeviceEntry { "JACK:system", "system", 24, 24 });
    for (auto& channel : controller.channels)
    {
        channel.inputChannel = channel.id;
        channel.outputChannel = channel.id;
        channel.resetSlots();
        channel.slots[0].plugin = chain[0];
        for (int p = 1; p < 4; ++p)
            channel.appendPlugin (chain[p]);
    }
}

bool isGain (const PluginSlot& slot)
{
    return slot.plugin.has_value() && slot.plugin->identifier.contains ("TenvoraTestGain");
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

//==============================================================================
// The running show, shared by every benchmark (starting 96 plugins takes seconds).
struct Show
{
    HostController controller;

    struct Running
    {
        juce::AudioPluginInstance* instance;
        bool gain;
    };
    std::vector<Running> instances;       // strip by strip, slot by slot, as a place keeps them
    std::vector<juce::MemoryBlock> initialStates;

    juce::String start()
    {
        setUpShow (controller);
        controller.startEngine (false);
        if (! testing_support::runMessageLoopUntil (
                [&] { return (controller.running() && controller.routingEngine().fadeGain.load() > 0.0f)
                             || ! controller.errorMessage.isEmpty(); },
                60000)
            || ! controller.running())
            return "no first block: " + controller.errorMessage;

        // Past the fade-in.
        testing_support::runMessageLoopUntil ([&] { return controller.routingEngine().fadeState.load() == RoutingEngine::steady; });

        for (const auto& strip : controller.channels)
            for (const auto& slot : strip.slots)
                if (slot.plugin.has_value())
                {
                    auto* instance = controller.findInstance (slot.id);
                    if (instance == nullptr)
                        return "a plugin of strip " + juce::String (strip.id) + " is not running";
                    instances.push_back ({ instance, isGain (slot) });
                    instance->getStateInformation (initialStates.emplace_back());
                }
        return {};
    }

    // Gives every gain instance a free text of this many bytes in its state (0: the
    // state it started with). The host sees the plugin's state only wrapped by the
    // VST3 host (an XML with each interface's stream in base64); the component's
    // stream is the plugin's own XML block followed by the plugin client's private
    // data, which is kept as it is.
    juce::String setNoteSize (int bytes)
    {
        const auto note = juce::String::repeatedString ("abcdefghijklmnopqrstuvwxyz", bytes / 26 + 1).substring (0, bytes);

        for (size_t i = 0; i < instances.size(); ++i)
        {
            if (! instances[i].gain)
                continue;

            const auto& initial = initialStates[i];
            if (bytes == 0)
            {
                instances[i].instance->setStateInformation (initial.getData(), (int) initial.getSize());
                continue;
            }

            auto wrapper = juce::AudioProcessor::getXmlFromBinary (initial.getData(), (int) initial.getSize());
            auto* componentElement = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
            juce::MemoryBlock component;
            if (componentElement == nullptr || ! component.fromBase64Encoding (componentElement->getAllSubText())
                || component.getSize() < 9)
                return "the gain plugin's hosted state has no component stream";

            juce::uint32 xmlLength = 0;
            std::memcpy (&xmlLength, static_cast<const char*> (component.getData()) + 4, sizeof (xmlLength));
            const size_t ownSize = 9 + (size_t) juce::ByteOrder::swapIfBigEndian (xmlLength);
            auto own = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
            if (own == nullptr || ownSize > component.getSize())
                return "the gain plugin's own state is not an XML block";

            own->setAttribute ("note", note);

            juce::MemoryBlock newComponent;
            juce::AudioProcessor::copyXmlToBinary (*own, newComponent);
            newComponent.append (static_cast<const char*> (component.getData()) + ownSize, component.getSize() - ownSize);
            componentElement->deleteAllTextElements();
            componentElement->addTextElement (newComponent.toBase64Encoding());

            juce::MemoryBlock newState;
            juce::AudioProcessor::copyXmlToBinary (*wrapper, newState);
            instances[i].instance->setStateInformation (newState.getData(), (int) newState.getSize());

            juce::MemoryBlock check;
            instances[i].instance->getStateInformation (check);
            if (check.getSize() < (size_t) bytes)
                return "the gain plugin did not take the larger state";
        }
        testing_support::runMessageLoopFor (20);
        return {};
    }
};

Show* show = nullptr;

// The sums of one benchmark run, and its counters.
struct Pair
{
    double subject = 0.0;
    double peer = 0.0;
    int iterations = 0;

    void report (benchmark::State& state, double stateBytes) const
    {
        state.counters["controller_us"] = subject / iterations * 1.0e6;
        state.counters["plugins_us"] = peer / iterations * 1.0e6;
        state.counters["ratio"] = peer > 0.0 ? subject / peer : 0.0;
        state.counters["plugins"] = (double) show->instances.size();
        state.counters["state_KiB"] = stateBytes / 1024.0;
    }
};

bool prepare (benchmark::State& state)
{
    const auto error = show->setNoteSize ((int) state.range (0));
    if (error.isNotEmpty())
    {
        state.SkipWithError (error.toRawUTF8());
        return false;
    }
    return true;
}

double storedBytes (const HostController& controller)
{
    double bytes = 0.0;
    if (const auto* place = controller.placeAt (benchPlace))
        for (const auto& strip : place->channels)
            for (const auto& entry : strip)
                bytes += (double) entry.state.getSize();
    return bytes;
}

void StoreSnapshot (benchmark::State& state)
{
    if (! prepare (state))
        return;

    auto& controller = show->controller;
    Pair sums;

    const auto timeController = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        controller.storeSnapshot (benchPlace, false);
        return secondsSince (start);
    };
    const auto timePlugins = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        {
            std::vector<juce::MemoryBlock> blocks (show->instances.size());
            for (size_t i = 0; i < show->instances.size(); ++i)
                show->instances[i].instance->getStateInformation (blocks[i]);
            benchmark::DoNotOptimize (blocks.data());
        }
        return secondsSince (start);
    };

    for (auto _ : state)
    {
        const bool controllerFirst = (sums.iterations % 2) == 0;
        const double first = controllerFirst ? timeController() : timePlugins();
        const double second = controllerFirst ? timePlugins() : timeController();
        const double subject = controllerFirst ? first : second;

        sums.subject += subject;
        sums.peer += controllerFirst ? second : first;
        ++sums.iterations;
        state.SetIterationTime (subject);

        // The change messages and the plugins' own posted work get their turn outside
        // the timing.
        testing_support::runMessageLoopFor (1);
    }

    if (controller.placeAt (benchPlace) == nullptr)
        state.SkipWithError ("the store kept nothing");
    sums.report (state, storedBytes (controller));
}

void RecallSnapshot (benchmark::State& state)
{
    if (! prepare (state))
        return;

    auto& controller = show->controller;
    controller.storeSnapshot (benchPlace, false);
    const auto* place = controller.placeAt (benchPlace);

    // The peer applies the place's own blocks to the instances they came from.
    std::vector<std::pair<juce::AudioPluginInstance*, SharedBlock>> stored;
    {
        size_t i = 0;
        for (const auto& strip : place->channels)
            for (const auto& entry : strip)
                if (i < show->instances.size())
                    stored.emplace_back (show->instances[i++].instance, entry.state);
    }
    if (stored.size() != show->instances.size())
    {
        state.SkipWithError ("the place does not hold every plugin");
        return;
    }

    Pair sums;
    const auto timeController = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        controller.recallSnapshot (benchPlace);
        return secondsSince (start);
    };
    const auto timePlugins = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [instance, block] : stored)
            instance->setStateInformation (block.getData(), (int) block.getSize());
        return secondsSince (start);
    };

    for (auto _ : state)
    {
        const bool controllerFirst = (sums.iterations % 2) == 0;
        const double first = controllerFirst ? timeController() : timePlugins();
        const double second = controllerFirst ? timePlugins() : timeController();
        const double subject = controllerFirst ? first : second;

        sums.subject += subject;
        sums.peer += controllerFirst ? second : first;
        ++sums.iterations;
        state.SetIterationTime (subject);

        testing_support::runMessageLoopFor (1);
    }

    if (controller.currentPlace() != benchPlace)
        state.SkipWithError ("the recall did not take the place");
    sums.report (state, storedBytes (controller));
}
}

// Two seconds of the controller's time give the large states a few dozen iterations.
BENCHMARK (StoreSnapshot)->Arg (0)->Arg (49152)->UseManualTime()->MinTime (2.0)->Unit (benchmark::kMillisecond);
BENCHMARK (RecallSnapshot)->Arg (0)->Arg (49152)->UseManualTime()->MinTime (2.0)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    // The log, the settings and the plugin list go to a temporary home.
    testing_support::TempHome home;
    testing_support::JackServer jack ({ .inputs = 24, .outputs = 24 });
    if (! jack.start())
    {
        std::cerr << "JACK server: " << jack.error() << "\n";
        return 1;
    }

    {
        Show running;
        if (const auto error = running.start(); error.isNotEmpty())
        {
            std::cerr << error << "\n";
            return 1;
        }
        show = &running;
        benchmark::RunSpecifiedBenchmarks();
        show = nullptr;

        running.controller.captureStateAndTearDown();
        running.controller.purgeRetiredGraphs (true);
    }

    benchmark::Shutdown();
    return 0;
}
