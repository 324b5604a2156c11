/*
 * Gives the bar's text buttons one font size, whatever their height.
 */
#include "ui/strips/BarLook.h"

juce::Font PluginEditorWindow::TouchFrame::BarLook::getTextButtonFont (juce::TextButton&, int)
{
    return Theme::font (12.0f, true, 0.0f);
}
