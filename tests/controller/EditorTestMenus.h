#pragma once

// Reading built menus in the tests of the editor windows' bar and its menus: the items
// of one level in order, found by text, and the texts of a level as one line.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace editor_test
{
// The items of one level of a menu, in order (separators and headers included).
inline std::vector<const juce::PopupMenu::Item*> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<const juce::PopupMenu::Item*> items;
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        items.push_back (&it.getItem());
    return items;
}

// The first item of the level with the text; null when none.
inline const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (const auto* item : itemsOf (menu))
        if (item->text == text)
            return item;
    return nullptr;
}

// The level as one line: each item's text, "[x]" for ticked, "(off)" for disabled,
// "#" before a header and "--" for a separator, joined by " | ".
inline juce::String describeLevel (const juce::PopupMenu& menu)
{
    juce::StringArray parts;
    for (const auto* item : itemsOf (menu))
    {
        if (item->isSeparator)
        {
            parts.add ("--");
            continue;
        }
        juce::String part = item->isSectionHeader ? "#" + item->text : item->text;
        if (item->isTicked)
            part << " [x]";
        if (! item->isEnabled)
            part << " (off)";
        parts.add (part);
    }
    return parts.joinIntoString (" | ");
}

// The ticked items' texts of a level, in order.
inline juce::StringArray tickedOf (const juce::PopupMenu& menu)
{
    juce::StringArray ticked;
    for (const auto* item : itemsOf (menu))
        if (item->isTicked)
            ticked.add (item->text);
    return ticked;
}
}
