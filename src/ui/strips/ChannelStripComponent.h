#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

// One channel's row of the main view: its panel and its number badge. The row keeps no
// copy of the channel: it reads the channel's record from the host controller whenever
// it refreshes or paints. Two chained strips (the lower one takes the output of the one
// above) are drawn as one tall strip with one joined badge.
class ChannelStripComponent : public juce::Component
{
public:
    ChannelStripComponent (HostController& host, int channel);
    ~ChannelStripComponent() override;

    // Brings the strip up to date with the model; after every change message.
    void refresh();

    // The badge: x 10, 32 wide, reaching up to the top edge when fed from above and
    // down to the bottom edge when feeding the strip below.
    juce::Rectangle<float> getBadgeBounds() const;

    // The channel whose latency and delay compensation the badge shows: the lower one
    // of a chained pair, which the engine runs as one strip.
    int chainEngineIndex() const;

    int getChannel() const noexcept { return channel; }

    void paint (juce::Graphics&) override;

private:
    bool fedFromAbove() const;
    bool feedsBelow() const;
    int displayColour() const;

    // Bit 0: fed from above; bit 1: feeds below; as seen at the last refresh.
    int chainState = 0;
    HostController& host;
    const int channel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripComponent)
};
