#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;

// The small menu a right-click or Alt-click on a strip's input or output side opens:
// reset the routing of this channel, or (after a question) of every channel.
namespace RoutingMenu
{
enum Item
{
    resetChannel = 1,
    resetAll = 2
};

// The menu's two items, translated.
juce::PopupMenu build();

// Shows the menu at the mouse position and returns at once; the choice is carried
// out for the channel when it comes, and nothing happens when the owner (the strip
// or the box the menu was opened from) is gone by then.
void show (HostController& host, int channel, juce::Component& owner);

// What a choice does. Resetting one channel unsets its input and output, clears
// both stereo flags and its feed from above, but keeps the strip below chained to it.
// Resetting all asks first, in a question shown over the owner's window.
void apply (HostController& host, int channel, int item, juce::Component& owner);
}
