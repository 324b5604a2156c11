/*
 * Builds the link's outgoing frames byte by byte and turns text bytes from a peer into valid
 * strings. A notice or result starts as a Message; encode flattens it into a payload of address,
 * tags and argument data, and makeFrame puts a 16-byte header in front. The hello is assembled on
 * its own because its layout differs. No state is kept between calls: results are returned or
 * appended to the caller's block.
 */
#include "consolelink/ProLinkCodec.h"

#include "consolelink/Frame.h"

#include <bit>
#include <cstring>

namespace ProLink
{
const juce::String addressPrefix { "/prolink/console1/" };

namespace
{
void appendPaddedText (juce::MemoryBlock& block, const juce::String& text)
{
    const auto length = text.getNumBytesAsUTF8();
    block.append (text.toRawUTF8(), length);

    // One to four zero bytes: a text that fills its last group still gets a terminator.
    static constexpr char zeros[4] {};
    // A 31-byte address gets 1 zero and ends at 32; a 4-byte tag string gets 4 and ends at 8, so
    // whatever follows starts on a 4-byte boundary.
    block.append (zeros, 4 - (length % 4));
}

Message notice (const juce::String& command, std::vector<Argument> arguments)
{
    return { addressOf (command), std::move (arguments) };
}

Message result (int requestId, const Message& request, std::int32_t code, const char* outcome)
{
    return notice ("ResultCommand", { requestId, code, request.address + outcome });
}

// Length of a valid UTF-8 sequence starting at data[0] (at most `left` bytes), or 0.
size_t validSequenceLength (const juce::uint8* data, size_t left)
{
    const auto lead = data[0];
    size_t length = 0;
    juce::uint32 minimum = 0;
    juce::uint32 codePoint = 0;

    if (lead < 0x80)                 return 1;
    else if ((lead & 0xe0) == 0xc0) { length = 2; minimum = 0x80;    codePoint = lead & 0x1fu; }
    else if ((lead & 0xf0) == 0xe0) { length = 3; minimum = 0x800;   codePoint = lead & 0x0fu; }
    else if ((lead & 0xf8) == 0xf0) { length = 4; minimum = 0x10000; codePoint = lead & 0x07u; }
    else                             return 0;

    // Checked before the loop so that a sequence cut off at the end of the input is refused
    // without reading past it.
    if (length > left)
        return 0;

    // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC, which
    // is at least 0x800 and so is accepted with length 3.
    for (size_t i = 1; i < length; ++i)
    {
        if ((data[i] & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (data[i] & 0x3fu);
    }

    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;

    return length;
}
}

void appendUint32 (juce::MemoryBlock& block, juce::uint32 value)
{
    const juce::uint8 bytes[4] { (juce::uint8) (value >> 24), (juce::uint8) (value >> 16),
                                 (juce::uint8) (value >> 8), (juce::uint8) value };
    block.append (bytes, 4);
}

juce::MemoryBlock makeFrame (int kind, const juce::MemoryBlock& payload)
{
    // Made at its final size and filled in place: one allocation per frame.
    juce::MemoryBlock frame (16 + payload.getSize());
    auto* bytes = static_cast<juce::uint8*> (frame.getData());

    const auto put = [bytes] (size_t at, juce::uint32 value)
    {
        bytes[at] = (juce::uint8) (value >> 24);
        bytes[at + 1] = (juce::uint8) (value >> 16);
        bytes[at + 2] = (juce::uint8) (value >> 8);
        bytes[at + 3] = (juce::uint8) value;
    };

    // The new block is not zeroed, so the header writes must together cover all of bytes 0 to 15.
    put (0, 1);
    std::memcpy (bytes + 4, "Wave", 4);
    put (8, (juce::uint32) kind);
    put (12, (juce::uint32) payload.getSize());
    if (payload.getSize() > 0)
        std::memcpy (bytes + 16, payload.getData(), payload.getSize());
    return frame;
}

juce::MemoryBlock encode (const Message& message)
{
    juce::MemoryBlock payload;
    appendPaddedText (payload, message.address);

    // The tags precede all data, so the arguments are walked twice; both loops must keep the same
    // order for a reader to match them.
    juce::String tags (",");
    for (const auto& argument : message.arguments)
        tags += juce::String::charToString ((juce::juce_wchar) argument.tag());
    appendPaddedText (payload, tags);

    for (const auto& argument : message.arguments)
    {
        // An argument that is none of these three adds no data; its tag alone carries it.
        if (auto* i = argument.asInt())
            appendUint32 (payload, (juce::uint32) *i);
        else if (auto* f = argument.asFloat())
            appendUint32 (payload, std::bit_cast<juce::uint32> (*f));
        else if (auto* s = argument.asString())
            appendPaddedText (payload, *s);
    }

    return makeFrame (FrameKind::message, payload);
}

// The fourth field is a fixed 500 where makeFrame writes the payload's length, so the hello is not
// built there. The name starts at byte 44, behind its own byte count, with neither padding nor
// terminator.
juce::MemoryBlock makeHello (const Identifier& identifier, const juce::String& name)
{
    juce::MemoryBlock frame;
    appendUint32 (frame, 1);
    frame.append ("Wave", 4);
    appendUint32 (frame, (juce::uint32) FrameKind::hello);
    appendUint32 (frame, 500);
    appendUint32 (frame, 0);
    appendUint32 (frame, 0x10000);
    frame.append (identifier.data(), identifier.size());

    const auto length = name.getNumBytesAsUTF8();
    appendUint32 (frame, (juce::uint32) length);
    frame.append (name.toRawUTF8(), length);
    return frame;
}

juce::String addressOf (const juce::String& command)
{
    return addressPrefix + command;
}

// Bytes already in the reply stay in place, so several messages can be gathered into one block;
// each frame's length field tells where the next begins.
void appendMessage (juce::MemoryBlock& reply, const Message& message)
{
    const auto frame = encode (message);
    reply.append (frame.getData(), frame.getSize());
}

Message resultSucceeded (int requestId, const Message& request)
{
    return result (requestId, request, 0, " succeeded");
}

Message resultFailed (int requestId, const Message& request)
{
    return result (requestId, request, 14, " failed");
}

juce::MemoryBlock snapshotDirtyFrame (bool dirty)
{
    return encode (notice ("NotifySnapshotDirty", { dirty }));
}

juce::MemoryBlock touchAndTurnOwnershipFrame()
{
    return encode (notice ("NotifyTouchAndTurnControlOwnership", { 1 }));
}

juce::String textFromUtf8 (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    juce::MemoryBlock clean;

    for (size_t i = 0; i < size;)
    {
        // Must come before the sequence check, which would accept zero as a one-byte character.
        if (bytes[i] == 0)
            break;

        if (const auto length = validSequenceLength (bytes + i, size - i); length > 0)
        {
            clean.append (bytes + i, length);
            i += length;
        }
        else
        {
            static constexpr juce::uint8 replacement[] { 0xef, 0xbf, 0xbd };
            clean.append (replacement, 3);
            // Only one byte is skipped, so a good character after a broken one survives: E2 82 41
            // gives two U+FFFD and then A.
            ++i;
        }
    }

    return clean.isEmpty() ? juce::String() : juce::String::fromUTF8 (static_cast<const char*> (clean.getData()), (int) clean.getSize());
}
}
