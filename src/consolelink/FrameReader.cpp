/*
 * Turns the bytes of a TCP stream into frames. append collects what arrives, in pieces of any
 * size, and next cuts one complete frame off the front, so the caller repeats next until it gives
 * nothing. An incomplete frame leaves the buffer as it was, and a bad header or excessive length
 * sets broken, which both methods then obey. Message payloads go through decodeMessage, which
 * relies on readPaddedString to keep its position on 4-byte boundaries.
 */
#include "consolelink/FrameReader.h"

#include "consolelink/ProLinkCodec.h"

#include <bit>
#include <cstring>

namespace ProLink
{
namespace
{
juce::uint32 readUint32 (const juce::uint8* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

// A message payload, or nothing when any part of it is missing or malformed.
std::optional<Message> decodeMessage (const juce::uint8* payload, size_t size)
{
    Message message;
    size_t position = 0;

    if (! readPaddedString (payload, size, position, message.address) || ! message.address.startsWithChar ('/'))
        return std::nullopt;

    // A payload that ends after its address is a complete message without arguments.
    if (position >= size)
        return message;

    juce::String tags;
    if (! readPaddedString (payload, size, position, tags) || ! tags.startsWithChar (','))
        return std::nullopt;

    // Every tag lies inside the payload, so the list can never outgrow the bytes
    // that were received.
    for (auto p = tags.getCharPointer() + 1; ! p.isEmpty(); ++p)
    {
        switch (*p)
        {
            case 'i':
            case 'f':
            {
                // The position is at most size here, since readPaddedString succeeded and earlier
                // steps were checked, so the sum cannot wrap.
                if (position + 4 > size)
                    return std::nullopt;

                // The same four bytes serve both tags: FFFFFFFF is -1 as 'i', and 3F800000 is 1.0
                // as 'f'.
                const auto bits = readUint32 (payload + position);
                position += 4;

                if (*p == 'i')
                    message.arguments.emplace_back ((std::int32_t) bits);
                else
                    message.arguments.emplace_back (std::bit_cast<float> (bits));
                break;
            }
            case 's':
            {
                juce::String text;
                if (! readPaddedString (payload, size, position, text))
                    return std::nullopt;
                message.arguments.emplace_back (text);
                break;
            }
            // These four tags carry their whole meaning themselves and take no bytes from the
            // payload, so the position stays put.
            case 'T': message.arguments.emplace_back (true); break;
            case 'F': message.arguments.emplace_back (false); break;
            case '[': message.arguments.emplace_back (ArrayBegin {}); break;
            case ']': message.arguments.emplace_back (ArrayEnd {}); break;
            // The size of an unknown argument is not known, so nothing after it could be located;
            // the whole message is given up.
            default:  return std::nullopt;
        }
    }

    return message;
}
}

bool readPaddedString (const juce::uint8* payload, size_t size, size_t& position, juce::String& text)
{
    // This must come before the search: with position beyond size, the unsigned size - position
    // would wrap to a huge length.
    if (position >= size)
        return false;

    const auto* start = payload + position;
    const auto* zero = static_cast<const juce::uint8*> (std::memchr (start, 0, size - position));

    if (zero == nullptr)
        return false;

    const auto end = (size_t) (zero - payload);
    text = textFromUtf8 (start, end - position);
    // Moves to the next multiple of 4 strictly after the last text byte's end: a terminator at
    // offset 3 gives 4, one at offset 4 gives 8. The text thus has one to four zero bytes after
    // it.
    position = (end + 4) & ~(size_t) 3;
    return position <= size;
}

void FrameReader::append (const void* data, size_t size)
{
    // A broken stream yields nothing more, so there is no point keeping its bytes.
    if (! broken && size > 0)
        buffer.append (data, size);
}

std::optional<Frame> FrameReader::next()
{
    if (broken || buffer.getSize() < 16)
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (buffer.getData());
    const auto available = buffer.getSize();

    // There is no search for a later header, because a lost frame boundary cannot be found again
    // reliably.
    if (readUint32 (bytes) != 1 || std::memcmp (bytes + 4, "Wave", 4) != 0)
    {
        broken = true;
        return std::nullopt;
    }

    Frame frame;
    frame.kind = (std::int32_t) readUint32 (bytes + 8);
    size_t frameSize = 0;

    // Every length field is read unsigned and checked against its limit before the
    // frame's bytes are awaited or copied.
    if (frame.kind == FrameKind::hello)
    {
        // A hello keeps its name length at offset 40, past the 16 bytes already known to be there,
        // so the length cannot be read before 44 bytes have come.
        if (available < 44)
            return std::nullopt;

        const auto nameLength = readUint32 (bytes + 40);
        if (nameLength > maxHelloNameBytes)
        {
            broken = true;
            return std::nullopt;
        }

        frameSize = 44 + (size_t) nameLength;
        if (available < frameSize)
            return std::nullopt;

        frame.helloName = textFromUtf8 (bytes + 44, nameLength);
    }
    else
    {
        const auto payloadLength = readUint32 (bytes + 12);
        if (payloadLength > maxPayloadBytes)
        {
            broken = true;
            return std::nullopt;
        }

        frameSize = 16 + (size_t) payloadLength;
        if (available < frameSize)
            return std::nullopt;

        // A payload that does not decode leaves message empty, but the frame is still returned
        // with its raw bytes and the stream goes on.
        if (frame.kind == FrameKind::message)
            frame.message = decodeMessage (bytes + 16, payloadLength);
    }

    // The copy has to precede removeSection, which shifts the buffer that bytes points into.
    frame.bytes = juce::MemoryBlock (bytes, frameSize);
    buffer.removeSection (0, frameSize);
    return frame;
}
}
