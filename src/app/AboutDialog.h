#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The About window's frame: a dialog whose title bar's close button and Escape key
// both call its close callback (the framework's dialog would only hide itself on
// Escape, and a hidden window would still count as open).
class AboutDialog final : public juce::DialogWindow
{
public:
    AboutDialog (const juce::String& title, juce::Colour background);

    std::function<void()> onClose;

    void closeButtonPressed() override;
    bool escapeKeyPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE (AboutDialog)
};
