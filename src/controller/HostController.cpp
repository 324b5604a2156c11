/*
 * Connects the host's collaborators and carries edits, device events, MIDI and console commands
 * between them. They report back through small context objects and callbacks that reach into the
 * controller, which holds the shared channels, snapshot places and load failure. Changes mainly
 * end in notifyChange, which updates MIDI inputs, console and listeners and, for an edit, asks for
 * an autosave and a rebuild. Work that must wait, such as rebuilds, settling and freeing retired
 * graphs, is driven by a timer. Shutting down depends on order: callbacks stop first, then windows
 * close, then the engine and its plugins go.
 */
#include "controller/HostController.h"

#include "catalogue/PluginCatalog.h"
#include "engine/DelayCompensation.h"
#include "model/TranslateWithArgs.h"

HostController::HostController() : HostController (Options {}) {}

// Dialogs and MIDI inputs left null in the options fall back to the system's own, so a test can
// replace each one separately.
HostController::HostController (Options options)
    : loadStatistics (statisticsContext, engine, levels, options.statisticsClock)
    , deviceControl (deviceContext, options.recoveryClock)
    , lifecycle (lifecycleContext, engine, formatManager, parameterWatcher, options.activeChannelWaitMs, options.retireClock)
    , probes (probeContext, [this] (const juce::PluginDescription& description, double rate, int block,
                                    juce::AudioPluginFormat::PluginCreationCallback callback)
              { formatManager.createPluginInstanceAsync (description, rate, block, std::move (callback)); })
    , snapshotClock (options.snapshotClock)
    , sessionFiles (sessionFilesContext, options.fileDialogs != nullptr ? *options.fileDialogs : systemFileDialogs,
                    options.autosaveClock)
    , midiInputSource (options.midiInputs != nullptr ? *options.midiInputs : JuceMidiInputs::getInstance())
    , tempoSources (tempoContext, options.tapClock)
    , pluginMidi (midiInputSource, options.midiReopenIntervalMs, options.midiClockMs)
    , consoleSessions (consoleSessionsContext, options.fileDialogs != nullptr ? *options.fileDialogs : systemFileDialogs)
    , snapshotMidi (options.midiInputs != nullptr ? *options.midiInputs : JuceMidiInputs::getInstance(),
                    options.midiReopenIntervalMs)
    , proLink (options.proLink)
{
    levels.clear();

    channels.reserve (numChannels);
    // Each strip gets its index as its id, which is what lets other code use a strip id directly
    // as an index into channels.
    for (int i = 0; i < numChannels; ++i)
        channels.emplace_back (i);

    // The format manager takes ownership of the format.
    formatManager.addFormat (new juce::VST3PluginFormat());

    // The watcher calls back on the message thread; the timer rescans once things
    // have been quiet for a moment.
    const auto onChange = [this] { deviceControl.hardwareChanged(); };
    changeWatcher = options.watchPaths.has_value() ? SystemAudioDevices::watchChanges (onChange, *options.watchPaths)
                                                   : SystemAudioDevices::watchChanges (onChange);

    // Only sets the request going; the empty callback ignores the outcome, and later users ask the
    // catalogue themselves.
    PluginCatalog::getInstance().requestAudioUnitList ([] (bool) {});

    // JUCE timers fire on the message thread. When the controller is made on that thread, no tick
    // can come before the hooks below are filled.
    startTimer (100);
    fillSnapshotMidiHooks();
    fillPluginMidiHooks();
    fillConsoleCallbacks();
}

// Handlers that return a value give the client a reply to its request; the others act without one.
// Snapshot and value commands go through consoleOperations, while the two session commands are
// handled by the controller itself.
void HostController::fillConsoleCallbacks()
{
    // The client runs each of them on the message thread, posted or asked.
    proLink.onRecallSnapshot = [this] (int index) { consoleOperations.recall (index); };
    proLink.onTempo = [this] (double bpm) { consoleOperations.tempo (bpm); };
    proLink.onStoreSnapshotAs = [this] (int index, const juce::String& name) { return consoleOperations.store (index, name); };
    proLink.onInsertSnapshot = [this] (int index, const juce::String& name) { return consoleOperations.insert (index, name); };
    proLink.onSetSnapshotName = [this] (int index, const juce::String& name) { return consoleOperations.rename (index, name); };
    proLink.onDeleteSnapshot = [this] (int index) { return consoleOperations.remove (index); };
    proLink.onChangeControllerValue = [this] (int delta) { consoleOperations.turn (delta); };
    proLink.onSwitchControllerValue = [this] (bool on) { consoleOperations.setFineMode (on); };
    proLink.onRackSnapshotNames = [this] (const juce::StringArray& names) { consoleOperations.rackSnapshotNames (names); };
    proLink.onLoadSession = [this] (const juce::String& name) { return openConsoleSession (name); };
    proLink.onSaveSession = [this] (const juce::String& name) { return saveConsoleSession (name); };
}

int HostController::ConsoleOperationsContext::runningSlotOf (const juce::AudioProcessor* processor) const
{
    auto* graph = host.lifecycle.running() ? host.engine.installedGraph() : nullptr;
    // A null processor must be turned away here, or it would match a slot without an instance.
    // Zero can mean "not found" because it is also the id GraphAssembly gives to emptied slots.
    if (graph == nullptr || processor == nullptr)
        return 0;

    for (const auto& strip : graph->strips)
        for (const auto& slot : strip->slots)
            if (slot.instance.get() == processor)
                return slot.slotId;
    return 0;
}

void HostController::fillPluginMidiHooks()
{
    pluginMidi.onMessage = [this] (const juce::String& identifier, const juce::MidiMessage& message)
    {
        learnMidiTrigger (identifier, message);
    };
    // A clock tempo sets the host's tempo, whichever input it came from; an input tempo belongs to
    // one source and so keeps its identifier.
    pluginMidi.onClockTempo = [this] (double bpm) { setTempo (bpm); };
    pluginMidi.onInputTempo = [this] (const juce::String& identifier, double bpm) { setSourceTempo (identifier, bpm); };
}

void HostController::fillSnapshotMidiHooks()
{
    snapshotMidi.onStep = [this] (int delta)
    {
        // Steps are dropped, not queued, while snapshots are off or the engine is stopped or
        // starting.
        if (snapshotsOn && running() && ! starting())
            stepSnapshot (delta);
    };

    snapshotMidi.onTrigger = [this] (const MidiTrigger& trigger)
    {
        // Places keep their trigger as text, so the incoming one is converted once and compared as
        // text. The first matching place wins.
        const auto text = MidiTrigger::toString (trigger);
        const auto& all = places.places();

        for (int p = 0; p < (int) all.size(); ++p)
        {
            if (all[(size_t) p].has_value() && all[(size_t) p]->midi == text)
            {
                // A trigger that belongs to a place is reported as handled even when nothing can
                // be recalled at the moment, hence the true outside this condition.
                if (snapshotsOn && running() && ! starting())
                    recallSnapshot (p);
                return true;
            }
        }
        return false;
    };

    snapshotMidi.isTaken = [this] (const MidiTrigger& trigger)
    {
        // The kind is checked so that an unset tap trigger does not count as a clash. Triggers of
        // other snapshots are not looked at here; only plugin mappings and the tap block a new
        // one.
        const auto& tap = tapTempoTrigger();
        return isTriggerUsedByPlugin (trigger) || (tap.kind != MidiTrigger::none && tap == trigger);
    };

    snapshotMidi.onTaken = [this] (const MidiTrigger& trigger)
    {
        if (showMessage)
            showMessage (translateText ("That message is taken"),
                         translateWith ("%1 is already used by a plugin's parameter or by the tempo's tap. Choose another "
                                        "for the snapshot, or take it off first.",
                                        MidiTrigger::describe (trigger)));
    };

    snapshotMidi.onLearned = [this] (const MidiTrigger& trigger, int place)
    {
        if (place >= 0)
        {
            // Zero and above is a snapshot place; a negative value means the trigger was learned
            // for stepping.
            setSnapshotTrigger (place, trigger);
            return;
        }

        // Learned for previous or next, which the snapshot MIDI keeps itself: no place
        // keeps the same trigger.
        places.clearTriggerText (MidiTrigger::toString (trigger));
        notifyChange (true);
    };
}

// The counterpart of the clearing in onLearned: there a step trigger is taken from the places,
// here a place's trigger is taken from the steps. Together they keep one message from doing both.
void HostController::SnapshotContext::releaseStepTrigger (const juce::String& triggerText)
{
    host.snapshotMidi.releaseTrigger (MidiTrigger::fromString (triggerText));
}

void HostController::setSnapshotTrigger (int place, const MidiTrigger& trigger)
{
    // A trigger of kind none is passed on as an empty text, which leaves the place without a
    // trigger.
    places.setSnapshotTrigger (place, trigger.kind != MidiTrigger::none ? MidiTrigger::toString (trigger) : juce::String());
}

bool HostController::isTriggerUsedBySnapshots (const MidiTrigger& trigger) const
{
    return trigger == snapshotMidi.previous || trigger == snapshotMidi.next
        || places.isTriggerTextUsed (MidiTrigger::toString (trigger));
}

// Looks through every strip, whether the engine runs or not. The match is on exact text, so
// mappings have to be stored in the form that MidiTrigger::toString gives.
bool HostController::isTriggerUsedByPlugin (const MidiTrigger& trigger) const
{
    const auto text = MidiTrigger::toString (trigger);
    for (const auto& strip : channels)
        for (const auto& slot : strip.slots)
            for (const auto& mapping : slot.midiMappings)
                if (mapping.source == text)
                    return true;
    return false;
}

void HostController::setSnapshotsEnabled (bool on)
{
    if (snapshotsOn == on)
        return;

    // The flag is set before the inputs and the console are updated, so that code called from here
    // sees the new value. Listeners are told directly, without an edit: switching snapshots asks
    // for no autosave and no rebuild.
    snapshotsOn = on;
    if (snapshotMidi.enabled != on)
        snapshotMidi.setEnabled (on);
    updateMidiInputs();
    publishSnapshotsToConsole();
    sendChangeMessage();
}

HostController::~HostController()
{
    // Nothing posted earlier by the controller or its background jobs runs from here on.
    alive->store (false);

    // A later tick would work on parts that are being taken down below.
    stopTimer();
    // The background session write finishes first.
    sessionFiles.joinWriter();
    // Its callback uses deviceControl through this, so the watcher has to go while the controller
    // is still whole.
    changeWatcher.reset();
    // Every editor window goes while the instances it shows still exist.
    editorWindows.closeAll();

    // Any build ends; the device stops and closes; the graph, the device and every
    // retired graph go; the process priority goes back to normal.
    lifecycle.shutDown();
}

//==============================================================================
void HostController::notifyChange (bool edited)
{
    // The plugin MIDI inputs follow what needs them now; the console's list follows the places.
    updateMidiInputs();
    publishSnapshotsToConsole();
    sendChangeMessage();

    // Without an edit, as when the engine's state or an error text changes, listeners are still
    // told but nothing is saved or rebuilt.
    if (! edited)
        return;

    // A burst of edits gives one autosave and one rebuild.
    sessionFiles.editMade();
    lifecycle.editMade (nowSeconds());
}

void HostController::setRehearsalMode (bool on)
{
    // The result of the call tells whether anything changed, so setting the same mode again stays
    // silent.
    if (lifecycle.setRehearsalMode (on))
        notifyChange (false);
}

//==============================================================================
void HostController::dismissLoadFailure()
{
    // Only the report goes; the plugin stays in its slot and may fail again at the next start.
    loadFailure.reset();
    notifyChange (false);
}

void HostController::retryLoadFailure()
{
    // The failure is taken out before anything is retried. Clearing it afterwards could wipe out a
    // new failure that the retry itself reports.
    const auto failure = std::exchange (loadFailure, std::nullopt);

    // A failure while a chosen plugin was looked at is retried by probing it again.
    if (failure.has_value() && failure->whenChosen)
    {
        queueProbe (failure->channel, failure->slotId);
        return;
    }

    // A running engine keeps playing and gets a delayed rebuild; a stopped one needs a full start.
    if (lifecycle.running())
        lifecycle.scheduleRebuild (EngineLifecycle::switchOnRebuildDelay);
    else
        startEngine (false);
}

void HostController::removeFailedPlugin()
{
    const auto failure = std::exchange (loadFailure, std::nullopt);
    if (! failure.has_value())
        return;

    if (failure->channel >= 0 && failure->channel < numChannels)
    {
        auto& channel = channels[(size_t) failure->channel];
        // The slot is looked up by id because its position may have changed since the failure. If
        // it is gone, nothing is removed, but the report is still cleared.
        const int index = channel.indexOfSlot (failure->slotId);
        if (index >= 0)
            channel.setSlotPlugin (std::nullopt, index);
    }
    notifyChange (true);

    // A running engine picks up the removal through the rebuild that the edit above asks for. A
    // failed probe of a chosen plugin did not stop a start, so none is made up for here.
    if (! failure->whenChosen && ! lifecycle.running())
        startEngine (false);
}

//==============================================================================
void HostController::startEngine (bool keepRestartHistory)
{
    const auto& chosen = deviceControl.selectedDevice();
    if (! chosen.has_value())
    {
        errorMessage = translateText ("Select an audio device.");
        notifyChange (false);
        return;
    }

    // Starts that follow from a user's choice, such as a retry or a switch of parallel strips,
    // pass false and so begin with an empty restart history.
    if (! keepRestartHistory)
        deviceControl.forgetRestarts();

    // Opens the period that startSettled closes in engineSettled, so it has to come before the
    // start itself.
    sessionKeeping.startBegins();
    // Copied because chosen refers to deviceControl's own selection, which could change while the
    // start is under way.
    const DeviceEntry device = *chosen;
    lifecycle.start (device, deviceControl.sampleRate(), deviceControl.bufferSize());
}

void HostController::setDelayCompensation (bool on)
{
    if (on == engine.delayCompensation)
        return;

    lifecycle.setDelayCompensation (on);
    notifyChange (false);
}

void HostController::setParallelStrips (bool on)
{
    if (on == engine.parallel.load())
        return;

    // Stored before the restart so that the new start sees it. The engine is taken down and
    // started again, with the plugins' state captured in between; a stopped engine just keeps the
    // value for its next start.
    engine.parallel = on;
    if (lifecycle.running() || lifecycle.starting())
    {
        captureStateAndTearDown();
        startEngine (false);
    }
    notifyChange (false);
}

//==============================================================================
bool HostController::isEditLocked() const noexcept { return lifecycle.starting() || (lifecycle.running() && ! lifecycle.rehearsalMode()); }

// Gives the channel index and the slot's position in it. Positions shift when a chain is edited,
// so keep the id, not this pair, across edits.
std::optional<std::pair<int, int>> HostController::findSlot (int slotId) const
{
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        const int index = channels[(size_t) c].indexOfSlot (slotId);
        if (index >= 0)
            return std::make_pair (c, index);
    }
    return std::nullopt;
}

//==============================================================================
// What the collaborators report.

void HostController::LifecycleContext::engineStarted (juce::AudioIODevice& device, double rate, int block)
{
    host.loadStatistics.engineStarted (device, rate, block);
}

void HostController::LifecycleContext::engineStopped()
{
    host.deviceControl.engineTornDown();
    host.loadStatistics.engineStopped();
}

void HostController::StripContext::updateDelayCompensation()
{
    // The leading :: picks the free function; without it the name would find this member instead.
    // With no installed graph, roomExceeded keeps its last value.
    if (auto* graph = host.engine.installedGraph())
        host.engine.roomExceeded = ::updateDelayCompensation (*graph, host.engine.delayCompensation);
}

void HostController::SessionKeepingContext::getAudioUnits (std::function<void (const std::vector<PluginComponent>&)> callback)
{
    PluginCatalog::getInstance().getPlugins (PluginComponent::audioUnit, callback);
}

const std::vector<PluginComponent>& HostController::SessionKeepingContext::vst3Catalogue() const
{
    return PluginCatalog::getInstance().vst3;
}

void HostController::StatisticsContext::engineSettled()
{
    // What plugins change while they take in their state is no edit; what was edited
    // before the start still is.
    host.sessionKeeping.startSettled();
    host.parametersTouched.store (false);
    // The grace ends 1.5 seconds from now on snapshotClock: settled at 20.0, it lasts until 21.5.
    // Whatever compares with it has to read the same clock, not nowSeconds.
    host.dirtyGraceUntil = host.snapshotClock() + 1.5;
}

//==============================================================================
// Device events, posted by the engine to the message thread.

void HostController::engineDeviceRestarted (double newSampleRate, int newBufferSize)
{
    // The rate held by deviceControl goes along, so that the lifecycle can compare it with the one
    // the device came back with.
    lifecycle.deviceRestarted (newSampleRate, newBufferSize, deviceControl.sampleRate());
}

void HostController::engineDeviceStoppedUnexpectedly() { deviceControl.deviceStoppedUnexpectedly(); }

void HostController::engineDeviceFailed (const juce::String& message) { deviceControl.deviceFailed (message); }

// The empty argument means that nothing is to follow the refresh.
void HostController::audioDeviceListChanged() { refreshDevicesThen ({}); }

//==============================================================================
void HostController::timerCallback()
{
    // Read once so that the steps of one tick agree on the time.
    const double now = nowSeconds();
    // Null unless the engine is running; the load and settling steps are called all the same and
    // receive that null.
    auto* runningDevice = lifecycle.running() ? lifecycle.device() : nullptr;

    deviceControl.tickRescan (now);
    loadStatistics.tickLoad (runningDevice, now);
    // A VST3 plugin tells of the latency its state sets only after it was loaded, when
    // the start has measured the chains already: the running engine's figure follows.
    if (runningDevice != nullptr && lifecycle.refreshPluginLatency (deviceControl.sampleRate()))
        notifyChange (false);
    loadStatistics.tickDropoutIndicator (now);
    // Comes before the dirty check: when settling ends in this tick, engineSettled has already
    // cleared the touched flag and set the grace time.
    loadStatistics.tickSettling (runningDevice);
    checkSnapshotDirty();
    trackTouchedParameter();
    midiLearn.tickLearn();
    // Carries out what notifyChange only notes down. Both pass times from nowSeconds, so the delay
    // between them is measured on one clock.
    lifecycle.tickRebuild (now);
    tempoSources.tickClock();
    lifecycle.tickStartLine (now);
    // notifyChange publishes too; doing it on each tick also picks up changes that did not pass
    // through there.
    publishSnapshotsToConsole();
    sessionFiles.tick();
    // Retired graphs are let go here, on the message thread, where destroying plugin instances
    // does not hold up audio. Those still left at the end go in shutDown.
    if (lifecycle.retiredGraphCount() > 0)
        lifecycle.purgeRetiredGraphs (false);
}
