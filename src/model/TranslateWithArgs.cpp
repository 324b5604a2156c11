/*
 * Looks a text up in JUCE's current translations, then fills its numbered placeholders. The lookup
 * has to come first because the text with its placeholders still in it is the key. Integers become
 * decimal text, and their position in the argument list decides which placeholder they fill.
 */
#include "model/TranslateWithArgs.h"

juce::String fillPlaceholders (juce::String text, std::initializer_list<juce::String> args)
{
    int k = 1;
    // Each step replaces every occurrence: "%1 of %2" with 3 and 8 becomes "3 of %2", then "3 of
    // 8". A placeholder without an argument stays in the text, and %1 also matches the start of
    // %10.
    for (const auto& arg : args)
        text = text.replace ("%" + juce::String (k++), arg);
    return text;
}

juce::String translateText (const juce::String& text)
{
    return juce::translate (text);
}

juce::String translateWith (const juce::String& text, const juce::String& a1)
{
    return fillPlaceholders (juce::translate (text), { a1 });
}

juce::String translateWith2 (const juce::String& text, const juce::String& a1, const juce::String& a2)
{
    return fillPlaceholders (juce::translate (text), { a1, a2 });
}

juce::String translateWith3 (const juce::String& text, const juce::String& a1, const juce::String& a2, const juce::String& a3)
{
    return fillPlaceholders (juce::translate (text), { a1, a2, a3 });
}

juce::String translateWithInt (const juce::String& text, int n)
{
    return fillPlaceholders (juce::translate (text), { juce::String (n) });
}

juce::String translateWithStringInt (const juce::String& text, const juce::String& a1, int n)
{
    return fillPlaceholders (juce::translate (text), { a1, juce::String (n) });
}

juce::String translateWithIntString (const juce::String& text, int n, const juce::String& a2)
{
    return fillPlaceholders (juce::translate (text), { juce::String (n), a2 });
}

juce::String translateWithInts (const juce::String& text, int n, int m)
{
    return fillPlaceholders (juce::translate (text), { juce::String (n), juce::String (m) });
}

juce::String translateWithArgs3 (const juce::String& text, const juce::String& a1, const juce::String& a2, int a3)
{
    return fillPlaceholders (juce::translate (text), { a1, a2, juce::String (a3) });
}

juce::String translateWithArgs4 (const juce::String& text, const juce::String& a1, const juce::String& a2, int a3, int a4)
{
    return fillPlaceholders (juce::translate (text), { a1, a2, juce::String (a3), juce::String (a4) });
}
