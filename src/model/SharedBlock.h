#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A block of bytes that never changes once made, shared by every copy: copying costs
// one reference, not the bytes. A plugin's stored state is held this way so that a
// show's snapshots (hundreds of states of tens of kilobytes each) can be handed to
// the session writer without copying them on the message thread. A new value
// replaces the block; nothing writes into it.
class SharedBlock
{
public:
    SharedBlock() = default;
    SharedBlock (juce::MemoryBlock bytes);   // takes the bytes over
    SharedBlock (const void* data, size_t size);

    size_t getSize() const noexcept { return body != nullptr ? body->getSize() : 0; }
    const void* getData() const noexcept { return body != nullptr ? body->getData() : nullptr; }
    bool isEmpty() const noexcept { return getSize() == 0; }
    // Lets go of the bytes (others sharing them keep theirs).
    void reset() noexcept { body.reset(); }

    // The bytes as a block (an empty one when there are none).
    const juce::MemoryBlock& block() const noexcept;
    operator const juce::MemoryBlock&() const noexcept { return block(); }

    // Equal bytes, whether shared or not.
    bool operator== (const SharedBlock& other) const noexcept;
    bool operator!= (const SharedBlock& other) const noexcept { return ! operator== (other); }
    bool operator== (const juce::MemoryBlock& other) const noexcept { return block() == other; }
    bool operator!= (const juce::MemoryBlock& other) const noexcept { return block() != other; }
    // Both hold the very same bytes (a copy, not an equal block).
    bool sharesWith (const SharedBlock& other) const noexcept { return body != nullptr && body == other.body; }

private:
    std::shared_ptr<const juce::MemoryBlock> body;
};

inline bool operator== (const juce::MemoryBlock& a, const SharedBlock& b) noexcept { return b == a; }
inline bool operator!= (const juce::MemoryBlock& a, const SharedBlock& b) noexcept { return b != a; }
