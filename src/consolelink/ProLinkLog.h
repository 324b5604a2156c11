#pragma once

#include "consolelink/Message.h"

// The console link's log texts. Whatever a peer sends (names, discovery texts,
// arguments) is written with its control characters escaped, so one message gives
// one line that cannot fake others, and every line is capped in length.
namespace ProLink
{
inline constexpr int maxLogLineCharacters = 1000;

// The text with every control character (below U+0020, U+007F to U+009F) written
// as "\x" and two hexadecimal digits.
juce::String escapedPeerText (const juce::String& text);

// The first maxCharacters characters and "…" when the line is longer.
juce::String cappedLogLine (const juce::String& line, int maxCharacters = maxLogLineCharacters);

// The arguments joined by ", ": an integer in decimal, a float as its shortest
// decimal text, a text between double quotation marks, a bool as T or F, the array
// markers as [ and ].
juce::String argumentsText (const std::vector<Argument>& arguments);

// "ProLink: the console says " + the command + " [" + the arguments + "]", escaped
// and capped.
juce::String consoleSaysLine (const Message& message);

// How many "the console says" lines may be written per second. Lines over the
// budget are counted instead, and one line tells how many were left out once the
// second has passed, so a burst of messages cannot push the log over its size.
class LogLineBudget
{
public:
    explicit LogLineBudget (int linesPerSecond) : perSecond (linesPerSecond) {}

    // Whether a line may be written at `nowSeconds`; counts it as left out if not.
    // Once lines were left out, none is admitted until takeLeftOut has reported them.
    bool admit (double nowSeconds);

    // The number of lines left out in a second that has ended by `nowSeconds` (all of
    // them with `force`), and the count starts again; 0 when none were left out.
    int takeLeftOut (double nowSeconds, bool force = false);

private:
    int perSecond;
    double windowStart = -1.0;
    int written = 0;
    int leftOut = 0;
};

// "ProLink: " + count + " more messages from the console were not logged".
juce::String leftOutLine (int count);
}
