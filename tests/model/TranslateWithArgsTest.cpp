/*
 * Checks that the translate functions look up the whole text first and then fill %1, %2 and so on
 * one after the other, each step searching the result of the step before. The table covers filling
 * with no translation installed by the test, the second test the lookup with a small Spanish one.
 */
#include "model/TranslateWithArgs.h"

#include <gtest/gtest.h>

namespace
{
// Installs a translation for the test's duration; JUCE owns the object while installed.
struct ScopedTranslation
{
    explicit ScopedTranslation (const juce::String& fileContent)
    {
        // The false keeps the lookup case sensitive.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (fileContent, false));
    }
    // The mappings are global to the process, so leaving them installed would translate texts in
    // later tests.
    ~ScopedTranslation() { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};
}

TEST (TranslateWithArgs, PlaceholderFillingTable)
{
    struct Case { const char* what; juce::String result; const char* expected; };
    // The results are computed while this array is built, before the loop runs. The last row goes
    // "%1", "%2%3", "%3%3", "99": the second step puts in a new %3 and the third fills both.
    const Case cases[] = {
        { "one argument fills %1 only", translateWith ("%1 and %2", "a"), "a and %2" },
        { "a repeated placeholder is filled everywhere",
          translateWithArgs3 ("%1 takes the place of %2 on channel %3. %2 is taken out of the chain.", "Comp", "Gate", 4),
          "Comp takes the place of Gate on channel 4. Gate is taken out of the chain." },
        { "the second step fills a %2 the first argument brought", translateWith2 ("[%1]", "x%2y", "B"), "[xBy]" },
        { "%10 is hit by the first step", translateWith ("%10", "a"), "a0" },
        { "an argument holding %1 survives its own step", translateWith ("<%1>", "%1"), "<%1>" },
        { "a percent without a digit stays", translateWithInt ("100% of %1", 3), "100% of 3" },
        { "ints are signed decimals", translateWithInts ("%1/%2", -7, 2147483647), "-7/2147483647" },
        { "string then int", translateWithStringInt ("%1 on %2", "Gain", 12), "Gain on 12" },
        { "int then string", translateWithIntString ("%1: %2", 3, "x"), "3: x" },
        { "three strings", translateWith3 ("%3%2%1", "a", "b", "c"), "cba" },
        { "four arguments", translateWithArgs4 ("%1 %2 %3 %4", "a", "b", 3, 4), "a b 3 4" },
        { "no placeholders", translateText ("Plain"), "Plain" },
        { "a later step searches inserted text", translateWithArgs3 ("%1", "%2%3", "%3", 9), "99" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.result, juce::String (c.expected)) << c.what;
}

TEST (TranslateWithArgs, TranslatesTheWholeTextBeforeFilling)
{
    ScopedTranslation spanish ("language: Spanish\n"
                               "\"%1 of %2\" = \"%2 de %1\"\n"
                               "\"Stop\" = \"Parar\"\n");
    // The translation swaps the placeholders: "%2 de %1" becomes "%2 de a", then "b de a". Filling
    // first would look up "a of b", which has no entry.
    EXPECT_EQ (translateWith2 ("%1 of %2", "a", "b"), "b de a");
    EXPECT_EQ (translateText ("Stop"), "Parar");
    // Arguments are never translated here.
    EXPECT_EQ (translateWith ("%1", "Stop"), "Stop");
    // A text without a translation comes back as it is, then filled.
    EXPECT_EQ (translateWithInt ("Channel %1", 3), "Channel 3");
}
