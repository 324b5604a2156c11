/*
 * Measures the whole text first, then ever shorter beginnings with an ellipsis added, dropping one
 * character at a time until one fits the width.
 */
#include "ui/strips/FitText.h"

juce::String fitText (const juce::Font& font, const juce::String& text, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    for (int n = text.length() - 1; n >= 1; --n)
    {
        const auto candidate = text.substring (0, n).trimEnd() + ellipsis;
        if (font.getStringWidthFloat (candidate) <= width)
            return candidate;
    }
    return ellipsis;
}
