/*
 * Routes Escape through the close button's handler, which only calls onClose; without a callback
 * nothing closes.
 */
#include "app/AboutDialog.h"

AboutDialog::AboutDialog (const juce::String& title, juce::Colour background)
    : juce::DialogWindow (title, background, true, true, 1.0f)
{
}

void AboutDialog::closeButtonPressed()
{
    if (onClose)
        onClose();
}

bool AboutDialog::escapeKeyPressed()
{
    closeButtonPressed();
    return true;
}
