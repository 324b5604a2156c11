// The typed channel entry of a routing box on a 130-channel JACK dummy server: chosen
// with the real pointer from the list, shown in a call-out box at the box, typed into
// with keys handed to the window as the system hands them.
#include "RoutingTestSupport.h"

#include "ui/strips/ChannelEntryComponent.h"

using namespace routing_test;

namespace
{
struct EntryRig : JackRig
{
    EntryRig() : JackRig (130, 130) {}

    // Chooses "Type a number..." in the box's list and waits for the entry to take the
    // keyboard focus.
    ChannelEntryComponent* openEntry (RoutingComboBox& box)
    {
        openList (box);
        if (! clickMenuItem ("Type a number..."))
            return nullptr;
        ChannelEntryComponent* entry = nullptr;
        runMessageLoopUntil ([&] {
            entry = findEntry();
            return entry != nullptr && entry->getEditor().hasKeyboardFocus (false);
        });
        return entry;
    }

    ChannelEntryComponent* findEntry()
    {
        for (auto* child : window->getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                for (auto* content : box->getChildren())
                    if (auto* entry = dynamic_cast<ChannelEntryComponent*> (content))
                        return entry;
        return nullptr;
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            kit_test::pressKey (*window, juce::KeyPress ((int) c, 0, c));
    }
};

int redPixels (juce::Component& c)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getRed() > 170 && p.getGreen() < 120 && p.getBlue() < 120)
                ++n;
        }
    return n;
}
}

// Guards against a typed pair stored as another channel, as mono, on the other side,
// or an entry that opens away from its box.
TEST (RoutingEntry, TypingSeventeenEighteenStoresThePairStartingAtSixteen)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    EntryRig rig;
    ASSERT_TRUE (rig.start());
    rig.host->setInput (3, 2, false);
    auto& box = rig.addBox (3, false);

    auto* entry = rig.openEntry (box);
    ASSERT_NE (entry, nullptr);
    // The box shows the current routing again while the entry is open.
    EXPECT_EQ (box.getSelectedId(), RoutingComboBox::firstMonoId + 2);
    auto* callOut = entry->getParentComponent();
    ASSERT_NE (callOut, nullptr);
    EXPECT_EQ (callOut->getParentComponent(), rig.window.get());
    EXPECT_TRUE (callOut->getBounds().intersects (box.getBounds().expanded (24)));
    EXPECT_EQ (entry->getEditor().getTextToShowWhenEmpty(), "1 - 130, or a pair like 1-2");

    rig.type ("17-18");
    EXPECT_EQ (entry->getEditor().getText(), "17-18");
    kit_test::pressKey (*rig.window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.findEntry() == nullptr; }));
    EXPECT_EQ (rig.host->channels[3].inputChannel, std::optional<int> (16));
    EXPECT_TRUE (rig.host->channels[3].inputStereo);
    EXPECT_FALSE (rig.host->channels[3].outputChannel.has_value());
    rig.refreshAll();
    EXPECT_EQ (box.getText(), "17-18");
    parkPointer();
}

// Guards against an invalid entry that is applied or closes the entry, and an Escape
// that applies what was typed.
TEST (RoutingEntry, AnInvalidPairTurnsRedAndStaysAndEscapeDismissesIt)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    EntryRig rig;
    ASSERT_TRUE (rig.start());
    rig.host->setOutput (6, 40, false);
    auto& box = rig.addBox (6, true);

    auto* entry = rig.openEntry (box);
    ASSERT_NE (entry, nullptr);
    rig.type ("8-7");
    kit_test::pressKey (*rig.window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { auto* e = rig.findEntry(); return e != nullptr && redPixels (*e) > 0; }));
    EXPECT_EQ (rig.findEntry(), entry);
    EXPECT_EQ (rig.host->channels[6].outputChannel, std::optional<int> (40));

    kit_test::pressKey (*rig.window, juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.findEntry() == nullptr; }));
    EXPECT_EQ (rig.host->channels[6].outputChannel, std::optional<int> (40));
    EXPECT_FALSE (rig.host->channels[6].outputStereo);
    parkPointer();
}

// Guards against a typed choice that still acts after its box is gone.
TEST (RoutingEntry, AnEntryWhoseBoxIsGoneChangesNothing)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    EntryRig rig;
    ASSERT_TRUE (rig.start());
    auto& box = rig.addBox (9, false);
    auto* entry = rig.openEntry (box);
    ASSERT_NE (entry, nullptr);
    rig.boxes.removeObject (&box);
    rig.type ("5");
    kit_test::pressKey (*rig.window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.findEntry() == nullptr; }));
    EXPECT_FALSE (rig.host->channels[9].inputChannel.has_value());
    parkPointer();
}
