/*
 * Keeps one host tempo in the shared play head and passes each plugin its own source's tempo and
 * ratio through the running graph. Taps and direct settings both end in setTempo, which drops
 * values out of range or unchanged. Plugin tempos are kept by source name and pushed to the play
 * heads by refreshPluginTempos, which must run after a slot's source or a source's tempo changes.
 * Incoming MIDI passes through handleTapMessage, which either learns a new tap trigger or turns a
 * matching message into a tap.
 */
#include "controller/TempoSources.h"

#include "controller/ClockTicks.h"
#include "controller/MidiInputs.h"
#include "controller/PluginMidi.h"
#include "engine/HostPlayHead.h"
#include "engine/RoutingGraph.h"
#include "model/TranslateWithArgs.h"

#include <cmath>
#include <limits>

TempoSources::TempoSources (Context& contextToUse, std::function<double()> clock)
    : context (contextToUse), now (std::move (clock))
{
}

bool TempoSources::approximatelyEqual (double a, double b)
{
    // Equal when the difference is no larger than the smallest normal double, or no
    // larger than the larger magnitude times the double epsilon.
    const double difference = std::abs (a - b);
    // The first bound covers values at or next to zero, where the relative one shrinks to nothing.
    // Near 120 BPM the second allows about 2.7e-14, so only rounding noise counts as equal.
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}

double TempoSources::getTempo() const { return HostPlayHead::instance().bpm.load(); }

void TempoSources::setTempo (double bpm)
{
    // Written as a negated range check so that NaN, which fails both comparisons, is refused too.
    if (! (bpm >= lowestBpm && bpm <= highestBpm))
        return;
    if (approximatelyEqual (bpm, getTempo()))
        return;
    HostPlayHead::instance().bpm.store (bpm);
    context.notifyChange (false);
}

void TempoSources::tapTempo()
{
    // A running MIDI clock sets the tempo; taps would fight it.
    if (context.pluginMidi().clockRecentlyActive())
        return;

    const double t = now();
    // A gap above two seconds would mean less than 30 BPM, the lowest tempo accepted, so such a
    // tap starts a new series.
    if (! tapTimes.empty() && t - tapTimes.back() > 2.0)
        tapTimes.clear();

    tapTimes.push_back (t);
    ++taps;
    // At most four taps are kept, so the tempo follows the last three intervals and older taps
    // stop weighing on it.
    if (tapTimes.size() > 4)
        tapTimes.erase (tapTimes.begin());

    const auto n = tapTimes.size();
    // Averages over the whole span: taps at 0, 0.5 and 1.0 s give 2 intervals, 2 * 60 / 1.0 = 120
    // BPM. Two taps alone set nothing, and a span of zero is skipped because it would divide by
    // zero.
    if (n >= 3)
    {
        const double span = tapTimes.back() - tapTimes.front();
        if (span > 0.0)
            setTempo (roundTempo ((double) (n - 1) * 60.0 / span));
    }

    context.updateMidiInputs();
    context.tempoChanged();
}

bool TempoSources::usesMidiClock() const { return source != "off" && source != "prolink"; }

void TempoSources::setTempoSource (const juce::String& wanted)
{
    if (wanted == source)
        return;
    source = wanted.isEmpty() ? juce::String ("off") : wanted;

    const bool follow = usesMidiClock();
    // With "all" the clock is followed without naming one input; any other followed source is
    // itself the input's identifier.
    const juce::String input = follow && source != "all" ? source : juce::String();
    context.pluginMidi().setAppClock (follow, input);

    context.updateMidiInputs();
    context.refreshEditorBars();
    context.updateMidiInputs();
    context.tempoChanged();
    context.tempoSourceChanged();
}

void TempoSources::setSourceTempo (const juce::String& tempoSource, double bpm)
{
    if (! (bpm >= lowestBpm && bpm <= highestBpm))
        return;
    sourceTempos[tempoSource] = bpm;
    refreshPluginTempos();
}

// Returns 0 both for a slot without its own source and for a source that has not reported a tempo
// yet.
double TempoSources::sourceTempo (const PluginSlot& slot) const
{
    if (slot.tempoSource.isEmpty())
        return 0.0;
    const auto found = sourceTempos.find (slot.tempoSource);
    return found != sourceTempos.end() ? found->second : 0.0;
}

void TempoSources::refreshPluginTempos()
{
    auto* graph = context.runningGraph();
    if (graph == nullptr)
        return;
    // Walks the model and looks each slot up in the graph, since a slot may have no running
    // counterpart; those are skipped.
    for (const auto& strip : context.channels())
        for (const auto& slot : strip.slots)
            if (auto* running = graph->findSlot (slot.id))
                running->playHead->ownTempo.store (sourceTempo (slot));
}

// The pointer leads into the model's own strip, so it must be used before strips or slots are
// added or removed. An unknown channel or slot gives null.
PluginSlot* TempoSources::slotIn (int channel, int slotId)
{
    auto& all = context.channels();
    if (channel < 0 || channel >= (int) all.size())
        return nullptr;
    auto& strip = all[(size_t) channel];
    const int index = strip.indexOfSlot (slotId);
    return index >= 0 ? &strip.slots[(size_t) index] : nullptr;
}

void TempoSources::setPluginTempoSource (int channel, int slotId, const juce::String& tempoSource)
{
    auto* slot = slotIn (channel, slotId);
    if (slot == nullptr || slot->tempoSource == tempoSource)
        return;
    // The model changes first, because refreshPluginTempos reads the source back from the slot.
    slot->tempoSource = tempoSource;
    context.updateMidiInputs();
    refreshPluginTempos();
    context.refreshEditorBars();
    context.notifyChange (true);
}

void TempoSources::setPluginTempoRatio (int channel, int slotId, double ratio)
{
    auto* slot = slotIn (channel, slotId);
    if (slot == nullptr)
        return;
    // Kept in the model even when no graph runs; a running plugin also gets it at once through its
    // play head.
    slot->tempoRatio = ratio;
    if (auto* graph = context.runningGraph())
        if (auto* running = graph->findSlot (slotId))
            running->playHead->tempoRatio.store (ratio);
    context.refreshEditorBars();
    context.notifyChange (true);
}

std::vector<TempoSources::Ratio> TempoSources::tempoRatios()
{
    return { { 1.0, translateText ("1:1 the same") },
             { 1.5, translateText ("3:2 triplets") },
             { 2.0, translateText ("2:1 double") },
             { 0.5, translateText ("1:2 half") } };
}

juce::String TempoSources::tempoSourceLabel (const juce::String& tempoSource, MidiInputs& inputs)
{
    if (tempoSource.isEmpty())
        return translateText ("App tempo");
    if (tempoSource == "prolink")
        return "ProLink";
    for (const auto& input : inputs.availableInputs())
        if (input.identifier == tempoSource)
            return input.name;
    return translateText ("MIDI input not found");
}

void TempoSources::setTapTempoTrigger (const MidiTrigger& trigger)
{
    tapTrigger = trigger.kind == MidiTrigger::none ? MidiTrigger {} : trigger;
    learningTap = false;
    context.updateMidiInputs();
    context.tempoChanged();
    context.tapTempoTriggerChanged();
}

void TempoSources::toggleTapTempoLearn()
{
    learningTap = ! learningTap;
    if (learningTap)
        context.stopOtherLearning();
    context.updateMidiInputs();
    context.refreshEditorBars();
    context.updateMidiInputs();
    context.tempoChanged();
}

bool TempoSources::handleTapMessage (const juce::MidiMessage& message, const MidiTrigger& trigger)
{
    if (trigger.kind == MidiTrigger::none)
        return false;

    // Controllers count as pressed from 64 up, so a release or a low value cannot be learned.
    const bool press = message.isNoteOn() || (message.isController() && message.getControllerValue() >= 64);

    if (learningTap)
    {
        if (! press || trigger.kind == MidiTrigger::pitchBend)
            return true;   // learning goes on

        // Learning ends even when the message turns out to be taken; the previous tap trigger then
        // stays in force.
        learningTap = false;
        if (context.isTriggerUsedBySnapshots (trigger) || context.isTriggerUsedByPlugin (trigger))
        {
            context.updateMidiInputs();
            context.notifyChange (false);
            context.showMessage (translateText ("That message is taken"),
                                 translateWith ("%1 is already used by a snapshot or by a plugin's parameter. Choose another "
                                                "message for the tempo, or take it off first.",
                                                MidiTrigger::describe (trigger)));
        }
        else
        {
            setTapTempoTrigger (trigger);
        }
        return true;
    }

    if (tapTrigger.kind == MidiTrigger::none || ! (tapTrigger == trigger))
        return false;

    if (message.isController())
    {
        const int status = message.getRawData()[0];
        // One key per channel and controller: controller 64 gives 64 + 128 = 192 on channel 1 and
        // 320 on channel 2, so equal numbers on different channels keep separate values.
        const int key = message.getControllerNumber() + (status < 0xF0 ? 128 * ((status & 0x0F) + 1) : 0);
        const int value = message.getControllerValue();
        const auto found = tapControllerValues.find (key);
        // A controller not seen before counts as 0, so a first value of 64 or more taps. Moving
        // from 100 to 127 does not; it must drop to 63 or lower first.
        const int previous = found != tapControllerValues.end() ? found->second : 0;
        tapControllerValues[key] = value;
        // A rising edge through 64 taps.
        if (previous <= 63 && value >= 64)
            tapTempo();
    }
    else if (message.isNoteOn())
    {
        tapTempo();
    }
    // A matching message is consumed even when it made no tap, such as the controller's release.
    return true;
}

void TempoSources::tickClock()
{
    const bool ticking = context.pluginMidi().clockRecentlyActive();
    // Acts only when the clock starts or stops, so the repeated timer steps cause no needless
    // updates.
    if (ticking == clockIsRunning)
        return;
    clockIsRunning = ticking;
    context.updateMidiInputs();
    context.tempoChanged();
}
