// Plugin MIDI control, learn and the tempo as the controller wires them: running test
// gain plugins on a scripted device that starts and plays but never calls back (so the
// running plugins are real instances and nothing but the test moves them), MIDI from
// test inputs sending on their own threads, change gestures begun on the running
// plugin's parameter as its editor would begin them, the timer's steps run by the test,
// and the taps' and the MIDI clock's clocks set by the test.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "engine/HostPlayHead.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <atomic>

using controller_test::parameterValue;
using controller_test::route;
using controller_test::testPlugin;
using controller_test::tick;
using testing_support::runMessageLoopUntil;
using testing_support::runPostedCalls;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
juce::MidiMessage noteOn (int channel, int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}
juce::MidiMessage noteOff (int channel, int note) { return juce::MidiMessage::noteOff (channel, note); }
juce::MidiMessage cc (int channel, int number, int value) { return juce::MidiMessage::controllerEvent (channel, number, value); }

ScriptedDevice box()
{
    ScriptedDevice d;
    d.name = "Box";
    d.sampleRates = { 48000.0 };
    return d;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

class PluginMidiController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
        inputs.add ("in-a", "Keys");
        inputs.add ("in-b", "Pads");

        HostController::Options options;
        options.midiInputs = &inputs;
        options.midiReopenIntervalMs = 20;
        options.tapClock = [this] { return tapSeconds; };
        options.midiClockMs = [this] { return clockMs.load(); };
        controller = std::make_unique<HostController> (options);
        controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
        controller->showMessage = [this] (const juce::String& title, const juce::String& text)
        {
            shownTitle = title;
            shownText = text;
        };

        for (int c = 0; c < 2; ++c)
        {
            route (controller->channels[(size_t) c], c, c);
            ids[c] = controller_test::addPlugin (controller->channels[(size_t) c], testPlugin ("TenvoraTestGain"));
        }
    }

    void TearDown() override
    {
        controller_test::release (controller);
        HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
    }

    void start()
    {
        controller->startEngine (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_NE (instance (0), nullptr);
    }

    juce::AudioPluginInstance* instance (int channel) const { return controller->findInstance (ids[channel]); }
    PluginSlot& slot (int channel) { return controller->channels[(size_t) channel].slots[0]; }
    float value (int channel, const char* name) const { return parameterValue (*instance (channel), name).value_or (-1.0f); }

    // A change gesture begun on a running plugin's parameter, as its editor begins one.
    void touch (int channel, const char* name)
    {
        auto* parameter = parameterNamed (*instance (channel), name);
        ASSERT_NE (parameter, nullptr);
        parameter->beginChangeGesture();
        parameter->endChangeGesture();
    }

    void deliver (const juce::String& input, std::vector<juce::MidiMessage> messages)
    {
        inputs.send (input, std::move (messages));
        runPostedCalls();
    }

    void learn (int channel, const char* name)
    {
        controller->toggleParameterLearn (ids[channel]);
        touch (channel, name);
        tick (*controller);
        ASSERT_EQ (controller->learnState(), 2);
    }

    void map (int channel, const char* source, const char* name, MidiMapping::Mode mode)
    {
        MidiMapping m;
        m.source = source;
        m.name = name;
        m.mode = mode;
        slot (channel).midiMappings.push_back (m);
        slot (channel).midiEnabled = true;
        controller->notifyChange (true);
    }

    double playHeadBpm (int channel) const
    {
        auto* graph = controller->routingEngine().installedGraph();
        auto* running = graph != nullptr ? graph->findSlot (ids[channel]) : nullptr;
        return running != nullptr ? running->playHead->currentBpm() : -1.0;
    }

    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    testing_support::TestMidiInputs inputs;   // outlives the controller's handles
    double tapSeconds = 100.0;
    std::atomic<double> clockMs { 0.0 };
    juce::String shownTitle, shownText;
    int ids[2] {};
    std::unique_ptr<HostController> controller;
};

// Guards against learn taking a touch in another plugin, a note-off, or a touch made
// before the press, and against a learned mapping that does not drive the parameter.
TEST_F (PluginMidiController, learnMapsTheTouchedParameterToTheNextMessage)
{
    start();
    touch (0, "Gain");   // before the press: does not count
    controller->toggleParameterLearn (ids[0]);
    EXPECT_EQ (controller->learnState(), 1);
    EXPECT_EQ (controller->learnSlotId(), ids[0]);
    tick (*controller);
    EXPECT_EQ (controller->learnState(), 1);

    touch (1, "Gain");   // the other plugin gives way to the second touch
    tick (*controller);
    EXPECT_EQ (controller->learnState(), 1);
    touch (0, "Gain");
    tick (*controller);
    ASSERT_EQ (controller->learnState(), 2);

    deliver ("in-a", { noteOff (1, 60), noteOn (1, 61, 0) });
    EXPECT_EQ (controller->learnState(), 2);
    EXPECT_TRUE (slot (0).midiMappings.empty());

    deliver ("in-a", { cc (1, 7, 10) });
    EXPECT_EQ (controller->learnState(), 0);
    EXPECT_EQ (controller->learnSlotId(), 0);
    ASSERT_EQ (slot (0).midiMappings.size(), 1u);
    const auto& m = slot (0).midiMappings[0];
    EXPECT_EQ (m.source, "cc:1:7");
    EXPECT_EQ (m.mode, MidiMapping::Mode::Jump);
    EXPECT_EQ (m.name, "Gain");
    EXPECT_EQ (m.index, parameterNamed (*instance (0), "Gain")->getParameterIndex());
    EXPECT_EQ (m.param, HostController::parameterId (parameterNamed (*instance (0), "Gain")));
    EXPECT_TRUE (slot (1).midiMappings.empty());

    // The mapping acts once the slot's MIDI control is on.
    deliver ("in-a", { cc (1, 7, 100) });
    EXPECT_NE (value (0, "Gain"), 100.0f / 127.0f);
    controller->setPluginMidiEnabled (ids[0], true);
    deliver ("in-b", { cc (1, 7, 100) });
    EXPECT_EQ (value (0, "Gain"), 100.0f / 127.0f);
    deliver ("in-a", { cc (1, 7, 31) });
    EXPECT_EQ (value (0, "Gain"), 31.0f / 127.0f);
    EXPECT_NE (value (1, "Gain"), 31.0f / 127.0f);
}

// Guards against a re-learned parameter keeping its old message beside the new one, and
// a note learned as anything but a toggle.
TEST_F (PluginMidiController, relearningReplacesTheParametersMapping)
{
    start();
    learn (0, "Gain");
    deliver ("in-a", { cc (1, 7, 10) });
    learn (0, "Gain");
    deliver ("in-a", { noteOn (2, 64) });
    ASSERT_EQ (slot (0).midiMappings.size(), 1u);
    EXPECT_EQ (slot (0).midiMappings[0].source, "note:2:64");
    EXPECT_EQ (slot (0).midiMappings[0].mode, MidiMapping::Mode::Toggle);

    learn (0, "Mute");
    deliver ("in-a", { noteOn (2, 64) });
    EXPECT_EQ (slot (0).midiMappings.size(), 2u);
}

// Guards against a snapshot's or the tap's message learned for a parameter, and the
// refusal's text drifting from what the user reads.
TEST_F (PluginMidiController, aMessageSnapshotsOrTheTapUseIsRefused)
{
    start();
    controller->snapshotMidi.setPreviousNextTrigger (SnapshotMidi::nextTarget, MidiTrigger::fromString ("cc:1:20"));
    learn (0, "Gain");
    deliver ("in-a", { cc (1, 20, 127) });
    EXPECT_EQ (controller->learnState(), 0);
    EXPECT_TRUE (slot (0).midiMappings.empty());
    EXPECT_EQ (shownTitle, "That message is taken");
    EXPECT_EQ (shownText, "Controller 20, channel 1 already recalls or steps snapshots, or taps the tempo. Choose another "
                          "message, or take it off first.");

    // A message the tap takes goes to the tap first and is never learned.
    controller->setTapTempoTrigger (MidiTrigger::fromString ("note:1:40"));
    learn (0, "Gain");
    deliver ("in-a", { noteOn (1, 40) });
    EXPECT_EQ (controller->learnState(), 2);
    EXPECT_EQ (controller->tapCount(), 1);
    EXPECT_TRUE (slot (0).midiMappings.empty());
}

// Guards against learning that hangs on an input the slot does not listen to, and one
// that completes after the plugin stopped running.
TEST_F (PluginMidiController, learnIgnoresOtherInputsAndEndsWithTheEngine)
{
    start();
    controller->setPluginMidiDevice (ids[0], "in-b");
    learn (0, "Gain");
    deliver ("in-a", { cc (1, 7, 10) });
    EXPECT_EQ (controller->learnState(), 2);
    EXPECT_TRUE (slot (0).midiMappings.empty());

    controller->captureStateAndTearDown();
    deliver ("in-b", { cc (1, 7, 10) });
    EXPECT_EQ (controller->learnState(), 0);
    EXPECT_TRUE (slot (0).midiMappings.empty());

    // While stopped a touch never matches a running plugin.
    controller->toggleParameterLearn (ids[0]);
    tick (*controller);
    EXPECT_EQ (controller->learnState(), 1);
}

// Guards against mappings acting while the engine is stopped, on a slot that listens to
// another input, or a note mapping moved by a controller of the same number.
TEST_F (PluginMidiController, mappingsActOnlyOnTheirInputMessageAndRunningPlugin)
{
    map (0, "cc:1:7", "Gain", MidiMapping::Mode::Jump);
    map (1, "note:1:7", "Gain", MidiMapping::Mode::Momentary);
    deliver ("in-a", { cc (1, 7, 64) });   // stopped: nothing, and nothing crashes
    start();
    const float before1 = value (1, "Gain");
    controller->setPluginMidiDevice (ids[0], "in-b");
    deliver ("in-a", { cc (1, 7, 64) });
    EXPECT_NE (value (0, "Gain"), 64.0f / 127.0f);
    deliver ("in-b", { cc (1, 7, 64) });
    EXPECT_EQ (value (0, "Gain"), 64.0f / 127.0f);
    EXPECT_EQ (value (1, "Gain"), before1);
    deliver ("in-a", { noteOn (1, 7) });
    EXPECT_EQ (value (1, "Gain"), 1.0f);
    EXPECT_EQ (value (0, "Gain"), 64.0f / 127.0f);
}

// Guards against each mode's value not reaching the running plugin as the rule gives it.
TEST_F (PluginMidiController, everyModeDrivesTheRunningPlugin)
{
    map (0, "cc:1:1", "Gain", MidiMapping::Mode::Jump);
    map (0, "cc:1:2", "Gain", MidiMapping::Mode::Pickup);
    map (0, "cc:1:3", "Gain", MidiMapping::Mode::Relative);
    map (1, "note:1:60", "Mute", MidiMapping::Mode::Toggle);
    map (1, "note:1:61", "Gain", MidiMapping::Mode::Momentary);
    start();

    deliver ("in-a", { cc (1, 1, 64) });
    EXPECT_EQ (value (0, "Gain"), 64.0f / 127.0f);
    deliver ("in-a", { cc (1, 2, 10), cc (1, 2, 30) });   // below, not met
    EXPECT_EQ (value (0, "Gain"), 64.0f / 127.0f);
    deliver ("in-a", { cc (1, 2, 70) });   // crossed
    EXPECT_EQ (value (0, "Gain"), 70.0f / 127.0f);
    const float beforeStep = value (0, "Gain");
    deliver ("in-a", { cc (1, 3, 127) });
    EXPECT_FLOAT_EQ (value (0, "Gain"), beforeStep - 0.01f);

    EXPECT_EQ (value (1, "Mute"), 0.0f);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (value (1, "Mute"), 1.0f);
    deliver ("in-a", { noteOff (1, 60) });
    EXPECT_EQ (value (1, "Mute"), 1.0f);
    deliver ("in-a", { noteOn (1, 60) });
    EXPECT_EQ (value (1, "Mute"), 0.0f);

    deliver ("in-a", { noteOn (1, 61) });
    EXPECT_EQ (value (1, "Gain"), 1.0f);
    deliver ("in-a", { noteOn (1, 61, 0) });
    EXPECT_EQ (value (1, "Gain"), 0.0f);
}

// Guards against the plugin MIDI inputs kept open while nothing needs them, or not
// opened for what does: a learn, a plugin following an input's clock, the tap message,
// the host following a clock, a slot with mappings under MIDI control.
TEST_F (PluginMidiController, inputsAreOpenExactlyWhileSomethingNeedsThem)
{
    const auto open = [this] { return inputs.openNow ("in-a") + inputs.openNow ("in-b"); };
    controller->setTempoSource ("off");
    EXPECT_EQ (open(), 0);

    controller->toggleParameterLearn (ids[0]);
    EXPECT_EQ (open(), 2);
    controller->toggleParameterLearn (ids[0]);
    EXPECT_EQ (open(), 0);

    controller->setPluginTempoSource (0, ids[0], "in-b");
    EXPECT_EQ (open(), 2);
    controller->setPluginTempoSource (0, ids[0], "prolink");
    EXPECT_EQ (open(), 0);

    controller->setTapTempoTrigger (MidiTrigger::fromString ("cc:1:64"));
    EXPECT_EQ (open(), 2);
    controller->setTapTempoTrigger ({});
    EXPECT_EQ (open(), 0);

    controller->setTempoSource ("all");
    EXPECT_EQ (open(), 2);
    controller->setTempoSource ("");
    EXPECT_EQ (controller->tempoSource(), "off");
    EXPECT_EQ (open(), 0);

    map (0, "cc:1:7", "Gain", MidiMapping::Mode::Jump);
    EXPECT_EQ (open(), 2);
    controller->setPluginMidiEnabled (ids[0], false);
    EXPECT_EQ (open(), 0);
    EXPECT_EQ (inputs.opens ("in-a"), 5);
}

// Guards against the tap rules: a third tap within the pause sets the tempo, a pause
// starts over, the last four taps count, a running clock keeps taps out.
TEST_F (PluginMidiController, tapsSetTheTempoFromTheLastFour)
{
    controller->setTempoSource ("off");
    controller->setTempo (100.0);
    for (double t : { 0.0, 0.5 })
    {
        tapSeconds = t;
        controller->tapTempo();
    }
    EXPECT_EQ (controller->getTempo(), 100.0);
    tapSeconds = 1.0;
    controller->tapTempo();
    EXPECT_EQ (controller->getTempo(), 120.0);

    controller->setTempo (100.0);
    tapSeconds = 3.5;   // 2.5 s later: starts over
    controller->tapTempo();
    EXPECT_EQ (controller->getTempo(), 100.0);

    // Five taps: the fifth drops the first (all five would give 126.3).
    for (double t : { 10.0, 10.4, 10.9, 11.4, 11.9 })
    {
        tapSeconds = t;
        controller->tapTempo();
    }
    EXPECT_EQ (controller->getTempo(), 120.0);
    EXPECT_EQ (controller->tapCount(), 9);

    // While a clock the host follows ticks, taps do nothing.
    controller->setTempoSource ("all");
    clockMs = 50000.0;
    deliver ("in-a", { juce::MidiMessage (0xF8, 50.0) });
    const int taps = controller->tapCount();
    for (double t : { 20.0, 20.25, 20.5 })
    {
        tapSeconds = t;
        controller->tapTempo();
    }
    EXPECT_EQ (controller->tapCount(), taps);
    EXPECT_EQ (controller->getTempo(), 120.0);
    clockMs = 51000.0;   // silent for a second
    tick (*controller);
    EXPECT_FALSE (controller->clockRunning());
    tapSeconds = 20.75;
    controller->tapTempo();
    EXPECT_EQ (controller->tapCount(), taps + 1);
}

// Guards against tempos outside 30..300 taken, or a tempo rounded the wrong way.
TEST_F (PluginMidiController, setTempoTakesOnlyThirtyToThreeHundred)
{
    controller->setTempo (29.9);
    controller->setTempo (300.1);
    EXPECT_EQ (controller->getTempo(), 120.0);
    controller->setTempo (300.0);
    EXPECT_EQ (controller->getTempo(), 300.0);
    controller->setTempo (30.0);
    EXPECT_EQ (controller->getTempo(), 30.0);
    controller->setTempoSource ("off");
    for (double t : { 0.0, 0.4, 0.8 })   // 150.0 exactly
    {
        tapSeconds = t;
        controller->tapTempo();
    }
    EXPECT_EQ (controller->getTempo(), 150.0);
}

// Guards against the tap message tapping on the wrong edge: a controller taps on a rise
// through 64 only, a note on every note-on and never on a note-off.
TEST_F (PluginMidiController, tapMessageTapsOnARisingControllerAndNoteOns)
{
    controller->setTempoSource ("off");
    controller->setTapTempoTrigger (MidiTrigger::fromString ("cc:1:64"));
    deliver ("in-a", { cc (1, 64, 0), cc (1, 64, 127) });
    EXPECT_EQ (controller->tapCount(), 1);
    deliver ("in-a", { cc (1, 64, 100), cc (1, 64, 127) });
    EXPECT_EQ (controller->tapCount(), 1);
    deliver ("in-a", { cc (1, 64, 63), cc (1, 64, 64) });
    EXPECT_EQ (controller->tapCount(), 2);
    deliver ("in-a", { cc (2, 64, 0), cc (2, 64, 127) });   // another channel is another message
    EXPECT_EQ (controller->tapCount(), 2);

    controller->setTapTempoTrigger (MidiTrigger::fromString ("note:1:36"));
    deliver ("in-a", { noteOn (1, 36), noteOff (1, 36), noteOn (1, 36), noteOn (1, 36, 0) });
    EXPECT_EQ (controller->tapCount(), 4);
}

// Guards against the tap learn taking a release, a pitch bend or a message that is
// taken, and against it not ending a parameter learn.
TEST_F (PluginMidiController, tapLearnTakesTheNextFreePress)
{
    int writes = 0;
    controller->onTapTempoTriggerChanged = [&] { ++writes; };
    start();
    controller->toggleParameterLearn (ids[0]);
    controller->toggleTapTempoLearn();
    EXPECT_TRUE (controller->learningTapTrigger());
    EXPECT_EQ (controller->learnState(), 0);

    deliver ("in-a", { cc (1, 30, 10), juce::MidiMessage::pitchWheel (1, 16000), noteOff (1, 50) });
    EXPECT_TRUE (controller->learningTapTrigger());

    map (1, "cc:1:31", "Gain", MidiMapping::Mode::Jump);
    deliver ("in-a", { cc (1, 31, 127) });
    EXPECT_FALSE (controller->learningTapTrigger());
    EXPECT_EQ (controller->tapTempoTrigger().kind, MidiTrigger::none);
    EXPECT_EQ (shownText, "Controller 31, channel 1 is already used by a snapshot or by a plugin's parameter. Choose "
                          "another message for the tempo, or take it off first.");

    controller->toggleTapTempoLearn();
    deliver ("in-a", { cc (1, 32, 127) });
    EXPECT_EQ (MidiTrigger::toString (controller->tapTempoTrigger()), "cc:1:32");
    EXPECT_FALSE (controller->learningTapTrigger());
    EXPECT_EQ (writes, 1);
}

// Guards against a plugin's play head not following its own source and ratio, not
// switching back to the host tempo at once, or losing them over Stop and Start.
TEST_F (PluginMidiController, playHeadsFollowTheirSourcesAndRatios)
{
    controller->setTempoSource ("off");
    controller->setPluginTempoSource (1, ids[1], "prolink");
    controller->setPluginTempoRatio (1, ids[1], 1.5);
    start();
    EXPECT_EQ (playHeadBpm (0), 120.0);
    EXPECT_EQ (playHeadBpm (1), 180.0);   // no console tempo yet: the host tempo
    controller->setSourceTempo ("prolink", 100.0);
    EXPECT_EQ (playHeadBpm (1), 150.0);
    controller->setSourceTempo ("prolink", 301.0);
    EXPECT_EQ (playHeadBpm (1), 150.0);

    controller->setPluginTempoRatio (0, ids[0], 0.5);
    controller->setPluginTempoSource (0, ids[0], "in-a");
    clockMs = 1000.0;
    for (int i = 0; i < 30; ++i)
        deliver ("in-a", { juce::MidiMessage (0xF8, 10.0 + i * 60.0 / (90.0 * 24.0)) });
    EXPECT_EQ (playHeadBpm (0), 45.0);
    EXPECT_EQ (controller->getTempo(), 120.0);   // the host follows no clock

    controller->captureStateAndTearDown();
    start();
    EXPECT_EQ (playHeadBpm (0), 45.0);
    EXPECT_EQ (playHeadBpm (1), 150.0);

    controller->setPluginTempoSource (0, ids[0], "");
    EXPECT_EQ (playHeadBpm (0), 60.0);
    controller->setTempo (140.0);
    EXPECT_EQ (playHeadBpm (0), 70.0);
}

// Guards against a source's label naming the wrong thing.
TEST_F (PluginMidiController, tempoSourceLabelsAndRatios)
{
    EXPECT_EQ (controller->tempoSourceLabel (""), "App tempo");
    EXPECT_EQ (controller->tempoSourceLabel ("prolink"), "ProLink");
    EXPECT_EQ (controller->tempoSourceLabel ("in-b"), "Pads");
    EXPECT_EQ (controller->tempoSourceLabel ("gone"), "MIDI input not found");
    const auto ratios = HostController::tempoRatios();
    ASSERT_EQ (ratios.size(), 4u);
    EXPECT_EQ (ratios[1].ratio, 1.5);
    EXPECT_EQ (ratios[1].label, "3:2 triplets");
    EXPECT_EQ (ratios[3].ratio, 0.5);
    EXPECT_EQ (ratios[3].label, "1:2 half");
}
}
