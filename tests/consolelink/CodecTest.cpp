// The frames TENVORA writes, compared byte for byte with layouts written out by hand.
#include "consolelink/ProLinkCodec.h"
#include "consolelink/Session.h"
#include "consolelink/TestBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace bytes;
using ProLink::Argument;
using ProLink::Message;

namespace
{
// The padding counts below depend on this text being 18 characters long, so a change here shifts
// the expected zeros and length fields too.
const std::string prefix = "/prolink/console1/";

// Both sides pass through dump first, so a Bytes value can be held against the memory block the
// codec returns, and a mismatch prints as two dumps.
#define EXPECT_BYTES(expected, actual) \
    EXPECT_EQ (dump (expected), dump (of (actual)))
}

TEST (Codec, KeepAliveAndHelloReplyAreBareHeaders)
{
    // A frame starts with 16 bytes: the kind sits at offset 8 and the payload length at offset 12,
    // which is zero here because the payload is empty.
    EXPECT_BYTES (hex ("00 00 00 01 57 61 76 65 00 00 00 04 00 00 00 00"), ProLink::makeFrame (4, {}));
    EXPECT_BYTES (hex ("00 00 00 01 57 61 76 65 00 00 00 02 00 00 00 00"), ProLink::makeFrame (2, {}));
}

TEST (Codec, HelloCarriesIdentifierAndName)
{
    // Byte i holds i * 0x11, from 00 up to ff, so all sixteen differ and a reordered or dropped
    // byte shows up.
    ProLink::Identifier id;
    for (int i = 0; i < 16; ++i)
        id[(size_t) i] = (juce::uint8) (i * 0x11);

    // A hello has its own layout: 24 fixed bytes, 16 of identifier, then the name's length and the
    // name. The length 0x0d is the 13 characters of the name, which gets neither a closing zero
    // nor padding.
    const auto expected = hex ("00 00 00 01  57 61 76 65  00 00 00 01  00 00 01 f4  00 00 00 00  00 01 00 00"
                               "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"
                               "00 00 00 0d")
                        + text ("TENVORA 1.3.0");

    EXPECT_BYTES (expected, ProLink::makeHello (id, "TENVORA 1.3.0"));
}

TEST (Codec, SnapshotDirtyFrameIsSixtyBytes)
{
    // The length 0x2c is 44, made of 40 bytes of padded address and 4 of padded tags. With the
    // 16-byte header that gives the 60 checked below.
    const auto expected = hex ("00000001 57617665 00000005 0000002c")
                        + text (prefix + "NotifySnapshotDirty") + zeros (3)   // 37 + 3
                        + text (",T") + zeros (2);                            // no data for a bool
    const auto frame = ProLink::snapshotDirtyFrame (true);
    EXPECT_EQ (frame.getSize(), 60u);
    EXPECT_BYTES (expected, frame);

    auto clean = expected;
    // Past the 16-byte header, the 40-byte address and the comma lies the tag letter at offset 57.
    // It is the one byte that differs between true and false.
    clean[16 + 40 + 1] = 'F';
    EXPECT_BYTES (clean, ProLink::snapshotDirtyFrame (false));
}

TEST (Codec, TouchAndTurnOwnershipFrameIsEightyBytes)
{
    // 56 bytes of address, 4 of tags and 4 for the integer make 64, or 0x40. The closing zero is
    // required, so a text that already fills its last group grows by a whole group.
    const auto expected = hex ("00000001 57617665 00000005 00000040")
                        + text (prefix + "NotifyTouchAndTurnControlOwnership") + zeros (4)   // 52: a full group gets four zeros
                        + text (",i") + zeros (2)
                        + be32 (1);
    const auto frame = ProLink::touchAndTurnOwnershipFrame();
    EXPECT_EQ (frame.getSize(), 80u);
    EXPECT_BYTES (expected, frame);
}

TEST (Codec, ResultCommandsCarryIdCodeAndText)
{
    // The reply repeats the request's address in its text but not its arguments. The 7 in the
    // replies comes from the separate first parameter, and the 3 does not appear.
    const Message request { prefix + "RecallSnapshot", { 7, 3 } };

    // The length is 32 + 8 + 8 + 44 = 92, or 0x5c. The four characters of ",iis" fill a group, so
    // the tags take eight bytes.
    const auto ok = hex ("00000001 57617665 00000005 0000005c")
                  + text (prefix + "ResultCommand") + zeros (1)                   // 31 + 1
                  + text (",iis") + zeros (4)
                  + be32 (7) + be32 (0)
                  + text (prefix + "RecallSnapshot succeeded") + zeros (2);       // 42 + 2
    EXPECT_BYTES (ok, ProLink::encode (ProLink::resultSucceeded (7, request)));

    // Only the code, the closing text and the length change: 32 + 8 + 8 + 40 = 88, or 0x58.
    const auto failed = hex ("00000001 57617665 00000005 00000058")
                      + text (prefix + "ResultCommand") + zeros (1)
                      + text (",iis") + zeros (4)
                      + be32 (7) + be32 (14)
                      + text (prefix + "RecallSnapshot failed") + zeros (1);      // 39 + 1
    EXPECT_BYTES (failed, ProLink::encode (ProLink::resultFailed (7, request)));
}

TEST (Codec, EveryArgumentTypeAndItsPadding)
{
    // The two bools and the array markers exist only as tag letters, so the data is 4 + 4 + 8
    // bytes. With 4 bytes of address and 12 of tags the payload is 32, or 0x20.
    const Message m { "/a", { -2, 1.5f, "abcd", true, false, ProLink::ArrayBegin {}, ProLink::ArrayEnd {} } };

    const auto expected = hex ("00000001 57617665 00000005 00000020")
                        + text ("/a") + zeros (2)
                        + text (",ifsTF[]") + zeros (4)
                        + hex ("ff ff ff fe") + hex ("3f c0 00 00")
                        + text ("abcd") + zeros (4);
    EXPECT_BYTES (expected, ProLink::encode (m));
}

TEST (Codec, NoArgumentsStillWritesTheCommaAndItsZeros)
{
    const auto expected = hex ("00000001 57617665 00000005 0000000c") + text ("/abc") + zeros (4) + text (",") + zeros (3);
    EXPECT_BYTES (expected, ProLink::encode ({ "/abc", {} }));
}

TEST (Codec, AppendMessageAddsFramesToOneReply)
{
    juce::MemoryBlock reply;
    // The second call must leave the first frame untouched and add a complete frame with its own
    // header, not extend the first payload.
    ProLink::appendMessage (reply, { "/abc", {} });
    ProLink::appendMessage (reply, { "/a", { 1 } });

    const auto expected = hex ("00000001 57617665 00000005 0000000c") + text ("/abc") + zeros (4) + text (",") + zeros (3)
                        + hex ("00000001 57617665 00000005 0000000c") + text ("/a") + zeros (2) + text (",i") + zeros (2) + be32 (1);
    EXPECT_BYTES (expected, reply);
}

TEST (Codec, RackDescriptionListsTheOneRack)
{
    ProLink::Session session;
    const std::vector<Argument> expected { 1, ProLink::ArrayBegin {}, 0, "TENVORA", 1, 1, 100, 100, -1, -1,
                                           false, true, 0, ProLink::ArrayEnd {} };
    EXPECT_EQ (session.rackInfo (std::nullopt), expected);

    auto withId = expected;
    // When a value is passed it becomes the first argument and the rest of the list stays the
    // same. With nullopt nothing takes its place.
    withId.insert (withId.begin(), Argument (42));
    EXPECT_EQ (session.rackInfo (42), withId);
}

TEST (Message, CommandIsTheTextAfterTheLastSlash)
{
    // Without a slash the whole address is the command, and a trailing slash leaves an empty one.
    EXPECT_EQ ((Message { prefix + "SetTempo", {} }.command()), "SetTempo");
    EXPECT_EQ ((Message { "SetTempo", {} }.command()), "SetTempo");
    EXPECT_EQ ((Message { "/a/b/", {} }.command()), "");
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores; an empty expected means that getInt refuses the
// argument.
struct IntCase
{
    const char* name;
    Argument argument;
    std::optional<int> expected;
};

class MessageGetInt : public ::testing::TestWithParam<IntCase> {};

TEST_P (MessageGetInt, ReadsIntsAndRoundsFloats)
{
    const Message m { "/x", { GetParam().argument } };
    EXPECT_EQ (m.getInt (0), GetParam().expected);
    // The message has one argument, so index 1 is past the end and must give nullopt.
    EXPECT_EQ (m.getInt (1), std::nullopt);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The value 2147483520 is the
// largest float below 2^31 and must survive. Floats outside the int range, NaN and infinity give
// 0, not nullopt, which is kept for arguments of another kind.
INSTANTIATE_TEST_SUITE_P (Codec, MessageGetInt, ::testing::Values (
    IntCase { "int", 7, 7 },
    IntCase { "negative_int", -9, -9 },
    IntCase { "float_119_6", 119.6f, 120 },
    IntCase { "float_half_up", 2.5f, 3 },
    IntCase { "float_half_down", -2.5f, -3 },
    IntCase { "float_small_negative", -0.4f, 0 },
    IntCase { "float_large_in_range", 2147483520.0f, 2147483520 },
    IntCase { "float_too_large", 3.0e9f, 0 },
    IntCase { "float_too_small", -3.0e9f, 0 },
    IntCase { "float_nan", std::numeric_limits<float>::quiet_NaN(), 0 },
    IntCase { "float_infinity", std::numeric_limits<float>::infinity(), 0 },
    IntCase { "text", "7", std::nullopt },
    IntCase { "bool", true, std::nullopt },
    IntCase { "array_marker", ProLink::ArrayBegin {}, std::nullopt }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Message, StringAndBoolReadOnlyTheirOwnKind)
{
    // The integer 1 at index 2 must not pass for a bool, and index 4 is past the end.
    const Message m { "/x", { "name", true, 1, false } };
    EXPECT_EQ (m.getString (0), juce::String ("name"));
    EXPECT_EQ (m.getString (1), std::nullopt);
    EXPECT_EQ (m.getBool (1), true);
    EXPECT_EQ (m.getBool (3), false);
    EXPECT_EQ (m.getBool (2), std::nullopt);
    EXPECT_EQ (m.getBool (4), std::nullopt);
}

TEST (Codec, TextFromPeerBytesIsAlwaysValid)
{
    const juce::uint8 valid[] { 'S', 'D', 0xc3, 0xa9 };   // "SDé"
    EXPECT_EQ (ProLink::textFromUtf8 (valid, sizeof (valid)), juce::String (juce::CharPointer_UTF8 ("SD\xc3\xa9")));

    // The byte 0xc3 needs a continuation byte, so it becomes one replacement character while the
    // '(' after it is kept. The two bytes of the cut-off lead are replaced one by one.
    const juce::uint8 broken[] { 'a', 0xc3, '(', 0xf0, 0x9f };   // a bad pair, then a cut-off 4-byte lead
    EXPECT_EQ (ProLink::textFromUtf8 (broken, sizeof (broken)),
               juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd")));

    // The text ends at the first zero even though the given size reaches beyond it.
    const juce::uint8 withZero[] { 'a', 'b', 0, 'c' };
    EXPECT_EQ (ProLink::textFromUtf8 (withZero, sizeof (withZero)), "ab");
}
