#include "controller/ConsoleOperations.h"

#include "consolelink/ProLinkClient.h"

#include <algorithm>
#include <cstdlib>

ConsoleOperations::ConsoleOperations (Context& owner) : context (owner) {}

//==============================================================================
// Snapshots by console index.

bool ConsoleOperations::isStoredIndex (int index, const std::vector<int>& order) const
{
    return index >= 0 && index < (int) order.size();
}

void ConsoleOperations::recall (int index)
{
    // Refused quietly: the console counts the recall as handled either way.
    if (! context.snapshotsEnabled() || ! context.running() || context.starting())
        return;

    const auto order = context.snapshotOrder();
    if (isStoredIndex (index, order))
        context.recallSnapshot (order[(size_t) index]);
}

bool ConsoleOperations::storeAt (int place, const juce::String& name)
{
    if (place < 0)
        return false;

    context.storeSnapshot (place);
    context.renameSnapshot (place, name);

    const auto& places = context.snapshotPlaces();
    return place < (int) places.size() && places[(size_t) place].has_value();
}

bool ConsoleOperations::store (int index, const juce::String& name)
{
    return storeAt (context.placeForConsoleIndex (index, false), name);
}

bool ConsoleOperations::insert (int index, const juce::String& name)
{
    return storeAt (context.placeForConsoleIndex (index, true), name);
}

bool ConsoleOperations::rename (int index, const juce::String& name)
{
    const auto order = context.snapshotOrder();
    if (! isStoredIndex (index, order))
        return false;

    context.renameSnapshot (order[(size_t) index], name);
    return true;
}

bool ConsoleOperations::remove (int index)
{
    const auto order = context.snapshotOrder();
    if (! isStoredIndex (index, order))
        return false;

    context.clearSnapshot (order[(size_t) index]);
    return true;
}

void ConsoleOperations::rackSnapshotNames (const juce::StringArray& names)
{
    if (names.isEmpty())
        return;

    // The places then match the rack's list in number and names; places added for it
    // hold the plugins' current settings.
    const auto order = context.snapshotOrder();
    for (int i = 0; i < names.size(); ++i)
    {
        if (i < (int) order.size())
        {
            context.renameSnapshot (order[(size_t) i], names[i]);
            continue;
        }

        const int place = context.placeForConsoleIndex (i, false);
        if (place != -1)
        {
            context.storeSnapshot (place);
            context.renameSnapshot (place, names[i]);
        }
    }

    const auto after = context.snapshotOrder();
    for (int i = (int) after.size() - 1; i >= names.size(); --i)
        context.clearSnapshot (after[(size_t) i]);
}

//==============================================================================
// Tempo.

void ConsoleOperations::tempo (double bpm)
{
    if (context.tempoSource() == "prolink")
        context.setTempo (bpm);

    // Plugins that follow the console get it whatever the host tempo follows.
    context.setSourceTempo ("prolink", bpm);
}

//==============================================================================
// Touch and turn.

bool ConsoleOperations::isStepped (const juce::AudioProcessorParameter& parameter)
{
    // JUCE's VST3 hosting calls every parameter with a step count discrete, so the
    // discrete flag cannot tell a switch from a parameter of a thousand steps: the
    // count decides, and one above the limit is turned as continuous.
    const int steps = parameter.getNumSteps();
    return parameter.isBoolean() || (steps >= 2 && steps <= maxTurnedSteps);
}

void ConsoleOperations::turn (int delta)
{
    auto* instance = context.findInstance (slotId);
    if (instance == nullptr || delta == 0)
        return;

    const auto& parameters = instance->getParameters();
    if (parameterIndex < 0 || parameterIndex >= parameters.size())
        return;

    auto* parameter = parameters.getUnchecked (parameterIndex);
    const double current = parameter->getValue();
    double step = 0.0;

    if (isStepped (*parameter))
    {
        // Four clicks move a switch or a list by one position.
        touchAccumulated += delta;
        if (std::abs (touchAccumulated) < clicksPerStep)
            return;

        step = (touchAccumulated > 0 ? 1.0 : -1.0) / (double) std::max (parameter->getNumSteps() - 1, 1);
        touchAccumulated = 0;
    }
    else
    {
        step = delta * (touchFine ? fineStep : coarseStep);
    }

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost ((float) std::clamp (current + step, 0.0, 1.0));
    parameter->endChangeGesture();
}

void ConsoleOperations::targetChanged()
{
    context.updateMidiInputs();
    publishSnapshotsToConsole();
    context.sendChangeMessage();
}

void ConsoleOperations::trackTouchedParameter()
{
    auto& client = context.client();

    // The touched plugin's editor went while a rack is relayed: the console's encoder
    // goes back to the rack.
    if (touchEditorOpen && client.getRelayedRackName().isNotEmpty() && ! context.editorShowing (slotId))
    {
        touchEditorOpen = false;
        slotId = 0;
        parameterIndex = -1;
        client.rackOwnsTouchAndTurn = true;
        targetChanged();
    }

    const auto& watcher = context.parameterWatcher();
    const int count = watcher.touchCount.load();
    if (count == touchMark)
        return;
    touchMark = count;

    const int touchedSlot = context.runningSlotOf (watcher.lastProcessor.load());
    if (touchedSlot == 0)
        return;

    const int touchedIndex = watcher.lastIndex.load();
    if (touchedSlot == slotId && touchedIndex == parameterIndex)
        return;

    slotId = touchedSlot;
    parameterIndex = touchedIndex;
    touchAccumulated = 0;
    touchEditorOpen = context.editorShowing (slotId);
    // Queued only while a console is connected.
    client.notifyTouchAndTurnOwnership();
    targetChanged();
}

juce::String ConsoleOperations::touchTargetText() const
{
    auto* instance = context.findInstance (slotId);
    if (instance == nullptr)
        return {};

    const auto& parameters = instance->getParameters();
    if (parameterIndex < 0 || parameterIndex >= parameters.size())
        return {};

    return instance->getName() + ": " + parameters.getUnchecked (parameterIndex)->getName (40);
}

//==============================================================================
// Publication.

void ConsoleOperations::publishSnapshotsToConsole()
{
    auto& client = context.client();
    if (! client.enabled)
    {
        consoleDirtySent = false;
        return;
    }

    // The console numbers the stored places 0, 1, 2... in place order.
    std::vector<ProLink::Session::SnapshotName> names;
    const auto& places = context.snapshotPlaces();
    for (const auto& place : places)
        if (place.has_value())
            names.push_back ({ (int) names.size(), place->name });
    client.setSnapshotNames (std::move (names));

    const auto rate = context.runningSampleRate();
    client.sampleRate = rate.has_value() && *rate > 0.0 ? (int) *rate : 0;

    if (client.getState() != ProLinkClient::State::connected)
    {
        consoleDirtySent = false;
        return;
    }

    const bool dirty = context.snapshotDirty();
    if (! consoleDirtySent || dirty != consoleDirtyValue)
    {
        consoleDirtyValue = dirty;
        consoleDirtySent = true;
        // Dropped by the client should the connection have ended in between.
        client.notifySnapshotDirty (dirty);
    }
}
