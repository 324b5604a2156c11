/*
 * Turns a peer's messages into bounded, single-line log text and limits how many such lines are
 * admitted per second. Arguments become text first, then the whole line is escaped and only then
 * capped, because escaping lengthens it. The budget is separate from the texts: a caller asks
 * admit before writing, and must keep calling takeLeftOut, since one refused line blocks all later
 * ones until it has reported.
 */
#include "consolelink/ProLinkLog.h"

#include <charconv>

namespace ProLink
{
juce::String escapedPeerText (const juce::String& text)
{
    juce::String escaped;
    escaped.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            escaped << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        else
            escaped += juce::String::charToString (c);
    }

    return escaped;
}

juce::String cappedLogLine (const juce::String& line, int maxCharacters)
{
    if (line.length() <= maxCharacters)
        return line;
    return line.substring (0, maxCharacters) + juce::String::charToString ((juce::juce_wchar) 0x2026);
}

namespace
{
juce::String floatText (float value)
{
    char buffer[64];
    // to_chars writes no terminator and ignores the locale, so the length comes from the end
    // pointer it returns.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String argumentText (const Argument& argument)
{
    if (const auto* i = argument.asInt())
        return juce::String (*i);
    if (const auto* f = argument.asFloat())
        return floatText (*f);
    if (const auto* s = argument.asString())
        return "\"" + *s + "\"";
    if (const auto* b = argument.asBool())
        return *b ? "T" : "F";
    return juce::String::charToString ((juce::juce_wchar) argument.tag());
}
}

// The result can exceed the cap, as the length is tested after each append; consoleSaysLine makes
// the final cut.
juce::String argumentsText (const std::vector<Argument>& arguments)
{
    juce::String text;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (i > 0)
            text << ", ";
        text << argumentText (arguments[i]);

        // Nothing past the cap is ever shown, so a long argument list stops here.
        if (text.length() > maxLogLineCharacters)
            break;
    }
    return text;
}

juce::String consoleSaysLine (const Message& message)
{
    return cappedLogLine (escapedPeerText ("ProLink: the console says " + message.command() + " ["
                                           + argumentsText (message.arguments) + "]"));
}

// With 2 lines per second, calls at 10.0, 10.2 and 10.5 give true, true, false. A call at 11.3 is
// still refused; takeLeftOut at 11.3 then returns 2 and opens a new second there. A negative
// windowStart means no second has begun.
bool LogLineBudget::admit (double nowSeconds)
{
    // A second with lines left out starts over only once takeLeftOut has reported them.
    if (windowStart < 0.0 || (leftOut == 0 && nowSeconds - windowStart >= 1.0))
    {
        windowStart = nowSeconds;
        written = 0;
    }

    if (leftOut == 0 && written < perSecond)
    {
        ++written;
        return true;
    }

    ++leftOut;
    return false;
}

int LogLineBudget::takeLeftOut (double nowSeconds, bool force)
{
    if (leftOut == 0 || (! force && nowSeconds - windowStart < 1.0))
        return 0;

    const int count = leftOut;
    leftOut = 0;
    windowStart = nowSeconds;
    written = 0;
    return count;
}

juce::String leftOutLine (int count)
{
    return "ProLink: " + juce::String (count) + " more messages from the console were not logged";
}
}
