#pragma once

#include "consolelink/Argument.h"

#include <optional>
#include <vector>

namespace ProLink
{
// One addressed message of the console link, its arguments in wire order.
struct Message
{
    juce::String address;
    std::vector<Argument> arguments;

    // The text after the last "/" of the address (the whole address without one);
    // commands are compared exactly, case and all.
    juce::String command() const;

    // Argument `index` (from 0); nothing when out of range or of another kind.
    // getInt also takes a float, rounded to the nearest integer with halves away
    // from zero; a float that is not a number, infinite or outside the int32 range
    // reads as 0.
    std::optional<int> getInt (size_t index) const;
    std::optional<juce::String> getString (size_t index) const;
    std::optional<bool> getBool (size_t index) const;

    bool operator== (const Message& other) const = default;
};
}
