#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// Byte strings written out by hand in the tests, so that expected wire data never
// comes from the code under test.
namespace bytes
{
using Bytes = std::vector<std::uint8_t>;

// "00 00 00 01 57 61" (blanks and line breaks are ignored).
Bytes hex (const std::string& digits);
// The characters of an ASCII text, no terminator.
Bytes text (const std::string& characters);
Bytes zeros (size_t count);
// 4 bytes big-endian.
Bytes be32 (std::uint32_t value);

Bytes operator+ (Bytes a, const Bytes& b);
Bytes of (const juce::MemoryBlock& block);
juce::MemoryBlock block (const Bytes& b);
// For failure messages: the bytes as hex digits, 16 to a line.
std::string dump (const Bytes& b);
}
