/*
 * Pins down the plain session records without any file or JSON: the values a default-constructed
 * record holds, which plugin format a stored entry names, and when two plugin components count as
 * one. The key tests take one table of components and expected texts, run it through pluginKey,
 * then through isKeyOf for each pairing, so writing and matching a key can't drift apart. The last
 * test covers a MIDI mapping, whose run-time fields travel with a copy and whose modes are stored
 * as words.
 */
#include "model/RoutingSession.h"

#include <gtest/gtest.h>

TEST (RoutingSessionRecords, DefaultsOfTheDocumentAndItsChannel)
{
    // The reader tests compare a minimal file with a default-constructed session, so changing one
    // of these defaults also changes what such a file loads as.
    const RoutingSession session;
    EXPECT_FALSE (session.view.has_value());
    EXPECT_FALSE (session.deviceUID.has_value());
    EXPECT_FALSE (session.deviceName.has_value());
    EXPECT_EQ (session.sampleRate, 48000.0);
    EXPECT_EQ (session.bufferFrames, 256u);
    EXPECT_TRUE (session.channels.empty());
    EXPECT_TRUE (session.snapshots.empty());
    EXPECT_EQ (session.snapshotCount, 16);
    EXPECT_EQ (session.currentSnapshot, -1);

    const RoutingSession::Channel channel;
    // ASSERT, not EXPECT: front() on an empty list is undefined, so the test has to stop here if
    // the one default entry is gone.
    ASSERT_EQ (channel.plugins.size(), 1u);
    const auto& plugin = channel.plugins.front();
    // An optional used as a condition tells whether it is set, not what it holds, so a default of
    // 0 or false would fail these lines just as any other value would.
    EXPECT_FALSE (plugin.componentType || plugin.componentSubType || plugin.componentManufacturer);
    EXPECT_FALSE (plugin.pluginName || plugin.pluginFormat || plugin.pluginIdentifier || plugin.pluginUniqueId);
    EXPECT_FALSE (plugin.quickControl || plugin.quickControl2 || plugin.sidechainInput || plugin.sidechainStereo);
    EXPECT_FALSE (plugin.sidechainCapable || plugin.probedLatency || plugin.probedInputs || plugin.probedOutputs);
    EXPECT_FALSE (plugin.sidechainFromChannel || plugin.sidechainFromPlugin || plugin.bypass || plugin.tempoRatio);
    EXPECT_FALSE (plugin.tempoSource || plugin.midiEnabled || plugin.midiDevice);
    EXPECT_EQ (plugin.pluginStateData.getSize(), 0u);
    EXPECT_TRUE (plugin.midiMappings.empty());
    EXPECT_FALSE (plugin.namesPlugin());

    EXPECT_FALSE (channel.inputChannel.has_value());
    EXPECT_FALSE (channel.outputChannel.has_value());
    EXPECT_FALSE (channel.inputStereo);
    EXPECT_FALSE (channel.outputStereo);
    EXPECT_FALSE (channel.inputFromAbove);
    EXPECT_FALSE (channel.bypass);
    EXPECT_TRUE (channel.compensated);
    EXPECT_FALSE (channel.excludedFromSnapshots);
    EXPECT_EQ (channel.colour, 0);
    EXPECT_TRUE (channel.label.isEmpty());
}

TEST (RoutingSessionRecords, WhatAStoredPluginNames)
{
    // The three flags choose which groups of fields get filled in; vst3 and au are the answers
    // expected from the two format questions.
    struct Case { const char* what; std::optional<juce::String> format; bool identifier, uniqueId, auCodes; bool vst3, au; };
    // The word must be exactly "VST3", and even then a file without a unique id names nothing. The
    // three codes name an Audio Unit under "vst3" or no format at all, but the exact word "VST3"
    // blocks them, so that row expects false twice.
    const Case cases[] = {
        { "VST3 with file and id", juce::String ("VST3"), true, true, false, true, false },
        { "VST3 without id", juce::String ("VST3"), true, false, false, false, false },
        { "VST3 word in other case", juce::String ("vst3"), true, true, false, false, false },
        { "lower-case word with AU codes", juce::String ("vst3"), true, true, true, false, true },
        { "no format, AU codes", std::nullopt, false, false, true, false, true },
        { "VST3 word with AU codes only", juce::String ("VST3"), false, false, true, false, false },
        { "nothing set", std::nullopt, false, false, false, false, false },
    };

    for (const auto& c : cases)
    {
        RoutingSession::Plugin p;
        p.pluginFormat = c.format;
        if (c.identifier) p.pluginIdentifier = "/x/A.vst3";
        if (c.uniqueId) p.pluginUniqueId = 7;
        if (c.auCodes) { p.componentType = 1u; p.componentSubType = 2u; p.componentManufacturer = 3u; }
        EXPECT_EQ (p.namesVst3(), c.vst3) << c.what;
        EXPECT_EQ (p.namesAudioUnit(), c.au) << c.what;
    }
}

TEST (RoutingSessionRecords, PluginKeyTexts)
{
    struct Case { PluginComponent plugin; const char* key; };
    PluginComponent vst3Negative;
    vst3Negative.format = PluginComponent::vst3;
    // The id is written signed, giving "vst3:-5:". The path has a colon of its own after the drive
    // letter, so a key can't be taken apart by splitting at every colon.
    vst3Negative.uniqueId = -5;
    vst3Negative.identifier = "C:\\Plugins\\X.vst3";

    PluginComponent audioUnit;
    audioUnit.format = PluginComponent::audioUnit;
    audioUnit.componentType = 7;
    audioUnit.componentSubType = 1;
    audioUnit.componentManufacturer = 2;

    PluginComponent audioUnitHighCodes = audioUnit;
    // Codes are written unsigned: 0x80000000 has to come out as 2147483648, not as a negative
    // number.
    audioUnitHighCodes.componentType = 0x80000000u;
    audioUnitHighCodes.componentManufacturer = 0xffffffffu;

    PluginComponent otherFormat = vst3Negative;
    otherFormat.format = 5;   // any format but Audio Unit is written the VST3 way
    otherFormat.uniqueId = 2147483647;
    otherFormat.identifier = "/usr/lib/vst3/Zam Comp.vst3";

    // The four keys must differ from one another, because the pairwise loop below expects a match
    // just where both sides are the same table row, compared by address.
    const Case cases[] = {
        { vst3Negative, "vst3:-5:C:\\Plugins\\X.vst3" },
        { audioUnit, "au:7:1:2" },
        { audioUnitHighCodes, "au:2147483648:1:4294967295" },
        { otherFormat, "vst3:2147483647:/usr/lib/vst3/Zam Comp.vst3" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pluginKey (c.plugin), juce::String (c.key));

    // The comparison without the text agrees with the text, and near misses fail.
    for (const auto& c : cases)
        for (const auto& other : cases)
            EXPECT_EQ (isKeyOf (c.key, other.plugin), &c == &other) << c.key << " against " << other.key;

    // Each text is one step off: last letter missing, blank at the end, minus sign lost, a digit
    // too many, separator missing, other prefix, nothing at all. A match on a mere prefix would
    // let some of these through.
    for (const char* nearMiss : { "vst3:-5:C:\\Plugins\\X.vst", "vst3:-5:C:\\Plugins\\X.vst3 ", "vst3:5:C:\\Plugins\\X.vst3",
                                  "vst3:-50:C:\\Plugins\\X.vst3", "vst3:-5C:\\Plugins\\X.vst3", "au:-5:C:\\Plugins\\X.vst3", "" })
        EXPECT_FALSE (isKeyOf (nearMiss, vst3Negative)) << nearMiss;

    // "au:71:2" has the right digits with one separator lost, and "au:7:1:20" begins with the
    // whole correct key.
    for (const char* nearMiss : { "au:7:1:2:", "au:7:1", "au:7:1:20", "au:7:1:02x", "vst3:7:1:2", "au:71:2" })
        EXPECT_FALSE (isKeyOf (nearMiss, audioUnit)) << nearMiss;
}

TEST (RoutingSessionRecords, SamePluginComparesIdentityOnly)
{
    PluginComponent a;
    a.uniqueId = 3;
    a.identifier = "/p/A.vst3";
    a.name = "A";
    auto b = a;
    b.name = "Renamed";
    b.manufacturer = "Other";
    EXPECT_TRUE (a.isSamePlugin (b));
    b.identifier = "/p/B.vst3";
    EXPECT_FALSE (a.isSamePlugin (b));

    PluginComponent au;
    au.format = PluginComponent::audioUnit;
    au.componentType = 1;
    au.componentSubType = 2;
    au.componentManufacturer = 3;
    auto au2 = au;
    au2.uniqueId = 99;   // not part of an Audio Unit's identity
    EXPECT_TRUE (au.isSamePlugin (au2));
    au2.componentSubType = 4;
    EXPECT_FALSE (au.isSamePlugin (au2));
    EXPECT_FALSE (au.isSamePlugin (a));
}

TEST (MidiMappingRecord, CopyCarriesRunTimeFieldsAndModeWordsRoundTrip)
{
    MidiMapping m;
    EXPECT_EQ (m.index, -1);
    EXPECT_EQ (m.mode, MidiMapping::Mode::Jump);
    EXPECT_FALSE (m.pickupCaught);
    EXPECT_EQ (m.lastInput, -1.0f);
    EXPECT_EQ (m.lastSet, -1.0f);

    m.source = "cc:1:7";
    m.pickupCaught = true;
    m.lastInput = 0.25f;
    m.lastSet = 0.5f;
    // A copy keeps the three run-time fields, unlike a save and load, which brings them back at
    // their defaults.
    const MidiMapping copy = m;
    EXPECT_TRUE (copy.pickupCaught);
    EXPECT_EQ (copy.lastInput, 0.25f);
    EXPECT_EQ (copy.lastSet, 0.5f);

    const std::pair<MidiMapping::Mode, const char*> words[] = {
        { MidiMapping::Mode::Jump, "jump" }, { MidiMapping::Mode::Pickup, "pickup" },
        { MidiMapping::Mode::Relative, "relative" }, { MidiMapping::Mode::Toggle, "toggle" },
        { MidiMapping::Mode::Momentary, "momentary" },
    };
    // The table lists the modes in numeric order, so the counter checks that Jump is 0 and
    // Momentary 4. Reordering the enum fails here even if the words still match.
    int storedValue = 0;
    for (const auto& [mode, word] : words)
    {
        EXPECT_EQ ((int) mode, storedValue++) << word;
        EXPECT_EQ (MidiMapping::modeWord (mode), juce::String (word));
        EXPECT_EQ (MidiMapping::modeFromWord (word), mode);
    }
    // Words match by exact case, and an unknown word gives no value instead of a default; choosing
    // a fallback is left to the caller.
    EXPECT_FALSE (MidiMapping::modeFromWord ("Jump").has_value());
    EXPECT_FALSE (MidiMapping::modeFromWord ("").has_value());
}
