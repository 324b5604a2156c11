/*
 * Keeps bytes behind a shared constant pointer; zero bytes store no body at all.
 */
#include "model/SharedBlock.h"

SharedBlock::SharedBlock (juce::MemoryBlock bytes)
{
    if (bytes.getSize() > 0)
        body = std::make_shared<const juce::MemoryBlock> (std::move (bytes));
}

SharedBlock::SharedBlock (const void* data, size_t size)
{
    if (size > 0)
        body = std::make_shared<const juce::MemoryBlock> (data, size);
}

const juce::MemoryBlock& SharedBlock::block() const noexcept
{
    static const juce::MemoryBlock none;
    return body != nullptr ? *body : none;
}

bool SharedBlock::operator== (const SharedBlock& other) const noexcept
{
    // Copies sharing one body match by pointer, without a byte comparison; two null bodies match
    // too.
    return body == other.body || block() == other.block();
}
