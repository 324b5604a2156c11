#pragma once

#include <juce_graphics/juce_graphics.h>

// A text shortened to fit a width in a font: the text itself when it fits, else the
// longest beginning of it (trailing blanks removed) followed by "…" that fits, and "…"
// alone when nothing of it does.
juce::String fitText (const juce::Font& font, const juce::String& text, float width);
