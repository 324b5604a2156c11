// The MIDI menu of a plugin and the MIDI button's text, with the channels and inputs
// given by the test: what is ticked and offered for each state of the slot, and what
// each item's action asks of the controller.
#include "EditorTestMenus.h"
#include "ControllerTestSupport.h"
#include "controller/MidiMenu.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

using controller_test::testPlugin;
using editor_test::describeLevel;
using editor_test::findItem;
using editor_test::itemsOf;

namespace
{
struct Context final : MidiMenu::Context
{
    Context()
    {
        for (int i = 0; i < 24; ++i)
            strips.emplace_back (i);
        strips[3].slots[0].plugin = testPlugin ("TenvoraTestGain");
        inputs.add ("in-a", "Keys");
        inputs.add ("in-b", "Pads");
    }

    PluginSlot& slot() { return strips[3].slots[0]; }
    int slotId() const { return strips[3].slots[0].id; }

    const std::vector<ChannelStrip>& channels() const override { return strips; }
    std::vector<MidiInputs::Device> midiInputs() const override { return inputs.availableInputs(); }
    void setPluginMidiEnabled (int id, bool on) override { calls.add ("enabled " + juce::String (id) + (on ? " on" : " off")); }
    void setPluginMidiDevice (int id, const juce::String& identifier) override
    {
        calls.add ("device " + juce::String (id) + " '" + identifier + "'");
    }
    void setMappingMode (int id, int mapping, MidiMapping::Mode mode) override
    {
        calls.add ("mode " + juce::String (id) + " " + juce::String (mapping) + " " + juce::String ((int) mode));
    }
    void removeMapping (int id, int mapping) override { calls.add ("remove " + juce::String (id) + " " + juce::String (mapping)); }
    void clearMappings (int id) override { calls.add ("clear " + juce::String (id)); }
    const AliveToken& aliveToken() const override { return alive; }

    std::vector<ChannelStrip> strips;
    mutable testing_support::TestMidiInputs inputs;
    juce::StringArray calls;
    AliveToken alive = std::make_shared<std::atomic<bool>> (true);
};

MidiMapping mapping (const juce::String& source, const juce::String& name, MidiMapping::Mode mode)
{
    MidiMapping m;
    m.source = source;
    m.name = name;
    m.mode = mode;
    return m;
}

// Runs an item's action as the menu does when the item is chosen.
void choose (const juce::PopupMenu::Item* item)
{
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (item->action != nullptr) << item->text;
    ASSERT_NE (item->itemID, 0) << item->text << ": the menu runs no action of an item without an id";
    item->action();
}

const juce::String arrow = juce::String::fromUTF8 ("  \xe2\x86\x90  ");
}

// Guards against a button text that misreads the slot's state or names an input that
// is not connected.
TEST (MidiMenu, TheButtonTextFollowsTheSlotAndTheConnectedInputs)
{
    Context context;
    MidiMenu menu (context);
    struct Case
    {
        bool enabled;
        const char* device;
        const char* text;
    };
    for (const auto& c : { Case { false, "", "MIDI off" }, Case { false, "in-a", "MIDI off" }, Case { true, "", "MIDI: all inputs" },
                           Case { true, "in-b", "MIDI: Pads" }, Case { true, "gone", "MIDI: input not connected" } })
    {
        context.slot().midiEnabled = c.enabled;
        context.slot().midiDevice = c.device;
        EXPECT_EQ (menu.statusText (context.slot()), c.text) << c.device;
    }
}

// Guards against an off slot that shows MIDI control ticked, "None" unticked, an input
// ticked while off, or a disconnected input ticked.
TEST (MidiMenu, WhatIsTickedForEachStateOfTheSlot)
{
    Context context;
    MidiMenu menu (context);
    struct Case
    {
        bool enabled;
        const char* device;
        const char* top;
        const char* input;
    };
    for (const auto& c : { Case { false, "in-a", "MIDI control | Input | --", "None [x] | -- | All inputs | Keys | Pads" },
                           Case { true, "", "MIDI control [x] | Input | --", "None | -- | All inputs [x] | Keys | Pads" },
                           Case { true, "in-b", "MIDI control [x] | Input | --", "None | -- | All inputs | Keys | Pads [x]" },
                           Case { true, "gone", "MIDI control [x] | Input | --", "None | -- | All inputs | Keys | Pads" } })
    {
        context.slot().midiEnabled = c.enabled;
        context.slot().midiDevice = c.device;
        const auto built = menu.build (context.slotId());
        EXPECT_TRUE (describeLevel (built).startsWith (c.top)) << describeLevel (built);
        const auto* input = findItem (built, "Input");
        ASSERT_NE (input, nullptr);
        ASSERT_NE (input->subMenu, nullptr);
        EXPECT_EQ (describeLevel (*input->subMenu), c.input) << c.device;
    }
}

// Guards against choosing an input while MIDI control is off leaving it off, or
// switching it on before the input is set.
TEST (MidiMenu, ChoosingAnInputWhileOffSelectsItAndSwitchesOn)
{
    Context context;
    MidiMenu menu (context);
    const auto id = juce::String (context.slotId());
    const auto built = menu.build (context.slotId());
    const auto* input = findItem (built, "Input");
    ASSERT_NE (input, nullptr);

    choose (findItem (*input->subMenu, "Pads"));
    EXPECT_EQ (context.calls.joinIntoString (";"), "device " + id + " 'in-b';enabled " + id + " on");

    context.calls.clear();
    choose (findItem (*input->subMenu, "All inputs"));
    EXPECT_EQ (context.calls.joinIntoString (";"), "device " + id + " '';enabled " + id + " on");

    context.calls.clear();
    choose (findItem (*input->subMenu, "None"));
    choose (findItem (built, "MIDI control"));
    EXPECT_EQ (context.calls.joinIntoString (";"), "enabled " + id + " off;enabled " + id + " on");
}

// Guards against modes offered that a note or a controller cannot use, the wrong mode
// ticked or set, a title without the parameter or the message, or an action on the
// wrong mapping.
TEST (MidiMenu, EachMappingOffersTheModesOfItsMessage)
{
    Context context;
    context.slot().midiEnabled = true;
    context.slot().midiMappings = { mapping ("cc:1:7", "Gain", MidiMapping::Mode::Pickup),
                                    mapping ("note:2:60", "Bypass", MidiMapping::Mode::Momentary),
                                    mapping ("pitch:3:0", "Pan", MidiMapping::Mode::Relative) };
    MidiMenu menu (context);
    const auto id = juce::String (context.slotId());
    const auto built = menu.build (context.slotId());

    const auto controllerTitle = "Gain" + arrow + "Controller 7, channel 1";
    const auto noteTitle = "Bypass" + arrow + "Note C3, channel 2";
    const auto bendTitle = "Pan" + arrow + "Pitch bend, channel 3";
    EXPECT_EQ (describeLevel (built), "MIDI control [x] | Input | -- | " + controllerTitle + " | " + noteTitle + " | " + bendTitle
                                          + " | -- | Remove all");

    const auto* controller = findItem (built, controllerTitle);
    const auto* note = findItem (built, noteTitle);
    const auto* bend = findItem (built, bendTitle);
    ASSERT_TRUE (controller != nullptr && note != nullptr && bend != nullptr);
    EXPECT_EQ (describeLevel (*controller->subMenu), "Jump | Pickup [x] | Endless encoder | -- | Remove");
    EXPECT_EQ (describeLevel (*note->subMenu), "Toggle | While held [x] | -- | Remove");
    EXPECT_EQ (describeLevel (*bend->subMenu), "Jump | Pickup | Endless encoder [x] | -- | Remove");

    choose (findItem (*note->subMenu, "Toggle"));
    choose (findItem (*bend->subMenu, "Jump"));
    choose (findItem (*controller->subMenu, "Remove"));
    choose (findItem (built, "Remove all"));
    EXPECT_EQ (context.calls.joinIntoString (";"), "mode " + id + " 1 3;mode " + id + " 2 0;remove " + id + " 0;clear " + id);
}

// Guards against a "Remove all" with nothing to remove, or a hint that can be chosen.
TEST (MidiMenu, WithoutMappingsTheHintEndsTheMenu)
{
    Context context;
    MidiMenu menu (context);
    const auto built = menu.build (context.slotId());
    EXPECT_EQ (describeLevel (built),
               "MIDI control | Input | -- | Press Learn, touch a parameter in the plugin, then move the control (off)");
    EXPECT_EQ (findItem (built, "Remove all"), nullptr);
}

// Guards against a menu for a slot that has gone, or an action that runs after the
// controller went.
TEST (MidiMenu, AGoneSlotHasNoMenuAndALateActionDoesNothing)
{
    Context context;
    MidiMenu menu (context);
    EXPECT_TRUE (itemsOf (menu.build (PluginSlot::lastSlotId() + 1000)).empty());

    const auto built = menu.build (context.slotId());
    context.alive->store (false);
    choose (findItem (built, "MIDI control"));
    EXPECT_TRUE (context.calls.isEmpty());
}
