// MIDI control heard for real: a JACK server (dummy backend), a JACK client of the test
// that feeds the program's inputs and records its outputs, the project's gain plugin on
// two strips, and test MIDI inputs that send from their own threads. After every message
// the parameter holds exactly what its mapping's mode gives, and every recorded block
// that follows is the input times the gain that value stands for.
#include "ControllerTestSupport.h"
#include "JackLoop.h"
#include "controller/HostController.h"
#include "engine/HostPlayHead.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <cmath>

using controller_test::JackLoop;
using controller_test::parameterValue;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::JackServer;
using testing_support::runMessageLoopUntil;
using testing_support::runPostedCalls;

namespace
{
constexpr int block = 256;

juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }
juce::MidiMessage noteOn (int note, int velocity = 100) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity); }
juce::MidiMessage noteOff (int note) { return juce::MidiMessage::noteOff (1, note); }

struct Step
{
    const char* what;
    juce::MidiMessage message;
    int channel;          // the strip whose plugin the message drives
    const char* parameter;
    float expected;       // the normalised value after the message
};

class JackPluginMidi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        ASSERT_TRUE (loop.open()) << loop.error();
        inputs.add ("in-a", "Keys");
        HostController::Options options;
        options.midiInputs = &inputs;
        controller = std::make_unique<HostController> (options);
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
        for (int c = 0; c < 2; ++c)
        {
            route (controller->channels[(size_t) c], c, c);
            ids[c] = controller_test::addPlugin (controller->channels[(size_t) c], testPlugin ("TenvoraTestGain"));
            controller->channels[(size_t) c].slots[0].midiEnabled = true;
        }
        map (0, "cc:1:1", "Gain", MidiMapping::Mode::Jump);
        map (0, "cc:1:2", "Gain", MidiMapping::Mode::Pickup);
        map (0, "cc:1:3", "Gain", MidiMapping::Mode::Relative);
        map (0, "note:1:61", "Gain", MidiMapping::Mode::Momentary);
        map (1, "note:1:60", "Mute", MidiMapping::Mode::Toggle);
    }

    void TearDown() override { controller_test::release (controller); }

    void map (int channel, const char* source, const char* name, MidiMapping::Mode mode)
    {
        MidiMapping m;
        m.source = source;
        m.name = name;
        m.mode = mode;
        controller->channels[(size_t) channel].slots[0].midiMappings.push_back (m);
    }

    // Strip 0's plugin at the console's tempo 3:2 (the console at 100 BPM), strip 1's
    // at input "in-a"'s clock 1:2; the engine started and a 90 BPM clock sent.
    void startWithTempoSources()
    {
        controller->setTempoSource ("off");
        controller->setPluginTempoSource (0, ids[0], "prolink");
        controller->setPluginTempoRatio (0, ids[0], 1.5);
        controller->setPluginTempoSource (1, ids[1], "in-a");
        controller->setPluginTempoRatio (1, ids[1], 0.5);
        controller->setSourceTempo ("prolink", 100.0);

        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_TRUE (loop.connect()) << loop.error();

        std::vector<juce::MidiMessage> ticks;
        for (int i = 0; i < 30; ++i)
            ticks.emplace_back (0xF8, 10.0 + i * 60.0 / (90.0 * 24.0));
        inputs.send ("in-a", ticks);
        runPostedCalls();
    }

    // A rehearsal edit rebuilds the graph with new play heads for the edited strip.
    void rebuildInRehearsalMode()
    {
        ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
        controller->setRehearsalMode (true);
        ASSERT_TRUE (controller->rehearsalMode());
        const auto* before = controller->routingEngine().installedGraph();
        controller->addPlugin (1, testPlugin ("TenvoraTestGain"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return controller->routingEngine().installedGraph() != before && ! controller->starting(); }));
    }

    void restart()
    {
        controller->captureStateAndTearDown();
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
    }

    juce::AudioPluginInstance* instance (int channel) const { return controller->findInstance (ids[channel]); }
    float value (int channel, const char* name) const { return parameterValue (*instance (channel), name).value_or (-1.0f); }

    // The gain a strip's plugin applies: the gain parameter's range is 0..2, mute silences.
    float factor (int channel) const { return value (channel, "Mute") > 0.5f ? 0.0f : 2.0f * value (channel, "Gain"); }

    bool blockMatches (int channel, float gain, int end) const
    {
        const auto& out = loop.recorded (channel);
        const auto& in = loop.recordedInput (channel);
        for (int i = end - block; i < end; ++i)
            if (std::abs (out[(size_t) i] - gain * in[(size_t) i]) >= 1.0e-4f)
                return false;
        return true;
    }

    // Blocks after the cycle under way and the next, over a stretch, that do not match.
    int mismatchesOverAStretch (int channel, float gain)
    {
        const int from = loop.recordedFrames() + 2 * block;
        const int to = from + 12000;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return loop.recordedFrames() >= to; }));
        int wrong = 0;
        for (int end = from + block; end <= to; end += block)
            wrong += blockMatches (channel, gain, end) ? 0 : 1;
        return wrong;
    }

    JackServer jack { { .inputs = 2, .outputs = 2 } };
    testing_support::TempHome home;
    JackLoop loop { 2, 2 };
    testing_support::TestMidiInputs inputs;
    int ids[2] {};
    std::unique_ptr<HostController> controller;
};

// Guards against a mode's value that is right on the parameter but not what the running
// plugin plays, or that reaches the audio only nearly or late.
TEST_F (JackPluginMidi, eachModesValueIsHeardInEveryFollowingBlock)
{
    controller->startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
    ASSERT_TRUE (controller->running()) << controller->errorMessage;
    ASSERT_TRUE (loop.connect()) << loop.error();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->routingEngine().fadeState.load() == RoutingEngine::steady; }));
    ASSERT_NE (instance (0), nullptr);
    ASSERT_EQ (value (0, "Gain"), 0.5f);   // a gain of 1
    loop.startRecording();

    const Step steps[] = {
        { "Jump to 32/127", cc (1, 32), 0, "Gain", 32.0f / 127.0f },
        { "Pickup below the value: nothing", cc (2, 10), 0, "Gain", 32.0f / 127.0f },
        { "Pickup crossing it: taken", cc (2, 40), 0, "Gain", 40.0f / 127.0f },
        { "Endless encoder 5 steps up", cc (3, 5), 0, "Gain", 40.0f / 127.0f + 5.0f * 0.01f },
        { "Endless encoder 64: nothing", cc (3, 64), 0, "Gain", 40.0f / 127.0f + 5.0f * 0.01f },
        { "While held: on", noteOn (61), 0, "Gain", 1.0f },
        { "While held: off", noteOff (61), 0, "Gain", 0.0f },
        { "While held: on again", noteOn (61), 0, "Gain", 1.0f },
        { "While held: velocity 0 lets go", noteOn (61, 0), 0, "Gain", 0.0f },
        { "Toggle mutes", noteOn (60), 1, "Mute", 1.0f },
        { "Toggle: note-off does nothing", noteOff (60), 1, "Mute", 1.0f },
        { "Toggle unmutes", noteOn (60), 1, "Mute", 0.0f },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        inputs.send ("in-a", { step.message });
        runPostedCalls();
        EXPECT_EQ (value (step.channel, step.parameter), step.expected);
        EXPECT_LE (mismatchesOverAStretch (step.channel, factor (step.channel)), loop.spoiltBlocksAllowed())
            << "xruns " << loop.xrunsWhileRecording();
    }
}

// Guards against a rehearsal rebuild or a new start giving the plugins' new play heads the
// host tempo 1:1 instead of their slots' sources and ratios, and against a plugin
// switched back to the host tempo keeping its old source's tempo.
TEST_F (JackPluginMidi, playHeadsKeepTheirSourcesOverARebuildAndARestart)
{
    HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
    ASSERT_NO_FATAL_FAILURE (startWithTempoSources());

    const auto bpmOf = [this] (int channel)
    {
        auto* graph = controller->routingEngine().installedGraph();
        auto* running = graph != nullptr ? graph->findSlot (ids[channel]) : nullptr;
        return running != nullptr ? running->playHead->currentBpm() : -1.0;
    };
    EXPECT_EQ (bpmOf (0), 150.0);
    EXPECT_EQ (bpmOf (1), 45.0);

    ASSERT_NO_FATAL_FAILURE (rebuildInRehearsalMode());
    EXPECT_EQ (bpmOf (0), 150.0);
    EXPECT_EQ (bpmOf (1), 45.0);

    ASSERT_NO_FATAL_FAILURE (restart());
    EXPECT_EQ (bpmOf (0), 150.0);
    EXPECT_EQ (bpmOf (1), 45.0);

    controller->setPluginTempoSource (1, ids[1], "");
    EXPECT_EQ (bpmOf (1), 60.0);
    controller->setTempo (90.0);
    EXPECT_EQ (bpmOf (1), 45.0);
    HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
}

// The tempo a running plugin reports it was given in its last block: the tempo-telling
// copy of the gain plugin keeps it in its state, under the VST3 host's wrapping (an XML
// with the component's stream in base64, which starts with the plugin's own XML block).
double reportedTempo (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hosted;
    instance.getStateInformation (hosted);
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
    const auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock stream;
    if (component == nullptr || ! stream.fromBase64Encoding (component->getAllSubText()))
        return -1.0;
    const auto own = juce::AudioProcessor::getXmlFromBinary (stream.getData(), (int) stream.getSize());
    return own != nullptr ? own->getDoubleAttribute ("seenTempo", -1.0) : -1.0;
}

// Guards against a plugin's tempo being right in the host's play head but not what the
// plugin receives in its blocks: plugins at the host tempo, at the console's tempo 3:2
// and at one input's clock 1:2 each report what they play at, before and after a
// rehearsal rebuild and a Stop and Start, and one switched back follows the host.
TEST_F (JackPluginMidi, pluginsReportTheTempoOfTheirSourceInTheirBlocks)
{
    HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
    const auto telling = testPlugin ("TenvoraTestGainTempo");
    for (int c = 0; c < 2; ++c)
        controller->channels[(size_t) c].setSlotPlugin (telling, 0);
    const int hostSlot = controller_test::addPlugin (controller->channels[0], telling);

    controller->setTempo (120.0);
    ASSERT_NO_FATAL_FAILURE (startWithTempoSources());

    const auto reports = [this, hostSlot] (double atConsole, double atClock, double atHost)
    {
        double seen[3] {};
        const bool reached = runMessageLoopUntil ([&]
        {
            auto* a = controller->findInstance (ids[0]);
            auto* b = controller->findInstance (ids[1]);
            auto* h = controller->findInstance (hostSlot);
            if (a == nullptr || b == nullptr || h == nullptr)
                return false;
            seen[0] = reportedTempo (*a);
            seen[1] = reportedTempo (*b);
            seen[2] = reportedTempo (*h);
            return seen[0] == atConsole && seen[1] == atClock && seen[2] == atHost;
        });
        EXPECT_TRUE (reached) << "reported " << seen[0] << ", " << seen[1] << ", " << seen[2];
    };

    reports (150.0, 45.0, 120.0);

    ASSERT_NO_FATAL_FAILURE (rebuildInRehearsalMode());
    reports (150.0, 45.0, 120.0);

    controller->setRehearsalMode (false);
    ASSERT_NO_FATAL_FAILURE (restart());
    reports (150.0, 45.0, 120.0);

    controller->setPluginTempoSource (1, ids[1], "");
    controller->setTempo (100.0);
    reports (150.0, 50.0, 100.0);
    HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
}
}
