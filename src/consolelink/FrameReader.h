#pragma once

#include "consolelink/Frame.h"

#include <optional>

namespace ProLink
{
// The receive side of one TCP stream: collects bytes and cuts complete frames off
// the front. A stream whose header is wrong, or that announces a hello name over
// 4096 bytes or a payload over 1 MiB, is broken for good: the sizes are checked
// before anything is kept for the frame, and nothing more is ever read from it.
class FrameReader
{
public:
    static constexpr juce::uint32 maxHelloNameBytes = 4096;
    static constexpr juce::uint32 maxPayloadBytes = 0x100000;

    void append (const void* data, size_t size);

    // The next complete frame, or nothing when none is complete yet or the stream is
    // broken. Call again after every append until it gives nothing.
    std::optional<Frame> next();

    bool isBroken() const noexcept { return broken; }
    // Received bytes not yet taken off as frames.
    size_t pendingBytes() const noexcept { return buffer.getSize(); }

private:
    juce::MemoryBlock buffer;
    bool broken = false;
};

// Reads a zero-terminated text at `position` inside a payload of `size` bytes and
// moves `position` past the text's zero bytes to the next multiple of 4. Succeeds
// only when a terminator lies inside the payload and all its padding is present;
// the position is moved either way once a terminator was found.
bool readPaddedString (const juce::uint8* payload, size_t size, size_t& position, juce::String& text);
}
