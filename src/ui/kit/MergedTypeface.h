#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace Theme
{
// The interface's sans-serif typeface: one face for Latin (and every character it
// has), another for Chinese. JUCE on Linux lists no font collections (.ttc) and draws
// a face's missing-character box instead of falling back, so the two faces are
// merged here glyph by glyph: a character comes from the Latin face when that face
// maps it, else from the Chinese face when that one does, else (the box) from the
// Latin face. Glyphs are copied on first use.
class MergedTypeface : public juce::CustomTypeface
{
public:
    enum class Source { none, latin, chinese };

    ~MergedTypeface() override;

    // The process-wide merged typeface in regular or bold, or nothing when the Latin
    // face's file is not installed.
    static juce::Typeface::Ptr get (bool bold);

    // Which face gives a character (none: neither maps it, the Latin box is drawn).
    Source sourceOf (juce::juce_wchar character) const;

    bool loadGlyphIfPossible (juce::juce_wchar character) override;

private:
    struct Face;
    MergedTypeface (std::unique_ptr<Face> latin, std::unique_ptr<Face> chinese, bool bold);

    std::unique_ptr<Face> latin, chinese;
    JUCE_DECLARE_NON_COPYABLE (MergedTypeface)
};
}
