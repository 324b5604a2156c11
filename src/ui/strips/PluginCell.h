#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;
struct PluginSlot;

// The view of one plugin slot of a channel strip: a 28 px high rounded row with the
// plugin's name, dimmed while the slot is bypassed or loading. It keeps no copy of the
// model: it addresses its slot by channel and slot id (and by its position when that id
// is gone) and reads the slot from the host controller whenever it paints.
class PluginCell : public juce::Component
{
public:
    PluginCell (HostController& host, int channel);

    // Shows the slot at this position of the channel's chain; moreThanOne: the channel
    // holds more than one slot, which narrows the margins.
    void refresh (int position, bool moreThanOne);

    // The slot with this cell's slot id, else the one at its position, else none.
    PluginSlot* findSlot() const;

    int getSlotId() const noexcept { return slotId; }
    int getPosition() const noexcept { return position; }
    bool isCompact() const noexcept { return compact; }
    // The quick controls the cell shows; the strip gives cells that show some the room
    // the others leave.
    int getQuickControlCount() const noexcept { return quickControlCount; }

    void paint (juce::Graphics&) override;

    // The slot id of the plugin being dragged out of a cell, 0 for none; the dragged
    // cell is drawn lifted while it is set.
    static int draggingSlotId;

private:
    HostController& host;
    const int channel;
    int position = 0;
    int slotId = 0;
    bool compact = false;
    int quickControlCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCell)
};
