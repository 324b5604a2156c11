/*
 * Merges two font files into one typeface that fills itself on demand. get() opens the files; for
 * a character not yet stored JUCE calls loadGlyphIfPossible(), where sourceOf() picks the face and
 * the outline and advance are copied in. FreeType only tells which characters a face maps, while
 * JUCE supplies the shapes from the same bytes.
 */
#include "ui/kit/MergedTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace Theme
{
namespace
{
FT_Library freeTypeLibrary()
{
    // Runs once; a failure is kept as null, and Face::open() then gives no face.
    static FT_Library library = []
    {
        FT_Library l = nullptr;
        if (FT_Init_FreeType (&l) != 0)
            return (FT_Library) nullptr;
        return l;
    }();
    return library;
}

// The font folders of this system and the user, searched for a face's file by name.
juce::File findFontFile (const juce::StringArray& fileNames)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File roots[] = { juce::File ("/usr/share/fonts"), juce::File ("/usr/local/share/fonts"),
                                 home.getChildFile (".local/share/fonts"), home.getChildFile (".fonts") };
    // Names form the outer loop, so an earlier name found in the last folder wins over a later
    // name in the first.
    for (const auto& name : fileNames)
        for (const auto& root : roots)
            if (root.isDirectory())
                for (const auto& entry : juce::RangedDirectoryIterator (root, true, name, juce::File::findFiles))
                    return entry.getFile();
    return {};
}
}

// One face's file held in memory, seen by FreeType (to ask what it maps) and by JUCE
// (for outlines and advances, scaled as JUCE scales every face).
struct MergedTypeface::Face
{
    // FreeType reads from these bytes without copying them, so they must stay unchanged and
    // outlive face. The destructor body closes face before the members are destroyed.
    juce::MemoryBlock data;
    FT_Face face = nullptr;
    juce::Typeface::Ptr typeface;

    static std::unique_ptr<Face> open (const juce::File& file)
    {
        auto f = std::make_unique<Face>();
        if (! file.existsAsFile() || ! file.loadFileAsData (f->data) || f->data.getSize() == 0)
            return {};
        auto* library = freeTypeLibrary();
        if (library == nullptr
            || FT_New_Memory_Face (library, (const FT_Byte*) f->data.getData(), (FT_Long) f->data.getSize(), 0, &f->face) != 0)
            return {};
        // If this fails, destroying f also closes the FreeType face opened above.
        f->typeface = juce::Typeface::createSystemTypefaceFor (f->data.getData(), f->data.getSize());
        if (f->typeface == nullptr)
            return {};
        return f;
    }

    // FreeType returns index 0 for a character the face does not map.
    bool maps (juce::juce_wchar c) const { return FT_Get_Char_Index (face, (FT_ULong) c) != 0; }

    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face (face);
    }
};

MergedTypeface::MergedTypeface (std::unique_ptr<Face> latinFace, std::unique_ptr<Face> chineseFace, bool bold)
    : latin (std::move (latinFace)), chinese (std::move (chineseFace))
{
    // Name and ascent come from the Latin face for both, so latin must not be null here.
    setCharacteristics (latin->typeface->getName(), bold ? "Bold" : "Regular", latin->typeface->getAscent(), L' ');
}

MergedTypeface::~MergedTypeface() = default;

juce::Typeface::Ptr MergedTypeface::get (bool bold)
{
    auto make = [] (bool wantBold) -> juce::Typeface::Ptr
    {
        auto latinFace = Face::open (findFontFile (wantBold ? juce::StringArray { "DejaVuSans-Bold.ttf" }
                                                            : juce::StringArray { "DejaVuSans.ttf" }));
        if (latinFace == nullptr)
            return {};
        // This may be null, and the Latin face then serves alone. Both weights use the same
        // Chinese file, so those characters look alike in regular and bold.
        auto chineseFace = Face::open (findFontFile ({ "DroidSansFallbackFull.ttf", "DroidSansFallback.ttf" }));
        return new MergedTypeface (std::move (latinFace), std::move (chineseFace), wantBold);
    };
    // Both weights are built on the first call and kept, even when empty, so a font installed
    // later is not noticed until the program restarts.
    static const juce::Typeface::Ptr regular = make (false);
    static const juce::Typeface::Ptr boldFace = make (true);
    return bold ? boldFace : regular;
}

MergedTypeface::Source MergedTypeface::sourceOf (juce::juce_wchar c) const
{
    if (latin->maps (c))
        return Source::latin;
    if (chinese != nullptr && chinese->maps (c))
        return Source::chinese;
    return Source::none;
}

bool MergedTypeface::loadGlyphIfPossible (juce::juce_wchar c)
{
    auto& from = sourceOf (c) == Source::chinese ? *chinese->typeface : *latin->typeface;

    juce::Array<int> glyphNumbers;
    juce::Array<float> offsets;
    from.getGlyphPositions (juce::String::charToString (c), glyphNumbers, offsets);
    // JUCE gives one more offset than glyphs: for a single glyph its start and its end, which
    // makes offsets[1] the advance.
    if (glyphNumbers.isEmpty() || offsets.size() < 2)
        return false;

    juce::Path outline;
    from.getOutlineForGlyph (glyphNumbers.getFirst(), outline);
    addGlyph (c, outline, offsets[1]);
    return true;
}
}
