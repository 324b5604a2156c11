#pragma once

#include "ui/kit/SwitchButton.h"
#include "ui/kit/SymbolButton.h"
#include "ui/strips/LevelMeterComponent.h"
#include "ui/strips/PluginCell.h"
#include "ui/strips/RoutingComboBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HostController;
struct ColourSquaresPlace;
struct PluginComponent;

// One channel's row of the main view: the number badge, the label, up to four plugin
// cells in series, the add button, the input and output sides (caption, routing box and
// level meter each), the bypass switch and the clear button. The row keeps no copy of
// the channel: it reads the channel's record from the host controller whenever it
// refreshes, lays out or paints, and changes it only through the controller's
// operations. Two chained strips (the lower one takes the output of the one above) are
// drawn as one tall strip with one joined badge.
class ChannelStripComponent : public juce::Component,
                              public juce::TooltipClient
{
public:
    ChannelStripComponent (HostController& host, int channel);
    ~ChannelStripComponent() override;

    // Brings the strip up to date with the model; after every change message. Cheap
    // when nothing of the strip changed: the cells are laid out again only when the slot
    // count, their order or their quick controls changed.
    void refresh();

    // The badge: x 10, 32 wide, reaching up to the top edge when fed from above and
    // down to the bottom edge when feeding the strip below.
    juce::Rectangle<float> getBadgeBounds() const;

    // The channel whose latency and delay compensation the badge shows: the lower one
    // of a chained pair, which the engine runs as one strip.
    int chainEngineIndex() const;

    int getChannel() const noexcept { return channel; }

    // Lays the visible cells out in the cell area; animate: they glide there in 180 ms.
    void layoutCells (bool animate);

    // The cells' target rectangles in a cell area for cells in slot order, of which
    // those flagged show quick controls: equal widths from the room left by 6 px gaps,
    // or, mixed, the cells without quick controls capped at 104 px (84 px for four) and
    // the others taking the rest.
    static std::vector<juce::Rectangle<int>> cellLayout (juce::Rectangle<int> area, const std::vector<bool>& quickControls);

    // While a plugin of this channel is dragged over the strip: moves it to the place
    // under x (strip coordinates) once x passes a neighbour's middle, 12 px at least
    // after the last move, through the controller's slot move.
    void reorderWhileDragging (int slotId, int x);
    // A drag out of one of this strip's cells began: the next reorder has no hysteresis.
    void forgetLastReorder() noexcept { hasLastReorderX = false; }

    // Reads the meters' display values; the main window's meter timer calls it when any
    // display value changed.
    void updateMeters();

    // The badge menu: copy and paste the plugins, exclude from snapshots, the colour.
    void showBadgeMenu();
    // What a choice of the badge menu does: 1 copy, 2 paste, 3 exclude, 100 the colour
    // under the pointer on the chooser last painted at the place.
    void badgeMenuChosen (int result, const std::shared_ptr<ColourSquaresPlace>& place);

    // The tooltip of the badge: the latency and, with hover help, what a click does.
    juce::String getTooltip() override;

    // How a plugin is chosen for the add button: shows a picker anchored on the button
    // and calls back with the choice (the plugin picker sheet, with no current plugin;
    // closing it or choosing no plugin calls nothing). Unset, the click chooses nothing.
    static std::function<void (juce::Component& anchor, std::function<void (const PluginComponent&)> chosen)> choosePlugin;

    // One side: its caption, routing box and level meter.
    struct SideControls
    {
        juce::Label caption;
        std::unique_ptr<RoutingComboBox> box;
        std::unique_ptr<LevelMeterComponent> meter;
        juce::Rectangle<int> block;   // caption, box and meter together
    };

    // The parts, for the tests.
    juce::TextEditor& getLabelEditor() noexcept { return labelEditor; }
    PluginCell& getCell (int index) { return *cells[index]; }
    const std::vector<PluginCell*>& getVisibleCells() const noexcept { return visibleCells; }
    const std::vector<juce::Rectangle<int>>& getCellBounds() const noexcept { return cellBounds; }
    juce::Rectangle<int> getCellArea() const noexcept { return cellArea; }
    SymbolButton& getAddButton() noexcept { return addButton; }
    SwitchButton& getBypassButton() noexcept { return bypassButton; }
    SymbolButton& getClearButton() noexcept { return clearButton; }
    SideControls& getInputSide() noexcept { return inputSide; }
    SideControls& getOutputSide() noexcept { return outputSide; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool fedFromAbove() const;
    bool feedsBelow() const;
    int displayColour() const;
    bool editsAllowed() const;
    void setUpSide (SideControls& side, bool isInput);
    void addClicked();
    void bypassClicked();
    void clearClicked();
    void paste (bool withMidi);

    // Bit 0: fed from above; bit 1: feeds below; as seen at the last refresh.
    int chainState = 0;
    int lastReorderX = 0;
    bool hasLastReorderX = false;
    HostController& host;
    const int channel;
    juce::TextEditor labelEditor;
    juce::OwnedArray<PluginCell> cells;
    std::vector<PluginCell*> visibleCells;
    std::vector<juce::Rectangle<int>> cellBounds;
    juce::Rectangle<int> cellArea;
    SymbolButton addButton { "plus", 12.0f, true };
    SideControls inputSide, outputSide;
    SwitchButton bypassButton;
    SymbolButton clearButton { "xmark.circle", 13.0f, false };
    int lastSlotCount = 0;
    int lastQuickControlMask = 0;
    bool lastAddVisible = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripComponent)
};
