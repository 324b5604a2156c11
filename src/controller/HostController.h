#pragma once

#include "consolelink/ProLinkClient.h"
#include "controller/ChainEditing.h"
#include "controller/ConsoleOperations.h"
#include "controller/ConsoleSessions.h"
#include "controller/ControllerTypes.h"
#include "controller/DeviceControl.h"
#include "controller/EditorWindows.h"
#include "controller/EngineLifecycle.h"
#include "controller/FileDialogs.h"
#include "controller/LoadStatistics.h"
#include "controller/ParameterWatcher.h"
#include "controller/PendingBuild.h"
#include "controller/MidiLearn.h"
#include "controller/MidiMenu.h"
#include "controller/PluginMidi.h"
#include "controller/PluginProbes.h"
#include "controller/MidiTrigger.h"
#include "controller/QuickControls.h"
#include "controller/SessionFiles.h"
#include "controller/SessionKeeping.h"
#include "controller/SidechainMenu.h"
#include "controller/SnapshotMidi.h"
#include "controller/SnapshotPlaces.h"
#include "controller/StripEditing.h"
#include "controller/TempoSources.h"
#include "engine/DeviceEntry.h"
#include "engine/LevelStore.h"
#include "engine/RoutingEngine.h"
#include "engine/SystemAudioDevices.h"
#include "model/ChannelStrip.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// The program's single model-and-controller object: it owns the 24 channel strips with
// their plugin chains and the audio engine with its device. The views, the application
// and the console link read its state and change it only through its operations,
// always on the message thread. Every model change ends in notifyChange, which sends
// one asynchronous change message and schedules the autosave and, in rehearsal mode, a
// graph rebuild.
//
// The work is done by collaborators it owns, each over a narrow context that this
// object gives it: the engine's lifecycle (start, plugin creation, hand-over,
// teardown, rehearsal rebuild), the device side (device list and choice, buffer sizes,
// hardware changes, recovery after failures), the load statistics (load figures,
// dropouts, latency watch, meter display), the strips' own settings (flags, label,
// colour, routing, sidechains), the chains of plugin slots (add, set, move, replace,
// clear, clipboard), the quick controls, the probes of chosen plugins with the crash
// guard, the plugin editor windows, and what the console does to the host (its
// snapshot and tempo commands, touch and turn, the list it is given) with the sessions
// it loads and saves by name. The 100 ms timer calls their steps in a fixed order.
class HostController : public juce::ChangeBroadcaster,
                       public RoutingEngine::Listener,
                       public juce::Timer,
                       public juce::AudioIODeviceType::Listener
{
public:
    using PendingBuild = ::PendingBuild;
    using ParameterWatcher = ::ParameterWatcher;
    using LoadFailure = ::LoadFailure;
    using MeterDisplay = ::MeterDisplay;
    using EngineInfo = ::EngineInfo;
    using QuickControlRef = ::QuickControlRef;

    static constexpr int numChannels = 24;

    // What a test may set in place of the product's defaults.
    struct Options
    {
        std::function<double()> recoveryClock = hostNowSeconds;     // the clock recovery restarts are counted by
        std::function<double()> statisticsClock = hostNowSeconds;   // the clock a start's settling time is measured by
        std::function<double()> retireClock = hostNowSeconds;       // the clock replaced graphs wait their 5 s by
        int activeChannelWaitMs = 2000;                             // how long a start waits for a device's late channels
        // Where hardware changes are looked for; the system's folders when unset.
        std::optional<SystemAudioDevices::WatchPaths> watchPaths;
        // The console link's timings.
        ProLinkClient::Options proLink;
        // Where MIDI inputs come from; the system's when unset.
        MidiInputs* midiInputs = nullptr;
        // How often the snapshot MIDI looks for inputs that came or went.
        int midiReopenIntervalMs = SnapshotMidi::reopenIntervalMs;
        // The clock the snapshots' modified flag and its grace times are measured by.
        std::function<double()> snapshotClock = hostNowSeconds;
        // The clock the autosave's due and periodic times are counted by.
        std::function<double()> autosaveClock = hostNowSeconds;
        // The open and save dialogs; the system's when unset.
        FileDialogs* fileDialogs = nullptr;
        // The clock taps are timed by, seconds.
        std::function<double()> tapClock = hostNowSeconds;
        // The clock MIDI clock ticks are taken at and judged fresh by, milliseconds; the
        // high-resolution clock when unset. Called on the MIDI inputs' threads.
        std::function<double()> midiClockMs;
    };

    HostController();
    explicit HostController (Options options);
    ~HostController() override;

    //==============================================================================
    // Clock and texts.

    // The program's monotonic clock in seconds; every "time" the controller keeps is in it.
    static double nowSeconds() { return hostNowSeconds(); }
    // The rate rounded to the nearest whole number (halves away from zero) and " Hz".
    static juce::String formatHz (double rate) { return hostFormatHz (rate); }

    //==============================================================================
    // Changes and periodic work.

    // After every change of the model: edited when the session file would record it.
    void notifyChange (bool edited);
    void setRehearsalMode (bool on);

    // Takes the new levels into meterDisplay; true when anything shown changed or the
    // meters were cleared since the last call. Called by the main window's 33 ms timer.
    bool updateMeterDisplay() { return loadStatistics.updateMeterDisplay(); }
    void resetLoadStatistics() { loadStatistics.reset(); }

    // The load-failure question.
    void dismissLoadFailure();
    void retryLoadFailure();
    void removeFailedPlugin();

    //==============================================================================
    // Engine lifecycle.

    // The one way the engine is started: stops whatever runs, opens the selected device
    // with the requested rate and buffer size (or the fallbacks), plans the routes,
    // makes the plugins and hands the graph over. keepRestartHistory only for a restart
    // by the recovery.
    void startEngine (bool keepRestartHistory);
    // Stops everything, whatever state the engine is in; every running plugin's state
    // is kept in its live slot first.
    void captureStateAndTearDown() { lifecycle.captureStateAndTearDown(); }
    // Deletes retired graphs whose time has come, or every one.
    void purgeRetiredGraphs (bool all) { lifecycle.purgeRetiredGraphs (all); }

    void setDelayCompensation (bool on);
    void setParallelStrips (bool on);

    //==============================================================================
    // Device list, device choice and buffer sizes.

    void refreshDevicesThen (std::function<void()> then) { deviceControl.refreshDevicesThen (std::move (then)); }
    void refreshDevices() { refreshDevicesThen ({}); }
    void applyDeviceList (std::vector<DeviceEntry> list) { deviceControl.applyDeviceList (std::move (list)); }
    void selectDevice (std::optional<DeviceEntry> chosen) { deviceControl.selectDevice (std::move (chosen)); }
    void updateSupportedBufferRange() { deviceControl.updateSupportedBufferRange(); }
    void refreshBufferSizesIfIdle() { if (! running() && ! starting()) updateSupportedBufferRange(); }
    void autoRoute (int firstChannel) { deviceControl.autoRoute (firstChannel); }
    void setAutoRouting (bool on) { deviceControl.setAutoRouting (on); }
    void setSampleRate (double rate) { deviceControl.setSampleRate (rate); }
    void setBufferSize (int frames) { deviceControl.setBufferSize (frames); }
    void handleDeviceFailure (const juce::String& reason) { deviceControl.handleDeviceFailure (reason); }

    //==============================================================================
    // Lookups.

    // Chains, routing and plugins cannot be changed: while starting, or while running
    // outside rehearsal mode.
    bool isEditLocked() const noexcept;
    // The running instance of a slot: only while running with a graph installed, and
    // only while the channel slot still holds the plugin the graph was made for.
    juce::AudioPluginInstance* findInstance (int slotId) const { return lifecycle.findInstance (slotId); }
    // The first channel holding the slot id and the slot's position there.
    std::optional<std::pair<int, int>> findSlot (int slotId) const;
    // The strip the others are held back to, in the running graph.
    bool isSlowestChannel (int channel) const { return stripEditing.isSlowestChannel (channel); }
    // The running strip's plugin latency and its compensation delay, milliseconds.
    std::optional<std::pair<double, double>> channelLatency (int channel) const { return stripEditing.channelLatency (channel); }

    //==============================================================================
    // A strip's flags, label, colour, routing and sidechains.

    void setChannelBypass (int channel, bool on) { stripEditing.setChannelBypass (channel, on); }
    void setAllChannelsBypass (bool on) { stripEditing.setAllChannelsBypass (on); }
    void setChannelCompensated (int channel, bool on) { stripEditing.setChannelCompensated (channel, on); }
    void setPluginBypass (int channel, int slotId, bool on) { stripEditing.setPluginBypass (channel, slotId, on); }
    void setChannelLabel (int channel, const juce::String& text) { stripEditing.setChannelLabel (channel, text); }
    void setChannelColour (int channel, int colour) { stripEditing.setChannelColour (channel, colour); }

    void setInput (int channel, std::optional<int> inputChannel, bool stereo) { stripEditing.setInput (channel, inputChannel, stereo); }
    void setOutput (int channel, std::optional<int> outputChannel, bool stereo) { stripEditing.setOutput (channel, outputChannel, stereo); }
    void setInputFromAbove (int channel) { stripEditing.setInputFromAbove (channel); }
    bool canTakeInputFromAbove (int channel) const { return stripEditing.canTakeInputFromAbove (channel); }
    void resetRouting (int channel) { stripEditing.resetRouting (channel); }
    void resetAllRouting() { stripEditing.resetAllRouting(); }

    void setSidechainInput (int channel, int slotId, int inputChannel, bool stereo)
    {
        stripEditing.setSidechainInput (channel, slotId, inputChannel, stereo);
    }
    void setSidechainFromPlugin (int channel, int slotId, int sourceSlotId)
    {
        stripEditing.setSidechainFromPlugin (channel, slotId, sourceSlotId);
    }

    //==============================================================================
    // Chains of plugin slots.

    void addPlugin (int channel, const PluginComponent& plugin) { chainEditing.addPlugin (channel, plugin); }
    void setPlugin (int channel, int index, std::optional<PluginComponent> plugin)
    {
        chainEditing.setPlugin (channel, index, std::move (plugin));
    }
    void moveSlot (int channel, int from, int to) { chainEditing.moveSlot (channel, from, to); }
    bool canPlacePlugin (int channel, int index) const { return chainEditing.canPlacePlugin (channel, index); }
    bool movePlugin (int fromChannel, int slotId, int toChannel, int toIndex, bool copy, bool withMidi)
    {
        return chainEditing.movePlugin (fromChannel, slotId, toChannel, toIndex, copy, withMidi);
    }
    bool replacePlugin (int fromChannel, int slotId, int toChannel, int toIndex, bool copy, bool withMidi)
    {
        return chainEditing.replacePlugin (fromChannel, slotId, toChannel, toIndex, copy, withMidi);
    }
    void clearChannel (int channel) { chainEditing.clearChannel (channel); }
    void clearAllChannels() { chainEditing.clearAllChannels(); }
    void copyPlugins (int channel) { chainEditing.copyPlugins (channel); }
    void pastePlugins (int channel, bool withMidi) { chainEditing.pastePlugins (channel, withMidi); }
    const std::vector<PluginSlot>& slotClipboard() const noexcept { return chainEditing.slotClipboard(); }

    //==============================================================================
    // Quick controls.

    std::vector<QuickControlRef> quickControls (int channel) const { return quickControlList.quickControls (channel); }
    bool addQuickControl (int channel, int slotId, const juce::String& parameter)
    {
        return quickControlList.addQuickControl (channel, slotId, parameter);
    }
    void removeQuickControl (int channel, int slotId, const juce::String& parameter)
    {
        quickControlList.removeQuickControl (channel, slotId, parameter);
    }
    bool replaceQuickControl (int channel, const QuickControlRef& old, int slotId, const juce::String& parameter)
    {
        return quickControlList.replaceQuickControl (channel, old, slotId, parameter);
    }
    void clearQuickControls (int channel, int slotId) { quickControlList.clearQuickControls (channel, slotId); }
    int defaultQuickControlSlot (int channel) const { return quickControlList.defaultQuickControlSlot (channel); }

    //==============================================================================
    // Probes of chosen plugins and the crash guard.

    void queueProbe (int channel, int slotId) { probes.queueProbe (channel, slotId); }
    void runNextProbe() { probes.runNextProbe(); }
    void rescueAfterCrash() { probes.rescueAfterCrash(); }
    // The slot ids queued or being probed, which the cells show as loading.
    const std::set<int>& probeSlots() const noexcept { return probes.probeSlots(); }
    bool probing() const noexcept { return probes.probing(); }
    static juce::File probeMarkerFile() { return PluginProbes::markerFile(); }

    //==============================================================================
    // Snapshot places.

    using Snapshot = SnapshotPlaces::Snapshot;

    bool addSnapshotPlace() { return places.addSnapshotPlace(); }
    const Snapshot* placeAt (int place) const { return places.placeAt (place); }
    void storeSnapshot (int place, bool evenWhenStopped) { places.storeSnapshot (place, evenWhenStopped); }
    void recallSnapshot (int place) { places.recallSnapshot (place); }
    void renameSnapshot (int place, const juce::String& name) { places.renameSnapshot (place, name); }
    void setSnapshotNotes (int place, const juce::String& notes) { places.setSnapshotNotes (place, notes); }
    void clearSnapshot (int place) { places.clearSnapshot (place); }
    void moveSnapshot (int from, int to) { places.moveSnapshot (from, to); }
    void stepSnapshot (int delta) { places.stepSnapshot (delta); }
    std::vector<int> snapshotOrder() const { return places.snapshotOrder(); }
    int placeForConsoleIndex (int n, bool insert) { return places.placeForConsoleIndex (n, insert); }
    // A trigger drives one place only: other places and the previous/next steps lose it.
    void setSnapshotTrigger (int place, const MidiTrigger& trigger);
    bool isTriggerUsedBySnapshots (const MidiTrigger& trigger) const;
    bool isTriggerUsedByPlugin (const MidiTrigger& trigger) const;
    // Recall by MIDI and by the console happen only while this is on.
    void setSnapshotsEnabled (bool on);
    void setExcludedFromSnapshots (int channel, bool excluded) { places.setExcludedFromSnapshots (channel, excluded); }
    // One step of the timer: the current place is marked modified once a plugin changed.
    void checkSnapshotDirty() { places.checkSnapshotDirty(); }
    // The places' side of a session.
    void applySnapshotPlaces (const RoutingSession& session) { places.applyFromSession (session); }
    void captureSnapshotPlaces (RoutingSession& session) const { places.captureInto (session); }

    //==============================================================================
    // Sessions: the live setup to and from session documents and files.

    // Replaces the live setup with a session: the places and the view at once, the
    // device after a device scan, the strips once the catalogue has answered; a
    // running engine stops and starts again on the new strips (also when start is false).
    void apply (const RoutingSession& session, const juce::String& origin, bool start) { sessionKeeping.apply (session, origin, start); }
    RoutingSession captureSession() const { return sessionKeeping.captureSession(); }
    // The live setup counts as saved; the dirty flag as it was.
    bool markClean() { return sessionKeeping.markClean(); }
    bool saveSession (const juce::File& file) { return sessionFiles.saveSession (file); }
    void writeSessionFileInBackground (const juce::File& file) { sessionFiles.writeSessionFileInBackground (file); }
    void save (bool wait) { sessionFiles.save (wait); }
    void saveSessionWithDialog() { sessionFiles.saveSessionWithDialog(); }
    void loadSessionWithDialog() { sessionFiles.loadSessionWithDialog(); }
    void openSession (const juce::File& file, bool start) { sessionFiles.openSession (file, start); }
    void restoreAutosave (bool start) { sessionFiles.restoreAutosave (start); }
    // Through the background writer, as the timer does it.
    void autosave() { sessionFiles.autosave(); }
    // Written before it returns, for the quit path.
    bool autosaveNow() { return sessionFiles.autosaveNow(); }
    bool hasUnsavedChanges() const { return sessionFiles.hasUnsavedChanges(); }
    void setPeriodicAutosave (bool on) { sessionFiles.setPeriodicAutosave (on); }
    static juce::File autosaveFile() { return SessionFiles::autosaveFile(); }

    // Filled by the application: the window's view for a captured session, applying a
    // session's view, and storing the session file last opened or saved.
    std::function<RoutingSession::View()> getView;
    std::function<void (const RoutingSession::View&)> applyView;
    std::function<void (const juce::File&)> onSessionFileChanged;

    //==============================================================================
    // Plugin parameters under MIDI control, and MIDI learn.

    // Opens or closes the plugin MIDI inputs as the learn, the tempo and the slots need them.
    void updateMidiInputs() { midiLearn.updateMidiInputs(); }
    void toggleParameterLearn (int slotId) { midiLearn.toggleParameterLearn (slotId); }
    // One note, controller or pitch-bend message from the plugin MIDI inputs.
    void learnMidiTrigger (const juce::String& identifier, const juce::MidiMessage& message)
    {
        midiLearn.learnMidiTrigger (identifier, message);
    }
    void setPluginMidiEnabled (int slotId, bool on) { midiLearn.setPluginMidiEnabled (slotId, on); }
    void setPluginMidiDevice (int slotId, const juce::String& identifier) { midiLearn.setPluginMidiDevice (slotId, identifier); }
    void setMappingMode (int slotId, int mapping, MidiMapping::Mode mode) { midiLearn.setMappingMode (slotId, mapping, mode); }
    void removeMapping (int slotId, int mapping) { midiLearn.removeMapping (slotId, mapping); }
    void clearMappings (int slotId) { midiLearn.clearMappings (slotId); }
    bool slotHasMidiControl (int slotId) const { return midiLearn.slotHasMidiControl (slotId); }
    bool clipboardHasMidiControl() const { return midiLearn.clipboardHasMidiControl(); }
    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const MidiMapping& mapping)
    {
        return MidiLearn::findParameter (instance, mapping);
    }
    static juce::String parameterId (juce::AudioProcessorParameter* parameter) { return MidiLearn::parameterId (parameter); }
    static MidiTrigger pluginTrigger (const juce::MidiMessage& message) { return MidiLearn::pluginTrigger (message); }

    //==============================================================================
    // Tempo sources and tap tempo.

    using TempoRatio = TempoSources::Ratio;

    double getTempo() const { return tempoSources.getTempo(); }
    void setTempo (double bpm) { tempoSources.setTempo (bpm); }
    void tapTempo() { tempoSources.tapTempo(); }
    void setTempoSource (const juce::String& source) { tempoSources.setTempoSource (source); }
    bool usesMidiClock() const { return tempoSources.usesMidiClock(); }
    void setSourceTempo (const juce::String& source, double bpm) { tempoSources.setSourceTempo (source, bpm); }
    double sourceTempo (const PluginSlot& slot) const { return tempoSources.sourceTempo (slot); }
    void refreshPluginTempos() { tempoSources.refreshPluginTempos(); }
    void setPluginTempoSource (int channel, int slotId, const juce::String& source)
    {
        tempoSources.setPluginTempoSource (channel, slotId, source);
    }
    void setPluginTempoRatio (int channel, int slotId, double ratio) { tempoSources.setPluginTempoRatio (channel, slotId, ratio); }
    // The MIDI inputs the controller listens through, for the lists of inputs it offers.
    MidiInputs& midiInputs() const noexcept { return midiInputSource; }
    // Names inputs by what the MIDI inputs list now.
    juce::String tempoSourceLabel (const juce::String& source) const { return TempoSources::tempoSourceLabel (source, midiInputSource); }
    static std::vector<TempoRatio> tempoRatios() { return TempoSources::tempoRatios(); }
    void setTapTempoTrigger (const MidiTrigger& trigger) { tempoSources.setTapTempoTrigger (trigger); }
    void toggleTapTempoLearn() { tempoSources.toggleTapTempoLearn(); }

    // Filled by the application: store "MidiClock" and "TapTempoMidi".
    std::function<void()> onTempoSourceChanged;
    std::function<void()> onTapTempoTriggerChanged;

    //==============================================================================
    // The console link: what the console does to the host, and its sessions by name.

    // The console's load of a name: its file in consoleSessionFolder(), the file the
    // user picked for the name, or the chooser; true when handled (also while the
    // chooser is open), false for a name refused as a file name.
    bool openConsoleSession (const juce::String& name) { return consoleSessions.open (name); }
    // The console's save of a name into consoleSessionFolder(); false for an empty or
    // refused name and for a failed write.
    bool saveConsoleSession (const juce::String& name) { return consoleSessions.save (name); }
    static juce::File consoleSessionFolder() { return ConsoleSessions::folder(); }
    // The files the user picked for console names, kept for the run.
    const std::map<juce::String, juce::File>& consoleSessionFiles() const noexcept { return consoleSessions.picks(); }
    // The timer's step: the console's encoder follows the parameter last grabbed.
    void trackTouchedParameter() { consoleOperations.trackTouchedParameter(); }
    // What the console's encoder turns, for the console-link window; empty for nothing.
    juce::String touchTargetText() const { return consoleOperations.touchTargetText(); }
    // The stored places, the running rate and the modified flag to the client.
    void publishSnapshotsToConsole() { consoleOperations.publishSnapshotsToConsole(); }
    int touchSlotId() const noexcept { return consoleOperations.touchSlotId(); }
    int touchParameterIndex() const noexcept { return consoleOperations.touchParameterIndex(); }
    bool touchFine() const noexcept { return consoleOperations.touchFineMode(); }

    //==============================================================================
    // Plugin editor windows.

    // Opens or shows again the editor window of a running plugin: nothing when the slot
    // has no running instance or the channel holds no slot with the id.
    void openEditor (int channel, int slotId) { editorWindows.open (channel, slotId); }
    // Deletes the windows whose slot no longer runs the instance they show.
    void closeStaleEditors() { editorWindows.closeStale(); }
    // After the process-wide touchscreen-friendly flag changed: the editor windows take
    // the new mode (and windows opened later take it too), and the views hear of it.
    void setTouchscreenFriendly (bool on)
    {
        editorWindows.applyTouchscreenMode (on);
        notifyChange (false);
    }
    void updateEditorTitles (int channel) { editorWindows.updateTitles (channel); }
    void refreshEditorBars() { editorWindows.refreshBars(); }
    // The slot's editor window, null while none; whether it exists and is visible.
    const EditorWindow* editorWindowFor (int slotId) const { return editorWindows.windowFor (slotId); }
    bool editorShowing (int slotId) const { return editorWindows.isShowing (slotId); }
    int editorWindowCount() const noexcept { return editorWindows.windowCount(); }
    // The "Tempo from" menu of a slot's window, each item with its action.
    juce::PopupMenu editorTempoMenu (int channel, int slotId) { return editorWindows.tempoMenu (channel, slotId); }

    // A plugin's sidechain sources, for the plugin cell: the menu it embeds, its ids and
    // the choice; the texts of a slot's source for its tooltip.
    bool hasSidechain (const PluginSlot& slot) const { return sidechainMenu.hasSidechain (slot); }
    juce::String describeSidechain (const PluginSlot& slot) const { return sidechainMenu.describe (slot); }
    juce::PopupMenu buildSidechainMenu (int channel, const PluginSlot& slot) const { return sidechainMenu.build (channel, slot); }
    static bool isSidechainSourceItem (int id) { return SidechainMenu::isSourceItem (id); }
    void applySidechainChoice (int channel, int slotId, int id) { sidechainMenu.applyChoice (channel, slotId, id); }

    // The MIDI button's text and a plugin's MIDI menu.
    juce::String midiStatusText (const PluginSlot& slot) const { return midiMenu.statusText (slot); }
    juce::PopupMenu buildMidiMenu (int slotId) const { return midiMenu.build (slotId); }

    //==============================================================================
    // State the views read (message thread).

    // The live strips, always 24, each id equal to its index.
    std::vector<ChannelStrip> channels;
    // The two status lines; the main window clears a line the user dismisses.
    juce::String errorMessage;
    juce::String noticeMessage;
    // The settings that turn the rehearsal and snapshot notices off, and the
    // application's hooks that store them.
    bool rehearsalNoticeOff = false;
    std::function<void()> onRehearsalNoticeOff;
    bool snapshotNoticeOff = false;
    std::function<void()> onSnapshotNoticeOff;
    // The application's way to show a message sheet in the main window.
    std::function<void (const juce::String& title, const juce::String& text)> showMessage;

    const std::vector<std::optional<Snapshot>>& snapshotPlaces() const noexcept { return places.places(); }
    int currentPlace() const noexcept { return places.currentPlace(); }
    bool snapshotDirty() const noexcept { return places.snapshotDirty(); }
    bool snapshotsEnabled() const noexcept { return snapshotsOn; }
    // The MIDI message that taps the tempo; none until one is chosen.
    const MidiTrigger& tapTempoTrigger() const noexcept { return tempoSources.tapTempoTrigger(); }
    bool learningTapTrigger() const noexcept { return tempoSources.learningTapTrigger(); }
    const juce::String& tempoSource() const noexcept { return tempoSources.tempoSource(); }
    bool clockRunning() const noexcept { return tempoSources.clockRunning(); }
    // A host clock tick came less than a second ago, by the MIDI clock's own clock.
    bool clockTickRecent() const { return pluginMidi.clockRecentlyActive(); }
    int tapCount() const noexcept { return tempoSources.tapCount(); }
    int learnState() const noexcept { return midiLearn.learnState(); }
    int learnSlotId() const noexcept { return midiLearn.learnSlotId(); }

    bool running() const noexcept { return lifecycle.running(); }
    bool starting() const noexcept { return lifecycle.starting(); }
    bool rehearsalMode() const noexcept { return lifecycle.rehearsalMode(); }
    const std::vector<DeviceEntry>& devices() const noexcept { return deviceControl.devices(); }
    const std::optional<DeviceEntry>& selectedDevice() const noexcept { return deviceControl.selectedDevice(); }
    double sampleRate() const noexcept { return deviceControl.sampleRate(); }
    int bufferSize() const noexcept { return deviceControl.bufferSize(); }
    const std::optional<double>& deviceSampleRate() const noexcept { return lifecycle.deviceSampleRate(); }
    const std::optional<int>& deviceBufferSize() const noexcept { return lifecycle.deviceBufferSize(); }
    const std::optional<EngineInfo>& engineInfo() const noexcept { return lifecycle.engineInfo(); }
    const std::optional<std::pair<int, int>>& supportedBufferRange() const noexcept { return deviceControl.supportedBufferRange(); }
    int dropouts() const noexcept { return loadStatistics.dropouts(); }
    bool dropoutRecent() const noexcept { return loadStatistics.dropoutRecent(); }
    double dspLoad() const noexcept { return loadStatistics.dspLoad(); }
    double worstBlockLoad() const noexcept { return loadStatistics.worstBlockLoad(); }
    const std::optional<LoadFailure>& pendingLoadFailure() const noexcept { return loadFailure; }
    bool autoRouting() const noexcept { return deviceControl.autoRouting(); }
    const std::vector<MeterDisplay>& meterDisplay() const noexcept { return loadStatistics.meterDisplay(); }

    // The device the user or a session chose last, kept while it is not listed.
    const std::optional<juce::String>& wantedDeviceId() const noexcept { return deviceControl.wantedDeviceId(); }
    const std::optional<juce::String>& wantedDeviceName() const noexcept { return deviceControl.wantedDeviceName(); }
    // The channel counts the device was opened with, which a rehearsal rebuild plans against.
    int openedInputs() const noexcept { return lifecycle.openedInputs(); }
    int openedOutputs() const noexcept { return lifecycle.openedOutputs(); }
    // The routing signature of the installed graph.
    const juce::String& runningSignature() const noexcept { return lifecycle.runningSignature(); }
    // Replaced graphs still waiting for their deletion.
    int retiredGraphCount() const noexcept { return lifecycle.retiredGraphCount(); }

    // When the autosave and the rehearsal rebuild are due (nowSeconds), 0 for none.
    double autosaveDueAt() const noexcept { return sessionFiles.autosaveDue(); }
    bool periodicAutosave() const noexcept { return sessionFiles.periodicAutosave(); }
    double nextPeriodicAutosave() const noexcept { return sessionFiles.nextPeriodicAutosave(); }
    // The session file last opened or saved; none at first and after an autosave's restore.
    const juce::File& sessionFile() const noexcept { return sessionFiles.sessionFile(); }
    const SessionFingerprint& savedFingerprint() const noexcept { return sessionKeeping.savedFingerprint(); }
    bool writerBusy() const noexcept { return sessionFiles.writerBusy(); }
    // An apply has replaced the snapshot places and waits to rebuild the strips.
    bool applyingSession() const noexcept { return sessionKeeping.applying(); }
    double rehearsalRebuildDue() const noexcept { return lifecycle.rehearsalRebuildDue(); }

    // The engine the controller runs and the format manager that makes every plugin
    // instance, for what reads the running graph (tests, benchmarks).
    const RoutingEngine& routingEngine() const noexcept { return engine; }
    const juce::AudioPluginFormatManager& pluginFormats() const noexcept { return formatManager; }
    // The alive token every posted function of the controller captures.
    const AliveToken& aliveToken() const noexcept { return alive; }

private:
    // The contexts the collaborators see: each forwards to the controller what its
    // collaborator may ask of it, and nothing more.
    class LifecycleContext final : public EngineLifecycle::Context
    {
    public:
        explicit LifecycleContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        juce::String& errorMessage() override { return host.errorMessage; }
        juce::String& noticeMessage() override { return host.noticeMessage; }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void loadFailed (const LoadFailure& failure) override { host.loadFailure = failure; }
        void forgetLoadFailure() override { host.loadFailure.reset(); }
        const std::optional<DeviceEntry>& selectedDevice() const override { return host.deviceControl.selectedDevice(); }
        void bufferRangeFound (std::pair<int, int> range) override { host.deviceControl.setSupportedBufferRange (range); }
        void engineStarted (juce::AudioIODevice& device, double rate, int block) override;
        void engineStopped() override;
        const AliveToken& aliveToken() const override { return host.alive; }
        double sourceTempo (const PluginSlot& slot) const override { return host.tempoSources.sourceTempo (slot); }
        void closeStaleEditors() override { host.editorWindows.closeStale(); }
        void closeAllEditors() override { host.editorWindows.closeAll(); }
        void remakingPlugins (const std::vector<int>& slotIds) override { host.editorWindows.noteShowing (slotIds); }
        void pluginsRemade() override
        {
            host.editorWindows.closeStale();
            host.editorWindows.reopenNoted();
        }

    private:
        HostController& host;
    };

    class DeviceContext final : public DeviceControl::Context
    {
    public:
        explicit DeviceContext (HostController& owner) : host (owner) {}
        bool engineRunning() const override { return host.lifecycle.running(); }
        bool engineStarting() const override { return host.lifecycle.starting(); }
        juce::AudioIODevice* openDevice() const override { return host.lifecycle.device(); }
        void startEngine (bool keepRestartHistory) override { host.startEngine (keepRestartHistory); }
        void tearDown() override { host.lifecycle.captureStateAndTearDown(); }
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        juce::String& errorMessage() override { return host.errorMessage; }
        juce::String& noticeMessage() override { return host.noticeMessage; }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        const AliveToken& aliveToken() const override { return host.alive; }

    private:
        HostController& host;
    };

    class StatisticsContext final : public LoadStatistics::Context
    {
    public:
        explicit StatisticsContext (HostController& owner) : host (owner) {}
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void showNotice (const juce::String& text) override { host.noticeMessage = text; }
        void pluginLatencyChanged() override { host.lifecycle.refreshPluginLatency (host.deviceControl.sampleRate()); }
        void engineSettled() override;
        int deviceBufferSize() const override { return host.lifecycle.deviceBufferSize().value_or (0); }

    private:
        HostController& host;
    };

    class StripContext final : public StripEditing::Context
    {
    public:
        explicit StripContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        RoutingGraph* installedGraph() const override { return host.engine.installedGraph(); }
        bool running() const override { return host.lifecycle.running(); }
        bool rehearsalMode() const override { return host.lifecycle.rehearsalMode(); }
        const std::optional<DeviceEntry>& selectedDevice() const override { return host.deviceControl.selectedDevice(); }
        void updateDelayCompensation() override;
        void markParametersTouched() override { host.parametersTouched.store (true); }
        void showNotice (const juce::String& text) override { host.noticeMessage = text; }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void updateEditorTitles (int channel) override { host.updateEditorTitles (channel); }
        void refreshEditorBars() override { host.refreshEditorBars(); }

    private:
        HostController& host;
    };

    class ChainContext final : public ChainEditing::Context
    {
    public:
        explicit ChainContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        bool editable() const override { return ! host.isEditLocked(); }
        juce::AudioPluginInstance* findInstance (int slotId) const override { return host.findInstance (slotId); }
        void closeStaleEditors() override { host.closeStaleEditors(); }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void queueProbe (int channel, int slotId) override { host.queueProbe (channel, slotId); }

    private:
        HostController& host;
    };

    class QuickControlContext final : public QuickControls::Context
    {
    public:
        explicit QuickControlContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        juce::AudioPluginInstance* findInstance (int slotId) const override { return host.findInstance (slotId); }
        void notifyChange (bool edited) override { host.notifyChange (edited); }

    private:
        HostController& host;
    };

    class ProbeContext final : public PluginProbes::Context
    {
    public:
        explicit ProbeContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        bool engineBusy() const override { return host.lifecycle.running() || host.lifecycle.starting(); }
        double sampleRate() const override { return host.deviceControl.sampleRate(); }
        int bufferSize() const override { return host.deviceControl.bufferSize(); }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void showNotice (const juce::String& text) override { host.noticeMessage = text; }
        void loadFailed (const LoadFailure& failure) override { host.loadFailure = failure; }
        const AliveToken& aliveToken() const override { return host.alive; }

    private:
        HostController& host;
    };

    class SnapshotContext final : public SnapshotPlaces::Context
    {
    public:
        explicit SnapshotContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        bool running() const override { return host.lifecycle.running(); }
        bool starting() const override { return host.lifecycle.starting(); }
        juce::AudioPluginInstance* findInstance (int slotId) const override { return host.findInstance (slotId); }
        void setPluginBypass (int channel, int slotId, bool on) override { host.setPluginBypass (channel, slotId, on); }
        double now() const override { return host.snapshotClock(); }
        std::atomic<bool>& parametersTouched() override { return host.parametersTouched; }
        double dirtyGraceUntil() const override { return host.dirtyGraceUntil; }
        void setDirtyGraceUntil (double when) override { host.dirtyGraceUntil = when; }
        void releaseStepTrigger (const juce::String& triggerText) override;
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void sendChangeMessage() override { host.sendChangeMessage(); }

    private:
        HostController& host;
    };

    class SessionKeepingContext final : public SessionKeeping::Context
    {
    public:
        explicit SessionKeepingContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        bool running() const override { return host.lifecycle.running(); }
        bool starting() const override { return host.lifecycle.starting(); }
        void captureStateAndTearDown() override { host.captureStateAndTearDown(); }
        void startEngine() override { host.startEngine (false); }
        juce::AudioPluginInstance* findInstance (int slotId) const override { return host.findInstance (slotId); }
        void applySnapshotPlaces (const RoutingSession& session) override { host.applySnapshotPlaces (session); }
        void captureSnapshotPlaces (RoutingSession& session) const override { host.captureSnapshotPlaces (session); }
        void applyView (const RoutingSession::View& view) override
        {
            if (host.applyView)
                host.applyView (view);
        }
        std::optional<RoutingSession::View> view() const override
        {
            return host.getView ? std::optional<RoutingSession::View> (host.getView()) : std::nullopt;
        }
        void refreshDevicesThen (std::function<void()> then) override { host.refreshDevicesThen (std::move (then)); }
        const std::vector<DeviceEntry>& devices() const override { return host.deviceControl.devices(); }
        const std::optional<DeviceEntry>& selectedDevice() const override { return host.deviceControl.selectedDevice(); }
        void selectDevice (std::optional<DeviceEntry> device) override { host.deviceControl.selectDevice (std::move (device)); }
        void setWantedDevice (std::optional<juce::String> id, std::optional<juce::String> name) override
        {
            host.deviceControl.setWantedDevice (std::move (id), std::move (name));
        }
        const std::optional<juce::String>& wantedDeviceId() const override { return host.deviceControl.wantedDeviceId(); }
        const std::optional<juce::String>& wantedDeviceName() const override { return host.deviceControl.wantedDeviceName(); }
        void updateSupportedBufferRange() override { host.deviceControl.updateSupportedBufferRange(); }
        double sampleRate() const override { return host.deviceControl.sampleRate(); }
        int bufferSize() const override { return host.deviceControl.bufferSize(); }
        void setSampleRate (double rate) override { host.deviceControl.setSampleRate (rate); }
        void setBufferSize (int frames) override { host.deviceControl.setBufferSize (frames); }
        bool autoRouting() const override { return host.deviceControl.autoRouting(); }
        void autoRoute (int firstChannel) override { host.deviceControl.autoRoute (firstChannel); }
        void getAudioUnits (std::function<void (const std::vector<PluginComponent>&)> callback) override;
        const std::vector<PluginComponent>& vst3Catalogue() const override;
        void rescueAfterCrash() override { host.rescueAfterCrash(); }
        void closeStaleEditors() override { host.closeStaleEditors(); }
        juce::String& noticeMessage() override { return host.noticeMessage; }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void setupComplete() override { host.sessionFiles.setupComplete(); }
        std::atomic<bool>& dirty() override { return host.dirty; }
        const AliveToken& aliveToken() const override { return host.alive; }

    private:
        HostController& host;
    };

    class SessionFilesContext final : public SessionFiles::Context
    {
    public:
        explicit SessionFilesContext (HostController& owner) : host (owner) {}
        RoutingSession captureSession() const override { return host.sessionKeeping.captureSession(); }
        void apply (const RoutingSession& session, const juce::String& origin, bool start) override
        {
            host.sessionKeeping.apply (session, origin, start);
        }
        void markSaved (const SessionFingerprint& fingerprint) override { host.sessionKeeping.markSaved (fingerprint); }
        bool takeDirty() override { return host.dirty.exchange (false); }
        void markDirty() override { host.dirty.store (true); }
        bool differsFromSaved() const override { return host.sessionKeeping.differsFromSaved(); }
        bool applying() const override { return host.sessionKeeping.applying(); }
        juce::String& errorMessage() override { return host.errorMessage; }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void sessionFileChanged (const juce::File& file) override
        {
            if (host.onSessionFileChanged)
                host.onSessionFileChanged (file);
        }
        const AliveToken& aliveToken() const override { return host.alive; }

    private:
        HostController& host;
    };

    class MidiLearnContext final : public MidiLearn::Context
    {
    public:
        explicit MidiLearnContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        const std::vector<PluginSlot>& slotClipboard() const override { return host.slotClipboard(); }
        std::optional<std::pair<int, int>> findSlot (int slotId) const override { return host.findSlot (slotId); }
        juce::AudioPluginInstance* findInstance (int slotId) const override { return host.findInstance (slotId); }
        bool running() const override { return host.lifecycle.running(); }
        const ParameterWatcher& parameterWatcher() const override { return host.parameterWatcher; }
        PluginMidi& pluginMidi() override { return host.pluginMidi; }
        bool tempoNeedsMidi() const override { return host.tempoSources.needsMidi(); }
        bool handleTapMessage (const juce::MidiMessage& message, const MidiTrigger& trigger) override
        {
            return host.tempoSources.handleTapMessage (message, trigger);
        }
        const MidiTrigger& tapTempoTrigger() const override { return host.tempoSources.tapTempoTrigger(); }
        void stopTapLearning() override { host.tempoSources.stopTapLearning(); }
        bool isTriggerUsedBySnapshots (const MidiTrigger& trigger) const override { return host.isTriggerUsedBySnapshots (trigger); }
        void showMessage (const juce::String& title, const juce::String& text) override
        {
            if (host.showMessage)
                host.showMessage (title, text);
        }
        void refreshEditorBars() override { host.refreshEditorBars(); }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void learnChanged() override
        {
            host.publishSnapshotsToConsole();
            host.sendChangeMessage();
        }

    private:
        HostController& host;
    };

    class TempoContext final : public TempoSources::Context
    {
    public:
        explicit TempoContext (HostController& owner) : host (owner) {}
        std::vector<ChannelStrip>& channels() override { return host.channels; }
        RoutingGraph* runningGraph() const override { return host.lifecycle.running() ? host.engine.installedGraph() : nullptr; }
        PluginMidi& pluginMidi() override { return host.pluginMidi; }
        bool isTriggerUsedBySnapshots (const MidiTrigger& trigger) const override { return host.isTriggerUsedBySnapshots (trigger); }
        bool isTriggerUsedByPlugin (const MidiTrigger& trigger) const override { return host.isTriggerUsedByPlugin (trigger); }
        void showMessage (const juce::String& title, const juce::String& text) override
        {
            if (host.showMessage)
                host.showMessage (title, text);
        }
        void stopOtherLearning() override
        {
            host.midiLearn.stopLearning();
            host.snapshotMidi.stopLearning();
        }
        void updateMidiInputs() override { host.updateMidiInputs(); }
        void refreshEditorBars() override { host.refreshEditorBars(); }
        void notifyChange (bool edited) override { host.notifyChange (edited); }
        void tempoChanged() override
        {
            host.publishSnapshotsToConsole();
            host.sendChangeMessage();
        }
        void tempoSourceChanged() override
        {
            if (host.onTempoSourceChanged)
                host.onTempoSourceChanged();
        }
        void tapTempoTriggerChanged() override
        {
            if (host.onTapTempoTriggerChanged)
                host.onTapTempoTriggerChanged();
        }

    private:
        HostController& host;
    };

    class ConsoleOperationsContext final : public ConsoleOperations::Context
    {
    public:
        explicit ConsoleOperationsContext (HostController& owner) : host (owner) {}
        bool snapshotsEnabled() const override { return host.snapshotsOn; }
        bool running() const override { return host.lifecycle.running(); }
        bool starting() const override { return host.lifecycle.starting(); }
        const std::vector<std::optional<Snapshot>>& snapshotPlaces() const override { return host.places.places(); }
        std::vector<int> snapshotOrder() const override { return host.places.snapshotOrder(); }
        bool snapshotDirty() const override { return host.places.snapshotDirty(); }
        void recallSnapshot (int place) override { host.recallSnapshot (place); }
        int placeForConsoleIndex (int n, bool insert) override { return host.placeForConsoleIndex (n, insert); }
        void storeSnapshot (int place) override { host.storeSnapshot (place, true); }
        void renameSnapshot (int place, const juce::String& name) override { host.renameSnapshot (place, name); }
        void clearSnapshot (int place) override { host.clearSnapshot (place); }
        const juce::String& tempoSource() const override { return host.tempoSources.tempoSource(); }
        void setTempo (double bpm) override { host.setTempo (bpm); }
        void setSourceTempo (const juce::String& source, double bpm) override { host.setSourceTempo (source, bpm); }
        juce::AudioPluginInstance* findInstance (int slotId) const override { return host.findInstance (slotId); }
        const ParameterWatcher& parameterWatcher() const override { return host.parameterWatcher; }
        int runningSlotOf (const juce::AudioProcessor* processor) const override;
        bool editorShowing (int slotId) const override { return host.editorWindows.isShowing (slotId); }
        std::optional<double> runningSampleRate() const override
        {
            return host.lifecycle.running() ? host.lifecycle.deviceSampleRate() : std::nullopt;
        }
        ProLinkClient& client() override { return host.proLink; }
        void updateMidiInputs() override { host.updateMidiInputs(); }
        void sendChangeMessage() override { host.sendChangeMessage(); }

    private:
        HostController& host;
    };

    class ConsoleSessionsContext final : public ConsoleSessions::Context
    {
    public:
        explicit ConsoleSessionsContext (HostController& owner) : host (owner) {}
        bool engineBusy() const override { return host.lifecycle.running() || host.lifecycle.starting(); }
        const juce::File& sessionFile() const override { return host.sessionFiles.sessionFile(); }
        void openSession (const juce::File& file, bool start) override { host.openSession (file, start); }
        bool saveSession (const juce::File& file) override { return host.saveSession (file); }
        void reconnectConsole() override { host.proLink.reconnect(); }
        const AliveToken& aliveToken() const override { return host.alive; }

    private:
        HostController& host;
    };

    class EditorWindowsContext final : public EditorWindows::Context
    {
    public:
        explicit EditorWindowsContext (HostController& owner) : host (owner) {}
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        juce::AudioPluginInstance* findInstance (int slotId) const override { return host.findInstance (slotId); }
        const AliveToken& aliveToken() const override { return host.alive; }
        juce::String describeSidechain (const PluginSlot& slot) const override { return host.sidechainMenu.describe (slot); }
        void showSidechainMenu (int channel, int slotId, juce::Component& anchor) override
        {
            host.sidechainMenu.show (channel, slotId, anchor);
        }
        juce::String tempoSourceLabel (const juce::String& source) const override { return host.tempoSourceLabel (source); }
        std::vector<MidiInputs::Device> midiInputs() const override { return host.midiInputSource.availableInputs(); }
        void setPluginTempoSource (int channel, int slotId, const juce::String& source) override
        {
            host.setPluginTempoSource (channel, slotId, source);
        }
        void setPluginTempoRatio (int channel, int slotId, double ratio) override { host.setPluginTempoRatio (channel, slotId, ratio); }
        juce::String midiStatusText (const PluginSlot& slot) const override { return host.midiMenu.statusText (slot); }
        void showMidiMenu (int slotId, juce::Component& anchor) override { host.midiMenu.show (slotId, anchor); }
        int learnSlotId() const override { return host.midiLearn.learnSlotId(); }
        int learnState() const override { return host.midiLearn.learnState(); }
        void toggleParameterLearn (int slotId) override { host.toggleParameterLearn (slotId); }

    private:
        HostController& host;
    };

    class SidechainMenuContext final : public SidechainMenu::Context
    {
    public:
        explicit SidechainMenuContext (HostController& owner) : host (owner) {}
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        int deviceInputs() const override
        {
            const auto& device = host.deviceControl.selectedDevice();
            return device.has_value() ? device->inputChannels : 0;
        }
        std::optional<int> deviceBufferSize() const override { return host.lifecycle.deviceBufferSize(); }
        std::optional<double> deviceSampleRate() const override { return host.lifecycle.deviceSampleRate(); }
        int bufferSize() const override { return host.deviceControl.bufferSize(); }
        double sampleRate() const override { return host.deviceControl.sampleRate(); }
        void setSidechainInput (int channel, int slotId, int inputChannel, bool stereo) override
        {
            host.setSidechainInput (channel, slotId, inputChannel, stereo);
        }
        void setSidechainFromPlugin (int channel, int slotId, int sourceSlotId) override
        {
            host.setSidechainFromPlugin (channel, slotId, sourceSlotId);
        }
        const AliveToken& aliveToken() const override { return host.alive; }

    private:
        HostController& host;
    };

    class MidiMenuContext final : public MidiMenu::Context
    {
    public:
        explicit MidiMenuContext (HostController& owner) : host (owner) {}
        const std::vector<ChannelStrip>& channels() const override { return host.channels; }
        std::vector<MidiInputs::Device> midiInputs() const override { return host.midiInputSource.availableInputs(); }
        void setPluginMidiEnabled (int slotId, bool on) override { host.setPluginMidiEnabled (slotId, on); }
        void setPluginMidiDevice (int slotId, const juce::String& identifier) override { host.setPluginMidiDevice (slotId, identifier); }
        void setMappingMode (int slotId, int mapping, MidiMapping::Mode mode) override { host.setMappingMode (slotId, mapping, mode); }
        void removeMapping (int slotId, int mapping) override { host.removeMapping (slotId, mapping); }
        void clearMappings (int slotId) override { host.clearMappings (slotId); }
        const AliveToken& aliveToken() const override { return host.alive; }

    private:
        HostController& host;
    };

    void fillSnapshotMidiHooks();
    void fillPluginMidiHooks();
    void fillConsoleCallbacks();

    void engineDeviceRestarted (double newSampleRate, int newBufferSize) override;
    void engineDeviceStoppedUnexpectedly() override;
    void engineDeviceFailed (const juce::String& message) override;
    void timerCallback() override;
    void audioDeviceListChanged() override;

    // In declaration order; the destructor's own steps come first, then the members go
    // in reverse: the collaborators, then the engine with its level store.
    const AliveToken alive = std::make_shared<std::atomic<bool>> (true);
    std::optional<LoadFailure> loadFailure;
    // Session and snapshot tracking: set by the parameter watcher from any thread.
    std::atomic<bool> dirty { false };
    std::atomic<bool> parametersTouched { false };
    double dirtyGraceUntil = 0.0;
    ParameterWatcher parameterWatcher { dirty, parametersTouched };

    LevelStore levels { numChannels };
    RoutingEngine engine { levels, *this };
    juce::AudioPluginFormatManager formatManager;

    LifecycleContext lifecycleContext { *this };
    DeviceContext deviceContext { *this };
    StatisticsContext statisticsContext { *this };
    LoadStatistics loadStatistics;
    DeviceControl deviceControl;
    EngineLifecycle lifecycle;
    std::shared_ptr<SystemAudioDevices::ChangeWatcher> changeWatcher;

    StripContext stripContext { *this };
    ChainContext chainContext { *this };
    QuickControlContext quickControlContext { *this };
    ProbeContext probeContext { *this };
    EditorWindowsContext editorWindowsContext { *this };
    EditorWindows editorWindows { editorWindowsContext };
    SidechainMenuContext sidechainMenuContext { *this };
    SidechainMenu sidechainMenu { sidechainMenuContext };
    MidiMenuContext midiMenuContext { *this };
    MidiMenu midiMenu { midiMenuContext };
    StripEditing stripEditing { stripContext };
    ChainEditing chainEditing { chainContext };
    QuickControls quickControlList { quickControlContext };
    // Goes before the format manager that makes its instances.
    PluginProbes probes;

    const std::function<double()> snapshotClock;
    bool snapshotsOn = false;
    SnapshotContext snapshotContext { *this };
    SnapshotPlaces places { snapshotContext };

    SystemFileDialogs systemFileDialogs;
    SessionKeepingContext sessionKeepingContext { *this };
    SessionFilesContext sessionFilesContext { *this };
    SessionKeeping sessionKeeping { sessionKeepingContext };
    // Its destructor joins the writer thread, which touches nothing of the controller.
    SessionFiles sessionFiles;

    // The plugin MIDI inputs with the clock state, the learn and the tempo. The inputs
    // close before the learn and the tempo go; posted calls check the alive flag.
    MidiInputs& midiInputSource;
    MidiLearnContext midiLearnContext { *this };
    TempoContext tempoContext { *this };
    TempoSources tempoSources;
    MidiLearn midiLearn { midiLearnContext };
    PluginMidi pluginMidi;

    // What the console does to the host, and its sessions by name. The client's
    // callbacks reach them only through posted and asked calls, which stop before
    // anything here goes.
    ConsoleOperationsContext consoleOperationsContext { *this };
    ConsoleSessionsContext consoleSessionsContext { *this };
    ConsoleOperations consoleOperations { consoleOperationsContext };
    ConsoleSessions consoleSessions;

public:
    // The MIDI that recalls and steps snapshots and learns their triggers; the snapshot
    // views call it directly. It goes before the places its hooks work on.
    SnapshotMidi snapshotMidi;

    // The console-link client. Declared after the engine so that it goes first: its
    // destructor releases whatever the console is waiting for and stops the "ProLink"
    // thread, so nothing it posts reaches a half-destroyed controller.
    ProLinkClient proLink;

private:
    JUCE_DECLARE_NON_COPYABLE (HostController)
};
