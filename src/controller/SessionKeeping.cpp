/*
 * Replaces the live setup with a stored session, turns the live setup back into a session, and
 * tells whether it has changed since the last load or save. An apply runs in three stages joined
 * by callbacks: the engine is stopped and the places and view are set, then the device, rate and
 * buffer size follow, and last the strips are rebuilt and the engine may start again. A counter
 * spans the stages, so that overlapping applies end with one completion call. Capturing reads the
 * live strips and loaded plugins, and the fingerprint of such a capture, together with the
 * context's dirty flag, is the measure of an unsaved change.
 */
#include "controller/SessionKeeping.h"

#include "model/Constants.h"
#include "model/SessionFile.h"
#include "model/SessionFingerprint.h"
#include "model/TranslateWithArgs.h"

#include <climits>

namespace
{
// The literals passed here hold curly quotes, and juce::String's plain const char* constructor
// expects ASCII, so the encoding has to be named.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
}

// The context is held by reference and must outlive this object.
SessionKeeping::SessionKeeping (Context& owner) : context (owner) {}

//==============================================================================
// Apply.

void SessionKeeping::apply (const RoutingSession& session, const juce::String& origin, bool start)
{
    // Read before the tear-down and carried through both callbacks, so that rebuildChannels can
    // start the engine again even when start is false.
    const bool wasRunning = context.running() || context.starting();
    if (wasRunning)
        context.captureStateAndTearDown();

    // Until the strips follow, the setup is half of each: no write may capture it.
    ++appliesUnderWay;

    context.applySnapshotPlaces (session);

    // A session without a view leaves the current view as it is.
    if (session.view.has_value())
        context.applyView (*session.view);

    // The callback may run after this call has returned, so it holds its own copies of the session
    // and origin, and it tests the alive token before it touches any member.
    context.refreshDevicesThen (
        [this, alive = context.aliveToken(), session, origin, start, wasRunning]
        {
            if (alive->load())
                continueAfterDeviceScan (session, origin, start, wasRunning);
        });
}

// Second stage of an apply, entered once the scan has refreshed the device list. A device that
// isn't found doesn't end the apply: the rate, the buffer size and the strips still follow.
void SessionKeeping::continueAfterDeviceScan (const RoutingSession& session, const juce::String& origin, bool start,
                                              bool wasRunning)
{
    // A session that names no device keeps the present selection.
    if (session.deviceUID.has_value())
    {
        std::optional<DeviceEntry> found;
        for (const auto& entry : context.devices())
            if (entry.id == *session.deviceUID)
            {
                found = entry;
                break;
            }

        if (found.has_value())
        {
            context.selectDevice (found);
        }
        else
        {
            // captureSession prefers a selected device to the wanted one, so a device left
            // selected here would be written in place of the one the session names.
            if (context.selectedDevice().has_value())
                context.selectDevice (std::nullopt);
            context.setWantedDevice (session.deviceUID, session.deviceName);
            context.updateSupportedBufferRange();
            const auto name = session.deviceName.value_or (translateText ("The audio device"));
            // This replaces an earlier notice; rebuildChannels appends its list of missing plugins
            // to it later.
            context.noticeMessage() = translateWith2 (
                utf8 ("“%1” from %2 isn't connected - it'll be selected as soon as it is, or pick another device."), name, origin);
        }
    }

    context.setSampleRate (session.sampleRate);
    // The stored size is unsigned and a value above INT_MAX would turn negative in the cast:
    // 3000000000 is held at 2147483647 first, and the nearest offered size is chosen from that.
    const auto frames = session.bufferFrames > (juce::uint32) INT_MAX ? INT_MAX : (int) session.bufferFrames;
    context.setBufferSize (nearestBufferSizeChoice (frames));

    // resolvePlugin matches Audio Units against this list, so the strips have to wait for it. The
    // origin isn't passed on, as only the device notice uses it.
    context.getAudioUnits (
        [this, alive = context.aliveToken(), session, start, wasRunning] (const std::vector<PluginComponent>& audioUnits)
        {
            if (alive->load())
                rebuildChannels (session, audioUnits, start, wasRunning);
        });
}

// Finds the component for a stored plugin, or nullopt, which rebuildChannels reports as missing.
// An Audio Unit must be in the given list, while a VST3 needs no more than an existing path.
std::optional<PluginComponent> SessionKeeping::resolvePlugin (const RoutingSession::Plugin& plugin,
                                                              const std::vector<PluginComponent>& audioUnits) const
{
    if (! plugin.namesVst3())
    {
        // The three codes identify the unit. The name isn't compared, so a unit that has been
        // renamed is still found.
        for (const auto& entry : audioUnits)
            if (entry.format == PluginComponent::audioUnit && entry.componentType == plugin.componentType
                && entry.componentSubType == plugin.componentSubType && entry.componentManufacturer == plugin.componentManufacturer)
                return entry;
        return std::nullopt;
    }

    // A VST3 on Linux is a bundle folder, so any existing entry will do.
    const auto& identifier = *plugin.pluginIdentifier;
    // The order of the tests matters: juce::File expects an absolute path, so a relative one is
    // turned down before a File is made from it.
    if (identifier.isEmpty() || ! juce::File::isAbsolutePath (identifier) || ! juce::File (identifier).exists())
        return std::nullopt;

    // Built from the session alone, so that a VST3 the catalogue doesn't list still resolves.
    PluginComponent made;
    made.format = PluginComponent::vst3;
    made.identifier = identifier;
    made.uniqueId = *plugin.pluginUniqueId;
    made.name = plugin.pluginName.value_or ("?");

    // One VST3 bundle can hold several plugins that share a path, so the unique id has to match
    // too. A match returns the catalogue's own entry instead of the one built above.
    for (const auto& entry : context.vst3Catalogue())
        if (entry.format == PluginComponent::vst3 && entry.uniqueId == made.uniqueId && entry.identifier == identifier)
            return entry;

    return made;
}

// Last stage of an apply. The slots are built first, then the sidechains are linked, then the
// strips beyond the session are cleared, and only the finished result is marked clean.
void SessionKeeping::rebuildChannels (const RoutingSession& session, const std::vector<PluginComponent>& audioUnits,
                                      bool start, bool wasRunning)
{
    // A start made while the apply waited (by the user, or by an earlier apply's
    // rebuild) plays the strips being replaced: it goes, and comes back on the new ones.
    if (context.running() || context.starting())
    {
        wasRunning = true;
        context.captureStateAndTearDown();
    }

    auto& channels = context.channels();
    // Stored channels beyond the available strips are ignored, and strips beyond the session are
    // cleared further down: with 24 strips, 30 stored channels give 24 here, and 5 give 5 with 19
    // strips to clear.
    const int used = juce::jmin ((int) session.channels.size(), (int) channels.size());

    juce::StringArray missing;
    // Maps a stored position (channel, plugin) to the id of the slot made from it. Sessions name
    // sidechain sources by stored position, and a skipped plugin shifts those after it: if plugin
    // 0 is missing, stored plugin 1 lands at index 0 but keeps its key { i, 1 }.
    std::map<std::pair<int, int>, int> slotAt;
    struct Link
    {
        int fromChannel, fromPlugin, slotId;
    };
    // Links are collected and resolved after the loop, because a source may sit in a later channel
    // whose slots don't exist yet.
    std::vector<Link> links;

    for (int i = 0; i < used; ++i)
    {
        const auto& stored = session.channels[(size_t) i];
        std::vector<PluginSlot> slots;

        for (int g = 0; g < (int) stored.plugins.size(); ++g)
        {
            const auto& plugin = stored.plugins[(size_t) g];
            // captureSession writes an entry without a plugin for an empty slot. It is passed over
            // silently, whereas a named plugin that can't be resolved is listed as missing.
            if (! plugin.namesPlugin())
                continue;

            auto resolved = resolvePlugin (plugin, audioUnits);
            if (! resolved.has_value())
            {
                missing.add (utf8 ("“") + plugin.pluginName.value_or ("?") + utf8 ("” (channel ") + juce::String (i + 1) + ")");
                continue;
            }

            PluginSlot slot (std::move (resolved));
            slot.state = plugin.pluginStateData;
            // The defaults mirror what captureSession leaves out: a tempo ratio of 1.0 isn't
            // written and reads back as 1.0, and an absent sidechain input reads back as -1.
            slot.quickControl = plugin.quickControl.value_or (juce::String());
            slot.quickControl2 = plugin.quickControl2.value_or (juce::String());
            slot.bypass = plugin.bypass.value_or (false);
            slot.sidechainInput = plugin.sidechainInput.value_or (-1);
            slot.sidechainStereo = plugin.sidechainStereo.value_or (false);
            slot.sidechainCapable = plugin.sidechainCapable.value_or (false);
            slot.probedLatency = plugin.probedLatency.value_or (-1);
            slot.probedInputs = plugin.probedInputs.value_or (-1);
            slot.probedOutputs = plugin.probedOutputs.value_or (-1);
            slot.tempoRatio = plugin.tempoRatio.value_or (1.0);
            slot.tempoSource = plugin.tempoSource.value_or (juce::String());
            slot.midiEnabled = plugin.midiEnabled.value_or (false);
            slot.midiDevice = plugin.midiDevice.value_or (juce::String());
            slot.midiMappings = plugin.midiMappings;
            // 0 means no source plugin. The real id is filled in from the links once the strips
            // are built.
            slot.sidechainSource = 0;

            // The id is read here and for the link below, before the slot is moved into the list.
            slotAt[{ i, g }] = slot.id;
            if (plugin.sidechainFromChannel.has_value() && plugin.sidechainFromPlugin.has_value())
                links.push_back ({ *plugin.sidechainFromChannel, *plugin.sidechainFromPlugin, slot.id });
            slots.push_back (std::move (slot));
        }

        auto& strip = channels[(size_t) i];
        strip.setSlots (std::move (slots));
        strip.inputChannel = stored.inputChannel;
        strip.inputFromAbove = stored.inputFromAbove;
        strip.outputChannel = stored.outputChannel;
        strip.inputStereo = stored.inputStereo;
        strip.outputStereo = stored.outputStereo;
        strip.bypass = stored.bypass;
        strip.compensated = stored.compensated;
        strip.excludedFromSnapshots = stored.excludedFromSnapshots;
        strip.colour = stored.colour;
        strip.setLabel (stored.label);
    }

    for (const auto& link : links)
    {
        // A source that was skipped, or that lies in a channel beyond those used, isn't in the
        // map, and the slot then keeps 0.
        const auto source = slotAt.find ({ link.fromChannel, link.fromPlugin });
        if (source == slotAt.end())
            continue;

        for (auto& strip : channels)
        {
            const int index = strip.indexOfSlot (link.slotId);
            if (index >= 0)
            {
                strip.slots[(size_t) index].sidechainSource = source->second;
                break;
            }
        }
    }

    context.rescueAfterCrash();

    // Nothing of the previous setup may stay in the unused strips. Their inputs and outputs are
    // dealt with separately below, as these depend on auto routing.
    for (int i = used; i < (int) channels.size(); ++i)
    {
        auto& strip = channels[(size_t) i];
        strip.resetSlots();
        strip.bypass = false;
        strip.compensated = true;
        strip.excludedFromSnapshots = false;
        strip.colour = 0;
        strip.label.clear();
        strip.inputStereo = false;
        strip.outputStereo = false;
    }

    if (context.autoRouting())
    {
        // The index passed is the first one after the session's channels, whose stored routing was
        // set above.
        context.autoRoute (used);
    }
    else
    {
        for (int i = used; i < (int) channels.size(); ++i)
        {
            auto& strip = channels[(size_t) i];
            strip.inputChannel.reset();
            strip.outputChannel.reset();
            strip.inputFromAbove = false;
        }
    }

    context.closeStaleEditors();

    if (! missing.isEmpty())
    {
        const auto text = translateWith ("Not installed, left empty: %1.", missing.joinIntoString (", "));
        auto& notice = context.noticeMessage();
        // The text may already hold the notice about a device that isn't connected, so the missing
        // plugins are added to it.
        notice = notice.isEmpty() ? text : notice + " " + text;
    }

    // The notification reports an edit, so markClean has to come after it: a dirty flag raised by
    // the notification would otherwise make a session look changed right after its apply.
    context.notifyChange (true);
    markClean();

    // This method is public and can run without an apply, hence the test that keeps the counter
    // from going below 0. With two applies under way it goes from 2 to 1 to 0, and setupComplete
    // is called at 0.
    if (appliesUnderWay > 0 && --appliesUnderWay == 0)
        context.setupComplete();

    // A session whose device is absent leaves none selected, and then the engine stays stopped
    // even if a start was asked for. The engine state is tested again in case a call above has
    // started it.
    if ((start || wasRunning) && context.selectedDevice().has_value() && ! context.running() && ! context.starting())
        context.startEngine();
}

//==============================================================================
// Capture.

RoutingSession SessionKeeping::captureSession() const
{
    RoutingSession session;

    if (const auto& device = context.selectedDevice())
    {
        session.deviceUID = device->id;
        session.deviceName = device->name;
    }
    else
    {
        // With no device selected the wanted one is written, so saving while it is disconnected
        // doesn't lose it.
        session.deviceUID = context.wantedDeviceId();
        session.deviceName = context.wantedDeviceName();
    }

    session.sampleRate = context.sampleRate();
    // A negative size would wrap in the unsigned field, -1 becoming 4294967295, so it is held at
    // 0.
    session.bufferFrames = (juce::uint32) juce::jmax (0, context.bufferSize());

    const auto& channels = context.channels();

    // Where each slot id sits, for the plugin-fed sidechains.
    std::map<int, std::pair<int, int>> positions;
    // Live slots name their source by id and sessions by position, so this is the reverse of
    // slotAt in rebuildChannels. It covers all strips beforehand because a source may sit in a
    // later one.
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int s = 0; s < (int) channels[(size_t) c].slots.size(); ++s)
            positions.emplace (channels[(size_t) c].slots[(size_t) s].id, std::make_pair (c, s));

    session.channels.reserve (channels.size());
    for (const auto& strip : channels)
    {
        RoutingSession::Channel stored;
        // Entries that a default Channel might bring would shift the positions which the sidechain
        // links rely on.
        stored.plugins.clear();
        stored.plugins.reserve (strip.slots.size());

        for (const auto& slot : strip.slots)
        {
            RoutingSession::Plugin plugin;
            // An empty slot still gets an entry, one that names no plugin, so that list indices
            // agree with the positions map.
            if (slot.plugin.has_value())
            {
                const auto& component = *slot.plugin;
                plugin.pluginName = component.name;
                if (component.format == PluginComponent::vst3)
                {
                    plugin.pluginFormat = juce::String ("VST3");
                    plugin.pluginIdentifier = component.identifier;
                    plugin.pluginUniqueId = component.uniqueId;
                }
                else
                {
                    plugin.componentType = component.componentType;
                    plugin.componentSubType = component.componentSubType;
                    plugin.componentManufacturer = component.componentManufacturer;
                }
            }

            if (slot.quickControl.isNotEmpty()) plugin.quickControl = slot.quickControl;
            if (slot.quickControl2.isNotEmpty()) plugin.quickControl2 = slot.quickControl2;
            if (slot.tempoSource.isNotEmpty()) plugin.tempoSource = slot.tempoSource;
            if (slot.midiDevice.isNotEmpty()) plugin.midiDevice = slot.midiDevice;
            if (slot.bypass) plugin.bypass = true;
            if (slot.midiEnabled) plugin.midiEnabled = true;
            if (slot.sidechainCapable) plugin.sidechainCapable = true;
            // 0 is a valid input, the first one. The stereo flag says how that input is read, so
            // it is written along with it.
            if (slot.sidechainInput >= 0)
            {
                plugin.sidechainInput = slot.sidechainInput;
                plugin.sidechainStereo = slot.sidechainStereo;
            }
            // Compared with a tolerance, so that a ratio a rounding error away from 1.0 counts as
            // the default.
            if (! juce::approximatelyEqual (slot.tempoRatio, 1.0))
                plugin.tempoRatio = slot.tempoRatio;
            if (slot.sidechainSource != 0)
            {
                const auto source = positions.find (slot.sidechainSource);
                // The source slot may have been removed since it was chosen. It then has no
                // position, and the link is left out of the session.
                if (source != positions.end())
                {
                    plugin.sidechainFromChannel = source->second.first;
                    plugin.sidechainFromPlugin = source->second.second;
                }
            }
            // A negative latency stands for no probe result, and the probed inputs and outputs are
            // then left out too. A latency of 0 is a real result.
            if (slot.probedLatency >= 0)
            {
                plugin.probedLatency = slot.probedLatency;
                plugin.probedInputs = slot.probedInputs;
                plugin.probedOutputs = slot.probedOutputs;
            }
            plugin.midiMappings = slot.midiMappings;

            // A loaded plugin may have changed since slot.state was stored, so it is asked for its
            // state now; without an instance the stored state is used. This makes a capture as
            // slow as the plugins' own state calls, which matters to markClean and
            // differsFromSaved.
            if (auto* instance = context.findInstance (slot.id))
            {
                juce::MemoryBlock now;
                instance->getStateInformation (now);
                plugin.pluginStateData = SharedBlock (std::move (now));
            }
            else
                plugin.pluginStateData = slot.state;

            stored.plugins.push_back (std::move (plugin));
        }

        stored.inputChannel = strip.inputChannel;
        stored.inputFromAbove = strip.inputFromAbove;
        stored.outputChannel = strip.outputChannel;
        stored.inputStereo = strip.inputStereo;
        stored.outputStereo = strip.outputStereo;
        stored.bypass = strip.bypass;
        stored.compensated = strip.compensated;
        stored.excludedFromSnapshots = strip.excludedFromSnapshots;
        stored.colour = strip.colour;
        stored.label = strip.label;
        session.channels.push_back (std::move (stored));
    }

    context.captureSnapshotPlaces (session);
    session.view = context.view();
    return session;
}

//==============================================================================
// What counts as saved.

bool SessionKeeping::markClean()
{
    // The print is taken from a fresh capture and not from the applied session, since missing
    // plugins or surplus channels make the two differ.
    fingerprint = sessionFingerprint (captureSession());
    dirtyWhenStartBegan = false;
    // Reading and clearing are one atomic step: a flag set by another thread meanwhile is either
    // in the returned value or still set afterwards.
    return context.dirty().exchange (false);
}

void SessionKeeping::markSaved (const SessionFingerprint& savedPrint)
{
    // Nothing is captured here, because a capture made now could include edits that the finished
    // write doesn't hold.
    fingerprint = savedPrint;
    dirtyWhenStartBegan = false;
}

bool SessionKeeping::differsFromSaved() const
{
    // The flag is tested first because it costs nothing; the capture, which asks loaded plugins
    // for their states, runs only when the flag is clear and finds changes that didn't raise it.
    return context.dirty().load() || sessionFingerprint (captureSession()) != fingerprint;
}

// The earlier value is kept in the test, so a second start before startSettled can add a
// remembered edit but can't erase one.
void SessionKeeping::startBegins() { dirtyWhenStartBegan = dirtyWhenStartBegan || context.dirty().load(); }

void SessionKeeping::startSettled()
{
    // Relies on a preceding startBegins: without one, the remembered value is false and the flag
    // is simply cleared.
    context.dirty().store (dirtyWhenStartBegan);
    dirtyWhenStartBegan = false;
}
