// The plugin MIDI inputs under load: two test inputs send clock ticks and controllers
// from their own threads while the message thread changes the host's clock source and
// which inputs the plugins follow, so the inputs open and close, the clock state is
// rewritten and messages are posted, all at once. Run under ThreadSanitizer too.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "engine/HostPlayHead.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testing_support::runPostedCalls;

namespace
{
std::vector<juce::MidiMessage> burst (double start, int ticks, int controller)
{
    std::vector<juce::MidiMessage> messages;
    for (int i = 0; i < ticks; ++i)
    {
        messages.emplace_back (0xF8, start + i / 48.0);
        if (i % 4 == 0)
            messages.push_back (juce::MidiMessage::controllerEvent (1, controller, i % 128));
    }
    return messages;
}

// Guards against a data race or a use after close between the inputs' threads (clock
// state, posting) and the message thread (opening and closing inputs, rewriting the
// followed clocks and the host clock), and against a clock state left broken by it.
TEST (PluginMidiConcurrency, clockAndControllersWhileSourcesChange)
{
    HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
    testing_support::TempHome home;
    testing_support::TestMidiInputs inputs;
    inputs.add ("in-a", "Keys");
    inputs.add ("in-b", "Pads");
    std::atomic<double> clockMs { 0.0 };

    HostController::Options options;
    options.midiInputs = &inputs;
    options.midiReopenIntervalMs = 5;
    options.midiClockMs = [&clockMs] { return clockMs.load(); };
    auto controller = std::make_unique<HostController> (options);
    const int slotId = controller_test::addPlugin (controller->channels[0], controller_test::testPlugin ("TenvoraTestGain"));

    std::atomic<bool> stop { false };
    std::thread feeder ([&]
    {
        double t = 10.0;
        while (! stop.load())
        {
            inputs.queue ("in-a", burst (t, 24, 7));
            inputs.queue ("in-b", burst (t, 24, 8));
            inputs.flush ("in-a");
            inputs.flush ("in-b");
            t += 0.5;
            clockMs = t * 1000.0;
        }
    });

    const char* sources[] = { "all", "in-a", "off", "in-b", "prolink" };
    for (int round = 0; round < 200; ++round)
    {
        controller->setTempoSource (sources[round % 5]);
        controller->setPluginTempoSource (0, slotId, round % 2 == 0 ? "in-b" : "");
        controller->updateMidiInputs();
        runPostedCalls();
    }
    stop = true;
    feeder.join();
    runPostedCalls();

    // What is left works: the host follows in-a's clock from a fresh measurement.
    controller->setTempoSource ("in-a");
    controller->setPluginTempoSource (0, slotId, "");
    clockMs = 1.0e9;
    std::vector<juce::MidiMessage> ticks;
    for (int i = 0; i < 30; ++i)
        ticks.emplace_back (0xF8, 1.0e6 + i * 60.0 / (90.0 * 24.0));
    inputs.send ("in-a", ticks);
    runPostedCalls();
    EXPECT_EQ (controller->getTempo(), 90.0);

    controller_test::release (controller);
    HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
}
}
