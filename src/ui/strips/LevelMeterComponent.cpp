#include "ui/strips/LevelMeterComponent.h"

#include "controller/HostController.h"
#include "ui/kit/Theme.h"

#include <cmath>

float meterPosition (float x)
{
    if (! (x > 0.0f))
        return 0.0f;
    const float logPart = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (x) + 60.0f) / 60.0f);
    return logPart / 3.0f + 2.0f / 3.0f * juce::jlimit (0.0f, 1.0f, x);
}

namespace
{
void paintBar (juce::Graphics& g, juce::Rectangle<float> area, float peak, float level)
{
    const float radius = juce::jmin (area.getHeight() * 0.5f, 2.0f);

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
        // A peak above full scale stays inside the track.
        const float x = juce::jmin (area.getRight() - 1.5f, area.getX() + area.getWidth() * peakPosition);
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
    shown = values;
    repaint();
}

void LevelMeterComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    if (! shown.stereo)
    {
        paintBar (g, { 0.0f, 0.0f, w, h }, shown.leftPeak, shown.leftLevel);
        return;
    }

    const float top = juce::jmin (h, (h - 1.0f) * 0.5f);
    const float rest = h - top;
    const float gap = juce::jmin (rest, 1.0f);
    paintBar (g, { 0.0f, 0.0f, w, top }, shown.leftPeak, shown.leftLevel);
    paintBar (g, { 0.0f, top + gap, w, rest - gap }, shown.rightPeak, shown.rightLevel);
}
