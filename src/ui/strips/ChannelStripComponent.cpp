#include "ui/strips/ChannelStripComponent.h"

#include "controller/HostController.h"
#include "ui/kit/Theme.h"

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
}

ChannelStripComponent::ChannelStripComponent (HostController& h, int channelIndex)
    : host (h), channel (channelIndex)
{
    setOpaque (false);
    refresh();
}

ChannelStripComponent::~ChannelStripComponent() = default;

bool ChannelStripComponent::fedFromAbove() const
{
    return host.channels[(size_t) channel].inputFromAbove;
}

bool ChannelStripComponent::feedsBelow() const
{
    return channel < HostController::numChannels - 1 && host.channels[(size_t) channel + 1].inputFromAbove;
}

int ChannelStripComponent::chainEngineIndex() const
{
    return feedsBelow() ? channel + 1 : channel;
}

// A chained pair shows the upper channel's colour on both strips.
int ChannelStripComponent::displayColour() const
{
    if (fedFromAbove() && channel > 0)
        return host.channels[(size_t) channel - 1].colour;
    return host.channels[(size_t) channel].colour;
}

void ChannelStripComponent::refresh()
{
    const int state = (feedsBelow() ? 2 : 0) | (fedFromAbove() ? 1 : 0);
    if (state != chainState)
        chainState = state;
    repaint();
}

juce::Rectangle<float> ChannelStripComponent::getBadgeBounds() const
{
    const float h = (float) getHeight();
    const float top = (float) ((getHeight() - 32) / 2);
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
        g.drawText (juce::String (channel + 1), juce::Rectangle<float> (badge.getX(), (float) ((getHeight() - 32) / 2), 32.0f, 32.0f),
                    juce::Justification::centred, false);
    }
}
