#pragma once

#include "consolelink/Message.h"

namespace ProLink
{
// Frame kinds on the wire. Other values are carried as opaque frames.
namespace FrameKind
{
inline constexpr std::int32_t hello = 1;
inline constexpr std::int32_t helloReply = 2;
inline constexpr std::int32_t keepAlive = 4;
inline constexpr std::int32_t message = 5;
}

// One complete frame taken off a stream.
struct Frame
{
    std::int32_t kind = 0;
    juce::String helloName;          // the sender's name in a hello, else empty
    std::optional<Message> message;  // a message frame whose payload decoded completely
    juce::MemoryBlock bytes;         // the whole frame, header included, as received
};
}
