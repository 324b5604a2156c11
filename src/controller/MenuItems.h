#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Adds an item that runs an action when chosen. Items with an action still need an id
// of their own: the menu runs an item's action only when the item's id is not 0, so
// each takes the next of the menu's ids.
inline void addActionItem (juce::PopupMenu& menu, int& nextId, const juce::String& text, bool ticked,
                           std::function<void()> action)
{
    juce::PopupMenu::Item item (text);
    item.itemID = nextId++;
    item.isTicked = ticked;
    item.action = std::move (action);
    menu.addItem (std::move (item));
}
