#pragma once

#include <juce_core/juce_core.h>

// Every user-visible text goes through these: the whole English text (placeholders
// and all) is translated first, then "%1", "%2", ... are filled in that order.
juce::String translateText (const juce::String& text);
juce::String translateWith (const juce::String& text, const juce::String& a1);
juce::String translateWith2 (const juce::String& text, const juce::String& a1, const juce::String& a2);
juce::String translateWith3 (const juce::String& text, const juce::String& a1, const juce::String& a2, const juce::String& a3);
juce::String translateWithInt (const juce::String& text, int n);
juce::String translateWithStringInt (const juce::String& text, const juce::String& a1, int n);
juce::String translateWithIntString (const juce::String& text, int n, const juce::String& a2);
juce::String translateWithInts (const juce::String& text, int n, int m);
juce::String translateWithArgs3 (const juce::String& text, const juce::String& a1, const juce::String& a2, int a3);
juce::String translateWithArgs4 (const juce::String& text, const juce::String& a1, const juce::String& a2, int a3, int a4);

// The filling step alone: placeholder k is replaced by args[k - 1], k = 1, 2, ... in
// turn, each step over the whole current text (so a "%2" inside the first argument is
// filled by the second step).
juce::String fillPlaceholders (juce::String text, std::initializer_list<juce::String> args);
