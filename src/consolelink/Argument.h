#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <variant>

namespace ProLink
{
// The markers that bracket an array inside a flat argument list.
struct ArrayBegin { bool operator== (const ArrayBegin&) const = default; };
struct ArrayEnd   { bool operator== (const ArrayEnd&) const = default; };

// One message argument: exactly one of an int32 (tag i), a float (f), a text (s),
// a bool (T or F) or an array marker ([ or ]).
class Argument
{
public:
    using Value = std::variant<std::int32_t, float, juce::String, bool, ArrayBegin, ArrayEnd>;

    // One constructor per alternative and no others, so that a double or a pointer
    // never picks an alternative by a silent conversion.
    Argument (std::int32_t v) : value (v) {}
    Argument (float v) : value (v) {}
    Argument (const juce::String& v) : value (v) {}
    Argument (const char* v) : value (juce::String::fromUTF8 (v)) {}
    Argument (bool v) : value (v) {}
    Argument (ArrayBegin v) : value (v) {}
    Argument (ArrayEnd v) : value (v) {}
    Argument (double) = delete;

    // The type tag written for this argument.
    char tag() const noexcept;

    const std::int32_t* asInt() const noexcept     { return std::get_if<std::int32_t> (&value); }
    const float* asFloat() const noexcept          { return std::get_if<float> (&value); }
    const juce::String* asString() const noexcept  { return std::get_if<juce::String> (&value); }
    const bool* asBool() const noexcept            { return std::get_if<bool> (&value); }

    bool operator== (const Argument& other) const { return value == other.value; }

    Value value;
};
}
