/*
 * Reads a message's command and typed arguments, giving nothing instead of failing when an
 * argument is missing or of another kind.
 */
#include "consolelink/Message.h"

#include <cmath>
#include <limits>

namespace ProLink
{
juce::String Message::command() const
{
    // "/mix/go" gives "go", and an address that ends in "/" gives an empty command.
    const int slash = address.lastIndexOfChar ('/');
    return slash < 0 ? address : address.substring (slash + 1);
}

std::optional<int> Message::getInt (size_t index) const
{
    if (index >= arguments.size())
        return std::nullopt;

    const auto& argument = arguments[index];

    if (auto* i = argument.asInt())
        return *i;

    if (auto* f = argument.asFloat())
    {
        // Range-checked in double before the conversion, which is undefined outside it.
        const double rounded = std::round ((double) *f);
        // The upper limit 2147483647 is exact in double; in float it would become 2147483648 and
        // let that value through to the conversion.
        if (! std::isfinite (rounded)
            || rounded < (double) std::numeric_limits<std::int32_t>::min()
            || rounded > (double) std::numeric_limits<std::int32_t>::max())
            return 0;
        return (int) rounded;
    }

    return std::nullopt;
}

std::optional<juce::String> Message::getString (size_t index) const
{
    if (index < arguments.size())
        if (auto* s = arguments[index].asString())
            return *s;
    return std::nullopt;
}

std::optional<bool> Message::getBool (size_t index) const
{
    if (index < arguments.size())
        if (auto* b = arguments[index].asBool())
            return *b;
    return std::nullopt;
}
}
