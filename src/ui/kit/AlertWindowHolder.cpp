/*
 * Runs a modal alert box without blocking: show() builds the window, enters the modal state and
 * returns, and the answer arrives later in a callback. Holder and callback share a token, current,
 * whose weak copy tells the callback whether its box is still the one shown.
 */
#include "ui/kit/AlertWindowHolder.h"

AlertWindowHolder::AlertWindowHolder() = default;

AlertWindowHolder::~AlertWindowHolder()
{
    close();
}

void AlertWindowHolder::close()
{
    // With the token gone, a callback that still arrives after the window is deleted returns
    // before it touches this, which may be gone by then.
    current.reset();
    window.reset();
}

void AlertWindowHolder::show (const juce::String& title, const juce::String& text, const juce::String& firstButton,
                              const juce::String& secondButton, const juce::String& thirdButton,
                              std::function<void (int)> onResult, juce::Component* associatedComponent,
                              juce::MessageBoxIconType icon)
{
    close();

    message = text;
    window = std::make_unique<juce::AlertWindow> (title, text, icon, associatedComponent);
    const std::pair<juce::String, int> buttons[] = { { firstButton, 1 }, { secondButton, 2 }, { thirdButton, 0 } };
    // Finds the last button with a text, for Escape. With "Yes", "" and "No" last is 2; with the
    // first button alone last is 0 and that button keeps Return.
    int last = -1;
    for (int i = 0; i < 3; ++i)
        if (buttons[i].first.isNotEmpty())
            last = i;
    for (int i = 0; i < 3; ++i)
    {
        if (buttons[i].first.isEmpty())
            continue;
        juce::KeyPress shortcut;
        if (i == 0)
            shortcut = juce::KeyPress (juce::KeyPress::returnKey);
        if (i == last && i != 0)
            shortcut = juce::KeyPress (juce::KeyPress::escapeKey);
        window->addButton (buttons[i].first, buttons[i].second, shortcut);
    }

    current = std::make_shared<bool> (true);
    std::weak_ptr<bool> token = current;
    // The closing false leaves deletion to the unique_ptr; with true JUCE would delete the
    // dismissed box as well.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([this, token, onResult = std::move (onResult)] (int result)
    {
        if (token.expired())
            return;
        // Answered: the box goes, then the owner hears the answer (and may show another).
        auto answered = std::move (window);
        current.reset();
        if (onResult)
            onResult (result);
    }), false);
}
