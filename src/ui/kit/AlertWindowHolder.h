#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Holds at most one asynchronous juce::AlertWindow for its owner: showing a new box
// closes the one before, and the holder's destruction closes it. A box that is closed
// so gives no answer; a box the user answers calls back with 1, 2 or 0 for its first,
// second and third button (0 also for Escape).
class AlertWindowHolder
{
public:
    AlertWindowHolder();
    ~AlertWindowHolder();

    // Empty button texts leave those buttons out; the first button answers Return,
    // the last one given answers Escape. The icon is drawn beside the message.
    void show (const juce::String& title, const juce::String& message, const juce::String& firstButton,
               const juce::String& secondButton, const juce::String& thirdButton,
               std::function<void (int)> onResult, juce::Component* associatedComponent = nullptr,
               juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon);

    // Closes the box without an answer.
    void close();

    juce::AlertWindow* getWindow() const noexcept { return window.get(); }
    // The message of the box shown last (the framework's box does not tell it).
    const juce::String& getMessage() const noexcept { return message; }

private:
    std::unique_ptr<juce::AlertWindow> window;
    std::shared_ptr<bool> current;   // the box now shown; a closed box's answer finds it gone
    juce::String message;

    JUCE_DECLARE_NON_COPYABLE (AlertWindowHolder)
};
