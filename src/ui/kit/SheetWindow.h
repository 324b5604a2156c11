#pragma once

#include "model/PluginComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

// The window of a sheet: modal, without a title bar, ended (result 0, and deleted
// with its content) by a click on another window of the program, by the system's
// close request or by Escape.
class SheetWindow : public juce::DialogWindow
{
public:
    explicit SheetWindow (const juce::String& title);

    void inputAttemptWhenModal() override;
    void closeButtonPressed() override;
    // JUCE's own frame adds a 1 px border around the content; a sheet has none, so the
    // window is exactly its scaled content.
    juce::BorderSize<int> getBorderThickness() override;
};

// Shows content as a modal sheet of natural size width x height, drawn at the
// interface scale of the parent and centred on the parent's top-level window.
// Returns at once; the sheet lives on by itself.
void showSheet (juce::Component& parent, std::unique_ptr<juce::Component> content, int width, int height,
                const juce::String& title);

// The row height of the list boxes inside sheets.
int listRowHeight();

// Runs the task once and releases it.
void callIfStillThere (std::optional<PluginComponent> choice, std::function<void()> task);
