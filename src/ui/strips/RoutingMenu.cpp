/*
 * Offers the routing resets in a popup menu and passes the choice on to the HostController. show()
 * opens what build() makes and returns; the result comes later in a callback, which hands it to
 * apply(). There a single channel is reset at once, while resetting all waits for a second
 * callback, from the confirmation.
 */
#include "ui/strips/RoutingMenu.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"

namespace RoutingMenu
{
juce::PopupMenu build()
{
    juce::PopupMenu menu;
    menu.addItem (resetChannel, translateText ("Reset routing of this channel"));
    menu.addItem (resetAll, translateText ("Reset all routing"));
    return menu;
}

void show (HostController& host, int channel, juce::Component& owner)
{
    build().showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                           [&host, channel, safe = juce::Component::SafePointer<juce::Component> (&owner)] (int result) {
                               // JUCE gives 0 when the menu is dismissed without a choice. The
                               // host is held by plain reference, so it must outlive the open
                               // menu.
                               if (safe == nullptr || result == 0)
                                   return;
                               apply (host, channel, result, *safe);
                           });
}

void apply (HostController& host, int channel, int item, juce::Component& owner)
{
    if (item == resetChannel)
    {
        // The controller's reset leaves the channel below alone: a strip fed from this
        // one stays chained, which an output choice would undo.
        host.resetRouting (channel);
        return;
    }

    if (item != resetAll)
        return;

    ConfirmComponent::ask (owner, translateText ("Reset all routing?"),
                           translateText ("This takes the input and the output away from every channel, on every page, and sets them to mono. Plugins and labels stay as they are."),
                           translateText ("Reset all routing"),
                           [&host, safe = juce::Component::SafePointer<juce::Component> (&owner)] {
                               // The owner can go while the question is open, so it is checked
                               // again.
                               if (safe != nullptr)
                                   host.resetAllRouting();
                           });
}
}
