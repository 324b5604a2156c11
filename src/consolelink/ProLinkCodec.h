#pragma once

#include "consolelink/Message.h"

#include <array>
#include <optional>

// Building the console link's frames. Integers are big-endian, texts UTF-8.
namespace ProLink
{
// The 16 bytes that identify a sender in its hello.
using Identifier = std::array<juce::uint8, 16>;

// The fixed prefix of every address sent: 18 characters from "/" to "/".
extern const juce::String addressPrefix;

void appendUint32 (juce::MemoryBlock& block, juce::uint32 value);
// Version 1, "Wave", the kind, the payload's length, the payload.
juce::MemoryBlock makeFrame (int kind, const juce::MemoryBlock& payload);
// A message frame: padded address, padded tag string, the arguments' data.
juce::MemoryBlock encode (const Message& message);
juce::MemoryBlock makeHello (const Identifier& identifier, const juce::String& name);
juce::String addressOf (const juce::String& command);
void appendMessage (juce::MemoryBlock& reply, const Message& message);

// The "ResultCommand" answers to a request: code 0 and "<address> succeeded", or
// code 14 and "<address> failed".
Message resultSucceeded (int requestId, const Message& request);
Message resultFailed (int requestId, const Message& request);

juce::MemoryBlock snapshotDirtyFrame (bool dirty);
juce::MemoryBlock touchAndTurnOwnershipFrame();

// Text from UTF-8 bytes received from a peer, which may be anything: it ends at the
// first zero byte and every byte sequence that is not valid UTF-8 becomes U+FFFD.
juce::String textFromUtf8 (const void* data, size_t size);
}
