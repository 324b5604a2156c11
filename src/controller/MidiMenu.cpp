/*
 * Turns a plugin slot's MIDI settings into a popup menu and a short status text. build() looks the
 * slot up once and gives each item copies of the ids, indexes and values it needs, so the finished
 * menu keeps no pointer into the channel list. show() opens that menu asynchronously, so an action
 * runs only after build() has returned, and it makes its change through the Context.
 */
#include "controller/MidiMenu.h"

#include "controller/MenuItems.h"
#include "controller/MidiTrigger.h"
#include "model/TranslateWithArgs.h"

MidiMenu::MidiMenu (Context& owner) : context (owner) {}

namespace
{
// The pointer leads into the channel list itself, so it may be used only while the strips stay
// unchanged; build() uses it for reading and hands none of it to the actions.
const PluginSlot* findSlot (const std::vector<ChannelStrip>& channels, int slotId)
{
    for (const auto& channel : channels)
        for (const auto& slot : channel.slots)
            if (slot.id == slotId)
                return &slot;
    return nullptr;
}
}

juce::String MidiMenu::statusText (const PluginSlot& slot, const std::vector<MidiInputs::Device>& inputs)
{
    if (! slot.midiEnabled)
        return translateText ("MIDI off");
    if (slot.midiDevice.isEmpty())
        return translateText ("MIDI: all inputs");
    // The slot stores the identifier and the text shows the name, so a stored input that is
    // missing from the list falls through to the last line.
    for (const auto& input : inputs)
        if (input.identifier == slot.midiDevice)
            return translateWith ("MIDI: %1", input.name);
    return translateText ("MIDI: input not connected");
}

juce::PopupMenu MidiMenu::build (int slotId) const
{
    juce::PopupMenu menu;
    const auto* slot = findSlot (context.channels(), slotId);
    if (slot == nullptr)
        return menu;

    const bool enabled = slot->midiEnabled;
    const auto device = slot->midiDevice;
    const auto alive = context.aliveToken();
    // A plain pointer cannot tell whether its object still exists, so each action carries the
    // token beside it and reads the token first.
    auto* owner = &context;
    // Every action checks that the controller is still there when it runs.
    const auto act = [alive, owner] (std::function<void (Context&)> step)
    {
        return [alive, owner, step = std::move (step)]
        {
            if (alive->load())
                step (*owner);
        };
    };

    // JUCE reports a dismissed menu as 0, so ids start at 1; one counter serves the menu and its
    // submenus.
    int nextId = 1;
    // The new state is fixed when the menu is built: an item made while MIDI is on switches it
    // off, whatever has happened since.
    addActionItem (menu, nextId, translateText ("MIDI control"), enabled,
                   act ([slotId, enabled] (Context& c) { c.setPluginMidiEnabled (slotId, ! enabled); }));

    juce::PopupMenu input;
    addActionItem (input, nextId, translateText ("None"), ! enabled,
                   act ([slotId] (Context& c) { c.setPluginMidiEnabled (slotId, false); }));
    input.addSeparator();
    // With MIDI off only "None" is ticked, even if a device is still stored. With MIDI on and a
    // stored device that is not connected, no input is ticked.
    addActionItem (input, nextId, translateText ("All inputs"), enabled && device.isEmpty(),
                   act ([slotId] (Context& c)
                        {
                            // The device is set first, so MIDI is switched on with the new input
                            // already chosen.
                            c.setPluginMidiDevice (slotId, {});
                            c.setPluginMidiEnabled (slotId, true);
                        }));
    for (const auto& available : context.midiInputs())
    {
        const auto identifier = available.identifier;
        addActionItem (input, nextId, available.name, enabled && device == identifier,
                       act ([slotId, identifier] (Context& c)
                            {
                                c.setPluginMidiDevice (slotId, identifier);
                                c.setPluginMidiEnabled (slotId, true);
                            }));
    }
    menu.addSubMenu (translateText ("Input"), input, true);
    menu.addSeparator();

    // Without mappings the menu ends with a disabled hint, and "Remove all" is left out.
    if (slot->midiMappings.empty())
    {
        menu.addItem (nextId++, translateText ("Press Learn, touch a parameter in the plugin, then move the control"), false, false);
        return menu;
    }

    for (int k = 0; k < (int) slot->midiMappings.size(); ++k)
    {
        const auto& mapping = slot->midiMappings[(size_t) k];
        using Mode = MidiMapping::Mode;
        // The source's text form decides the choice: "note:1:60" offers the two note modes, while
        // "cc:1:7" and every other source gets the three controller modes.
        const std::vector<std::pair<Mode, juce::String>> modes =
            mapping.source.startsWith ("note:")
                ? std::vector<std::pair<Mode, juce::String>> { { Mode::Toggle, translateText ("Toggle") },
                                                               { Mode::Momentary, translateText ("While held") } }
                : std::vector<std::pair<Mode, juce::String>> { { Mode::Jump, translateText ("Jump") },
                                                               { Mode::Pickup, translateText ("Pickup") },
                                                               { Mode::Relative, translateText ("Endless encoder") } };

        juce::PopupMenu sub;
        for (const auto& [mode, text] : modes)
        {
            // C++17 does not let a lambda capture a structured binding, hence the named copy.
            const auto chosen = mode;
            addActionItem (sub, nextId, text, mapping.mode == mode,
                           act ([slotId, k, chosen] (Context& c) { c.setMappingMode (slotId, k, chosen); }));
        }
        sub.addSeparator();
        addActionItem (sub, nextId, translateText ("Remove"), false,
                       act ([slotId, k] (Context& c) { c.removeMapping (slotId, k); }));

        // The separator holds bytes outside ASCII, which a juce::String takes correctly only
        // through fromUTF8. A source that cannot be parsed is shown as "not set".
        const auto title = mapping.name + juce::String::fromUTF8 ("  \xe2\x86\x90  ")
                         + MidiTrigger::describe (MidiTrigger::fromString (mapping.source));
        menu.addSubMenu (title, sub, true);
    }

    menu.addSeparator();
    addActionItem (menu, nextId, translateText ("Remove all"), false,
                   act ([slotId] (Context& c) { c.clearMappings (slotId); }));
    return menu;
}

void MidiMenu::show (int slotId, juce::Component& anchor) const
{
    // build() would return an empty menu for an unknown slot, so the check keeps that from being
    // opened.
    if (findSlot (context.channels(), slotId) == nullptr)
        return;
    build (slotId).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor));
}
