/*
 * Builds sample sessions from small helpers and reports how two sessions differ. The byte and
 * mapping helpers feed the two plugin builders, and those feed fullDocument. On the other side,
 * differences walks two sessions in step and hands each pair of values to Differences::check,
 * which decides with same and prints with show. Lists are walked to the shorter length, so their
 * sizes are checked separately. A field added to a record needs its own line in the walk, or its
 * loss in a save and load goes unnoticed.
 */
#pragma once

// Session documents shared by the session file and fingerprint tests, and a
// field-by-field comparison that names what differs.

#include "model/RoutingSession.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace session_documents
{
// A juce::String built straight from a char pointer expects ASCII, so texts with bytes above 127
// have to be marked as UTF-8 or they come out garbled.
inline juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Takes ints so that callers can write values such as 0xff without casts; each one is cut to its
// low eight bits.
inline juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
        { const auto b = (juce::uint8) v; block.append (&b, 1); }
    return block;
}

// Gives the same block for the same size and seed, so an expectation can be rebuilt instead of
// stored. The block starts uninitialised, which is fine because the loop writes every byte.
inline juce::MemoryBlock patternBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size, false);
    auto* d = static_cast<juce::uint8*> (block.getData());
    // With seed 0, byte 1 is 131 and byte 32 is (4192 ^ 1) cut to eight bits, which is 97. Without
    // the i >> 5 part the run would repeat every 256 bytes, and a block shifted by that much would
    // look right.
    for (size_t i = 0; i < size; ++i)
        d[i] = (juce::uint8) ((i * 131u + (size_t) seed * 7u) ^ (i >> 5));
    return block;
}

// Leaves the three run-time fields at their defaults, because a loaded mapping has them there too
// and the comparison looks at them.
inline MidiMapping mapping (const char* source, const char* param, int index, const char* name, MidiMapping::Mode mode)
{
    MidiMapping m;
    m.source = source;
    m.param = param;
    m.index = index;
    m.name = name;
    m.mode = mode;
    return m;
}

// A VST3 plugin with every field that survives a save and load set.
inline RoutingSession::Plugin fullVst3Plugin()
{
    RoutingSession::Plugin p;
    p.pluginName = "TenvoraTestGain";
    // Holds a zero byte and bytes above 127, so handling the state as text anywhere would damage
    // it. Its Base64 form is AP8QgH8=.
    p.pluginStateData = bytes ({ 0x00, 0xff, 0x10, 0x80, 0x7f });
    p.pluginFormat = "VST3";
    p.pluginIdentifier = "/usr/lib/vst3/TenvoraTestGain.vst3";
    p.pluginUniqueId = -123456789;
    p.quickControl = "Gain";
    // Set but empty, which is not the same as unset: the file keeps the difference for this field.
    p.quickControl2 = "";
    p.bypass = true;
    // Must not be negative here: a negative input is left out of the file and takes the stereo
    // flag with it.
    p.sidechainInput = 6;
    p.sidechainStereo = true;
    // The channel and plugin numbers are written as a pair, so both have to be set. Zero is an
    // ordinary value for either.
    p.sidechainFromChannel = 2;
    p.sidechainFromPlugin = 0;
    p.sidechainCapable = true;
    // A ratio of 1.0 would be left out of the file and come back unset.
    p.tempoRatio = 0.5;
    p.tempoSource = "midi:Clock In";
    p.midiEnabled = true;
    p.midiDevice = "midi-in-7";
    p.midiMappings = { mapping ("cc:1:7", "gain", 0, "Gain", MidiMapping::Mode::Pickup),
                       mapping ("note:1:60", "mute", 1, "Mute", MidiMapping::Mode::Toggle) };
    // The two counts below are written only beside a latency of zero or more.
    p.probedLatency = 64;
    p.probedInputs = 2;
    p.probedOutputs = 2;
    return p;
}

// An Audio Unit entry (the three codes, one above the int range) with the rest unset.
inline RoutingSession::Plugin audioUnitPlugin()
{
    RoutingSession::Plugin p;
    // In a plugin key this code reads 2864434397, the number used in the first snapshot of
    // fullDocument.
    p.componentType = 0xaabbccddu;
    p.componentSubType = 1u;
    // Zero, yet set: a check for a non-zero code in place of has_value() would lose it.
    p.componentManufacturer = 0u;
    p.pluginName = "AU Delay";
    p.pluginFormat = "AudioUnit";
    // These three modes and the two of the VST3 plugin together use all five. The index -1 equals
    // the default of a fresh mapping.
    p.midiMappings = { mapping ("pitch:16", "time", 3, "Time", MidiMapping::Mode::Relative),
                       mapping ("program:2", "sync", -1, "Sync", MidiMapping::Mode::Momentary),
                       mapping ("cc:3:9", "mix", 4, "Mix", MidiMapping::Mode::Jump) };
    return p;
}

// Every key of the file at least once, texts that need escaping included, and only
// values that come back as they were written.
inline RoutingSession fullDocument()
{
    RoutingSession s;
    s.view = RoutingSession::View { 12, 1600, 900, 1.25 };
    s.deviceUID = "JACK:system";
    // The accented letter takes two bytes in UTF-8, and the quotes and the backslash need escaping
    // in JSON.
    s.deviceName = utf8 ("Caf\xc3\xa9 \"Stage\" \\ Rack");
    s.sampleRate = 44100.0;
    s.bufferFrames = 128u;

    RoutingSession::Channel first;
    // Two plugins, because they are stored in different places: the first one's keys sit in the
    // channel object itself, the next one gets an object of its own.
    first.plugins = { fullVst3Plugin(), audioUnitPlugin() };
    first.inputChannel = 0;
    first.outputChannel = 4;
    first.inputStereo = true;
    first.outputStereo = true;
    first.colour = 3;
    first.label = utf8 ("Vox \xe2\x99\xab \xf0\x9f\x8e\xa4");   // a character beyond 16 bits too

    RoutingSession::Channel second;   // a bypassed strip holding one empty slot
    second.inputFromAbove = true;
    second.bypass = true;
    second.compensated = false;
    second.excludedFromSnapshots = true;
    second.colour = 8;

    RoutingSession::Channel third;    // routing only
    third.inputChannel = 23;
    third.outputChannel = 0;
    // The tab is a control character, which JSON allows inside a text only as an escape.
    third.label = "Line\tIn";

    s.channels = { first, second, third };

    RoutingSession::Snapshot a;
    a.place = 0;
    a.name = "Intro";
    a.notes = "Quiet start\r\nsecond line";
    a.midi = "program:1:5";
    // One inner list for each channel and one state for each plugin in it. The empty list in the
    // middle has to keep its place, or the third channel's state would slide to the second. The
    // three bypass values cover true, false and unset.
    a.channels = { { RoutingSession::PluginState { "vst3:-123456789:/usr/lib/vst3/TenvoraTestGain.vst3",
                                                   bytes ({ 1, 2, 3 }), true },
                     RoutingSession::PluginState { "au:2864434397:1:0", bytes ({ 0xfe, 0xed }), false } },
                   {},
                   { RoutingSession::PluginState { "vst3:5:/x.vst3", {}, std::nullopt } } };

    RoutingSession::Snapshot b;
    // The last place of 200, right after place 0 in the list: a snapshot carries its own place, so
    // its position in the list says nothing about it.
    b.place = 199;
    b.name = "";
    b.channels = {};

    s.snapshots = { a, b };
    s.snapshotCount = 200;
    s.currentSnapshot = 0;
    return s;
}

//==============================================================================
inline std::string show (const juce::String& s) { return "\"" + s.toStdString() + "\""; }
inline std::string show (int v) { return std::to_string (v); }
// Needed beside the int version: an unsigned argument would convert equally well to int, bool or
// double, and the call would be ambiguous.
inline std::string show (juce::uint32 v) { return std::to_string (v); }
inline std::string show (bool v) { return v ? "true" : "false"; }
// With 17 decimals, a ratio one DBL_EPSILON away from 1.0 (about 2.2e-16) prints differently from
// 1.0.
inline std::string show (double v) { return juce::String (v, 17).toStdString(); }
inline std::string show (const juce::MemoryBlock& m) { return "<" + std::to_string (m.getSize()) + " bytes " + m.toBase64Encoding().toStdString() + ">"; }

// Prints the held value through the overloads above. They must be declared first, because for
// built-in types a template finds only functions already visible at its definition.
template <typename T>
std::string show (const std::optional<T>& v) { return v ? show (*v) : std::string ("unset"); }

// Texts are compared byte for byte: JUCE's own comparison counts a broken surrogate
// pair as equal to the character it should have been.
inline bool same (const juce::String& a, const juce::String& b) { return a.toStdString() == b.toStdString(); }
// Doubles are compared exactly, without tolerance, so a number that loses its last digit in the
// file counts as a difference.
template <typename T> bool same (const T& a, const T& b) { return a == b; }
// Two unset values are equal, while unset and an empty text are not. When both are set, the held
// values go back through same, so a text inside an optional is also compared byte for byte.
template <typename T>
bool same (const std::optional<T>& a, const std::optional<T>& b)
{
    return a.has_value() == b.has_value() && (! a || same (*a, *b));
}

// Gathers every mismatch instead of stopping at the first, so one failing test shows the whole
// extent of a change. No lines means equal.
class Differences
{
public:
    // Both values share one type, for which same and show must exist. That is why callers cast
    // list sizes to int: show has no version for size_t.
    template <typename T>
    void check (const std::string& field, const T& expected, const T& actual)
    {
        if (! same (expected, actual))
            lines.push_back (field + ": expected " + show (expected) + ", got " + show (actual));
    }

    void note (const std::string& line) { lines.push_back (line); }

    std::string text() const
    {
        std::string t;
        for (const auto& l : lines)
            t += l + "\n";
        return t;
    }

private:
    std::vector<std::string> lines;
};

// The prefix is the path of the plugin, so a line reads like "channels[0].plugins[1].tempoRatio:
// expected unset, got 4.0..."; e is the expected side and a the actual one.
inline void comparePlugins (Differences& d, const std::string& at, const RoutingSession::Plugin& e, const RoutingSession::Plugin& a)
{
    d.check (at + ".componentType", e.componentType, a.componentType);
    d.check (at + ".componentSubType", e.componentSubType, a.componentSubType);
    d.check (at + ".componentManufacturer", e.componentManufacturer, a.componentManufacturer);
    d.check (at + ".pluginName", e.pluginName, a.pluginName);
    d.check (at + ".pluginStateData", e.pluginStateData, a.pluginStateData);
    d.check (at + ".pluginFormat", e.pluginFormat, a.pluginFormat);
    d.check (at + ".pluginIdentifier", e.pluginIdentifier, a.pluginIdentifier);
    d.check (at + ".pluginUniqueId", e.pluginUniqueId, a.pluginUniqueId);
    d.check (at + ".quickControl", e.quickControl, a.quickControl);
    d.check (at + ".quickControl2", e.quickControl2, a.quickControl2);
    d.check (at + ".sidechainInput", e.sidechainInput, a.sidechainInput);
    d.check (at + ".sidechainStereo", e.sidechainStereo, a.sidechainStereo);
    d.check (at + ".sidechainCapable", e.sidechainCapable, a.sidechainCapable);
    d.check (at + ".probedLatency", e.probedLatency, a.probedLatency);
    d.check (at + ".probedInputs", e.probedInputs, a.probedInputs);
    d.check (at + ".probedOutputs", e.probedOutputs, a.probedOutputs);
    d.check (at + ".sidechainFromChannel", e.sidechainFromChannel, a.sidechainFromChannel);
    d.check (at + ".sidechainFromPlugin", e.sidechainFromPlugin, a.sidechainFromPlugin);
    d.check (at + ".bypass", e.bypass, a.bypass);
    d.check (at + ".tempoRatio", e.tempoRatio, a.tempoRatio);
    d.check (at + ".tempoSource", e.tempoSource, a.tempoSource);
    d.check (at + ".midiEnabled", e.midiEnabled, a.midiEnabled);
    d.check (at + ".midiDevice", e.midiDevice, a.midiDevice);
    d.check (at + ".midiMappings.size", (int) e.midiMappings.size(), (int) a.midiMappings.size());

    // Stops at the shorter list so neither is read past its end; the size line above already
    // reports the extra entries.
    for (size_t i = 0; i < std::min (e.midiMappings.size(), a.midiMappings.size()); ++i)
    {
        const auto& em = e.midiMappings[i];
        const auto& am = a.midiMappings[i];
        const auto m = at + ".midiMappings[" + std::to_string (i) + "]";
        d.check (m + ".source", em.source, am.source);
        d.check (m + ".param", em.param, am.param);
        d.check (m + ".index", em.index, am.index);
        d.check (m + ".name", em.name, am.name);
        // Cast because show and the string it builds have no form for an enum class; the number is
        // the mode's position, 0 for Jump.
        d.check (m + ".mode", (int) em.mode, (int) am.mode);
        // The run-time fields are compared too, so an expectation for a loaded session must hold
        // their defaults.
        d.check (m + ".pickupCaught", em.pickupCaught, am.pickupCaught);
        d.check (m + ".lastInput", (double) em.lastInput, (double) am.lastInput);
        d.check (m + ".lastSet", (double) em.lastSet, (double) am.lastSet);
    }
}

// Every field of two documents, as readable lines; empty when they are equal.
inline std::string differences (const RoutingSession& e, const RoutingSession& a)
{
    Differences d;
    // Presence is reported by itself, and the fields are compared only when both sides have a
    // view, since reading through an unset optional is undefined.
    d.check ("view", e.view.has_value(), a.view.has_value());
    if (e.view && a.view)
    {
        d.check ("view.channelsPerPage", e.view->channelsPerPage, a.view->channelsPerPage);
        d.check ("view.windowWidth", e.view->windowWidth, a.view->windowWidth);
        d.check ("view.windowHeight", e.view->windowHeight, a.view->windowHeight);
        d.check ("view.zoom", e.view->zoom, a.view->zoom);
    }
    d.check ("deviceUID", e.deviceUID, a.deviceUID);
    d.check ("deviceName", e.deviceName, a.deviceName);
    d.check ("sampleRate", e.sampleRate, a.sampleRate);
    d.check ("bufferFrames", e.bufferFrames, a.bufferFrames);
    d.check ("snapshotCount", e.snapshotCount, a.snapshotCount);
    d.check ("currentSnapshot", e.currentSnapshot, a.currentSnapshot);

    d.check ("channels.size", (int) e.channels.size(), (int) a.channels.size());
    for (size_t c = 0; c < std::min (e.channels.size(), a.channels.size()); ++c)
    {
        const auto& ec = e.channels[c];
        const auto& ac = a.channels[c];
        const auto at = "channels[" + std::to_string (c) + "]";
        d.check (at + ".inputChannel", ec.inputChannel, ac.inputChannel);
        d.check (at + ".inputFromAbove", ec.inputFromAbove, ac.inputFromAbove);
        d.check (at + ".outputChannel", ec.outputChannel, ac.outputChannel);
        d.check (at + ".inputStereo", ec.inputStereo, ac.inputStereo);
        d.check (at + ".outputStereo", ec.outputStereo, ac.outputStereo);
        d.check (at + ".bypass", ec.bypass, ac.bypass);
        d.check (at + ".compensated", ec.compensated, ac.compensated);
        d.check (at + ".excludedFromSnapshots", ec.excludedFromSnapshots, ac.excludedFromSnapshots);
        d.check (at + ".colour", ec.colour, ac.colour);
        d.check (at + ".label", ec.label, ac.label);
        d.check (at + ".plugins.size", (int) ec.plugins.size(), (int) ac.plugins.size());
        for (size_t p = 0; p < std::min (ec.plugins.size(), ac.plugins.size()); ++p)
            comparePlugins (d, at + ".plugins[" + std::to_string (p) + "]", ec.plugins[p], ac.plugins[p]);
    }

    d.check ("snapshots.size", (int) e.snapshots.size(), (int) a.snapshots.size());
    for (size_t i = 0; i < std::min (e.snapshots.size(), a.snapshots.size()); ++i)
    {
        const auto& es = e.snapshots[i];
        const auto& as = a.snapshots[i];
        const auto at = "snapshots[" + std::to_string (i) + "]";
        d.check (at + ".place", es.place, as.place);
        d.check (at + ".name", es.name, as.name);
        d.check (at + ".notes", es.notes, as.notes);
        d.check (at + ".midi", es.midi, as.midi);
        d.check (at + ".channels.size", (int) es.channels.size(), (int) as.channels.size());
        for (size_t c = 0; c < std::min (es.channels.size(), as.channels.size()); ++c)
        {
            d.check (at + ".channels[" + std::to_string (c) + "].size", (int) es.channels[c].size(), (int) as.channels[c].size());
            for (size_t k = 0; k < std::min (es.channels[c].size(), as.channels[c].size()); ++k)
            {
                // Gives paths such as "snapshots[0].channels[0][1]": snapshot, then channel, then
                // the plugin's state within that channel.
                const auto st = at + ".channels[" + std::to_string (c) + "][" + std::to_string (k) + "]";
                d.check (st + ".key", es.channels[c][k].key, as.channels[c][k].key);
                d.check (st + ".state", es.channels[c][k].state, as.channels[c][k].state);
                d.check (st + ".bypass", es.channels[c][k].bypass, as.channels[c][k].bypass);
            }
        }
    }

    return d.text();
}
}
