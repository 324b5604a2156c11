#pragma once

#include "ui/strips/ChannelEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The small field in which the user types a device channel or stereo pair of a side
// with many channels, shown in a call-out box that points at the routing box. Return
// with a valid entry gives it to onChosen and dismisses the box; an invalid one turns
// the text red and keeps the box open until the next edit; Escape dismisses it.
class ChannelEntryComponent : public juce::Component
{
public:
    // channelCount: the side's device channel count when the field opened (at least 1).
    ChannelEntryComponent (int channelCount, std::function<void (const ChannelEntry&)> onChosen);

    juce::TextEditor& getEditor() noexcept { return editor; }

    void resized() override;
    void parentHierarchyChanged() override;

private:
    void dismissBox();
    void returnPressed();

    juce::TextEditor editor;
    const int channelCount;
    std::function<void (const ChannelEntry&)> onChosen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelEntryComponent)
};
