#include "ui/strips/LevelMeterComponent.h"

#include "controller/HostController.h"
#include "ui/kit/Theme.h"

#include <cmath>
#include <utility>

float meterPosition (float x)
{
    if (! (x > 0.0f))
        return 0.0f;
    const float logPart = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (x) + 60.0f) / 60.0f);
    return logPart / 3.0f + 2.0f / 3.0f * juce::jlimit (0.0f, 1.0f, x);
}

namespace
{
float barRadius (juce::Rectangle<float> area)
{
    return juce::jmin (area.getHeight() * 0.5f, 2.0f);
}

// Where the peak mark of a peak at a meter position stands; a peak above full scale
// stays inside the track.
float peakMarkX (juce::Rectangle<float> area, float peakPosition)
{
    return juce::jmin (area.getRight() - 1.5f, area.getX() + area.getWidth() * peakPosition);
}

// The bar areas of a meter of the size: one for a mono side, two (left above right)
// for a stereo one; the second is empty for a mono side.
std::pair<juce::Rectangle<float>, juce::Rectangle<float>> barAreas (float w, float h, bool stereo)
{
    if (! stereo)
        return { { 0.0f, 0.0f, w, h }, {} };
    const float top = juce::jmin (h, (h - 1.0f) * 0.5f);
    const float rest = h - top;
    const float gap = juce::jmin (rest, 1.0f);
    return { { 0.0f, 0.0f, w, top }, { 0.0f, top + gap, w, rest - gap } };
}

// The horizontal span of a bar whose pixels can differ between two pairs of values
// (empty when none can): the level bar's end from the shorter to the longer one (all
// of it when its colour changes or its rounded start shrinks), and the old and the
// new peak marks; a pixel of slack on each side for the antialiased edges.
juce::Range<float> changedSpan (juce::Rectangle<float> area, float oldPeak, float oldLevel, float newPeak, float newLevel)
{
    const float radius = barRadius (area);
    juce::Range<float> span;
    const auto include = [&span] (float start, float end)
    {
        const juce::Range<float> r (start - 1.0f, end + 1.0f);
        span = span.isEmpty() ? r : span.getUnionWith (r);
    };

    const float oldWidth = juce::jmax (0.0f, area.getWidth() * meterPosition (oldLevel));
    const float newWidth = juce::jmax (0.0f, area.getWidth() * meterPosition (newLevel));
    const float shorter = juce::jmin (oldWidth, newWidth), longer = juce::jmax (oldWidth, newWidth);
    if (Theme::meterColour (oldLevel) != Theme::meterColour (newLevel) && longer > 0.0f)
        include (area.getX(), area.getX() + longer);
    else if (oldWidth != newWidth)
        include (shorter < 2.0f * radius + 1.0f ? area.getX() : area.getX() + shorter - radius, area.getX() + longer);

    const float oldMark = meterPosition (oldPeak), newMark = meterPosition (newPeak);
    const bool oldOver = oldPeak >= 1.0f, newOver = newPeak >= 1.0f;
    if (oldMark != newMark || oldOver != newOver)
    {
        if (oldMark > 0.0f)
            include (peakMarkX (area, oldMark), peakMarkX (area, oldMark) + 1.5f);
        if (newMark > 0.0f)
            include (peakMarkX (area, newMark), peakMarkX (area, newMark) + 1.5f);
    }
    return span;
}

void paintBar (juce::Graphics& g, juce::Rectangle<float> area, float peak, float level)
{
    const float radius = barRadius (area);

    g.setColour (Theme::meterTrack);
    g.fillRoundedRectangle (area, radius);

    const float levelWidth = juce::jmax (0.0f, area.getWidth() * meterPosition (level));
    if (levelWidth > 0.0f)
    {
        g.setColour (Theme::meterColour (level));
        g.fillRoundedRectangle (area.withWidth (levelWidth), radius);
    }

    const float peakPosition = meterPosition (peak);
    if (peakPosition > 0.0f)
    {
        const float x = peakMarkX (area, peakPosition);
        g.setColour (peak >= 1.0f ? Theme::meterOver : Theme::text);
        g.fillRoundedRectangle ({ x, area.getY(), 1.5f, area.getHeight() }, radius);
    }
}
}

LevelMeterComponent::LevelMeterComponent (HostController& hostController, int channelIndex, bool inputSide)
    : host (hostController), channel (channelIndex), isInput (inputSide)
{
    setInterceptsMouseClicks (false, false);
}

void LevelMeterComponent::update()
{
    Shown values;
    const auto& display = host.meterDisplay();
    if (channel >= 0 && channel < (int) display.size())
    {
        const auto& meters = display[(size_t) channel].meters;
        const auto& left = meters[(size_t) (isInput ? LevelStore::inputLeft : LevelStore::outputLeft)];
        const auto& right = meters[(size_t) (isInput ? LevelStore::inputRight : LevelStore::outputRight)];
        values = { left.peak, left.rms, right.peak, right.rms, false };
    }
    if (channel >= 0 && channel < (int) host.channels.size())
    {
        const auto& strip = host.channels[(size_t) channel];
        values.stereo = isInput ? strip.inputStereo : strip.outputStereo;
    }
    show (values);
}

void LevelMeterComponent::show (const Shown& values)
{
    if (values == shown)
        return;
    const auto area = changedArea (shown, values);
    shown = values;
    if (! area.isEmpty())
        repaint (area);
}

juce::Rectangle<int> LevelMeterComponent::changedArea (const Shown& before, const Shown& after) const
{
    // Only the columns that can change are painted again (and sent to the screen):
    // with 48 meters moving in every frame, the rest of each bar costs more than the
    // change itself.
    if (before == after)
        return {};
    if (before.stereo != after.stereo)
        return getLocalBounds();
    const auto [first, second] = barAreas ((float) getWidth(), (float) getHeight(), after.stereo);
    auto span = changedSpan (first, before.leftPeak, before.leftLevel, after.leftPeak, after.leftLevel);
    if (after.stereo)
    {
        const auto right = changedSpan (second, before.rightPeak, before.rightLevel, after.rightPeak, after.rightLevel);
        span = span.isEmpty() ? right : (right.isEmpty() ? span : span.getUnionWith (right));
    }
    if (span.isEmpty())
        return {};
    const int left = juce::jmax (0, (int) std::floor (span.getStart()));
    const int right = juce::jmin (getWidth(), (int) std::ceil (span.getEnd()));
    return right > left ? juce::Rectangle<int> (left, 0, right - left, getHeight()) : juce::Rectangle<int>();
}

void LevelMeterComponent::paint (juce::Graphics& g)
{
    const auto [first, second] = barAreas ((float) getWidth(), (float) getHeight(), shown.stereo);
    paintBar (g, first, shown.leftPeak, shown.leftLevel);
    if (shown.stereo)
        paintBar (g, second, shown.rightPeak, shown.rightLevel);
}
