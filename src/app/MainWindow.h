#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The program's one main window. Its content arrives with the main view; until then
// it is an empty window that closes the application when its close button is pressed.
class MainWindow final : public juce::DocumentWindow
{
public:
    MainWindow();
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
