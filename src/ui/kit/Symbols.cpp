/*
 * Builds icons as filled paths in a unit box and draws them through an image. Lines are turned
 * into outlines first, so one fillPath() call renders strokes and solid parts alike.
 * createSymbolPath() picks a shape by name from the small builders above it, and drawSymbol()
 * scales the result, colours it and centres it. No path is cached: each draw builds its shape
 * again.
 */
#include "ui/kit/Symbols.h"

#include <cmath>

namespace
{
using Pt = juce::Point<float>;

// Turns a line into the area its stroke covers, with round joints and ends. The ends reach half
// the width beyond the points, so coordinates need that much room inside the unit box.
juce::Path strokedOutline (const juce::Path& line, float width)
{
    juce::Path out;
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (out, line);
    return out;
}

// A closed curve's outline with square corners and flat ends.
juce::Path mitredOutline (const juce::Path& closed, float width)
{
    juce::Path out;
    juce::PathStrokeType (width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createStrokedPath (out, closed);
    return out;
}

// Joins the points in order. An open result suits stroking; a closed one can also be filled as it
// is, as the arrowheads are.
juce::Path polyline (std::initializer_list<Pt> points, bool closed)
{
    juce::Path p;
    bool first = true;
    for (auto pt : points)
    {
        if (first)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
        first = false;
    }
    if (closed)
        p.closeSubPath();
    return p;
}

juce::Path strokedPolyline (std::initializer_list<Pt> points, bool closed = false)
{
    return strokedOutline (polyline (points, closed), 0.1f);
}

// The base shape points down and is turned about the box's centre. Positive angles turn clockwise
// on screen, so -90 moves the tip from (0.5, 0.62) to (0.62, 0.5), pointing right.
juce::Path chevronPath (float angleDegrees, float strokeWidth)
{
    auto p = strokedOutline (polyline ({ { 0.25f, 0.38f }, { 0.5f, 0.62f }, { 0.75f, 0.38f } }, false), strokeWidth);
    p.applyTransform (juce::AffineTransform::rotation (juce::degreesToRadians (angleDegrees), 0.5f, 0.5f));
    return p;
}

juce::Path discWithHole (const juce::Path& hole)
{
    juce::Path p;
    p.addEllipse (0.05f, 0.05f, 0.9f, 0.9f);
    // With the even-odd rule an area covered twice is left empty, so the added shape cuts a hole
    // whichever way its outline runs.
    p.setUsingNonZeroWinding (false);
    p.addPath (hole);
    return p;
}

juce::Path exclamationMarkPath()
{
    juce::Path p;
    p.addRoundedRectangle (0.44f, 0.24f, 0.12f, 0.34f, 0.06f);
    p.addEllipse (0.43f, 0.64f, 0.14f, 0.14f);
    return p;
}

juce::Path circularArrowPath (bool clockwise)
{
    juce::Path arc;
    // The angles are 40 and 320 degrees clockwise from the top, which leaves an 80 degree gap
    // centred there.
    arc.addCentredArc (0.5f, 0.5f, 0.32f, 0.32f, 0.0f, 0.698132f, 5.58505f, true);
    auto p = strokedOutline (arc, 0.1f);
    // Added after stroking, so the arrowhead is a plain filled triangle at the 40 degree end and
    // is not thickened.
    p.addPath (polyline ({ { 0.62f, 0.12f }, { 0.88f, 0.2f }, { 0.66f, 0.34f } }, true));
    if (! clockwise)
        p.applyTransform (juce::AffineTransform (-1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f));
    return p;
}

juce::Path doubleArrowPath (bool inward)
{
    // One arrow in the upper left quarter, with its tip at (0.14, 0.14) pointing away from the
    // centre. The second arrow is the same shape turned by half a circle.
    auto arrow = strokedPolyline ({ { 0.2f, 0.2f }, { 0.45f, 0.45f } });
    arrow.addPath (polyline ({ { 0.14f, 0.14f }, { 0.42f, 0.18f }, { 0.18f, 0.42f } }, true));
    if (inward)
        arrow.applyTransform (juce::AffineTransform (-1.0f, 0.0f, 0.6f, 0.0f, -1.0f, 0.6f));
    juce::Path p (arrow);
    p.addPath (arrow, juce::AffineTransform::rotation (juce::MathConstants<float>::pi, 0.5f, 0.5f));
    return p;
}

juce::Path gearPath()
{
    const Pt centre { 0.5f, 0.5f };
    const float pi = juce::MathConstants<float>::pi;
    juce::Path p;
    for (int i = 0; i < 8; ++i)
    {
        // One tooth every 45 degrees: two points on the inner radius at 22.5 degrees to either
        // side, and two on the outer radius at 9 degrees. The last inner point of a tooth
        // coincides with the first of the next, so the teeth meet without a flat valley.
        const float a = (float) i * pi / 4.0f;
        const Pt points[] = { pointOnCircle (centre, 0.34f, a - pi / 8.0f), pointOnCircle (centre, 0.44f, a - pi / 20.0f),
                              pointOnCircle (centre, 0.44f, a + pi / 20.0f), pointOnCircle (centre, 0.34f, a + pi / 8.0f) };
        for (int k = 0; k < 4; ++k)
        {
            if (i == 0 && k == 0)
                p.startNewSubPath (points[k]);
            else
                p.lineTo (points[k]);
        }
    }
    p.closeSubPath();
    // Even-odd filling makes the ellipse added next the hole in the hub. The toothed outline has
    // to be closed before it.
    p.setUsingNonZeroWinding (false);
    p.addEllipse (0.36f, 0.36f, 0.28f, 0.28f);
    return p;
}

// y -> a * y + b, for the shapes that squeeze another shape vertically.
juce::AffineTransform verticalMap (float a, float b)
{
    return juce::AffineTransform (1.0f, 0.0f, 0.0f, 0.0f, a, b);
}
}

juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
{
    // Sine and cosine trade places and y is subtracted, because angles start at the top and y
    // grows downwards: angle 0 gives the point straight above the centre, pi / 2 the one to its
    // right.
    return { centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius };
}

juce::Path createSymbolPath (const juce::String& name)
{
    if (name == "chevron.down")
        return chevronPath (0.0f, 0.1f);
    if (name == "chevron.right")
        return chevronPath (-90.0f, 0.1f);
    if (name == "chevron.up.chevron.down")
    {
        juce::Path p;
        // The squeeze thins horizontal edges too, hence the wider stroke: 0.16 * 0.6 is about 0.1.
        // The centre lines end up at y 0.258 to 0.402 here and 0.598 to 0.742 for the lower one,
        // symmetrical about 0.5.
        p.addPath (chevronPath (180.0f, 0.16f), verticalMap (0.6f, 0.03f));
        p.addPath (chevronPath (0.0f, 0.16f), verticalMap (0.6f, 0.37f));
        return p;
    }
    if (name == "arrow.clockwise")
        return circularArrowPath (true);
    if (name == "arrow.counterclockwise")
        return circularArrowPath (false);
    if (name == "arrow.down.right.and.arrow.up.left")
        return doubleArrowPath (true);
    if (name == "arrow.up.left.and.arrow.down.right")
        return doubleArrowPath (false);
    if (name == "line.3.horizontal")
    {
        juce::Path p;
        for (float y : { 0.28f, 0.5f, 0.72f })
            p.addPath (strokedPolyline ({ { 0.18f, y }, { 0.82f, y } }));
        return p;
    }
    if (name == "gearshape")
        return gearPath();
    if (name == "checkmark")
        return strokedPolyline ({ { 0.2f, 0.52f }, { 0.42f, 0.74f }, { 0.8f, 0.26f } });
    if (name == "plus")
    {
        auto p = strokedPolyline ({ { 0.5f, 0.18f }, { 0.5f, 0.82f } });
        p.addPath (strokedPolyline ({ { 0.18f, 0.5f }, { 0.82f, 0.5f } }));
        return p;
    }
    if (name == "list.bullet")
    {
        juce::Path p;
        for (float y : { 0.28f, 0.5f, 0.72f })
        {
            // A line only 0.04 long; its round ends turn it into a dot 0.14 wide.
            p.addPath (strokedPolyline ({ { 0.17f, y }, { 0.21f, y } }));
            p.addPath (strokedPolyline ({ { 0.36f, y }, { 0.82f, y } }));
        }
        return p;
    }
    if (name == "xmark")
    {
        auto p = strokedPolyline ({ { 0.25f, 0.25f }, { 0.75f, 0.75f } });
        p.addPath (strokedPolyline ({ { 0.75f, 0.25f }, { 0.25f, 0.75f } }));
        return p;
    }
    if (name == "square")
    {
        juce::Path r;
        r.addRoundedRectangle (0.22f, 0.22f, 0.56f, 0.56f, 0.1f);
        return mitredOutline (r, 0.1f);
    }
    if (name == "stop.fill")
    {
        juce::Path p;
        p.addRoundedRectangle (0.24f, 0.24f, 0.52f, 0.52f, 0.08f);
        return p;
    }
    if (name == "stop.circle.fill")
    {
        juce::Path hole;
        hole.addRoundedRectangle (0.33f, 0.33f, 0.34f, 0.34f, 0.06f);
        return discWithHole (hole);
    }
    if (name == "play.circle.fill")
        return discWithHole (polyline ({ { 0.4f, 0.3f }, { 0.72f, 0.5f }, { 0.4f, 0.7f } }, true));
    if (name == "xmark.circle")
    {
        juce::Path ring;
        // Stroked at 0.1, this ring reaches from 0.05 to 0.95, the same outer edge as the filled
        // discs.
        ring.addEllipse (0.1f, 0.1f, 0.8f, 0.8f);
        auto p = mitredOutline (ring, 0.1f);
        p.addPath (strokedPolyline ({ { 0.36f, 0.36f }, { 0.64f, 0.64f } }));
        p.addPath (strokedPolyline ({ { 0.64f, 0.36f }, { 0.36f, 0.64f } }));
        return p;
    }
    if (name == "exclamationmark.circle.fill")
        return discWithHole (exclamationMarkPath());
    if (name == "exclamationmark.triangle.fill")
    {
        auto p = polyline ({ { 0.5f, 0.08f }, { 0.96f, 0.88f }, { 0.04f, 0.88f } }, true);
        p.setUsingNonZeroWinding (false);
        // The mark is cut out of the triangle. Squeezed, it runs from about y 0.37 to 0.81,
        // between the apex at 0.08 and the base at 0.88.
        p.addPath (exclamationMarkPath(), verticalMap (0.82f, 0.17f));
        return p;
    }
    if (name == "magnifyingglass")
    {
        juce::Path ring;
        ring.addEllipse (0.18f, 0.18f, 0.48f, 0.48f);
        auto p = mitredOutline (ring, 0.1f);
        // The handle starts about 0.28 from the ring's centre, inside the ring's band of 0.19 to
        // 0.29, so the two join without a gap.
        p.addPath (strokedPolyline ({ { 0.62f, 0.62f }, { 0.84f, 0.84f } }));
        return p;
    }
    if (name == "folder")
        return strokedPolyline ({ { 0.12f, 0.76f }, { 0.12f, 0.26f }, { 0.4f, 0.26f }, { 0.5f, 0.38f },
                                  { 0.88f, 0.38f }, { 0.88f, 0.76f } }, true);
    if (name == "square.and.arrow.down")
    {
        auto p = strokedPolyline ({ { 0.5f, 0.16f }, { 0.5f, 0.62f } });
        p.addPath (strokedPolyline ({ { 0.3f, 0.44f }, { 0.5f, 0.64f }, { 0.7f, 0.44f } }));
        p.addPath (strokedPolyline ({ { 0.16f, 0.66f }, { 0.16f, 0.86f }, { 0.84f, 0.86f }, { 0.84f, 0.66f } }));
        return p;
    }
    if (name == "square.and.arrow.down.on.square")
    {
        auto p = strokedPolyline ({ { 0.5f, 0.1f }, { 0.5f, 0.5f } });
        p.addPath (strokedPolyline ({ { 0.3f, 0.32f }, { 0.5f, 0.52f }, { 0.7f, 0.32f } }));
        p.addPath (strokedPolyline ({ { 0.16f, 0.54f }, { 0.16f, 0.74f }, { 0.84f, 0.74f }, { 0.84f, 0.54f } }));
        p.addPath (strokedPolyline ({ { 0.28f, 0.91f }, { 0.72f, 0.91f } }));
        return p;
    }
    // drawSymbol() relies on this empty path to skip unknown names.
    return {};
}

void drawSymbol (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area,
                 float size, juce::Colour colour, bool enlarged)
{
    auto path = createSymbolPath (name);
    if (path.isEmpty() || size <= 0.0f)
        return;

    // Rendered at four times its size and scaled down, which smooths its edges.
    const int n = juce::roundToInt (size * 4.0f);
    // A tiny positive size can still round to 0, and an image needs at least one pixel.
    if (n <= 0)
        return;
    juce::Image image (juce::Image::ARGB, n, n, true);

    // The offset keeps the centre fixed: 1.06 * 0.5 - 0.03 = 0.5. An edge at 0.96 moves to about
    // 0.988, still inside the image.
    if (enlarged)
        path.applyTransform (juce::AffineTransform (1.06f, 0.0f, -0.03f, 0.0f, 1.06f, -0.03f));

    {
        // The block ends this context before the image is drawn into g, so the rendering into it
        // is finished by then.
        juce::Graphics ig (image);
        ig.setColour (colour);
        ig.fillPath (path, juce::AffineTransform::scale ((float) n));
    }

    // Centred in the area but not clipped to it: a size larger than the area sticks out equally on
    // opposite sides.
    const juce::Rectangle<float> square (area.getX() + (area.getWidth() - size) / 2.0f,
                                         area.getY() + (area.getHeight() - size) / 2.0f, size, size);
    if (g.getClipBounds().isEmpty())
        return;
    g.drawImage (image, square, juce::RectanglePlacement::centred);
}
