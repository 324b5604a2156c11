// What a channel strip draws itself: the panel (open towards a chained neighbour), the
// red edge bars of a channel left out of snapshots, the badge with its number or the
// arrow from above, the delay-compensation ring and the "BYPASSED" mark; and the
// badge's tooltip.
#include "ui/strips/ChannelStripComponent.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

#include <cmath>

namespace
{
// A rounded rectangle whose top corners are rounded only when top is set, and whose
// bottom corners only when bottom is set.
juce::Path roundedWithCorners (juce::Rectangle<float> r, float radius, bool top, bool bottom)
{
    juce::Path p;
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), radius, radius, top, top, bottom, bottom);
    return p;
}

// The outline of a rounded rectangle, left open on the top side (openTop) or on the
// bottom side, where a chained neighbour continues it.
juce::Path openOutline (juce::Rectangle<float> r, float radius, bool openTop, bool openBottom)
{
    juce::Path p;
    const float x = r.getX(), y = r.getY(), right = r.getRight(), bottom = r.getBottom();
    if (openBottom)
    {
        p.startNewSubPath (x, bottom);
        p.lineTo (x, y + radius);
        p.quadraticTo (x, y, x + radius, y);
        p.lineTo (right - radius, y);
        p.quadraticTo (right, y, right, y + radius);
        p.lineTo (right, bottom);
    }
    else if (openTop)
    {
        p.startNewSubPath (x, y);
        p.lineTo (x, bottom - radius);
        p.quadraticTo (x, bottom, x + radius, bottom);
        p.lineTo (right - radius, bottom);
        p.quadraticTo (right, bottom, right, bottom - radius);
        p.lineTo (right, y);
    }
    else
    {
        p.addRoundedRectangle (r, radius);
    }
    return p;
}

constexpr float barArcAngle = 1.4137167f;   // 81 degrees
constexpr int barArcPoints = 11;
constexpr float barArcRadius = 7.5f;
}

juce::Rectangle<float> ChannelStripComponent::getBadgeBounds() const
{
    const float h = (float) getHeight();
    const float top = (h - 32.0f) / 2.0f;
    if (fedFromAbove())
        return { 10.0f, 0.0f, 32.0f, top + 32.0f };
    if (feedsBelow())
        return { 10.0f, top, 32.0f, h - top };
    return { 10.0f, top, 32.0f, 32.0f };
}

void ChannelStripComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const bool above = fedFromAbove();
    const bool below = feedsBelow();
    const auto& strip = host.channels[(size_t) channel];

    // Background: a panel, or, chained, a panel open towards the other strip with the
    // chain's outline on the other three sides.
    if (! above && ! below)
    {
        Theme::drawPanel (g, { 0.0f, 0.0f, w, h }, 9.0f, Theme::panel);
    }
    else
    {
        g.setColour (Theme::panel);
        g.fillPath (roundedWithCorners ({ 0.0f, 0.0f, w, h }, 9.0f, ! above, ! below));

        juce::Path outline;
        if (below)
        {
            outline.startNewSubPath (0.5f, h);
            outline.lineTo (0.5f, 9.5f);
            outline.quadraticTo (0.5f, 0.5f, 9.5f, 0.5f);
            outline.lineTo (w - 9.5f, 0.5f);
            outline.quadraticTo (w - 0.5f, 0.5f, w - 0.5f, 9.5f);
            outline.lineTo (w - 0.5f, h);
        }
        else
        {
            outline.startNewSubPath (0.5f, 0.0f);
            outline.lineTo (0.5f, h - 9.5f);
            outline.quadraticTo (0.5f, h - 0.5f, 9.5f, h - 0.5f);
            outline.lineTo (w - 9.5f, h - 0.5f);
            outline.quadraticTo (w - 0.5f, h - 0.5f, w - 0.5f, h - 9.5f);
            outline.lineTo (w - 0.5f, 0.0f);
        }
        g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x8c));
        g.strokePath (outline, juce::PathStrokeType (1.0f));
    }

    // Left out of snapshots: a red bar down each side, fading out along the rounded
    // corners and running on to the edge where the chain continues.
    if (strip.excludedFromSnapshots)
    {
        const float rise = barArcRadius * std::sin (barArcAngle);
        const float topEnd = above ? 0.0f : 9.0f - rise;
        const float bottomEnd = below ? h : h - 9.0f + rise;

        juce::Path bar;
        if (above)
        {
            bar.startNewSubPath (1.5f, 0.0f);
        }
        else
        {
            for (int k = 0; k < barArcPoints; ++k)
            {
                const float a = barArcAngle * (float) (barArcPoints - 1 - k) / (float) (barArcPoints - 1);
                const juce::Point<float> p (9.0f - barArcRadius * std::cos (a), 9.0f - barArcRadius * std::sin (a));
                if (k == 0)
                    bar.startNewSubPath (p);
                else
                    bar.lineTo (p);
            }
        }
        bar.lineTo (1.5f, h - 9.0f);
        if (below)
        {
            bar.lineTo (1.5f, h);
        }
        else
        {
            for (int k = 1; k < barArcPoints; ++k)
            {
                const float a = barArcAngle * (float) k / (float) (barArcPoints - 1);
                bar.lineTo (9.0f - barArcRadius * std::cos (a), h - 9.0f + barArcRadius * std::sin (a));
            }
        }
        juce::Path mirrored (bar);
        mirrored.applyTransform (juce::AffineTransform (-1.0f, 0.0f, w, 0.0f, 1.0f, 0.0f));
        bar.addPath (mirrored);

        const auto full = Theme::danger.withAlpha ((juce::uint8) 0xe6);
        juce::ColourGradient gradient (above ? full : full.withAlpha (0.0f), 0.0f, topEnd,
                                       below ? full : full.withAlpha (0.0f), 0.0f, bottomEnd, false);
        const float span = bottomEnd - topEnd;
        if (span > 0.0f)
        {
            gradient.addColour (juce::jlimit (0.0, 1.0, (double) ((9.0f - topEnd) / span)), full);
            gradient.addColour (juce::jlimit (0.0, 1.0, (double) ((h - 9.0f - topEnd) / span)), full);
        }
        g.setGradientFill (gradient);
        g.strokePath (bar, juce::PathStrokeType (3.0f));
    }

    const int colour = displayColour();
    const auto badge = getBadgeBounds();
    g.setColour (colour != 0 ? Theme::channelColours (colour).fill : Theme::accent.withAlpha ((juce::uint8) 0x24));
    g.fillPath (roundedWithCorners (badge, 5.0f, ! above, ! below));

    const auto mark = colour != 0 ? Theme::channelColours (colour).colour : Theme::accent;
    g.setColour (mark);
    if (above)
    {
        // An arrow from the strip above into this one.
        const float cx = badge.getX() + 16.0f;
        const float cy = h / 2.0f;
        juce::Path arrow;
        arrow.startNewSubPath (cx - 7.0f, cy - 8.0f);
        arrow.lineTo (cx - 7.0f, cy + 4.0f);
        arrow.lineTo (cx + 3.0f, cy + 4.0f);
        g.strokePath (arrow, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        juce::Path head;
        head.addTriangle (cx + 2.0f, cy, cx + 2.0f, cy + 8.0f, cx + 8.5f, cy + 4.0f);
        g.fillPath (head);
    }
    else
    {
        g.setFont (Theme::font (13.0f, true));
        g.drawText (juce::String (channel + 1), juce::Rectangle<float> (badge.getX(), (h - 32.0f) / 2.0f, 32.0f, 32.0f),
                    juce::Justification::centred, false);
    }

    // The badge's ring while the channel takes part in delay compensation: red on the
    // channel the others are held back to.
    const int engineIndex = chainEngineIndex();
    if (host.routingEngine().delayCompensation && host.channels[(size_t) engineIndex].compensated)
    {
        g.setColour ((host.isSlowestChannel (engineIndex) ? Theme::danger : Theme::warning).withAlpha (0.85f));
        g.strokePath (openOutline (badge.reduced (1.25f), 5.0f, above, below), juce::PathStrokeType (2.5f));
    }

    if (strip.bypass)
    {
        const auto sw = bypassButton.getBounds();
        g.setColour (Theme::textDim);
        g.setFont (Theme::font (8.0f, true, 0.6f));
        g.drawText (translateText ("BYPASSED"), juce::Rectangle<int> (sw.getX(), sw.getBottom() + 1, sw.getWidth(), 10),
                    juce::Justification::centredRight, false);
    }
}

juce::String ChannelStripComponent::getTooltip()
{
    if (! host.routingEngine().delayCompensation || ! getBadgeBounds().contains (getMouseXYRelative().toFloat()))
        return {};

    const int index = chainEngineIndex();
    juce::String latency;
    if (const auto figures = host.channelLatency (index))
    {
        latency = translateWith ("Latency: %1 ms", juce::String (figures->first, 1));
        if (figures->second > 0.0)
            latency += translateWith (", held back %1 ms", juce::String (figures->second, 1));
    }

    if (! Theme::HoverHelp)
        return latency;

    juce::String hint;
    if (host.channels[(size_t) index].compensated)
        hint = host.isSlowestChannel (index)
                   ? translateText ("This channel has the most latency: the others are held back to match it. Click to leave it out of delay compensation")
                   : translateText ("Held back to line up with the channel with the most latency. Click to leave it out of delay compensation");
    else
        hint = translateText ("Left out of delay compensation. Click to put it back in");

    return latency.isNotEmpty() ? latency + "\n" + hint : hint;
}
