#include "KitTestSupport.h"

#include "ui/kit/Symbols.h"

using namespace kit_test;

namespace
{
const char* const allSymbols[] = {
    "chevron.down", "chevron.right", "chevron.up.chevron.down", "arrow.clockwise", "arrow.counterclockwise",
    "arrow.down.right.and.arrow.up.left", "arrow.up.left.and.arrow.down.right", "line.3.horizontal", "gearshape",
    "checkmark", "plus", "list.bullet", "xmark", "square", "stop.fill", "stop.circle.fill", "play.circle.fill",
    "xmark.circle", "exclamationmark.circle.fill", "exclamationmark.triangle.fill", "magnifyingglass", "folder",
    "square.and.arrow.down", "square.and.arrow.down.on.square",
};

juce::Image render (const juce::String& name, int size, juce::Colour colour = juce::Colours::white)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    drawSymbol (g, name, { 0.0f, 0.0f, (float) size, (float) size }, (float) size, colour);
    return image;
}

int inkedPixels (const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                ++n;
    return n;
}

// The alpha at a point of the unit box in a rendered symbol.
int alphaAt (const juce::Image& image, float ux, float uy)
{
    return image.getPixelAt ((int) (ux * (float) image.getWidth()), (int) (uy * (float) image.getHeight())).getAlpha();
}
}

// A name in the table draws nothing, or draws outside its square.
TEST (Symbols, EveryNameDrawsInsideItsSquare)
{
    EXPECT_EQ (std::size (allSymbols), 24u);
    for (auto* name : allSymbols)
    {
        EXPECT_FALSE (createSymbolPath (name).isEmpty()) << name;
        const auto bounds = createSymbolPath (name).getBounds();
        EXPECT_GE (bounds.getX(), -0.01f) << name;
        EXPECT_LE (bounds.getRight(), 1.01f) << name;
        EXPECT_GT (inkedPixels (render (name, 32)), 20) << name;
    }
}

// Names are matched loosely (case, spaces, empty), drawing some symbol for a wrong name.
TEST (Symbols, UnknownOrWronglyCasedNamesDrawNothing)
{
    for (auto* name : { "", "Gearshape", "GEARSHAPE", "gearshape ", " xmark", "x-mark", "chevron.Down", "stop" })
    {
        EXPECT_TRUE (createSymbolPath (name).isEmpty()) << "'" << name << "'";
        EXPECT_EQ (inkedPixels (render (name, 32)), 0) << "'" << name << "'";
    }
}

// A size of zero or less still draws, or a symbol lands off-centre in a larger area.
TEST (Symbols, SymbolSitsCentredInItsAreaAndNothingAtZeroSize)
{
    juce::Image image (juce::Image::ARGB, 64, 32, true);
    {
        juce::Graphics g (image);
        drawSymbol (g, "stop.fill", { 0.0f, 0.0f, 64.0f, 32.0f }, 0.0f, juce::Colours::white);
        drawSymbol (g, "stop.fill", { 0.0f, 0.0f, 64.0f, 32.0f }, -4.0f, juce::Colours::white);
    }
    EXPECT_EQ (inkedPixels (image), 0);
    {
        juce::Graphics g (image);
        drawSymbol (g, "stop.fill", { 0.0f, 0.0f, 64.0f, 32.0f }, 16.0f, juce::Colours::white);
    }
    // The 16 px square sits at (24, 8); stop.fill covers 0.24..0.76 of it.
    EXPECT_EQ (image.getPixelAt (32, 16).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (24 + 2, 16).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (24 + 13, 16).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (12, 16).getAlpha(), 0);
}

// The inner shape of a filled symbol is painted in another colour instead of being
// cut out, so the background would not show through.
TEST (Symbols, HolesOfFilledSymbolsAreTransparent)
{
    const struct { const char* name; float holeX, holeY, solidX, solidY; } cases[] = {
        { "stop.circle.fill", 0.5f, 0.5f, 0.5f, 0.15f },
        { "play.circle.fill", 0.5f, 0.5f, 0.2f, 0.5f },
        { "exclamationmark.circle.fill", 0.5f, 0.4f, 0.25f, 0.5f },
        { "exclamationmark.circle.fill", 0.5f, 0.71f, 0.75f, 0.5f },
        { "exclamationmark.triangle.fill", 0.5f, 0.45f, 0.3f, 0.8f },
        { "gearshape", 0.5f, 0.5f, 0.5f, 0.25f },
    };
    for (const auto& c : cases)
    {
        const auto image = render (c.name, 64, juce::Colour (0xffff0000u));
        EXPECT_EQ (alphaAt (image, c.holeX, c.holeY), 0) << c.name << " hole";
        EXPECT_EQ (alphaAt (image, c.solidX, c.solidY), 255) << c.name << " solid";
    }
}

// The two turning arrows or the two chevrons are not each other's reflection or turn.
TEST (Symbols, CounterclockwiseIsThePixelMirrorOfClockwise)
{
    for (int size : { 16, 64 })
    {
        const auto cw = render ("arrow.clockwise", size), ccw = render ("arrow.counterclockwise", size);
        int largest = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                largest = std::max (largest, std::abs ((int) cw.getPixelAt (x, y).getAlpha()
                                                       - (int) ccw.getPixelAt (size - 1 - x, y).getAlpha()));
        EXPECT_LE (largest, 2) << "size " << size;
        EXPECT_GT (inkedPixels (cw), size);
    }

    // chevron.right is chevron.down turned a quarter turn counter-clockwise.
    const auto down = createSymbolPath ("chevron.down");
    auto turned = down;
    turned.applyTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 0.5f, 0.5f));
    const auto right = createSymbolPath ("chevron.right").getBounds();
    EXPECT_NEAR (right.getX(), turned.getBounds().getX(), 1e-4);
    EXPECT_NEAR (right.getWidth(), turned.getBounds().getWidth(), 1e-4);
    EXPECT_LT (right.getWidth(), right.getHeight());
    EXPECT_TRUE (createSymbolPath ("chevron.right").contains (0.6f, 0.5f));
}

// The symbol's colour (alpha included) is not what is drawn.
TEST (Symbols, ColourAndAlphaAreBakedIn)
{
    const auto image = render ("stop.fill", 32, Theme::textDim);
    const auto centre = image.getPixelAt (16, 16);
    EXPECT_EQ (centre.getAlpha(), Theme::textDim.getAlpha());
    EXPECT_TRUE (close (centre, Theme::textDim, 2));
}

// The gallery of all 24 at 16 and 64 px: rendered here, compared with the one kept in
// docs/screenshots/ so that a changed shape shows.
TEST (Symbols, GalleryMatchesTheKeptOne)
{
    const int cell = 80, columns = 6, rows = 8;
    juce::Image gallery (juce::Image::ARGB, columns * cell, rows * cell, true);
    {
        juce::Graphics g (gallery);
        g.fillAll (Theme::windowBackground);
        for (int i = 0; i < 24; ++i)
        {
            const int col = i % columns, row = (i / columns) * 2;
            const juce::Rectangle<float> small ((float) (col * cell), (float) (row * cell), (float) cell, 24.0f);
            const juce::Rectangle<float> large ((float) (col * cell), (float) (row * cell + cell), (float) cell, (float) cell);
            // A symbol's image is drawn at the context's opacity, which the caption changed.
            g.setOpacity (1.0f);
            drawSymbol (g, allSymbols[i], small, 16.0f, Theme::text);
            drawSymbol (g, allSymbols[i], large, 64.0f, Theme::text);
            g.setColour (Theme::textFaint);
            g.setFont (Theme::font (8.0f, false));
            g.drawFittedText (allSymbols[i], col * cell + 2, row * cell + 26, cell - 4, cell - 28, juce::Justification::centredTop, 4);
        }
    }
    ASSERT_TRUE (savePng (gallery, outputFile ("symbols-gallery.png")));

    const auto kept = loadPng (juce::File (TENVORA_SOURCE_DIR).getChildFile ("docs/screenshots/symbols-gallery.png"));
    ASSERT_TRUE (kept.isValid());
    ASSERT_EQ (kept.getBounds(), gallery.getBounds());
    // Only the symbols are compared: the captions' fonts differ between machines.
    int differing = 0;
    for (int i = 0; i < 24; ++i)
    {
        const int col = i % columns, row = (i / columns) * 2;
        for (int y = row * cell + cell; y < row * cell + 2 * cell; ++y)
            for (int x = col * cell; x < col * cell + cell; ++x)
                if (! close (kept.getPixelAt (x, y), gallery.getPixelAt (x, y), 8))
                    ++differing;
        for (int y = row * cell; y < row * cell + 24; ++y)
            for (int x = col * cell + cell / 2 - 12; x < col * cell + cell / 2 + 12; ++x)
                if (! close (kept.getPixelAt (x, y), gallery.getPixelAt (x, y), 8))
                    ++differing;
    }
    EXPECT_EQ (differing, 0);
}
