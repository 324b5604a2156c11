/*
 * Picks an argument's type tag by its position in Value, so reordering the variant changes tags.
 */
#include "consolelink/Argument.h"

namespace ProLink
{
char Argument::tag() const noexcept
{
    switch (value.index())
    {
        case 0: return 'i';
        case 1: return 'f';
        case 2: return 's';
        case 3: return std::get<bool> (value) ? 'T' : 'F';
        case 4: return '[';
        default: return ']';
    }
}
}
