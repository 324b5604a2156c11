#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

// The meter position of a linear amplitude: two thirds linear and one third over the
// 60 dB below full scale, so that quiet signals still move the bar; 0 for 0 and below.
float meterPosition (float x);

// The thin level meter at the end of one side of a channel strip: one bar for a mono
// side, two (left above right) for a stereo one, each with its recent peak as a mark.
// It shows the host controller's meter display values of its channel's side and
// repaints only when they or the side's stereo flag changed, and then only the columns
// that change. Clicks go through to the
// strip.
class LevelMeterComponent : public juce::Component
{
public:
    // What the meter shows: the side's display values and whether it is stereo.
    struct Shown
    {
        float leftPeak = 0.0f;
        float leftLevel = 0.0f;
        float rightPeak = 0.0f;
        float rightLevel = 0.0f;
        bool stereo = false;

        bool operator== (const Shown& o) const noexcept
        {
            return leftPeak == o.leftPeak && leftLevel == o.leftLevel && rightPeak == o.rightPeak
                && rightLevel == o.rightLevel && stereo == o.stereo;
        }
    };

    LevelMeterComponent (HostController& host, int channel, bool isInput);

    // Reads the side's display values and stereo flag and shows them; called by the
    // main window's meter timer when any display value changed.
    void update();

    // Takes the values as the ones to paint; repaints only when they differ from the
    // ones painted last.
    void show (const Shown& values);

    const Shown& shownValues() const noexcept { return shown; }

    // The part of the meter whose pixels can differ between the two values at its
    // present size (the part show() repaints); empty when none can.
    juce::Rectangle<int> changedArea (const Shown& before, const Shown& after) const;

    void paint (juce::Graphics&) override;

private:
    HostController& host;
    const int channel;
    const bool isInput;
    Shown shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterComponent)
};
