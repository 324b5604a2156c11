// The engine on a real audio server: JACK with its dummy backend, opened through the
// device layer (JUCE's JACK device type), with the gain test plugin; a metronome client
// of the server plays into the engine's input.
#include "EngineRig.h"
#include "EngineTestSupport.h"

#include "engine/SystemAudioDevices.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using engine_test::EngineRig;
using testing_support::JackServer;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
juce::BigInteger firstChannels (int count)
{
    juce::BigInteger bits;
    bits.setRange (0, count, true);
    return bits;
}

bool runTool (const juce::StringArray& args, juce::String* output = nullptr)
{
    juce::ChildProcess tool;
    if (! tool.start (args))
        return false;
    const auto text = tool.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    return tool.waitForProcessToFinish (testing_support::patientMs) && tool.getExitCode() == 0;
}

// jack_metro clicking ten times a second, connected to the engine's first inputs. It
// is ended with SIGTERM, on which it closes its client: killed outright it would leave
// its semaphores behind in /dev/shm.
class Metronome
{
public:
    bool start (const juce::StringArray& destinations)
    {
        const char* args[] = { "jack_metro", "-n", "tenvora_metro", "-b", "600", "-A", "0.5", "-D", "40", nullptr };
        if (::posix_spawnp (&pid, args[0], nullptr, nullptr, const_cast<char* const*> (args), environ) != 0)
        {
            pid = -1;
            return false;
        }
        const juce::String port = "tenvora_metro:600_bpm";
        const bool registered = runMessageLoopUntil ([&]
        {
            juce::String ports;
            return runTool ({ "jack_lsp" }, &ports) && ports.contains (port);
        });
        if (! registered)
            return false;
        for (const auto& destination : destinations)
            if (! runTool ({ "jack_connect", port, destination }))
                return false;
        return true;
    }

    ~Metronome()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 500 && ::waitpid (pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (::waitpid (pid, nullptr, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

private:
    pid_t pid = -1;
};

// A peak of any meter of the strip: take() empties the cells, so the largest seen is kept.
struct MeterWatch
{
    void look (LevelStore& levels, int strips)
    {
        for (int s = 0; s < strips; ++s)
        {
            input[(size_t) s] = std::max (input[(size_t) s], levels.take (LevelStore::inputLeft, s).peak);
            output[(size_t) s] = std::max (output[(size_t) s], levels.take (LevelStore::outputLeft, s).peak);
        }
    }

    std::array<float, 4> input {}, output {};
};
}

class EngineJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        ASSERT_TRUE (jack.start()) << jack.error();
        device = SystemAudioDevices::createDevice ("JACK:system");
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (firstChannels (2), firstChannels (2), 48000.0, 256), juce::String());
        // JUCE's JACK device marks a channel active once the server reports its port
        // connected, which can come well after open() on a busy machine; it then stops
        // and starts itself on the message thread, which the engine would report as a
        // stop nobody announced. Started only once the device has taken its channels in.
        ASSERT_TRUE (runMessageLoopUntil ([this] {
            return device->getActiveInputChannels() == firstChannels (2) && device->getActiveOutputChannels() == firstChannels (2);
        })) << device->getActiveInputChannels().countNumberOfSetBits() << " inputs, "
            << device->getActiveOutputChannels().countNumberOfSetBits() << " outputs active";
    }

    void TearDown() override
    {
        if (device == nullptr)
            return;
        // The owner's stop: fade out, announce, stop; nothing is reported.
        rig.engine->fadeOutAndWait();
        rig.engine->stopAnnounced = true;
        device->stop();
        device->close();
        device.reset();
        EXPECT_NE (rig.engine->takeGraph(), nullptr);
        runMessageLoopFor (50);
        EXPECT_EQ (rig.listener.calls, expectedCalls);
    }

    // JUCE's JACK device follows connection changes on the message thread, stopping and
    // starting itself when the set of connected ports changed. The metronome joins
    // inputs that are connected already (SetUp waited for that), so the set stays the
    // same and the device is left alone.
    bool connectMetronome (const juce::StringArray& destinations)
    {
        return metronome.start (destinations);
    }

    // Gain plugins on mono strips from input s % 2 to output s % 2.
    std::unique_ptr<RoutingGraph> gainGraph (int strips)
    {
        auto graph = std::make_unique<RoutingGraph>();
        for (int s = 0; s < strips; ++s)
            engine_test::addSlot (graph->addStrip (engine_test::deviceRoute (s, s % 2, false, s % 2, false)), s + 1,
                                  engine_test::makeGainPlugin (1.5f));
        graph->prepare (48000.0, 256);
        graph->prepareDelayLines();
        return graph;
    }

    JackServer jack { { .inputs = 2, .outputs = 2 } };
    std::unique_ptr<juce::AudioIODevice> device;
    EngineRig rig;
    Metronome metronome;
    juce::StringArray expectedCalls;
};

TEST_F (EngineJack, CallbacksArriveMetersMoveAndTheLoadIsMeasured)
{
    auto& engine = *rig.engine;
    engine.setGraph (gainGraph (1));
    ASSERT_TRUE (connectMetronome ({ "JUCEJack:in_1" }));

    device->start (&engine);
    ASSERT_TRUE (device->isPlaying());
    EXPECT_EQ (engine.workerCount(), 0) << "one strip runs on the audio thread";

    MeterWatch meters;
    const bool measured = runMessageLoopUntil ([&]
    {
        meters.look (rig.levels, 1);
        return engine.settled.load() && engine.loadAverage.load() > 0.0 && meters.input[0] > 0.1f && meters.output[0] > 0.1f
            && engine.fadeState.load() == RoutingEngine::steady;
    });
    ASSERT_TRUE (measured) << "settled " << engine.settled.load() << ", load " << engine.loadAverage.load()
                           << ", input peak " << meters.input[0] << ", output peak " << meters.output[0];

    EXPECT_NEAR (meters.output[0] / meters.input[0], 1.5f, 0.05f) << "the gain plugin ran";
    EXPECT_GT (engine.loadPeak.load(), 0.0);
    EXPECT_GE (engine.loadPeak.load(), engine.loadAverage.load());
    EXPECT_LT (engine.loadAverage.load(), 1.0);
}

TEST_F (EngineJack, TheDevicesStartMakesTheWorkersAndEveryStripRuns)
{
    auto& engine = *rig.engine;
    engine.physicalCores = 4;
    engine.setGraph (gainGraph (4));
    ASSERT_TRUE (connectMetronome ({ "JUCEJack:in_1", "JUCEJack:in_2" }));

    device->start (&engine);
    EXPECT_EQ (engine.workerCount(), 3);

    MeterWatch meters;
    const bool allMoved = runMessageLoopUntil ([&]
    {
        meters.look (rig.levels, 4);
        for (int s = 0; s < 4; ++s)
            if (meters.output[(size_t) s] < 0.1f)
                return false;
        return engine.settled.load();
    });
    EXPECT_TRUE (allMoved) << meters.output[0] << " " << meters.output[1] << " " << meters.output[2] << " " << meters.output[3];
}

// A connection removed while the engine runs changes JUCE's active channels: the device
// stops and starts itself on the message thread. The engine reports the stop, which
// nobody announced, and fades in again at the restart.
TEST_F (EngineJack, ADeviceRestartingItselfIsReportedAsAStopAndTheEngineFadesInAgain)
{
    auto& engine = *rig.engine;
    engine.setGraph (gainGraph (1));
    device->start (&engine);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.fadeState.load() == RoutingEngine::steady; }));

    // JUCE connected the engine's inputs to the backend's capture ports; taking one
    // away leaves input 2 unconnected, so it is no longer active.
    juce::String connections;
    ASSERT_TRUE (runTool ({ "jack_lsp", "-c" }, &connections));
    ASSERT_TRUE (runTool ({ "jack_disconnect", "system:capture_2", "JUCEJack:in_2" })) << connections;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.listener.calls.contains ("stopped"); }))
        << rig.listener.calls.joinIntoString (", ");
    expectedCalls = rig.listener.calls;
    EXPECT_EQ (expectedCalls, juce::StringArray ("stopped"));

    ASSERT_TRUE (device->isPlaying());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.fadeState.load() == RoutingEngine::steady; }));
}
