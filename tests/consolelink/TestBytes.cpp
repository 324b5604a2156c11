/*
 * Builds byte vectors from hex digits, text and integers, joins them, and converts them to and
 * from JUCE memory blocks, with each call returning its own result.
 */
#include "consolelink/TestBytes.h"

#include <stdexcept>

namespace bytes
{
Bytes hex (const std::string& digits)
{
    Bytes out;
    // The first digit of an unfinished byte; -1 means none, since 0 is a valid digit.
    int pending = -1;

    for (const char c : digits)
    {
        // Skipped even inside a pair, so "5 7" gives one byte, 0x57; a carriage return throws.
        if (c == ' ' || c == '\n' || c == '\t')
            continue;

        const int value = (c >= '0' && c <= '9') ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (value < 0)
            throw std::invalid_argument ("not a hex digit");

        if (pending < 0)
            pending = value;
        else
        {
            out.push_back ((std::uint8_t) (pending * 16 + value));
            pending = -1;
        }
    }

    if (pending >= 0)
        throw std::invalid_argument ("odd number of hex digits");
    return out;
}

Bytes text (const std::string& characters)
{
    return Bytes (characters.begin(), characters.end());
}

Bytes zeros (size_t count)
{
    return Bytes (count, 0);
}

Bytes be32 (std::uint32_t value)
{
    // Each cast keeps the low 8 bits: 0x01020304 >> 16 is 0x0102, which leaves 0x02.
    return { (std::uint8_t) (value >> 24), (std::uint8_t) (value >> 16), (std::uint8_t) (value >> 8), (std::uint8_t) value };
}

// The left operand is a copy, so a + a never inserts a vector into itself.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes of (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

juce::MemoryBlock block (const Bytes& b)
{
    return juce::MemoryBlock (b.data(), b.size());
}

std::string dump (const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < b.size(); ++i)
    {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
        // Index 15 ends the first line; a shorter last line ends in a blank.
        out += (i % 16 == 15) ? '\n' : ' ';
    }
    return out;
}
}
