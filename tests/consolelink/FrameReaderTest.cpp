// Cutting frames off a byte stream: splits, several frames per chunk, and every
// malformed header or payload.
#include "consolelink/FrameReader.h"
#include "consolelink/TestBytes.h"

#include <gtest/gtest.h>

using namespace bytes;
using ProLink::FrameReader;

namespace
{
// The shortest whole frame: a 16-byte header whose last word, the payload length, is 0.
const Bytes keepAlive = hex ("00000001 57617665 00000004 00000000");

// A hello is laid out differently: where other kinds have the payload length at offset 12 it has
// the constant 500. The name's length stands at offset 40, after 24 bytes of constants and 16 of
// identifier, so the whole frame is 44 + 4 = 48 bytes.
const Bytes hello = hex ("00000001 57617665 00000001 000001f4 00000000 00010000")
                  + hex ("0102030405060708090a0b0c0d0e0f10") + be32 (4) + text ("Desk");

// "/a/SetTempo" [i 1, f 120.0]
const Bytes setTempo = hex ("00000001 57617665 00000005 00000018")
                     + text ("/a/SetTempo") + zeros (1)
                     + text (",if") + zeros (1)
                     + be32 (1) + hex ("42 f0 00 00");

// Writes the true payload length, so a case built with it can be wrong only inside the payload.
Bytes frame5 (const Bytes& payload)
{
    return hex ("00000001 57617665 00000005") + be32 ((std::uint32_t) payload.size()) + payload;
}

void feed (FrameReader& reader, const Bytes& b)
{
    reader.append (b.data(), b.size());
}

// Stops at the first empty result, which comes both from a stream that needs more bytes and from a
// broken one. A test that cares must ask isBroken() as well.
std::vector<ProLink::Frame> drain (FrameReader& reader)
{
    std::vector<ProLink::Frame> frames;
    while (auto f = reader.next())
        frames.push_back (std::move (*f));
    return frames;
}
}

TEST (FrameReader, DecodesEachKindOfFrame)
{
    FrameReader reader;
    // All three frames arrive in one chunk, so each must be cut at its own length without taking
    // bytes of the next.
    feed (reader, hello + keepAlive + setTempo);
    const auto frames = drain (reader);
    ASSERT_EQ (frames.size(), 3u);

    EXPECT_EQ (frames[0].kind, ProLink::FrameKind::hello);
    EXPECT_EQ (frames[0].helloName, "Desk");
    EXPECT_EQ (of (frames[0].bytes), hello);
    EXPECT_FALSE (frames[0].message.has_value());

    EXPECT_EQ (frames[1].kind, ProLink::FrameKind::keepAlive);
    EXPECT_EQ (of (frames[1].bytes), keepAlive);

    EXPECT_EQ (frames[2].kind, ProLink::FrameKind::message);
    ASSERT_TRUE (frames[2].message.has_value());
    EXPECT_EQ (frames[2].message->address, "/a/SetTempo");
    // The float's bytes 42 f0 00 00 are 120.0, and the int comes first as in the tag text ",if".
    EXPECT_EQ (frames[2].message->arguments, (std::vector<ProLink::Argument> { 1, 120.0f }));
    EXPECT_EQ (of (frames[2].bytes), setTempo);
    EXPECT_EQ (reader.pendingBytes(), 0u);
}

// Tries each inner split point with a fresh reader: 47 for the hello, 15 for the keep-alive and 39
// for the message. That covers cuts inside the header, the lengths, the texts and the numbers.
TEST (FrameReader, AFrameSplitAtAnyByteIsDeliveredOnceWhenComplete)
{
    for (const auto* whole : { &hello, &keepAlive, &setTempo })
        for (size_t split = 1; split < whole->size(); ++split)
        {
            SCOPED_TRACE ("frame of " + std::to_string (whole->size()) + " bytes split at " + std::to_string (split));
            FrameReader reader;
            reader.append (whole->data(), split);
            EXPECT_FALSE (reader.next().has_value());
            // An incomplete frame is left whole in the buffer; nothing is consumed before its last
            // byte is there.
            EXPECT_EQ (reader.pendingBytes(), split);

            reader.append (whole->data() + split, whole->size() - split);
            const auto frames = drain (reader);
            ASSERT_EQ (frames.size(), 1u);
            EXPECT_EQ (of (frames[0].bytes), *whole);
            EXPECT_FALSE (reader.isBroken());
        }
}

TEST (FrameReader, ByteByByteStreamGivesEveryFrameInOrder)
{
    // 40 + 48 + 16 + 40 = 144 appends of one byte, with next() tried after each, so the reader is
    // asked in every partial state and across frame borders.
    const auto stream = setTempo + hello + keepAlive + setTempo;
    FrameReader reader;
    std::vector<ProLink::Frame> frames;

    for (const auto b : stream)
    {
        reader.append (&b, 1);
        for (auto& f : drain (reader))
            frames.push_back (std::move (f));
    }

    ASSERT_EQ (frames.size(), 4u);
    EXPECT_EQ (frames[0].kind, 5);
    EXPECT_EQ (frames[1].kind, 1);
    EXPECT_EQ (frames[2].kind, 4);
    EXPECT_EQ (frames[3].kind, 5);
}

TEST (FrameReader, TwoFramesInOneChunkComeFromTwoCalls)
{
    FrameReader reader;
    feed (reader, keepAlive + setTempo);
    ASSERT_TRUE (reader.next().has_value());
    // The first call takes only the 16 bytes of the keep-alive; the 40 of the message wait for the
    // next call.
    EXPECT_EQ (reader.pendingBytes(), setTempo.size());
    ASSERT_TRUE (reader.next().has_value());
    EXPECT_FALSE (reader.next().has_value());
}

// What one next() call must lead to. Waiting means the bytes are a valid beginning, while broken
// is final. opaqueFrame and frameWithoutMessage are checked alike, as a frame with no decoded
// message; the names only tell an undecoded kind from an unreadable payload.
enum class Outcome { waits, broken, opaqueFrame, frameWithoutMessage, frameWithMessage };

struct StreamCase
{
    const char* name;
    Bytes bytes;
    Outcome outcome;
};

void PrintTo (const StreamCase& c, std::ostream* os) { *os << c.name; }

class FrameReaderStream : public ::testing::TestWithParam<StreamCase> {};

// Feeds the case in one piece and calls next() once, then checks the reader's state and not just
// the result.
TEST_P (FrameReaderStream, BehavesAsTheLayoutSays)
{
    const auto& c = GetParam();
    FrameReader reader;
    feed (reader, c.bytes);
    const auto frame = reader.next();

    switch (c.outcome)
    {
        case Outcome::waits:
            EXPECT_FALSE (frame.has_value());
            EXPECT_FALSE (reader.isBroken());
            EXPECT_EQ (reader.pendingBytes(), c.bytes.size());
            break;

        case Outcome::broken:
            EXPECT_FALSE (frame.has_value());
            EXPECT_TRUE (reader.isBroken());
            // Nothing more ever comes out of a broken stream.
            feed (reader, keepAlive);
            EXPECT_FALSE (reader.next().has_value());
            break;

        case Outcome::opaqueFrame:
        case Outcome::frameWithoutMessage:
        case Outcome::frameWithMessage:
            ASSERT_TRUE (frame.has_value());
            EXPECT_EQ (frame->message.has_value(), c.outcome == Outcome::frameWithMessage);
            // The frame keeps its raw bytes even if the payload could not be read. The length in
            // the header still marks where it ends, so a bad payload costs one message and not the
            // stream.
            EXPECT_EQ (of (frame->bytes), c.bytes);
            EXPECT_EQ (reader.pendingBytes(), 0u);
            // The stream stays usable.
            feed (reader, keepAlive);
            EXPECT_TRUE (reader.next().has_value());
            break;
    }
}

// Limits are tested on both sides: a name of 4096 bytes waits and 4097 breaks, a payload of
// 0x00100000 waits and one byte more breaks. Breaking happens on the length alone, before any of
// the data arrives. Lengths with the top bit set would turn negative in a signed integer and slip
// under a limit. "hello_header_incomplete" has 43 of the 44 bytes needed to know the name's
// length. In "address_padding_cut" the text and its zeros take 7 bytes where the padding must
// reach 8.
INSTANTIATE_TEST_SUITE_P (Codec, FrameReaderStream, ::testing::Values (
    StreamCase { "fifteen_bytes", Bytes (keepAlive.begin(), keepAlive.end() - 1), Outcome::waits },
    StreamCase { "wrong_version", hex ("00000002 57617665 00000004 00000000"), Outcome::broken },
    StreamCase { "wrong_magic", hex ("00000001 57617666 00000004 00000000"), Outcome::broken },
    StreamCase { "hello_header_incomplete", Bytes (hello.begin(), hello.begin() + 43), Outcome::waits },
    StreamCase { "hello_name_incomplete", Bytes (hello.begin(), hello.end() - 1), Outcome::waits },
    StreamCase { "hello_name_4096_waits", Bytes (hello.begin(), hello.begin() + 40) + be32 (4096), Outcome::waits },
    StreamCase { "hello_name_4097_breaks", Bytes (hello.begin(), hello.begin() + 40) + be32 (4097), Outcome::broken },
    StreamCase { "hello_name_length_sign_bit_breaks", Bytes (hello.begin(), hello.begin() + 40) + be32 (0x80000000u), Outcome::broken },
    StreamCase { "hello_any_constant", hex ("00000001 57617665 00000001 ffffffff 12345678 9abcdef0")
                                          + zeros (16) + be32 (2) + text ("ok"), Outcome::opaqueFrame },
    StreamCase { "payload_at_limit_waits", hex ("00000001 57617665 00000002 00100000"), Outcome::waits },
    StreamCase { "payload_over_limit_breaks", hex ("00000001 57617665 00000002 00100001"), Outcome::broken },
    StreamCase { "payload_length_sign_bit_breaks", hex ("00000001 57617665 00000005 80000000"), Outcome::broken },
    StreamCase { "opaque_kind", hex ("00000001 57617665 00000009 00000003 aabbcc"), Outcome::opaqueFrame },
    StreamCase { "address_only", frame5 (text ("/abc") + zeros (4)), Outcome::frameWithMessage },
    StreamCase { "trailing_bytes_ignored", frame5 (text ("/a") + zeros (2) + text (",i") + zeros (2) + be32 (1) + text ("junk")), Outcome::frameWithMessage },
    StreamCase { "empty_payload", frame5 ({}), Outcome::frameWithoutMessage },
    StreamCase { "address_without_slash", frame5 (text ("abc") + zeros (1)), Outcome::frameWithoutMessage },
    StreamCase { "address_without_terminator", frame5 (text ("/abc")), Outcome::frameWithoutMessage },
    StreamCase { "address_padding_cut", frame5 (text ("/abcd") + zeros (2)), Outcome::frameWithoutMessage },
    StreamCase { "tags_without_comma", frame5 (text ("/a") + zeros (2) + text ("ii") + zeros (2)), Outcome::frameWithoutMessage },
    StreamCase { "tags_without_terminator", frame5 (text ("/a") + zeros (2) + text (",iii")), Outcome::frameWithoutMessage },
    StreamCase { "unknown_tag", frame5 (text ("/a") + zeros (2) + text (",x") + zeros (2)), Outcome::frameWithoutMessage },
    StreamCase { "int_data_short", frame5 (text ("/a") + zeros (2) + text (",i") + zeros (2) + hex ("0001")), Outcome::frameWithoutMessage },
    StreamCase { "float_data_missing", frame5 (text ("/a") + zeros (2) + text (",f") + zeros (2)), Outcome::frameWithoutMessage },
    StreamCase { "text_without_terminator", frame5 (text ("/a") + zeros (2) + text (",s") + zeros (2) + text ("abcd")), Outcome::frameWithoutMessage },
    StreamCase { "text_padding_cut", frame5 (text ("/a") + zeros (2) + text (",s") + zeros (2) + text ("abcd") + zeros (1)), Outcome::frameWithoutMessage }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (FrameReader, ReceivedTextsAreDecodedSafely)
{
    FrameReader reader;
    // c3 announces a two-byte UTF-8 character, but 28 cannot continue it. The bad byte becomes
    // U+FFFD and reading resumes at 28, giving "(A" after it. The tags T, F, [ and ] have no data
    // bytes, so the payload ends with the text.
    feed (reader, frame5 (text ("/a") + zeros (2) + text (",sTF[]") + zeros (2) + hex ("c3 28 41") + zeros (1)));
    const auto frame = reader.next();
    ASSERT_TRUE (frame && frame->message);
    EXPECT_EQ (frame->message->arguments,
               (std::vector<ProLink::Argument> { juce::String (juce::CharPointer_UTF8 ("\xef\xbf\xbd(A")), true, false,
                                                 ProLink::ArrayBegin {}, ProLink::ArrayEnd {} }));
}

// A payload, the offset to read from, and the offset expected afterwards. The position is checked
// on failure too.
struct PaddedCase
{
    const char* name;
    Bytes payload;
    size_t start;
    bool succeeds;
    const char* text;
    size_t position;
};

void PrintTo (const PaddedCase& c, std::ostream* os) { *os << c.name; }

class ReadPaddedString : public ::testing::TestWithParam<PaddedCase> {};

TEST_P (ReadPaddedString, FindsTheTerminatorAndItsPadding)
{
    const auto& c = GetParam();
    size_t position = c.start;
    // A starting value that no case expects, so a successful call must really have written its
    // result.
    juce::String result ("untouched");
    EXPECT_EQ (ProLink::readPaddedString (c.payload.data(), c.payload.size(), position, result), c.succeeds);
    EXPECT_EQ (position, c.position);
    if (c.succeeds)
    {
        EXPECT_EQ (result, c.text);
    }
}

// The text takes its length plus 1 to 4 zeros, up to a multiple of 4: three characters end at 4,
// four at 8. In "padding_cut_moves_anyway" the terminator is found but only 6 of 8 bytes exist, so
// the call fails with the position at 8, past the end; a caller must look at the result before
// using the position. With no terminator, or when starting at the end, the position stays where it
// was.
INSTANTIATE_TEST_SUITE_P (Codec, ReadPaddedString, ::testing::Values (
    PaddedCase { "three_characters", text ("abc") + zeros (1), 0, true, "abc", 4 },
    PaddedCase { "four_characters_four_zeros", text ("abcd") + zeros (4), 0, true, "abcd", 8 },
    PaddedCase { "empty_text", zeros (4), 0, true, "", 4 },
    PaddedCase { "from_inside", text ("/a") + zeros (2) + text ("xy") + zeros (2), 4, true, "xy", 8 },
    PaddedCase { "padding_cut_moves_anyway", text ("abcd") + zeros (2), 0, false, "", 8 },
    PaddedCase { "no_terminator", text ("abc"), 0, false, "", 0 },
    PaddedCase { "at_the_end", text ("abc") + zeros (1), 4, false, "", 4 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
