#pragma once

#include "model/PluginComponent.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The panel from which the user chooses the plugin of a slot: "No Plugin" and then
// the catalogue's effects grouped by manufacturer, filtered by a search text, with a
// checkmark on the slot's current plugin. It starts and stops the VST3 scan and shows
// its progress. A click on a plugin row (or the no-plugin row) closes the sheet and
// hands the choice to the completion; closing it any other way chooses nothing.
class PluginPickerComponent : public juce::Component,
                              public juce::ListBoxModel,
                              public juce::ChangeListener
{
public:
    enum class RowKind { noPlugin = 0, status = 1, manufacturer = 2, plugin = 3 };

    struct Row
    {
        RowKind kind = RowKind::noPlugin;
        juce::String text;
        std::optional<PluginComponent> plugin;   // plugin rows only
    };

    PluginPickerComponent (std::optional<PluginComponent> current,
                           std::function<void (std::optional<PluginComponent>)> onChosen);
    ~PluginPickerComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void reload();
    void rebuildRows();
    void chooseRow (const Row& row);
    void closeSheet();
    void setFormat (int newFormat);

    std::optional<PluginComponent> current;
    std::function<void (std::optional<PluginComponent>)> onChosen;
    int format = PluginComponent::vst3;
    std::vector<PluginComponent> plugins;
    bool loading = true;
    std::vector<Row> rows;
    SegmentedControl formatSwitch { "AU", "VST3" };
    SymbolButton rescanButton { "arrow.clockwise", 12.0f, true };
    juce::TextEditor searchField;
    juce::TextButton closeButton;
    juce::ListBox list { "Plugins" };
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

private:
    void updateRescanButton();
    void chooseFirstPluginRow();
    void chooseRowNumber (int row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPickerComponent)
};

// Opens the plugin picker for the current choice in a sheet titled "Select Plugin",
// 540 x 660 in touchscreen-friendly mode, else 480 x 560. The completion is called at
// most once, after the sheet has been ended, and outlives the picker.
void showPluginPicker (juce::Component& parent, std::optional<PluginComponent> current,
                       std::function<void (std::optional<PluginComponent>)> onChosen);
