#pragma once

#include "controller/ClockTicks.h"
#include "controller/JuceMidiInputs.h"
#include "controller/MidiInputs.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The MIDI inputs behind plugin parameter control, MIDI learn, the MIDI clock and the
// tap-tempo message: every available input, open only while its owner says something
// needs them.
//
// The inputs' threads only filter: clock ticks go into the clock state under the mutex
// (held for the tick arithmetic only, never while posting), notes, controllers and pitch
// bend are posted to the message thread behind the alive flag, the rest is dropped.
// The hooks then run on the message thread.
class PluginMidi : private juce::Timer
{
public:
    static constexpr int reopenIntervalMs = 2000;
    static constexpr double clockSilenceMs = 1000.0;   // a clock is running while it ticked this recently

    // nowMs: the clock that ticks are taken at and their freshness is judged by, in
    // milliseconds; the high-resolution clock in the product.
    explicit PluginMidi (MidiInputs& inputs = JuceMidiInputs::getInstance(), int intervalMs = reopenIntervalMs,
                         std::function<double()> nowMs = {});
    ~PluginMidi() override;

    // A note, controller or pitch-bend message from the input with that identifier.
    std::function<void (const juce::String& identifier, const juce::MidiMessage& message)> onMessage;
    // The host clock's tempo, and one input's clock tempo, on every 6th estimate.
    std::function<void (double bpm)> onClockTempo;
    std::function<void (const juce::String& identifier, double bpm)> onInputTempo;

    bool active() const noexcept { return isActive; }
    const juce::StringArray& openIdentifiers() const noexcept { return opened; }

    // Nothing when unchanged; on opens every input and looks for changes every interval,
    // off closes them.
    void setActive (bool on);
    void openInputs();

    // The host clock: whether it follows a MIDI clock and from which input (empty: any).
    void setAppClock (bool follow, const juce::String& input);
    // The inputs whose clock some plugin follows; entries that stay keep their ticks.
    void setSourceClocks (const juce::StringArray& identifiers);
    // A tick was accepted for the host clock less than a second ago.
    bool clockRecentlyActive() const;

    // One 0xF8 tick from the input with that identifier, at its time stamp in seconds.
    // On the input's thread.
    void handleClock (const juce::String& identifier, double timeStamp);

private:
    struct SourceClock
    {
        ClockTicks ticks;
        int estimateCount = 0;
    };

    void handleIncomingMidiMessage (const juce::String& identifier, const juce::MidiMessage& message);
    void post (std::function<void()> call);
    double nowMilliseconds() const;
    void timerCallback() override;

    MidiInputs& midiInputs;
    const int intervalMs;
    const std::function<double()> clockMs;

    bool isActive = false;
    std::vector<std::unique_ptr<MidiInputs::OpenInput>> openedInputs;
    juce::StringArray opened;
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // The clock state, between the inputs' threads and the message thread.
    std::mutex mutex;
    bool appFollowsClock = false;
    juce::String appClockInput;
    juce::String drivingInput;
    ClockTicks appTicks;
    int appEstimateCount = 0;
    std::atomic<double> lastAppTickMs { -1.0e9 };
    std::map<juce::String, SourceClock> sourceClocks;

    JUCE_DECLARE_NON_COPYABLE (PluginMidi)
};
