/*
 * Tests writing a session as JSON and reading it back. The golden tests hold the written text to a
 * stored file byte for byte; a table of round trips changes the full document and compares what
 * returns with an adjusted expectation; a table of fixtures gives the reader small files that must
 * be refused with an exact text or yield given values. The last group builds texts right at
 * maxSessionEntries and one past it. Many tests put a marker in the error text before reading,
 * because a successful read must leave that text alone.
 */
#include "model/SessionFile.h"

#include "SessionDocuments.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <functional>

using namespace session_documents;

namespace
{
// Paths start from the source tree, whose root the build passes in as a macro, so the tests don't
// depend on the working directory.
juce::File sessionFixture (const juce::String& relative)
{
    return juce::File (TENVORA_SOURCE_DIR).getChildFile ("tests/fixtures/session").getChildFile (relative);
}

// The data passes through a JUCE string, so it is taken as UTF-8. A file that can't be loaded
// gives an empty text, which is why the golden test first asserts that the file exists.
std::string fileBytes (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data.toString().toStdString();
}

// Decodes as UTF-8 without looking for a byte-order mark; JUCE's own loadFileAsString would use
// such a mark to pick the encoding and so hide it from the reader.
juce::String fileText (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}

// If the written text doesn't read back, this records a failure and returns a default session, so
// the caller can go on and its comparison shows what is lost.
RoutingSession roundTrip (const RoutingSession& session)
{
    juce::String error;
    auto back = sessionFromJson (sessionToJson (session), error);
    EXPECT_TRUE (back.has_value()) << error;
    return back.value_or (RoutingSession {});
}

// Returns a reference, so callers can change the plugin in place. at() throws on a missing channel
// or plugin, which fails the test instead of reading past the list.
RoutingSession::Plugin& firstPlugin (RoutingSession& s) { return s.channels.at (0).plugins.at (0); }
}

//==============================================================================
// The full document against the checked-in file: the layout (key order, the
// conditions for each key, two-space indents, CR LF, no byte-order mark, Base64,
// escapes, number forms) is all in those bytes.
TEST (SessionFileGolden, WritesTheFullDocumentByteForByte)
{
    const auto golden = sessionFixture ("full-session.json");
    const auto text = sessionToJson (fullDocument());

    // Setting the variable, whatever its value, replaces the stored file with the current output.
    // The test then reports itself as skipped, since comparing the output with itself would prove
    // nothing. Look through the changed file before keeping it.
    if (std::getenv ("TENVORA_WRITE_GOLDEN") != nullptr)
    {
        golden.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
        GTEST_SKIP() << "rewrote " << golden.getFullPathName();
    }

    ASSERT_TRUE (golden.existsAsFile());
    EXPECT_EQ (text.toStdString(), fileBytes (golden));
}

TEST (SessionFileGolden, FileIsUtf8WithCrLfAndNoByteOrderMark)
{
    const auto bytes = sessionToJson (fullDocument()).toStdString();

    // front() and back() are undefined on an empty string, so an empty result must stop the test
    // here.
    ASSERT_GE (bytes.size(), 3u);
    EXPECT_NE (bytes.substr (0, 3), "\xef\xbb\xbf");
    EXPECT_EQ (bytes.front(), '{');
    // The text ends right at the closing brace, with no line break after it.
    EXPECT_EQ (bytes.back(), '}');

    size_t lines = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // Both directions are checked: a line feed needs a carriage return before it, and a
        // carriage return needs a line feed after it. Checking one direction alone would let the
        // other stray character pass.
        if (bytes[i] == '\n')
        {
            ++lines;
            ASSERT_TRUE (i > 0 && bytes[i - 1] == '\r') << "bare line feed at byte " << i;
        }
        else if (bytes[i] == '\r')
        {
            ASSERT_TRUE (i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare carriage return at byte " << i;
        }
    }
    // Guards the loop above: a session written on a single line holds no line break and would pass
    // it untested.
    EXPECT_GT (lines, 50u);
}

TEST (SessionFileGolden, ReadsBackEveryFieldOfTheFullDocument)
{
    juce::String error = "untouched";
    const auto read = sessionFromJson (fileText (sessionFixture ("full-session.json")), error);

    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_EQ (error, "untouched");
    EXPECT_EQ (differences (fullDocument(), *read), "");
}

// The sizes 256, 257 and 258 leave 1, 2 and 0 bytes for the last group of three, so the texts end
// in "==", "=" and no padding. The size 65536 again leaves one byte, after a far longer run.
TEST (SessionFileGolden, StatesAreStandardBase64)
{
    // Every byte value, and the three lengths of the last group.
    for (size_t size : { 256u, 257u, 258u, 65536u })
    {
        RoutingSession s;
        s.channels.emplace_back();
        auto pattern = patternBytes (size, (int) size);
        // Overwrites the start with 0 to 255 in order, so that every byte value is certain to
        // occur whatever the pattern produced.
        for (size_t i = 0; i < 256 && i < size; ++i)
            static_cast<juce::uint8*> (pattern.getData())[i] = (juce::uint8) i;
        firstPlugin (s).pluginStateData = std::move (pattern);

        // JUCE's encoder is the reference. The search below includes the key, the single blank and
        // both quotes, so a state broken over lines or cut short would not match.
        const auto expected = juce::Base64::toBase64 (firstPlugin (s).pluginStateData.getData(), size);
        EXPECT_TRUE (sessionToJson (s).contains ("\"pluginStateData\": \"" + expected + "\"")) << size;
        EXPECT_EQ (show (roundTrip (s).channels[0].plugins[0].pluginStateData), show (firstPlugin (s).pluginStateData));
    }
}

//==============================================================================
// Save and load: what comes back as it was, and which values come back unset.
struct RoundTripCase
{
    // Also becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    std::function<void (RoutingSession&)> change;        // applied to the full document before writing
    std::function<void (RoutingSession&)> whatComesBack; // applied to the expectation; nothing means "as written"
};

class SessionRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P (SessionRoundTrip, ComesBackAsTheRuleSays)
{
    auto written = fullDocument();
    GetParam().change (written);

    // The expectation starts as a copy of the changed document, so a case lists only what the file
    // doesn't keep. Any side effect on another field then shows up as a difference.
    auto expected = written;
    // An empty std::function throws when called, and many rows pass nullptr here.
    if (GetParam().whatComesBack)
        GetParam().whatComesBack (expected);

    EXPECT_EQ (differences (expected, roundTrip (written)), "");
}

const RoundTripCase roundTripCases[] = {
    { "FullDocumentUnchanged", [] (RoutingSession&) {}, nullptr },
    { "TempoRatioOfOneComesBackUnset",
      [] (RoutingSession& s) { firstPlugin (s).tempoRatio = 1.0; },
      [] (RoutingSession& s) { firstPlugin (s).tempoRatio.reset(); } },
    { "TempoRatioWithinAnEpsilonOfOneComesBackUnset",
      [] (RoutingSession& s) { firstPlugin (s).tempoRatio = 1.0 + DBL_EPSILON; s.channels[0].plugins[1].tempoRatio = 1.0 - DBL_EPSILON / 2; },
      [] (RoutingSession& s) { firstPlugin (s).tempoRatio.reset(); s.channels[0].plugins[1].tempoRatio.reset(); } },
    { "TempoRatioNearButNotAtOneIsKept",
      [] (RoutingSession& s) { firstPlugin (s).tempoRatio = 1.000000001; s.channels[0].plugins[1].tempoRatio = 4.0; }, nullptr },
    { "FalseBooleansOfAPluginComeBackUnset",
      [] (RoutingSession& s) { auto& p = firstPlugin (s); p.bypass = false; p.sidechainStereo = false; p.sidechainCapable = false; p.midiEnabled = false; },
      [] (RoutingSession& s) { auto& p = firstPlugin (s); p.bypass.reset(); p.sidechainStereo.reset(); p.sidechainCapable.reset(); p.midiEnabled.reset(); } },
    { "NegativeSidechainInputComesBackUnsetWithItsStereoFlag",
      [] (RoutingSession& s) { firstPlugin (s).sidechainInput = -1; },
      [] (RoutingSession& s) { firstPlugin (s).sidechainInput.reset(); firstPlugin (s).sidechainStereo.reset(); } },
    { "ProbeCountsUnsetBesideALatencyComeBackAsMinusOne",
      [] (RoutingSession& s) { auto& p = firstPlugin (s); p.probedLatency = 0; p.probedInputs.reset(); p.probedOutputs.reset(); },
      [] (RoutingSession& s) { auto& p = firstPlugin (s); p.probedInputs = -1; p.probedOutputs = -1; } },
    { "ProbeCountsWithoutALatencyAreNotWritten",
      [] (RoutingSession& s) { auto& p = firstPlugin (s); p.probedLatency = -1; s.channels[0].plugins[1].probedInputs = 2; },
      [] (RoutingSession& s) { auto& p = firstPlugin (s); p.probedLatency.reset(); p.probedInputs.reset(); p.probedOutputs.reset();
                               // This plugin had a count but never a latency, so its count is
                               // dropped as well.
                               s.channels[0].plugins[1].probedInputs.reset(); } },
    { "HalfASidechainSourceIsNotWritten",
      [] (RoutingSession& s) { firstPlugin (s).sidechainFromPlugin.reset(); },
      [] (RoutingSession& s) { firstPlugin (s).sidechainFromChannel.reset(); } },
    { "EmptyTempoSourceAndMidiDeviceComeBackUnset",
      [] (RoutingSession& s) { firstPlugin (s).tempoSource = ""; firstPlugin (s).midiDevice = ""; },
      [] (RoutingSession& s) { firstPlugin (s).tempoSource.reset(); firstPlugin (s).midiDevice.reset(); } },
    { "EmptyQuickControlAndDeviceTextsAreKept",
      [] (RoutingSession& s) { firstPlugin (s).quickControl = ""; s.deviceUID = ""; s.deviceName = ""; }, nullptr },
    { "MappingRunTimeFieldsStartFromTheirDefaults",
      [] (RoutingSession& s) { auto& m = firstPlugin (s).midiMappings[0]; m.pickupCaught = true; m.lastInput = 0.5f; m.lastSet = 0.25f; },
      [] (RoutingSession& s) { auto& m = firstPlugin (s).midiMappings[0]; m.pickupCaught = false; m.lastInput = -1.0f; m.lastSet = -1.0f; } },
    { "MappingModeOutsideTheFiveComesBackAsJump",
      [] (RoutingSession& s) { firstPlugin (s).midiMappings[1].mode = (MidiMapping::Mode) 9; },
      [] (RoutingSession& s) { firstPlugin (s).midiMappings[1].mode = MidiMapping::Mode::Jump; } },
    { "ChannelWithoutPluginsComesBackWithOneEmptyPlugin",
      [] (RoutingSession& s) { s.channels[2].plugins.clear(); },
      [] (RoutingSession& s) { s.channels[2].plugins = { RoutingSession::Plugin {} }; } },
    { "BypassedFirstPluginInAnActiveStripSurvives",
      [] (RoutingSession& s) { s.channels[0].bypass = false; firstPlugin (s).bypass = true; }, nullptr },
    { "ActiveFirstPluginInABypassedStripSurvives",
      [] (RoutingSession& s) { s.channels[0].bypass = true; firstPlugin (s).bypass.reset(); }, nullptr },
    { "BypassedFirstPluginInABypassedStripSurvives",
      [] (RoutingSession& s) { s.channels[0].bypass = true; firstPlugin (s).bypass = true; }, nullptr },
    { "DefaultRootValuesAreLeftOutAndComeBack",
      [] (RoutingSession& s) { s.view.reset(); s.deviceUID.reset(); s.deviceName.reset(); s.snapshots.clear(); s.snapshotCount = 16; s.currentSnapshot = -1; },
      nullptr },
    { "LargestBufferSizeAndCodesSurvive",
      [] (RoutingSession& s) { s.bufferFrames = 4294967295u; s.channels[0].plugins[1].componentSubType = 4294967295u; }, nullptr },
    { "TextsWithEveryKindOfCharacterSurvive",
      [] (RoutingSession& s) { s.channels[2].label = utf8 ("\xf0\x9d\x84\x9e\xe4\xb8\xad\"\\/\b\f\x01\x7f"); s.snapshots[0].name = utf8 ("\xf0\x9f\x98\x80\xf0\x9f\x98\x81"); },
      nullptr },
};

// Names each test after its row; without this the rows would show up as bare numbers.
INSTANTIATE_TEST_SUITE_P (Rules, SessionRoundTrip, ::testing::ValuesIn (roundTripCases),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// One "bypass" key per channel object, with the channel's value: at the plugin's
// place when the first plugin is bypassed, after "outputStereo" otherwise; the first
// plugin's own bypass follows under its own key.
TEST (SessionFileChannelObject, HoldsOneBypassKeyWithTheChannelsValue)
{
    struct Case { bool channelBypass; std::optional<bool> pluginBypass; const char* expected; };
    // Each expected text includes the neighbouring keys, which fixes the place of the bypass key
    // as well as its value. The six blanks are three levels of two: root, channel list, channel
    // object.
    const Case cases[] = {
        { false, std::nullopt, "\"outputStereo\": false,\r\n      \"bypass\": false,\r\n      \"firstPluginBypass\": false,\r\n      \"compensated\"" },
        { true, std::nullopt, "\"outputStereo\": false,\r\n      \"bypass\": true,\r\n      \"firstPluginBypass\": false,\r\n      \"compensated\"" },
        { false, true, "\"pluginName\": \"P\",\r\n      \"bypass\": false,\r\n      \"inputStereo\"" },
        { true, true, "\"pluginName\": \"P\",\r\n      \"bypass\": true,\r\n      \"inputStereo\"" },
    };

    for (const auto& c : cases)
    {
        RoutingSession s;
        s.channels.emplace_back();
        s.channels[0].bypass = c.channelBypass;
        firstPlugin (s).pluginName = "P";
        firstPlugin (s).bypass = c.pluginBypass;

        const auto text = sessionToJson (s);
        EXPECT_TRUE (text.contains (c.expected)) << text;
        // The same first and last position means the key occurs once. The quotes are part of the
        // search, so the first plugin's own key is not mistaken for it.
        EXPECT_EQ (text.indexOf ("\"bypass\""), text.lastIndexOf ("\"bypass\"")) << text;
        // An unset plugin bypass is written as false, so the key is there for every channel that
        // has a first plugin.
        EXPECT_TRUE (text.contains (juce::String ("\"") + firstPluginBypassKey + "\": " + (c.pluginBypass.value_or (false) ? "true" : "false")));
    }

    // A new channel comes with one default plugin, so the list has to be cleared to reach the case
    // without a first plugin, where the key is left out.
    RoutingSession noPlugins;
    noPlugins.channels.emplace_back().plugins.clear();
    EXPECT_FALSE (sessionToJson (noPlugins).contains (firstPluginBypassKey));
}

TEST (SessionFileChannelObject, PluginKeysAreTheSameInAChannelAndInMorePlugins)
{
    juce::DynamicObject written;
    writeSessionPlugin (fullVst3Plugin(), written);
    // A var shares ownership of its object through a reference count and deletes it at the end. It
    // therefore gets a heap copy, never the object on the stack.
    const auto back = readSessionPlugin (juce::var (new juce::DynamicObject (written)));

    // The comparison takes whole sessions, so each plugin is wrapped in a session with one
    // channel.
    RoutingSession expected, actual;
    expected.channels.emplace_back().plugins = { fullVst3Plugin() };
    actual.channels.emplace_back().plugins = { back };
    EXPECT_EQ (differences (expected, actual), "");

    // The plugin object written on its own holds the state as Base64 text.
    EXPECT_EQ (written.getProperty ("pluginStateData").toString(), "AP8QgH8=");
    // Anything but an object reads as a default plugin, so callers need no type check of their
    // own.
    EXPECT_TRUE (readSessionPlugin (juce::var ("not an object")).midiMappings.empty());
}

TEST (SessionFileTolerance, ApproximatelyOneFollowsTheRelativeAndAbsoluteBounds)
{
    EXPECT_TRUE (isApproximatelyOne (1.0));
    EXPECT_TRUE (isApproximatelyOne (1.0 + DBL_EPSILON));             // within epsilon times the larger magnitude
    EXPECT_TRUE (isApproximatelyOne (1.0 - DBL_EPSILON));
    // This sum rounds to two epsilons above 1.0. The distance is then 2 epsilon, while the bound
    // is epsilon times a magnitude barely above 1, so it is refused.
    EXPECT_FALSE (isApproximatelyOne (1.0 + 2.5 * DBL_EPSILON));
    EXPECT_FALSE (isApproximatelyOne (1.0 - 2 * DBL_EPSILON));
    EXPECT_FALSE (isApproximatelyOne (0.999));
    // NaN makes every ordering comparison false, so the answer has to come out as no.
    EXPECT_FALSE (isApproximatelyOne (std::numeric_limits<double>::quiet_NaN()));
    // For infinity both the distance and the relative bound are infinite, so a bare "not greater
    // than" would say yes; it needs handling apart from finite numbers.
    EXPECT_FALSE (isApproximatelyOne (std::numeric_limits<double>::infinity()));
}

//==============================================================================
// Small files for the reader's rules: each either refused with its text, or read
// with the values it should give.
struct ReadCase
{
    const char* name;                                   // also the fixture's file name
    const char* refusal;                                // nullptr: the file must load
    // Runs on the session that was read. The rows with a refusal leave it empty, since there is no
    // session to look at.
    std::function<void (const RoutingSession&)> check;
};

class SessionReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P (SessionReader, ReadsTheFixtureAsTheRulesSay)
{
    const auto& c = GetParam();
    const auto file = sessionFixture ("cases").getChildFile (juce::String (c.name) + ".json");
    // Reports a missing fixture under its full path; otherwise its empty text would be refused by
    // the reader, and a row expecting that refusal could pass.
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

    juce::String error = "untouched";
    const auto read = sessionFromJson (fileText (file), error);

    // A refusal must give no session and the exact text. The test returns here because the checks
    // below need a session.
    if (c.refusal != nullptr)
    {
        EXPECT_FALSE (read.has_value());
        EXPECT_EQ (error.toStdString(), c.refusal);
        return;
    }

    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_EQ (error, "untouched");
    if (c.check)
        c.check (*read);
}

namespace
{
// at() throws on a bad index, so a fixture with too few channels or plugins fails its own row
// instead of reading past a list.
const RoutingSession::Plugin& plugin (const RoutingSession& s, size_t channel, size_t index = 0)
{
    return s.channels.at (channel).plugins.at (index);
}

// Names the plugin whose keys stand in the channel object itself, to set it apart in the checks
// from the later ones.
const RoutingSession::Plugin& channelPlugin (const RoutingSession& s, size_t channel) { return plugin (s, channel); }
}

// The refusals come in two kinds: text that isn't valid JSON, with the reason in brackets, and
// valid JSON that isn't a session. The remaining rows show that a bad value inside a valid session
// doesn't cost the file. It falls back by itself, as a buffer size does to 256, while 4294967295,
// the largest 32-bit value, is still taken.
const ReadCase readCases[] = {
    { "not-json", "The file isn't valid JSON (1:36: error: Unexpected EOF in array declaration).", nullptr },
    { "root-array", "The file isn't a TENVORA session.", nullptr },
    { "sample-rate-string", "The file isn't a TENVORA session.", nullptr },
    { "no-buffer-frames", "The file isn't a TENVORA session.", nullptr },
    { "channels-not-array", "The file isn't a TENVORA session.", nullptr },
    { "empty", "The file isn't a TENVORA session.", nullptr },
    { "ends-after-minus", "The file isn't valid JSON (the text ends after a minus sign).", nullptr },
    { "escape-before-broken-character", "The file isn't valid JSON (1:15: error: Unexpected EOF in string constant).", nullptr },
    { "minimal", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (differences (RoutingSession {}, s), ""); } },
    { "buffer-frames-minus-one", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.bufferFrames, 256u); } },
    { "buffer-frames-too-large", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.bufferFrames, 256u); } },
    { "buffer-frames-fraction", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.bufferFrames, 64u); } },
    { "buffer-frames-largest", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.bufferFrames, 4294967295u); } },
    { "sample-rate-integer", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.sampleRate, 96000.0); EXPECT_EQ (s.bufferFrames, 32u); } },
    { "sample-rate-beyond-double", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.sampleRate, 48000.0); } },
    { "colours", nullptr, [] (const RoutingSession& s)
      {
          // The size is asserted before indexing, here and in the rows below, because the checks
          // use operator[], which doesn't test its index.
          ASSERT_EQ (s.channels.size(), 4u);
          EXPECT_EQ (s.channels[0].colour, 8);
          EXPECT_EQ (s.channels[1].colour, 0);
          EXPECT_EQ (s.channels[2].colour, 0);
          EXPECT_EQ (s.channels[3].colour, 5);
      } },
    { "compensated", nullptr, [] (const RoutingSession& s)
      {
          ASSERT_EQ (s.channels.size(), 4u);
          EXPECT_TRUE (s.channels[0].compensated);
          EXPECT_FALSE (s.channels[1].compensated);
          EXPECT_TRUE (s.channels[2].compensated);
          EXPECT_FALSE (s.channels[3].compensated);   // a text is no truth value
          ASSERT_EQ (s.channels[0].plugins.size(), 1u);
          EXPECT_FALSE (s.channels[0].plugins[0].namesPlugin());
      } },
    { "tempo-ratios", nullptr, [] (const RoutingSession& s)
      {
          // An empty pair of braces is an unset ratio. Channels 3 and 6 keep 4.0 and 0.25; the
          // other six must come back without a ratio.
          const std::optional<double> expected[] = { {}, {}, {}, 4.0, {}, {}, 0.25, {} };
          ASSERT_EQ (s.channels.size(), std::size (expected));
          for (size_t i = 0; i < std::size (expected); ++i)
              EXPECT_EQ (show (channelPlugin (s, i).tempoRatio), show (expected[i])) << "channel " << i;
      } },
    { "sidechain-input-negative", nullptr, [] (const RoutingSession& s)
      {
          // Reading keeps the negative number and the stereo flag. It is writing that drops them,
          // so such a file loses both once it is saved again.
          EXPECT_EQ (channelPlugin (s, 0).sidechainInput, -1);
          EXPECT_EQ (channelPlugin (s, 0).sidechainStereo, true);
      } },
    { "mappings", nullptr, [] (const RoutingSession& s)
      {
          const auto& m = channelPlugin (s, 0).midiMappings;
          ASSERT_EQ (m.size(), 5u);
          EXPECT_EQ (m[0].mode, MidiMapping::Mode::Toggle);     // "Toggle" is no stored word; a note source defaults to Toggle
          EXPECT_EQ (m[0].index, -1);
          EXPECT_EQ (m[0].param, "mute");
          EXPECT_EQ (m[0].name, "Mute");
          EXPECT_EQ (m[1].mode, MidiMapping::Mode::Jump);       // a controller source defaults to Jump
          EXPECT_EQ (m[1].index, 3);
          EXPECT_EQ (m[2].source, "17");                        // texts come from any value
          EXPECT_EQ (m[2].param, "2.5");
          EXPECT_EQ (m[2].index, 5);
          EXPECT_EQ (m[2].mode, MidiMapping::Mode::Relative);
          EXPECT_EQ (m[3].mode, MidiMapping::Mode::Momentary);
          EXPECT_EQ (m[3].index, 0);                            // present but null
          EXPECT_EQ (m[4].mode, MidiMapping::Mode::Toggle);     // the number 3 is no stored word either
          for (const auto& each : m)
          {
              EXPECT_FALSE (each.pickupCaught);
              EXPECT_EQ (each.lastInput, -1.0f);
              EXPECT_EQ (each.lastSet, -1.0f);
          }
          // The second plugin must end up with an empty list of its own and not with the five
          // mappings of the first.
          EXPECT_TRUE (plugin (s, 0, 1).midiMappings.empty());
      } },
    { "snapshot-places", nullptr, [] (const RoutingSession& s)
      {
          ASSERT_EQ (s.snapshots.size(), 5u);
          // Snapshots keep the order of the file and are neither sorted nor merged: place 3
          // appears twice, and place 0 comes after both.
          const int places[] = { 3, 3, 0, 199, 2 };
          for (size_t i = 0; i < 5; ++i)
              EXPECT_EQ (s.snapshots[i].place, places[i]);
          EXPECT_EQ (s.snapshots[0].name, "first three");
          EXPECT_EQ (s.snapshots[1].name, "second three");
          EXPECT_EQ (s.snapshots[2].name, "");                  // a number is no name
          EXPECT_TRUE (s.snapshots[3].channels.empty());
      } },
    { "snapshot-contents", nullptr, [] (const RoutingSession& s)
      {
          ASSERT_EQ (s.snapshots.size(), 1u);
          const auto& snap = s.snapshots[0];
          EXPECT_EQ (snap.notes, "n");
          EXPECT_EQ (snap.midi, "cc:1:2");
          ASSERT_EQ (snap.channels.size(), 3u);
          ASSERT_EQ (snap.channels[0].size(), 4u);
          // Channels without usable states stay as empty lists, so the position in the outer list
          // still tells the channel.
          EXPECT_TRUE (snap.channels[1].empty());
          EXPECT_TRUE (snap.channels[2].empty());
          const auto& states = snap.channels[0];
          EXPECT_EQ (states[0].key, "vst3:1:/a.vst3");
          EXPECT_EQ (show (states[0].state), show (bytes ({ 1, 2, 3 })));
          // A snapshot state tells false from unset, unlike a plugin in a channel, where false
          // comes back as unset.
          EXPECT_EQ (states[0].bypass, false);
          // A state without a key still takes its slot and keeps its other values; dropping it
          // would shift the states behind it.
          EXPECT_EQ (states[1].key, "");
          EXPECT_EQ (states[1].state.getSize(), 0u);
          EXPECT_EQ (states[1].bypass, true);
          EXPECT_FALSE (states[2].bypass.has_value());
          EXPECT_EQ (states[3].key, "");
      } },
    { "snapshot-count-low", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.snapshotCount, 16); EXPECT_EQ (s.currentSnapshot, 250); } },
    { "snapshot-count-high", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.snapshotCount, 200); EXPECT_EQ (s.currentSnapshot, -1); } },
    { "snapshot-count-text", nullptr, [] (const RoutingSession& s) { EXPECT_EQ (s.snapshotCount, 16); EXPECT_EQ (s.currentSnapshot, -7); } },
    { "view-empty", nullptr, [] (const RoutingSession& s)
      {
          // An empty object still counts as a view, with its four values at zero, whereas a value
          // that isn't an object leaves the view unset.
          ASSERT_TRUE (s.view.has_value());
          EXPECT_EQ (s.view->channelsPerPage, 0);
          EXPECT_EQ (s.view->windowWidth, 0);
          EXPECT_EQ (s.view->windowHeight, 0);
          EXPECT_EQ (s.view->zoom, 0.0);
      } },
    { "view-not-object", nullptr, [] (const RoutingSession& s) { EXPECT_FALSE (s.view.has_value()); } },
    { "view-wrong-types", nullptr, [] (const RoutingSession& s)
      {
          ASSERT_TRUE (s.view.has_value());
          // Each value falls back to zero by itself: the one usable number, 1280, survives beside
          // the others.
          EXPECT_EQ (s.view->channelsPerPage, 0);
          EXPECT_EQ (s.view->windowWidth, 1280);
          EXPECT_EQ (s.view->windowHeight, 0);
          EXPECT_EQ (s.view->zoom, 0.0);
      } },
    { "state-with-space", nullptr, [] (const RoutingSession& s)
      {
          ASSERT_EQ (s.channels.size(), 1u);
          ASSERT_EQ (s.channels[0].plugins.size(), 6u);
          EXPECT_EQ (channelPlugin (s, 0).pluginName, juce::String ("Spaced"));
          // A state that can't be decoded costs only the state. The plugin keeps its name, the
          // plugins behind it are read, and so is the channel's label.
          EXPECT_EQ (channelPlugin (s, 0).pluginStateData.getSize(), 0u);
          EXPECT_EQ (plugin (s, 0, 1).pluginName, juce::String ("Broken"));
          EXPECT_EQ (plugin (s, 0, 1).pluginStateData.getSize(), 0u);
          EXPECT_EQ (show (plugin (s, 0, 2).pluginStateData), show (bytes ({ 0, 1, 2, 3, 4, 5 })));
          EXPECT_EQ (plugin (s, 0, 3).pluginStateData.getSize(), 0u);   // a group cut short
          EXPECT_EQ (plugin (s, 0, 4).pluginStateData.getSize(), 0u);   // "=" in the second place
          EXPECT_EQ (plugin (s, 0, 5).pluginStateData.getSize(), 0u);   // not a text
          EXPECT_EQ (s.channels[0].label, "after");
      } },
    { "channel-not-object", nullptr, [] (const RoutingSession& s)
      {
          ASSERT_EQ (s.channels.size(), 5u);
          // The first four entries must come back as default channels, not be skipped. The copy is
          // cut to four because the comparison covers whole sessions and the fifth channel holds
          // real content.
          RoutingSession defaults;
          defaults.channels.resize (4);
          RoutingSession firstFour = s;
          firstFour.channels.resize (4);
          EXPECT_EQ (differences (defaults, firstFour), "");
          ASSERT_EQ (s.channels[4].plugins.size(), 3u);
          EXPECT_EQ (s.channels[4].label, "");
          // The unusable entry in the middle becomes a default plugin and keeps its position, so
          // numbers that refer to later plugins still point at the right one.
          EXPECT_FALSE (plugin (s, 4, 1).pluginName.has_value());
          EXPECT_EQ (plugin (s, 4, 2).pluginName, juce::String ("P"));
      } },
    { "legacy-bypass", nullptr, [] (const RoutingSession& s)
      {
          // In this fixture the strip and its first plugin always agree: both are bypassed, or
          // neither is, with the plugin's value then unset and not false.
          EXPECT_TRUE (s.channels[0].bypass);
          EXPECT_EQ (channelPlugin (s, 0).bypass, true);
          EXPECT_FALSE (s.channels[1].bypass);
          EXPECT_FALSE (channelPlugin (s, 1).bypass.has_value());
          EXPECT_FALSE (s.channels[2].bypass);
          EXPECT_FALSE (channelPlugin (s, 2).bypass.has_value());
      } },
    { "first-plugin-bypass-key", nullptr, [] (const RoutingSession& s)
      {
          // Here the two values come apart: a bypassed strip over an active plugin, then an active
          // strip over a bypassed one.
          EXPECT_TRUE (s.channels[0].bypass);
          EXPECT_FALSE (channelPlugin (s, 0).bypass.has_value());
          EXPECT_FALSE (s.channels[1].bypass);
          EXPECT_EQ (channelPlugin (s, 1).bypass, true);
          EXPECT_TRUE (s.channels[2].bypass);
          EXPECT_FALSE (channelPlugin (s, 2).bypass.has_value());   // the key's truth: a text is false
      } },
    { "truth-values", nullptr, [] (const RoutingSession& s)
      {
          const auto& c = s.channels.at (0);
          EXPECT_FALSE (c.inputStereo);
          EXPECT_TRUE (c.outputStereo);
          EXPECT_FALSE (c.inputFromAbove);
          EXPECT_FALSE (c.excludedFromSnapshots);
          EXPECT_TRUE (c.bypass);
      } },
    { "plugin-value-types", nullptr, [] (const RoutingSession& s)
      {
          const auto& p = channelPlugin (s, 0);
          EXPECT_FALSE (p.pluginName.has_value());
          EXPECT_TRUE (p.namesVst3());
          EXPECT_EQ (p.pluginUniqueId, 3);
          // Comparing an optional with an empty text succeeds only if it is set, so this field is
          // present and empty, while quickControl2 on the next line is unset.
          EXPECT_EQ (p.quickControl, juce::String());
          EXPECT_FALSE (p.quickControl2.has_value());
          EXPECT_FALSE (p.tempoSource.has_value());
          EXPECT_FALSE (p.midiDevice.has_value());
          EXPECT_FALSE (p.componentType.has_value());
          EXPECT_EQ (p.componentSubType, 4294967295u);
          EXPECT_EQ (p.componentManufacturer, 2u);
          // The reader takes the negative latency as it stands; the writer is the one that leaves
          // such a latency out.
          EXPECT_EQ (p.probedLatency, -5);
          EXPECT_EQ (p.probedInputs, std::numeric_limits<int>::max());     // beyond the int range: the nearest end
          EXPECT_EQ (p.probedOutputs, std::numeric_limits<int>::min());
          EXPECT_EQ (p.sidechainFromChannel, -2);
          EXPECT_EQ (p.midiEnabled, true);
          EXPECT_FALSE (p.sidechainCapable.has_value());
          EXPECT_FALSE (p.sidechainStereo.has_value());
      } },
    { "unknown-keys", nullptr, [] (const RoutingSession& s)
      {
          ASSERT_EQ (s.channels.size(), 1u);
          EXPECT_EQ (s.channels[0].label, "kept");
          ASSERT_EQ (s.snapshots.size(), 1u);
          EXPECT_EQ (s.snapshots[0].place, 1);
      } },
};

// Test names allow letters, digits and underscores, so the dashes of the fixture names are
// replaced here, while the row keeps the dashes to find its file.
INSTANTIATE_TEST_SUITE_P (Fixtures, SessionReader, ::testing::ValuesIn (readCases),
                          [] (const auto& test)
                          {
                              auto n = std::string (test.param.name);
                              for (auto& ch : n)
                                  if (ch == '-') ch = '_';
                              return n;
                          });

//==============================================================================
TEST (SessionFileReader, RefusesNestingThatWouldExhaustTheStack)
{
    // Deep enough to overflow the parser's recursion on an 8 MiB stack.
    const auto deep = "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": "
                    + juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000) + "}";
    // The text has 200000 nested arrays, well under the million entries allowed, so only the depth
    // rule can refuse it. The brackets are balanced, so the parser itself would have no complaint.
    juce::String error;
    EXPECT_FALSE (sessionFromJson (deep, error).has_value());
    EXPECT_EQ (error, "The file isn't valid JSON (arrays and objects are nested more than 256 deep).");

    // Brackets inside texts do not count; real sessions nest a handful of levels.
    const auto inText = "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": [{\"label\": \""
                      + juce::String::repeatedString ("[{", 1000) + "\\\"'\"}]}";
    // After the brackets, the label ends with an escaped quote and an apostrophe. The scan must
    // not end the text at the first nor open a new text at the second, or it would count what
    // follows wrongly.
    const auto read = sessionFromJson (inText, error);
    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_EQ (read->channels.at (0).label, juce::String::repeatedString ("[{", 1000) + "\"'");
}

// A "]" too many takes the scan's depth below zero, and an array opened after it must
// not be noted at a negative depth: a write outside the scan's table, which the fuzzer
// found (its corpus keeps the input for the sanitizer build). Such a text is the
// parser's to refuse, and what follows a whole root is ignored, as the parser does.
TEST (SessionFileReader, ClosingBracketsBeforeOpeningOnesAreLeftToTheParser)
{
    juce::String error;
    // Three closing brackets take the depth to -3 and three opening ones bring it back to 0. The
    // expected message is the parser's complaint about the first character, which shows that the
    // scan let the text pass.
    EXPECT_FALSE (sessionFromJson ("]]][[[0, [1]], 2]", error).has_value());
    EXPECT_EQ (error, "The file isn't valid JSON (1:1: error: Expected '{' or '[').");

    // The same kind of surplus brackets behind a finished root: the session is complete by then,
    // so the file loads.
    const auto trailing = "{\"sampleRate\": 1, \"bufferFrames\": 1, \"channels\": []}]]]][[[0]]";
    EXPECT_TRUE (sessionFromJson (trailing, error).has_value()) << error;
}

TEST (SessionFileReader, RefusalKeepsNoDocumentAndSuccessKeepsTheErrorText)
{
    juce::String error = "earlier";
    EXPECT_FALSE (sessionFromJson ("{", error).has_value());
    // Only the frame of the message is checked, since the part between the brackets is the
    // parser's own wording.
    EXPECT_TRUE (error.startsWith ("The file isn't valid JSON (")) << error;
    EXPECT_TRUE (error.endsWith (").")) << error;

    // Set again because the refusal above replaced it; a success has to leave exactly this text.
    error = "earlier";
    EXPECT_TRUE (sessionFromJson ("{\"sampleRate\": 1, \"bufferFrames\": 1, \"channels\": []}", error).has_value());
    EXPECT_EQ (error, "earlier");
}

TEST (SessionFileReader, DecodesBase64ExactlyAsJuceDoes)
{
    // Odd but accepted forms ("=" in the third place of a group, padding mid-text) and
    // the refused ones, against JUCE's own decoder.
    const char* texts[] = { "", "AQID", "AQI=", "AQ==", "AQ=D", "AQ==AQID", "AQ", "AQI", "=AQI", "A=QI", "AQ\nID",
                            "AQ ID", "AQI\xc3\xa9", "////", "++++", "AQID====", "-_AA" };

    for (const auto* t : texts)
    {
        juce::MemoryOutputStream juceDecoded;
        // The result tells whether the text is valid. A refused text may leave some decoded bytes
        // in the stream, so the stream is used only when this is true.
        const bool juceAccepts = juce::Base64::convertFromBase64 (juceDecoded, utf8 (t));

        RoutingSession s;
        s.channels.emplace_back();
        // Handed to the var two lines down, which then owns and deletes it; it must not be deleted
        // here.
        auto* state = new juce::DynamicObject();
        state->setProperty ("pluginStateData", utf8 (t));
        const auto read = readSessionPlugin (juce::var (state));

        // For "AQI=" both sides must give the bytes 1 and 2. For a refused text the reader has to
        // give no bytes at all, not the part decoded before the error.
        if (juceAccepts)
            EXPECT_EQ (show (read.pluginStateData), show (juceDecoded.getMemoryBlock())) << t;
        else
            EXPECT_EQ (read.pluginStateData.getSize(), 0u) << t;
    }
}


//==============================================================================
// The entry limit: every array and object and every plain element of an array counts,
// and a text past maxSessionEntries is refused before it is parsed.
namespace
{
// Spells the limit out in digits, so it must agree with maxSessionEntries.
const juce::String tooManyItems = "The file holds too many items to be a TENVORA session (more than 1000000 arrays, objects and array elements).";

struct EntryCase
{
    const char* name;
    const char* unit;      // one entry or a few, repeated side by side
    // Has to be the true count for the unit: the generator relies on it to hit the total, so a
    // wrong number here shifts the tested limit.
    int entriesPerUnit;
    bool inObject;         // the units are an object's members ("unknown": {unit, unit, ...})
};

// A session of exactly `total` entries: the root, "channels" and the unknown key's
// array or object are three, the units most of the rest, and what is left over goes
// into an array of plain elements (itself one entry).
juce::String sessionOfEntries (const EntryCase& c, int total)
{
    // For a total of 1000000 and 5 entries a unit, 999997 / 5 gives 199999 units and leaves 2
    // over: the extra array and one element. One entry more in the total leaves 3, which adds one
    // element.
    const int units = (total - 3) / c.entriesPerUnit;
    const int rest = total - 3 - units * c.entriesPerUnit;

    juce::MemoryOutputStream out;
    out << "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": [], \"unknown\": " << (c.inObject ? "{" : "[");
    for (int i = 0; i < units; ++i)
        out << (i == 0 ? "" : ",") << c.unit;
    out << (c.inObject ? "}" : "]");

    // The array counts as one entry, so it holds rest - 1 elements. A rest of 1 gives an empty
    // array, and a rest of 0 gives none, since even an empty one would exceed the total.
    if (rest > 0)
    {
        out << ", \"rest\": [";
        for (int i = 0; i < rest - 1; ++i)
            out << (i == 0 ? "" : ",") << "0";
        out << "]";
    }

    out << "}";
    return out.toString();
}

// GoogleTest finds this through the namespace of EntryCase, so it has to stay beside the type.
// Without it, a failing case would be printed as raw bytes.
void PrintTo (const EntryCase& c, std::ostream* os) { *os << c.name; }

class SessionEntryLimit : public ::testing::TestWithParam<EntryCase> {};
}

// A count that misses a kind of entry lets a file of them be built without bound
// (tens to hundreds of bytes of memory for each byte of text); one that counts what
// builds nothing (members of an object, what is inside texts, white space) or counts
// an element twice refuses files it should read.
TEST_P (SessionEntryLimit, AtTheLimitReadsAndOnePastIsRefused)
{
    const auto& c = GetParam();
    juce::String error;

    // The two reads hold the count from both sides: one that counts too much refuses this text,
    // one that counts too little accepts the next.
    const auto atLimit = sessionFromJson (sessionOfEntries (c, maxSessionEntries), error);
    EXPECT_TRUE (atLimit.has_value()) << error;

    error = "untouched";
    EXPECT_FALSE (sessionFromJson (sessionOfEntries (c, maxSessionEntries + 1), error).has_value());
    EXPECT_EQ (error, tooManyItems);
}

// Counted by hand: "Nests" has the outer array, the object, the array under "a", the array inside
// it and the object under "b", so 5. "ObjectsAsMembers" has the object, the array under "c" and
// its element 2, so 3; the number under "b" is a member and adds nothing. The row with texts holds
// two elements, one in double and one in single quotes, whose brackets and commas must not count.
const EntryCase entryCases[] = {
    { "EmptyArrays", "[]", 1, false },
    { "EmptyObjects", "{}", 1, false },
    { "EmptyArraysWithWhiteSpace", "[ \r\n\t]", 1, false },
    { "Nests", "[{\"a\": [[]], \"b\": {}}]", 5, false },
    { "Numbers", "-1", 1, false },
    { "NumbersAfterWhiteSpace", "\r\n \t- 2.5e3 ", 1, false },
    { "TrueFalseAndNull", "true,false,null", 3, false },
    { "TextsHoldingBracketsAndCommas", "\"[{,\\\"\",'[,]'", 2, false },
    { "ObjectsAsMembers", "\"a\": {\"b\": 1, \"c\": [2]}", 3, true },
};

INSTANTIATE_TEST_SUITE_P (Kinds, SessionEntryLimit, ::testing::ValuesIn (entryCases),
                          [] (const auto& test) { return std::string (test.param.name); });

// Under a UTF-8 locale the parser skips white space beyond ASCII (here an ideographic
// space) as it skips a blank; taking it for the start of an element would refuse a
// file the parser reads.
TEST (SessionFileEntryLimit, WhiteSpaceBeyondAsciiIsWhatTheParserTakesItFor)
{
    // The locale belongs to the whole process, so the destructor puts it back even when the test
    // leaves early through a skip. The old name is copied into a string because the next setlocale
    // call may overwrite the text behind the returned pointer.
    struct ScopedLocale
    {
        explicit ScopedLocale (const char* name) : before (std::setlocale (LC_ALL, nullptr)) { ok = std::setlocale (LC_ALL, name) != nullptr; }
        ~ScopedLocale() { std::setlocale (LC_ALL, before.c_str()); }
        std::string before;
        bool ok = false;
    } locale ("C.UTF-8");

    // Without the locale the parser would not take this character for white space, and the test
    // would say nothing about the count.
    if (! locale.ok)
        GTEST_SKIP() << "no C.UTF-8 locale";

    // One empty array with the wide space inside and behind it, so the unit is one entry. Taking
    // either space for an element would count more than one.
    const EntryCase c { "IdeographicSpaces", "[\xe3\x80\x80]\xe3\x80\x80", 1, false };
    juce::String error;
    EXPECT_TRUE (sessionFromJson (sessionOfEntries (c, maxSessionEntries), error).has_value()) << error;
    EXPECT_FALSE (sessionFromJson (sessionOfEntries (c, maxSessionEntries + 1), error).has_value());
    EXPECT_EQ (error, tooManyItems);
}

// A plain value in "channels" becomes a whole channel record, hundreds of bytes from
// two of text: a million of them are refused.
TEST (SessionFileEntryLimit, PlainValuesInChannelsCount)
{
    // This makes maxSessionEntries elements, and the root and the "channels" array come on top, so
    // the text is two entries over the limit.
    const auto text = "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": ["
                    + juce::String::repeatedString ("0,", maxSessionEntries - 1) + "0]}";
    juce::String error;
    EXPECT_FALSE (sessionFromJson (text, error).has_value());
    EXPECT_EQ (error, tooManyItems);
}

// Members, texts and white space build no entries of their own: a million of each
// reads (a count of them would refuse real files with long texts).
TEST (SessionFileEntryLimit, MembersTextsAndWhiteSpaceDoNotCount)
{
    const auto many = juce::String::repeatedString ("[{,", maxSessionEntries);
    // Only four entries: the root, "channels", the channel object and the object under "unknown".
    // Everything else is a million repeats each of brackets in a double-quoted text, members,
    // white space and brackets in a single-quoted text. The key "a" repeats, so the built object
    // stays small however long the text is.
    const auto text = "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": [{\"label\": \"" + many + "\"}], "
                    + "\"unknown\": {" + juce::String::repeatedString ("\"a\": 0, ", maxSessionEntries) + "\"b\": 1},"
                    + juce::String::repeatedString (" \r\n", maxSessionEntries) + "\"other\": '" + many + "'}";
    juce::String error;
    const auto read = sessionFromJson (text, error);
    ASSERT_TRUE (read.has_value()) << error;
    // Shows that the long label arrived whole, not just that the file was accepted.
    EXPECT_EQ (read->channels.at (0).label, many);
}

// A document can write more entries than its text held (a snapshot without "channels"
// is written with an empty one): one read at the limit must write a text that reads
// again, so the autosave of an opened file never becomes a file that cannot be opened.
TEST (SessionFileEntryLimit, WhatIsReadWritesATextThatReadsAgain)
{
    // Written: the root, "channels", "view", "snapshots" and two for each snapshot.
    const auto snapshots = [] (int count, bool withView)
    {
        // The last snapshot is added separately because it takes no comma. All of them use place
        // 7, which is allowed: equal places stay separate entries.
        return "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": [], " + juce::String (withView ? "\"view\": {}, " : "")
             + "\"snapshots\": [" + juce::String::repeatedString ("{\"place\": 7},", count - 1) + "{\"place\": 7}]}";
    };

    juce::String error;
    // (1000000 - 4) / 2 is 499998 snapshots. Written, they make 2 * 499998 + 4 = 1000000 entries,
    // exactly the limit.
    const auto atLimit = sessionFromJson (snapshots ((maxSessionEntries - 4) / 2, true), error);
    ASSERT_TRUE (atLimit.has_value()) << error;
    EXPECT_EQ (atLimit->snapshots.size(), (size_t) (maxSessionEntries - 4) / 2);

    // This read is the point of the test: the written text has about twice the entries of the one
    // first read and must still be accepted.
    const auto again = sessionFromJson (sessionToJson (*atLimit), error);
    ASSERT_TRUE (again.has_value()) << error;
    EXPECT_EQ (again->snapshots.size(), atLimit->snapshots.size());

    // Half a million entries of text, one entry more than the limit once written.
    error = "untouched";
    // Here 499999 snapshots make 2 * 499999 entries once written, plus the root, "channels" and
    // "snapshots": 1000001. The refusal has to come now, at the first read, because after saving
    // it would be too late.
    EXPECT_FALSE (sessionFromJson (snapshots ((maxSessionEntries - 2) / 2, false), error).has_value());
    EXPECT_EQ (error, tooManyItems);
}

// The limit leaves the largest show the program writes far inside it: 24 strips of
// four plugins with MIDI mappings, and 200 snapshots of all 96 states.
TEST (SessionFileEntryLimit, TheLargestShowReadsBack)
{
    RoutingSession show;
    show.view = RoutingSession::View { 24, 1920, 1080, 1.0 };
    show.snapshotCount = 200;
    show.channels.resize (24);

    for (size_t c = 0; c < show.channels.size(); ++c)
    {
        // All four start as the same full plugin; the loop below then gives each its own state and
        // mappings.
        show.channels[c].plugins.assign (4, fullVst3Plugin());
        for (size_t p = 0; p < 4; ++p)
        {
            auto& plugin = show.channels[c].plugins[p];
            // The seeds run from 0 to 95 and give 96 different blocks, so two plugins that changed
            // places would show up in the comparison.
            plugin.pluginStateData = patternBytes (64, (int) (c * 4 + p));
            plugin.midiMappings.clear();
            // The temporary text lives until the end of the whole statement, so the pointer taken
            // from it is still valid while mapping copies it. In total this makes 24 * 4 * 128 =
            // 12288 mappings.
            for (int m = 0; m < 128; ++m)
                plugin.midiMappings.push_back (mapping (("cc:1:" + juce::String (m)).toRawUTF8(), "p", m, "P", MidiMapping::Mode::Pickup));
        }
    }

    for (int place = 0; place < 200; ++place)
    {
        RoutingSession::Snapshot snapshot;
        snapshot.place = place;
        snapshot.name = "Scene " + juce::String (place + 1);
        for (const auto& channel : show.channels)
        {
            // The reference is fetched anew for each channel and used only until the next one is
            // added, since growing the list may move its elements.
            auto& states = snapshot.channels.edit().emplace_back();
            // The state bytes depend on the place, so mixed-up snapshots would be noticed, and the
            // bypass values alternate between true and false.
            for (size_t p = 0; p < channel.plugins.size(); ++p)
                states.push_back ({ "vst3:-123456789:/usr/lib/vst3/TenvoraTestGain.vst3", patternBytes (64, place), p % 2 == 0 });
        }
        show.snapshots.push_back (std::move (snapshot));
    }

    // With 200 * 96 = 19200 snapshot states and 12288 mappings, even the lists and objects around
    // them leave the text far below a million entries.
    EXPECT_EQ (differences (show, roundTrip (show)), "");
}
