#pragma once

#include "ui/kit/Theme.h"
#include "ui/strips/TouchFrame.h"

// The look of the editor bar's four text buttons: the program's look with their texts
// in a 12 px bold font. The captions and the symbol buttons keep the window's look.
class PluginEditorWindow::TouchFrame::BarLook : public Theme::LookAndFeel
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};
