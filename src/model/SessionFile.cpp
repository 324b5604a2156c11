#include "model/SessionFile.h"

#include "model/TranslateWithArgs.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

const char* const firstPluginBypassKey = "firstPluginBypass";

bool isApproximatelyOne (double value) noexcept
{
    // An infinite or undefined value is never near 1 (the tolerance would grow with it).
    if (! std::isfinite (value))
        return false;

    const double difference = std::abs (value - 1.0);
    return difference <= DBL_MIN
        || difference <= DBL_EPSILON * std::max (std::abs (value), 1.0);
}

namespace
{
//==============================================================================
// Keys, made once: every lookup and every write names a pooled identifier.
struct Keys
{
    const juce::Identifier deviceUID { "deviceUID" }, deviceName { "deviceName" },
        sampleRate { "sampleRate" }, bufferFrames { "bufferFrames" }, channels { "channels" },
        view { "view" }, snapshots { "snapshots" }, snapshotCount { "snapshotCount" },
        currentSnapshot { "currentSnapshot" };

    const juce::Identifier channelsPerPage { "channelsPerPage" }, windowWidth { "windowWidth" },
        windowHeight { "windowHeight" }, zoom { "zoom" };

    const juce::Identifier inputChannel { "inputChannel" }, inputFromAbove { "inputFromAbove" },
        outputChannel { "outputChannel" }, inputStereo { "inputStereo" }, outputStereo { "outputStereo" },
        bypass { "bypass" }, firstPluginBypass { firstPluginBypassKey }, compensated { "compensated" },
        excludedFromSnapshots { "excludedFromSnapshots" }, colour { "colour" }, label { "label" },
        morePlugins { "morePlugins" };

    const juce::Identifier componentType { "componentType" }, componentSubType { "componentSubType" },
        componentManufacturer { "componentManufacturer" }, pluginName { "pluginName" },
        pluginStateData { "pluginStateData" }, pluginFormat { "pluginFormat" },
        pluginIdentifier { "pluginIdentifier" }, pluginUniqueId { "pluginUniqueId" },
        quickControl { "quickControl" }, quickControl2 { "quickControl2" },
        sidechainInput { "sidechainInput" }, sidechainStereo { "sidechainStereo" },
        sidechainFromChannel { "sidechainFromChannel" }, sidechainFromPlugin { "sidechainFromPlugin" },
        sidechainCapable { "sidechainCapable" }, tempoRatio { "tempoRatio" }, tempoSource { "tempoSource" },
        midiEnabled { "midiEnabled" }, midiDevice { "midiDevice" }, midiMappings { "midiMappings" },
        probedLatency { "probedLatency" }, probedInputs { "probedInputs" }, probedOutputs { "probedOutputs" };

    const juce::Identifier source { "source" }, param { "param" }, index { "index" }, name { "name" },
        mode { "mode" };

    const juce::Identifier place { "place" }, notes { "notes" }, midi { "midi" }, key { "key" },
        state { "state" };
};

const Keys& keys()
{
    static const Keys k;
    return k;
}

//==============================================================================
// Standard Base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks).
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t base64Length (size_t numBytes) noexcept { return (numBytes + 2) / 3 * 4; }

// Two alphabet characters for every 12-bit value: one look-up per half group.
const std::array<std::array<char, 2>, 4096>& base64Pairs()
{
    static const auto table = []
    {
        std::array<std::array<char, 2>, 4096> t {};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = { base64Alphabet[i >> 6], base64Alphabet[i & 63] };
        return t;
    }();
    return table;
}

// Encodes in blocks through a buffer, so a large state goes to the stream in a few
// writes rather than one per character.
void writeBase64 (juce::OutputStream& out, const juce::MemoryBlock& data)
{
    const auto& pairs = base64Pairs();
    auto* src = static_cast<const juce::uint8*> (data.getData());
    const size_t size = data.getSize();
    const size_t wholeGroups = size / 3;

    char buffer[16384];
    size_t used = 0;

    for (size_t g = 0; g < wholeGroups; ++g, src += 3)
    {
        const juce::uint32 bits = ((juce::uint32) src[0] << 16) | ((juce::uint32) src[1] << 8) | src[2];
        std::memcpy (buffer + used, pairs[bits >> 12].data(), 2);
        std::memcpy (buffer + used + 2, pairs[bits & 0xfff].data(), 2);
        used += 4;

        if (used == sizeof (buffer))
        {
            out.write (buffer, used);
            used = 0;
        }
    }

    if (const size_t rest = size - wholeGroups * 3; rest > 0)
    {
        const juce::uint32 bits = ((juce::uint32) src[0] << 16) | (rest > 1 ? (juce::uint32) src[1] << 8 : 0u);
        buffer[used++] = base64Alphabet[(bits >> 18) & 63];
        buffer[used++] = base64Alphabet[(bits >> 12) & 63];
        buffer[used++] = rest > 1 ? base64Alphabet[(bits >> 6) & 63] : '=';
        buffer[used++] = '=';
    }

    if (used > 0)
        out.write (buffer, used);
}

juce::String toBase64 (const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out (base64Length (data.getSize()) + 1);
    writeBase64 (out, data);
    return out.toUTF8();
}

// Decodes a whole text, or fails. It takes exactly what the Base64 decoder of JUCE
// takes: it fails at a character outside the alphabet, at "=" in the first two places
// of a four-character group and at a group cut short; "=" in the third or fourth place
// ends that group's bytes and decoding carries on with the next group.
bool fromBase64 (const juce::String& text, juce::MemoryBlock& result)
{
    static const auto table = []
    {
        std::array<juce::int8, 256> t {};
        t.fill (-1);
        for (int i = 0; i < 64; ++i)
            t[(size_t) (unsigned char) base64Alphabet[i]] = (juce::int8) i;
        t[(size_t) '='] = 64;
        return t;
    }();

    // A juce::String holds no zero byte, so its UTF-8 length is where the first one is.
    auto* src = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const size_t length = std::strlen (reinterpret_cast<const char*> (src));
    result.reset();

    if (length % 4 != 0)
        return false;

    juce::MemoryBlock decoded (length / 4 * 3, false);
    auto* dest = static_cast<juce::uint8*> (decoded.getData());
    size_t written = 0;

    for (size_t i = 0; i < length; i += 4)
    {
        const int v0 = table[src[i]], v1 = table[src[i + 1]], v2 = table[src[i + 2]], v3 = table[src[i + 3]];

        if (((v0 | v1 | v2 | v3) & ~63) == 0)   // four alphabet characters: the common case
        {
            dest[written++] = (juce::uint8) ((v0 << 2) | (v1 >> 4));
            dest[written++] = (juce::uint8) ((v1 << 4) | (v2 >> 2));
            dest[written++] = (juce::uint8) ((v2 << 6) | v3);
            continue;
        }

        if (v0 < 0 || v1 < 0 || v2 < 0 || v3 < 0 || v0 == 64 || v1 == 64)
            return false;

        dest[written++] = (juce::uint8) ((v0 << 2) | (v1 >> 4));

        if (v2 < 64)
        {
            dest[written++] = (juce::uint8) ((v1 << 4) | (v2 >> 2));

            if (v3 < 64)
                dest[written++] = (juce::uint8) ((v2 << 6) | v3);
        }
    }

    decoded.setSize (written);
    result = std::move (decoded);
    return true;
}

//==============================================================================
// Writing

// A state's Base64 text as the JSON writer sees it: a value that writes itself as a
// JSON string straight from the state's bytes. The output is the same as for a string
// value holding the Base64 text (the alphabet needs no escaping), without building
// that text first: a session's states are most of its size. The block must outlive
// the write; it is only used inside sessionToJson, on the document being written.
class Base64StringValue final : public juce::DynamicObject
{
public:
    explicit Base64StringValue (const juce::MemoryBlock& d) : data (d) {}

    void writeAsJSON (juce::OutputStream& out, int, bool, int) override
    {
        out << '"';
        writeBase64 (out, data);
        out << '"';
    }

private:
    const juce::MemoryBlock& data;
};

struct WriteOptions
{
    bool view = true;
    bool channelPluginStates = true;
    bool streamedStates = false;   // only while the whole text is written at once
    // When set, each snapshot state is written as its size and its block is added here
    // instead (the fingerprint's outline).
    std::vector<SharedBlock>* snapshotStatesAside = nullptr;
};

juce::var stateValue (const juce::MemoryBlock& data, const WriteOptions& options)
{
    if (options.streamedStates)
        return juce::var (new Base64StringValue (data));
    return toBase64 (data);
}

juce::var uint32Value (juce::uint32 v) { return juce::var ((juce::int64) v); }

void writePluginKeys (const RoutingSession::Plugin& plugin, juce::DynamicObject& o,
                      const WriteOptions& options, bool withState)
{
    const auto& k = keys();

    if (plugin.componentType) o.setProperty (k.componentType, uint32Value (*plugin.componentType));
    if (plugin.componentSubType) o.setProperty (k.componentSubType, uint32Value (*plugin.componentSubType));
    if (plugin.componentManufacturer) o.setProperty (k.componentManufacturer, uint32Value (*plugin.componentManufacturer));
    if (plugin.pluginName) o.setProperty (k.pluginName, *plugin.pluginName);
    if (withState && plugin.pluginStateData.getSize() > 0)
        o.setProperty (k.pluginStateData, stateValue (plugin.pluginStateData.block(), options));
    if (plugin.pluginFormat) o.setProperty (k.pluginFormat, *plugin.pluginFormat);
    if (plugin.pluginIdentifier) o.setProperty (k.pluginIdentifier, *plugin.pluginIdentifier);
    if (plugin.pluginUniqueId) o.setProperty (k.pluginUniqueId, *plugin.pluginUniqueId);
    if (plugin.quickControl) o.setProperty (k.quickControl, *plugin.quickControl);
    if (plugin.quickControl2) o.setProperty (k.quickControl2, *plugin.quickControl2);
    if (plugin.bypass.value_or (false)) o.setProperty (k.bypass, true);

    if (plugin.sidechainInput && *plugin.sidechainInput >= 0)
    {
        o.setProperty (k.sidechainInput, *plugin.sidechainInput);
        if (plugin.sidechainStereo.value_or (false))
            o.setProperty (k.sidechainStereo, true);
    }

    if (plugin.sidechainFromChannel && plugin.sidechainFromPlugin)
    {
        o.setProperty (k.sidechainFromChannel, *plugin.sidechainFromChannel);
        o.setProperty (k.sidechainFromPlugin, *plugin.sidechainFromPlugin);
    }

    if (plugin.sidechainCapable.value_or (false)) o.setProperty (k.sidechainCapable, true);
    if (plugin.tempoRatio && ! isApproximatelyOne (*plugin.tempoRatio)) o.setProperty (k.tempoRatio, *plugin.tempoRatio);
    if (plugin.tempoSource && plugin.tempoSource->isNotEmpty()) o.setProperty (k.tempoSource, *plugin.tempoSource);
    if (plugin.midiEnabled.value_or (false)) o.setProperty (k.midiEnabled, true);
    if (plugin.midiDevice && plugin.midiDevice->isNotEmpty()) o.setProperty (k.midiDevice, *plugin.midiDevice);

    if (! plugin.midiMappings.empty())
    {
        juce::Array<juce::var> mappings;
        mappings.ensureStorageAllocated ((int) plugin.midiMappings.size());

        for (const auto& m : plugin.midiMappings)
        {
            auto* mapping = new juce::DynamicObject();
            mapping->setProperty (k.source, m.source);
            mapping->setProperty (k.param, m.param);
            mapping->setProperty (k.index, m.index);
            mapping->setProperty (k.name, m.name);
            mapping->setProperty (k.mode, MidiMapping::modeWord (m.mode));
            mappings.add (juce::var (mapping));
        }

        o.setProperty (k.midiMappings, std::move (mappings));
    }

    if (plugin.probedLatency && *plugin.probedLatency >= 0)
    {
        o.setProperty (k.probedLatency, *plugin.probedLatency);
        o.setProperty (k.probedInputs, plugin.probedInputs.value_or (-1));
        o.setProperty (k.probedOutputs, plugin.probedOutputs.value_or (-1));
    }
}

juce::var channelObject (const RoutingSession::Channel& channel, const WriteOptions& options)
{
    const auto& k = keys();
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    const bool holdsPlugin = ! channel.plugins.empty();

    // The first plugin's keys come first. Its "bypass" (when it is bypassed) is then
    // overwritten in place by the channel's own, so the object keeps one "bypass".
    if (holdsPlugin)
        writePluginKeys (channel.plugins.front(), *o, options, options.channelPluginStates);

    if (channel.inputChannel) o->setProperty (k.inputChannel, *channel.inputChannel);
    if (channel.inputFromAbove) o->setProperty (k.inputFromAbove, true);
    if (channel.outputChannel) o->setProperty (k.outputChannel, *channel.outputChannel);
    o->setProperty (k.inputStereo, channel.inputStereo);
    o->setProperty (k.outputStereo, channel.outputStereo);
    o->setProperty (k.bypass, channel.bypass);
    if (holdsPlugin)
        o->setProperty (k.firstPluginBypass, channel.plugins.front().bypass.value_or (false));
    o->setProperty (k.compensated, channel.compensated);
    if (channel.excludedFromSnapshots) o->setProperty (k.excludedFromSnapshots, true);
    if (channel.colour != 0) o->setProperty (k.colour, channel.colour);
    if (channel.label.isNotEmpty()) o->setProperty (k.label, channel.label);

    if (channel.plugins.size() > 1)
    {
        juce::Array<juce::var> more;
        more.ensureStorageAllocated ((int) channel.plugins.size() - 1);

        for (size_t i = 1; i < channel.plugins.size(); ++i)
        {
            auto* plugin = new juce::DynamicObject();
            writePluginKeys (channel.plugins[i], *plugin, options, options.channelPluginStates);
            more.add (juce::var (plugin));
        }

        o->setProperty (k.morePlugins, std::move (more));
    }

    return result;
}

juce::var snapshotObject (const RoutingSession::Snapshot& snapshot, const WriteOptions& options)
{
    const auto& k = keys();
    auto* o = new juce::DynamicObject();
    juce::var result (o);

    o->setProperty (k.place, snapshot.place);
    o->setProperty (k.name, snapshot.name);
    if (snapshot.notes.isNotEmpty()) o->setProperty (k.notes, snapshot.notes);
    if (snapshot.midi.isNotEmpty()) o->setProperty (k.midi, snapshot.midi);

    juce::Array<juce::var> channels;
    channels.ensureStorageAllocated ((int) snapshot.channels.size());

    for (const auto& states : snapshot.channels)
    {
        juce::Array<juce::var> list;
        list.ensureStorageAllocated ((int) states.size());

        for (const auto& s : states)
        {
            auto* state = new juce::DynamicObject();
            state->setProperty (k.key, s.key);
            if (s.state.getSize() > 0)
            {
                if (options.snapshotStatesAside != nullptr)
                {
                    state->setProperty (k.state, (juce::int64) s.state.getSize());
                    options.snapshotStatesAside->push_back (s.state);
                }
                else
                {
                    state->setProperty (k.state, stateValue (s.state, options));
                }
            }
            if (s.bypass) state->setProperty (k.bypass, *s.bypass);
            list.add (juce::var (state));
        }

        channels.add (std::move (list));
    }

    o->setProperty (k.channels, std::move (channels));
    return result;
}

// A generous guess of the text's size, so that the output grows once rather than
// copying a session's worth of states at every doubling.
size_t estimatedTextSize (const RoutingSession& session, const WriteOptions& options)
{
    size_t bytes = 4096;

    for (const auto& channel : session.channels)
        for (const auto& plugin : channel.plugins)
            bytes += 1024 + 256 * plugin.midiMappings.size()
                   + (options.channelPluginStates ? base64Length (plugin.pluginStateData.getSize()) : 0);

    for (const auto& snapshot : session.snapshots)
    {
        bytes += 256 + (size_t) snapshot.name.getNumBytesAsUTF8() * 6 + (size_t) snapshot.notes.getNumBytesAsUTF8() * 6;
        for (const auto& states : snapshot.channels)
            for (const auto& s : states)
                bytes += 96 + (size_t) s.key.getNumBytesAsUTF8() * 6
                       + (options.snapshotStatesAside != nullptr ? 24 : base64Length (s.state.getSize()));
    }

    return bytes;
}

// The document as JSON values; the states write themselves from the session's bytes,
// so the session must outlive the value.
juce::var sessionRoot (const RoutingSession& session, WriteOptions& options)
{
    const auto& k = keys();
    options.streamedStates = true;

    auto* root = new juce::DynamicObject();
    juce::var rootVar (root);

    if (session.deviceUID) root->setProperty (k.deviceUID, *session.deviceUID);
    if (session.deviceName) root->setProperty (k.deviceName, *session.deviceName);
    root->setProperty (k.sampleRate, session.sampleRate);
    root->setProperty (k.bufferFrames, uint32Value (session.bufferFrames));

    juce::Array<juce::var> channels;
    channels.ensureStorageAllocated ((int) session.channels.size());
    for (const auto& channel : session.channels)
        channels.add (channelObject (channel, options));
    root->setProperty (k.channels, std::move (channels));

    if (session.view && options.view)
    {
        auto* view = new juce::DynamicObject();
        view->setProperty (k.channelsPerPage, session.view->channelsPerPage);
        view->setProperty (k.windowWidth, session.view->windowWidth);
        view->setProperty (k.windowHeight, session.view->windowHeight);
        view->setProperty (k.zoom, session.view->zoom);
        root->setProperty (k.view, juce::var (view));
    }

    if (! session.snapshots.empty())
    {
        juce::Array<juce::var> snapshots;
        snapshots.ensureStorageAllocated ((int) session.snapshots.size());
        for (const auto& snapshot : session.snapshots)
            snapshots.add (snapshotObject (snapshot, options));
        root->setProperty (k.snapshots, std::move (snapshots));
    }

    if (session.snapshotCount != RoutingSession::minSnapshotCount) root->setProperty (k.snapshotCount, session.snapshotCount);
    if (session.currentSnapshot >= 0) root->setProperty (k.currentSnapshot, session.currentSnapshot);
    return rootVar;
}

// Multi-line layout, CR LF after every line. (JUCE 7 takes the decimal-place limit
// but writes doubles in its own shortest round-trip form; see docs/decisions.md.)
void writeRoot (const juce::var& root, juce::OutputStream& out)
{
    out.setNewLineString ("\r\n");
    juce::JSON::writeToStream (out, root, false, 15);
}

juce::String writeSession (const RoutingSession& session, WriteOptions options)
{
    const auto root = sessionRoot (session, options);
    juce::MemoryOutputStream out (estimatedTextSize (session, options));
    writeRoot (root, out);
    return out.toUTF8();
}

//==============================================================================
// Reading: the value rules

bool isNumber (const juce::var& v) noexcept { return v.isInt() || v.isInt64() || v.isDouble(); }

// A JSON object, not an array (juce::var counts arrays as objects too).
bool isJsonObject (const juce::var& v) noexcept { return v.getDynamicObject() != nullptr; }

// A number cut toward zero and held within the int range (a value beyond it, which no
// program writes, stands at the nearest end rather than wrapping round).
int toInt (const juce::var& v) noexcept
{
    if (v.isInt())
        return (int) v;

    if (v.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), (juce::int64) v);

    const double d = (double) v;
    if (std::isnan (d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int>::min();
    return (int) d;
}

// JUCE's parser reads each "\uXXXX" escape as one character, so a character beyond
// the 16-bit range, which its writer escapes as a surrogate pair, would come back as
// two broken halves. Join them again; a lone half stays as it was.
juce::String joinSurrogatePairs (const juce::String& s)
{
    // Every encoded half starts with the byte 0xED; most texts have none.
    if (std::strchr (s.toRawUTF8(), '\xed') == nullptr)
        return s;

    juce::String result;
    result.preallocateBytes (s.getNumBytesAsUTF8());

    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        if (c >= 0xd800 && c <= 0xdbff)
        {
            const auto next = *p;
            if (next >= 0xdc00 && next <= 0xdfff)
            {
                ++p;
                c = (juce::juce_wchar) (0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00));
            }
        }

        result += juce::String::charToString (c);
    }

    return result;
}

std::optional<juce::String> readString (const juce::var& v)
{
    if (v.isString())
        return joinSurrogatePairs (v.toString());
    return std::nullopt;
}

std::optional<int> readInt (const juce::var& v)
{
    if (isNumber (v))
        return toInt (v);
    return std::nullopt;
}

std::optional<juce::uint32> readUint32 (const juce::var& v)
{
    if (! isNumber (v))
        return std::nullopt;

    if (v.isDouble())
    {
        const double d = (double) v;
        if (std::isnan (d) || d <= -1.0 || d >= 4294967296.0)
            return std::nullopt;
        return (juce::uint32) (juce::int64) d;
    }

    const auto i = (juce::int64) v;
    if (i < 0 || i > 0xffffffffLL)
        return std::nullopt;
    return (juce::uint32) i;
}

bool readTruth (const juce::var& v) noexcept
{
    if (v.isBool()) return (bool) v;
    if (v.isInt() || v.isInt64()) return (juce::int64) v != 0;
    if (v.isDouble()) return (double) v != 0.0;
    return false;
}

std::optional<bool> readTrueOnly (const juce::var& v) noexcept
{
    if (readTruth (v))
        return true;
    return std::nullopt;
}

juce::String readText (const juce::var& v)
{
    return v.isString() ? joinSurrogatePairs (v.toString()) : v.toString();
}

juce::MemoryBlock readBase64 (const juce::var& v)
{
    juce::MemoryBlock data;
    if (v.isString())
        fromBase64 (v.toString(), data);
    return data;
}

std::optional<juce::String> readNonEmptyString (const juce::var& v)
{
    auto s = readString (v);
    if (s && s->isNotEmpty())
        return s;
    return std::nullopt;
}

const juce::var& property (const juce::var& object, const juce::Identifier& key)
{
    static const juce::var none;
    if (auto* o = object.getDynamicObject())
        if (auto* value = o->getProperties().getVarPointer (key))
            return *value;
    return none;
}

bool hasProperty (const juce::var& object, const juce::Identifier& key)
{
    auto* o = object.getDynamicObject();
    return o != nullptr && o->hasProperty (key);
}

MidiMapping readMapping (const juce::var& m)
{
    const auto& k = keys();
    MidiMapping mapping;
    mapping.source = readText (property (m, k.source));
    mapping.param = readText (property (m, k.param));
    if (hasProperty (m, k.index))
    {
        const auto& index = property (m, k.index);
        mapping.index = isNumber (index) ? toInt (index) : (int) index;
    }
    mapping.name = readText (property (m, k.name));

    const auto word = readText (property (m, k.mode));
    if (auto mode = MidiMapping::modeFromWord (word))
        mapping.mode = *mode;
    else
        mapping.mode = mapping.source.startsWith ("note:") ? MidiMapping::Mode::Toggle : MidiMapping::Mode::Jump;

    return mapping;
}

RoutingSession::Channel readChannel (const juce::var& c)
{
    const auto& k = keys();
    RoutingSession::Channel channel;

    if (! isJsonObject (c))
        return channel;

    channel.plugins.front() = readSessionPlugin (c);

    if (auto* more = property (c, k.morePlugins).getArray())
        for (const auto& p : *more)
            channel.plugins.push_back (readSessionPlugin (p));

    // The first plugin's own bypass, where the file keeps it apart from the channel's.
    if (hasProperty (c, k.firstPluginBypass))
        channel.plugins.front().bypass = readTrueOnly (property (c, k.firstPluginBypass));

    channel.inputChannel = readInt (property (c, k.inputChannel));
    channel.outputChannel = readInt (property (c, k.outputChannel));
    channel.inputFromAbove = readTruth (property (c, k.inputFromAbove));
    channel.inputStereo = readTruth (property (c, k.inputStereo));
    channel.outputStereo = readTruth (property (c, k.outputStereo));
    channel.bypass = readTruth (property (c, k.bypass));
    channel.excludedFromSnapshots = readTruth (property (c, k.excludedFromSnapshots));
    channel.compensated = hasProperty (c, k.compensated) ? readTruth (property (c, k.compensated)) : true;
    channel.colour = juce::jlimit (0, 8, readInt (property (c, k.colour)).value_or (0));
    channel.label = readString (property (c, k.label)).value_or (juce::String());
    return channel;
}

std::optional<RoutingSession::Snapshot> readSnapshot (const juce::var& s)
{
    const auto& k = keys();
    RoutingSession::Snapshot snapshot;

    snapshot.place = readInt (property (s, k.place)).value_or (-1);
    if (snapshot.place < 0 || snapshot.place > 199)
        return std::nullopt;

    snapshot.name = readString (property (s, k.name)).value_or (juce::String());
    snapshot.notes = readString (property (s, k.notes)).value_or (juce::String());
    snapshot.midi = readString (property (s, k.midi)).value_or (juce::String());

    if (auto* channels = property (s, k.channels).getArray())
    {
        auto& lists = snapshot.channels.edit();
        lists.reserve ((size_t) channels->size());

        for (const auto& list : *channels)
        {
            auto& states = lists.emplace_back();

            if (auto* entries = list.getArray())
            {
                states.reserve ((size_t) entries->size());

                for (const auto& e : *entries)
                {
                    auto& state = states.emplace_back();
                    state.key = readString (property (e, k.key)).value_or (juce::String());
                    state.state = readBase64 (property (e, k.state));

                    const auto& bypass = property (e, k.bypass);
                    if (bypass.isBool() || isNumber (bypass))
                        state.bypass = readTruth (bypass);
                }
            }
        }
    }

    return snapshot;
}

//==============================================================================
// JUCE's parser recurses once per nested array or object, so a text of a few
// hundred thousand "[" would overflow the stack; a "-" that is followed by nothing
// but white space makes it read past the end of the text; and every array, object
// and array element it builds, with the record the reader may make of it, costs tens
// to hundreds of bytes, so a file of many small ones side by side takes twenty to two
// hundred times its size in memory. No session comes near any of these; all are
// refused before parsing. The scan follows the parser's strings (double- or
// single-quoted, backslash escapes) and its white space, so for any text that parses
// its depth and its count are exact.
constexpr int maxNesting = 256;

juce::String notValidJson (const juce::String& why)
{
    return translateWith ("The file isn't valid JSON (%1).", why);
}

juce::String tooManyEntries()
{
    return translateWithInt ("The file holds too many items to be a TENVORA session (more than %1 arrays, objects and array elements).",
                             maxSessionEntries);
}

// The refusal for a text that must not reach the parser, or nothing.
//
// The scan goes byte by byte: every character it looks for is ASCII, and JUCE's UTF-8
// decoder, which the parser reads with, never takes an ASCII byte into a character of
// more bytes (even in a broken sequence), so both see the same ASCII characters in the
// same places. Texts (most of a session: the Base64 states) are skipped with strcspn.
juce::String refusalBeforeParsing (const juce::String& text)
{
    int depth = 0;
    int entries = 0;

    // Whether the container at each depth is an array, and whether the next character
    // that is not white space begins an element of one (after its "[" or a ",").
    std::array<bool, maxNesting + 1> isArray {};
    bool elementMayStart = false;

    const auto inArray = [&] { return depth > 0 && isArray[(size_t) depth]; };
    const auto at = [] (const char* position) { return juce::CharPointer_UTF8 (position); };

    // Between elements only these bytes (and the end) matter; the rest (indents, line
    // ends, names' colons, digits) is stepped over in one tight loop.
    static constexpr auto marks = []
    {
        std::array<bool, 256> t {};
        for (const unsigned char c : { '\0', '[', ']', '{', '}', ',', '-', '"', '\'' })
            t[c] = true;
        return t;
    }();

    for (const char* p = text.toRawUTF8();;)
    {
        if (! elementMayStart)
            while (! marks[(unsigned char) *p])
                ++p;

        const char c = *p++;
        if (c == 0)
            break;

        bool startsElement = false;
        if (elementMayStart)
        {
            if (juce::CharacterFunctions::isWhitespace (c))
                continue;

            // White space beyond ASCII, as the parser decides it.
            if ((unsigned char) c >= 0x80)
            {
                auto character = at (p - 1);
                if (juce::CharacterFunctions::isWhitespace (character.getAndAdvance()))
                {
                    p = character.getAddress();
                    continue;
                }
            }

            elementMayStart = false;
            startsElement = true;
        }

        switch (c)
        {
            case '[': case '{':
                if (++depth > maxNesting)
                    return notValidJson ("arrays and objects are nested more than " + juce::String (maxNesting) + " deep");
                if (++entries > maxSessionEntries)
                    return tooManyEntries();
                if (depth > 0)   // a "]" too many before it leaves the depth below 1; the parser refuses that
                    isArray[(size_t) depth] = c == '[';
                elementMayStart = c == '[';
                break;

            case ']': case '}':
                --depth;
                break;

            case ',':
                elementMayStart = inArray();
                break;

            case '-':
                if (at (p).findEndOfWhitespace().isEmpty())
                    return notValidJson ("the text ends after a minus sign");
                [[fallthrough]];

            default:
                // The first character of a plain element: a text, a number, true,
                // false or null (or a mistake the parser will report).
                if (startsElement && ++entries > maxSessionEntries)
                    return tooManyEntries();

                if (c == '"' || c == '\'')
                {
                    // To the closing quote; a backslash takes the byte after it.
                    // (A text cut short is the parser's to refuse.) Names and most
                    // texts are short and are stepped through; a longer one (a
                    // state) goes to strcspn, which takes many bytes a step.
                    const char stops[] = { '\\', c, 0 };
                    const auto stop = [c] (char b) { return b == c || b == '\\' || b == 0; };
                    for (;;)
                    {
                        for (int n = 0; n < 32 && ! stop (*p); ++n)
                            ++p;
                        if (! stop (*p))
                            p += std::strcspn (p, stops);
                        if (*p == 0)
                            return {};
                        if (*p++ == c)
                            break;
                        if (*p++ == 0)
                            return {};
                    }
                }
                break;
        }
    }

    return {};
}

// The entries sessionToJson writes for a document, counted as the scan above counts
// them. A document can write more than the text it was read from held (a snapshot
// without "channels", or whose "channels" is not an array, is written with an empty
// one), so this keeps every document that is read within what its own text may hold.
juce::int64 entriesWhenWritten (const RoutingSession& session)
{
    juce::int64 n = 2;   // the root object and "channels"

    for (const auto& channel : session.channels)
    {
        n += 1;
        if (channel.plugins.size() > 1)
            n += (juce::int64) channel.plugins.size();   // "morePlugins" and one object for each further plugin

        for (const auto& plugin : channel.plugins)
            if (! plugin.midiMappings.empty())
                n += 1 + (juce::int64) plugin.midiMappings.size();
    }

    if (session.view)
        n += 1;

    if (! session.snapshots.empty())
    {
        n += 1;
        for (const auto& snapshot : session.snapshots)
        {
            n += 2 + (juce::int64) snapshot.channels.size();   // the snapshot, its "channels" and one array per list
            for (const auto& states : snapshot.channels)
                n += (juce::int64) states.size();
        }
    }

    return n;
}
}

//==============================================================================
void writeSessionPlugin (const RoutingSession::Plugin& plugin, juce::DynamicObject& object)
{
    writePluginKeys (plugin, object, WriteOptions {}, true);
}

RoutingSession::Plugin readSessionPlugin (const juce::var& o)
{
    const auto& k = keys();
    RoutingSession::Plugin plugin;

    if (! isJsonObject (o))
        return plugin;

    plugin.componentType = readUint32 (property (o, k.componentType));
    plugin.componentSubType = readUint32 (property (o, k.componentSubType));
    plugin.componentManufacturer = readUint32 (property (o, k.componentManufacturer));

    plugin.pluginName = readString (property (o, k.pluginName));
    plugin.pluginFormat = readString (property (o, k.pluginFormat));
    plugin.pluginIdentifier = readString (property (o, k.pluginIdentifier));
    plugin.quickControl = readString (property (o, k.quickControl));
    plugin.quickControl2 = readString (property (o, k.quickControl2));

    plugin.pluginStateData = readBase64 (property (o, k.pluginStateData));

    plugin.pluginUniqueId = readInt (property (o, k.pluginUniqueId));
    plugin.sidechainInput = readInt (property (o, k.sidechainInput));
    plugin.probedLatency = readInt (property (o, k.probedLatency));
    plugin.probedInputs = readInt (property (o, k.probedInputs));
    plugin.probedOutputs = readInt (property (o, k.probedOutputs));
    plugin.sidechainFromChannel = readInt (property (o, k.sidechainFromChannel));
    plugin.sidechainFromPlugin = readInt (property (o, k.sidechainFromPlugin));

    plugin.bypass = readTrueOnly (property (o, k.bypass));
    plugin.sidechainStereo = readTrueOnly (property (o, k.sidechainStereo));
    plugin.sidechainCapable = readTrueOnly (property (o, k.sidechainCapable));
    plugin.midiEnabled = readTrueOnly (property (o, k.midiEnabled));

    // A ratio is a plain number above 0 and at most 4: not a truth value, and not an
    // integer too large for 32 bits.
    const auto& ratio = property (o, k.tempoRatio);
    if (ratio.isInt() || ratio.isDouble())
        if (const double r = (double) ratio; r > 0.0 && r <= 4.0)
            plugin.tempoRatio = r;

    plugin.tempoSource = readNonEmptyString (property (o, k.tempoSource));
    plugin.midiDevice = readNonEmptyString (property (o, k.midiDevice));

    if (auto* mappings = property (o, k.midiMappings).getArray())
    {
        for (const auto& m : *mappings)
        {
            auto mapping = readMapping (m);
            if (mapping.source.isNotEmpty())
                plugin.midiMappings.push_back (std::move (mapping));
        }
    }

    return plugin;
}

juce::String sessionToJson (const RoutingSession& session)
{
    return writeSession (session, WriteOptions {});
}

void writeSessionJson (const RoutingSession& session, juce::OutputStream& out)
{
    WriteOptions options;
    writeRoot (sessionRoot (session, options), out);
}

juce::String sessionToJsonWithoutViewOrChannelStates (const RoutingSession& session)
{
    WriteOptions options;
    options.view = false;
    options.channelPluginStates = false;
    return writeSession (session, options);
}

juce::String sessionOutlineWithoutViewOrChannelStates (const RoutingSession& session,
                                                       std::vector<SharedBlock>& snapshotStates)
{
    WriteOptions options;
    options.view = false;
    options.channelPluginStates = false;
    options.snapshotStatesAside = &snapshotStates;
    return writeSession (session, options);
}

std::optional<RoutingSession> sessionFromJson (const juce::String& text, juce::String& error)
{
    if (auto refusal = refusalBeforeParsing (text); refusal.isNotEmpty())
    {
        error = std::move (refusal);
        return std::nullopt;
    }

    juce::var root;
    if (const auto parsed = juce::JSON::parse (text, root); parsed.failed())
    {
        error = notValidJson (parsed.getErrorMessage());
        return std::nullopt;
    }

    return sessionFromParsedJson (root, error);
}

std::optional<RoutingSession> sessionFromParsedJson (const juce::var& root, juce::String& error)
{
    const auto& k = keys();

    if (! isJsonObject (root) || ! property (root, k.channels).isArray()
        || ! isNumber (property (root, k.sampleRate)) || ! isNumber (property (root, k.bufferFrames)))
    {
        error = translateText ("The file isn't a TENVORA session.");
        return std::nullopt;
    }

    RoutingSession session;

    session.deviceUID = readString (property (root, k.deviceUID));
    session.deviceName = readString (property (root, k.deviceName));

    // Taken as it is, except that a number too large for a double (which the writer
    // could only put back as null, making the file unreadable) keeps the default.
    if (const double rate = (double) property (root, k.sampleRate); std::isfinite (rate))
        session.sampleRate = rate;

    session.bufferFrames = readUint32 (property (root, k.bufferFrames)).value_or (256u);

    if (auto* channels = property (root, k.channels).getArray())
    {
        session.channels.reserve ((size_t) channels->size());
        for (const auto& c : *channels)
            session.channels.push_back (readChannel (c));
    }

    if (auto* snapshots = property (root, k.snapshots).getArray())
    {
        session.snapshots.reserve ((size_t) snapshots->size());
        for (const auto& s : *snapshots)
            if (auto snapshot = readSnapshot (s))
                session.snapshots.push_back (std::move (*snapshot));
    }

    if (const auto& view = property (root, k.view); isJsonObject (view))
    {
        RoutingSession::View v;
        v.channelsPerPage = readInt (property (view, k.channelsPerPage)).value_or (0);
        v.windowWidth = readInt (property (view, k.windowWidth)).value_or (0);
        v.windowHeight = readInt (property (view, k.windowHeight)).value_or (0);
        const auto& zoom = property (view, k.zoom);
        v.zoom = isNumber (zoom) ? (double) zoom : 0.0;
        session.view = v;
    }

    session.snapshotCount = juce::jlimit (RoutingSession::minSnapshotCount, RoutingSession::maxSnapshotCount,
                                          readInt (property (root, k.snapshotCount)).value_or (16));
    session.currentSnapshot = readInt (property (root, k.currentSnapshot)).value_or (-1);

    if (entriesWhenWritten (session) > maxSessionEntries)
    {
        error = tooManyEntries();
        return std::nullopt;
    }

    return session;
}
