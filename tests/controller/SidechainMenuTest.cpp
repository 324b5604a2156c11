// The sidechain menu on its own, with the channels and the device given by the test:
// the item ids, the sections of plugin sources with the late text, the input
// submenus with and without a device, the texts of a slot's source, and the choice
// applied through the setters by position.
#include "EditorTestMenus.h"
#include "ControllerTestSupport.h"
#include "controller/SidechainMenu.h"

#include <gtest/gtest.h>

using controller_test::testPlugin;
using editor_test::describeLevel;
using editor_test::findItem;
using editor_test::itemsOf;

namespace
{
struct Context final : SidechainMenu::Context
{
    Context()
    {
        for (int i = 0; i < 24; ++i)
            strips.emplace_back (i);
    }

    const std::vector<ChannelStrip>& channels() const override { return strips; }
    int deviceInputs() const override { return inputs; }
    std::optional<int> deviceBufferSize() const override { return runningBuffer; }
    std::optional<double> deviceSampleRate() const override { return runningRate; }
    int bufferSize() const override { return askedBuffer; }
    double sampleRate() const override { return askedRate; }
    void setSidechainInput (int channel, int slotId, int input, bool stereo) override
    {
        calls.add ("input " + juce::String (channel) + " " + juce::String (slotId) + " " + juce::String (input) + " "
                   + (stereo ? "stereo" : "mono"));
    }
    void setSidechainFromPlugin (int channel, int slotId, int source) override
    {
        calls.add ("plugin " + juce::String (channel) + " " + juce::String (slotId) + " " + juce::String (source));
    }
    const AliveToken& aliveToken() const override { return alive; }

    // Fills the channel with plugins of the given names ("" leaves a slot empty).
    void fill (int channel, const juce::StringArray& names)
    {
        std::vector<PluginSlot> slots;
        for (const auto& name : names)
        {
            PluginSlot slot;
            if (name.isNotEmpty())
            {
                auto plugin = testPlugin ("TenvoraTestGain");
                plugin.name = name;
                slot.plugin = plugin;
            }
            slots.push_back (slot);
        }
        strips[(size_t) channel].setSlots (std::move (slots));
    }

    std::vector<ChannelStrip> strips;
    int inputs = 2;
    std::optional<int> runningBuffer;
    std::optional<double> runningRate;
    int askedBuffer = 256;
    double askedRate = 48000.0;
    juce::StringArray calls;
    AliveToken alive = std::make_shared<std::atomic<bool>> (true);
};

const juce::PopupMenu* subMenu (const juce::PopupMenu& menu, const juce::String& text)
{
    const auto* item = findItem (menu, text);
    return item != nullptr ? item->subMenu.get() : nullptr;
}
}

// Guards against input ids off by one, pairs that start on the wrong channel, or a
// missing "None" at the top.
TEST (SidechainMenu, TwoInputsGiveMonoOneAndTwoAndTheStereoPairOneTwo)
{
    Context context;
    context.fill (0, { "Comp" });
    SidechainMenu menu (context);
    const auto built = menu.build (0, context.strips[0].slots[0]);

    EXPECT_EQ (describeLevel (built), "None [x] | -- | Mono | Stereo | -- | From a plugin (off)");
    EXPECT_EQ (findItem (built, "None")->itemID, 10);
    const auto* mono = subMenu (built, "Mono");
    const auto* stereo = subMenu (built, "Stereo");
    ASSERT_NE (mono, nullptr);
    ASSERT_NE (stereo, nullptr);
    EXPECT_EQ (describeLevel (*mono), "1 | 2");
    EXPECT_EQ (itemsOf (*mono)[0]->itemID, 100);
    EXPECT_EQ (itemsOf (*mono)[1]->itemID, 101);
    EXPECT_EQ (describeLevel (*stereo), "1-2");
    EXPECT_EQ (itemsOf (*stereo)[0]->itemID, 1000);

    // Five inputs: the pairs are 1-2 and 3-4, none starting at an even channel.
    context.inputs = 5;
    const auto wider = menu.build (0, context.strips[0].slots[0]);
    EXPECT_EQ (describeLevel (*subMenu (wider, "Stereo")), "1-2 | 3-4");
    EXPECT_EQ (itemsOf (*subMenu (wider, "Stereo"))[1]->itemID, 1002);
}

// Guards against the late text on a plugin read in the same block, its absence on one
// read from the previous block, the slot itself or an empty slot offered as a source,
// other strips mixed into "This strip", or ids that name the wrong position.
TEST (SidechainMenu, TheSecondSlotOfStripThreeSeesItsStripFirstAndOtherStripsAfter)
{
    Context context;
    context.fill (2, { "Gate", "Comp", "EQ", "Limiter" });
    context.fill (0, { "Vox" });
    context.strips[0].label = "Lead";
    context.fill (5, { "", "Reverb" });
    context.fill (7, { "" });
    SidechainMenu menu (context);
    const auto& slot = context.strips[2].slots[1];
    const auto built = menu.build (2, slot);

    const auto* from = subMenu (built, "From a plugin");
    ASSERT_NE (from, nullptr);
    EXPECT_TRUE (findItem (built, "From a plugin")->isEnabled);
    EXPECT_EQ (describeLevel (*from), "#This strip | Strip 3 | #Other strips | Strip 1 Lead | Strip 6");

    const auto* own = subMenu (*from, "Strip 3");
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (describeLevel (*own), "Gate | EQ  (5.3 ms late) | Limiter  (5.3 ms late)");
    EXPECT_EQ (itemsOf (*own)[0]->itemID, 3000 + 8 * 2 + 0);
    EXPECT_EQ (itemsOf (*own)[1]->itemID, 3000 + 8 * 2 + 2);
    EXPECT_EQ (itemsOf (*own)[2]->itemID, 3000 + 8 * 2 + 3);

    EXPECT_EQ (describeLevel (*subMenu (*from, "Strip 1 Lead")), "Vox  (5.3 ms late)");
    const auto* sixth = subMenu (*from, "Strip 6");
    EXPECT_EQ (describeLevel (*sixth), "Reverb  (5.3 ms late)");
    EXPECT_EQ (itemsOf (*sixth)[0]->itemID, 3000 + 8 * 5 + 1);
}

// Guards against the source that feeds the slot not ticked, or ticked by position
// instead of by slot id.
TEST (SidechainMenu, TheCurrentSourceIsTicked)
{
    Context context;
    context.fill (1, { "Kick", "Bass" });
    context.fill (0, { "Comp" });
    auto& slot = context.strips[0].slots[0];
    slot.sidechainSource = context.strips[1].slots[1].id;
    SidechainMenu menu (context);
    const auto built = menu.build (0, slot);

    EXPECT_FALSE (findItem (built, "None")->isTicked);
    const auto* strip = subMenu (*subMenu (built, "From a plugin"), "Strip 2");
    ASSERT_NE (strip, nullptr);
    EXPECT_EQ (describeLevel (*strip), "Kick  (5.3 ms late) | Bass  (5.3 ms late) [x]");

    slot.sidechainSource = 0;
    slot.sidechainInput = 1;
    const auto mono = menu.build (0, slot);
    EXPECT_EQ (describeLevel (*subMenu (mono, "Mono")), "1 | 2 [x]");
    EXPECT_EQ (describeLevel (*subMenu (mono, "Stereo")), "1-2");
    slot.sidechainInput = 0;
    slot.sidechainStereo = true;
    const auto pair = menu.build (0, slot);
    EXPECT_EQ (describeLevel (*subMenu (pair, "Mono")), "1 | 2");
    EXPECT_EQ (describeLevel (*subMenu (pair, "Stereo")), "1-2 [x]");
}

// Guards against input submenus that offer channels of no device, or vanish instead of
// showing disabled.
TEST (SidechainMenu, WithoutADeviceBothInputSubmenusAreDisabledAndEmpty)
{
    Context context;
    context.inputs = 0;
    context.fill (0, { "Comp" });
    SidechainMenu menu (context);
    const auto built = menu.build (0, context.strips[0].slots[0]);

    EXPECT_EQ (describeLevel (built), "None [x] | -- | Mono (off) | Stereo (off) | -- | From a plugin (off)");
    EXPECT_TRUE (itemsOf (*subMenu (built, "Mono")).empty());
    EXPECT_TRUE (itemsOf (*subMenu (built, "Stereo")).empty());

    // One input: Mono offers it, Stereo stays disabled.
    context.inputs = 1;
    EXPECT_EQ (describeLevel (menu.build (0, context.strips[0].slots[0])), "None [x] | -- | Mono | Stereo (off) | -- | From a plugin (off)");
}

// Guards against a source slot that has gone still counted as a sidechain: the slot
// describes itself by its input fields and the menu ticks "None".
TEST (SidechainMenu, ADanglingSourceReadsNoneAndTicksNone)
{
    Context context;
    context.fill (0, { "Comp" });
    auto& slot = context.strips[0].slots[0];
    slot.sidechainSource = PluginSlot::lastSlotId() + 1000;
    SidechainMenu menu (context);

    EXPECT_FALSE (menu.hasSidechain (slot));
    EXPECT_EQ (menu.describe (slot), "None");
    EXPECT_TRUE (findItem (menu.build (0, slot), "None")->isTicked);
}

// Guards against texts that name the wrong strip, count inputs from 0 or ignore the pair.
TEST (SidechainMenu, TheSourceTexts)
{
    Context context;
    context.fill (0, { "Comp" });
    context.fill (3, { "Kick" });
    context.strips[3].label = "Drums";
    auto& slot = context.strips[0].slots[0];
    SidechainMenu menu (context);

    struct Case
    {
        int input;
        bool stereo;
        int source;
        const char* text;
        bool has;
    };
    const int kick = context.strips[3].slots[0].id;
    for (const auto& c : { Case { -1, false, 0, "None", false }, Case { 0, false, 0, "Input 1", true },
                           Case { 2, true, 0, "Inputs 3-4", true }, Case { -1, false, kick, "Strip 4 Drums, Kick", true } })
    {
        slot.sidechainInput = c.input;
        slot.sidechainStereo = c.stereo;
        slot.sidechainSource = c.source;
        EXPECT_EQ (menu.describe (slot), c.text);
        EXPECT_EQ (menu.hasSidechain (slot), c.has) << c.text;
    }
    EXPECT_EQ (menu.stripLabel (0), "Strip 1");
    EXPECT_EQ (menu.stripLabel (3), "Strip 4 Drums");
}

// Guards against a late figure taken from the asked buffer and rate while the device
// runs at others, a wrong rounding, or a division by a zero rate.
TEST (SidechainMenu, TheLateTextComesFromTheDevicesActualBufferAndRate)
{
    Context context;
    SidechainMenu menu (context);
    struct Case
    {
        std::optional<int> runningBuffer;
        std::optional<double> runningRate;
        int askedBuffer;
        double askedRate;
        const char* text;
    };
    for (const auto& c : { Case { std::nullopt, std::nullopt, 256, 48000.0, "(5.3 ms late)" },
                           Case { std::nullopt, std::nullopt, 128, 44100.0, "(2.9 ms late)" },
                           Case { 128, 44100.0, 256, 48000.0, "(2.9 ms late)" },
                           Case { 512, std::nullopt, 256, 48000.0, "(10.7 ms late)" },
                           Case { std::nullopt, std::nullopt, 256, 0.0, "(0.0 ms late)" } })
    {
        context.runningBuffer = c.runningBuffer;
        context.runningRate = c.runningRate;
        context.askedBuffer = c.askedBuffer;
        context.askedRate = c.askedRate;
        EXPECT_EQ (menu.lateText(), c.text);
    }
}

// Guards against ids taken for other menus' items, or the dismissed menu's 0 accepted.
TEST (SidechainMenu, SourceItemsAreTenAndTheInputAndPluginRanges)
{
    for (const int id : { 10, 100, 101, 1000, 1999, 3000, 3191, 3383 })
        EXPECT_TRUE (SidechainMenu::isSourceItem (id)) << id;
    for (const int id : { 0, 1, 9, 11, 99, 2000, 2999, 3384, -1 })
        EXPECT_FALSE (SidechainMenu::isSourceItem (id)) << id;
}

// Guards against a choice applied to the wrong input or pair, by slot id instead of by
// position, or to a position that no longer exists.
TEST (SidechainMenu, AChoiceIsAppliedThroughTheSettersByPosition)
{
    Context context;
    context.fill (4, { "Kick", "Snare" });
    context.fill (0, { "Comp" });
    const int comp = context.strips[0].slots[0].id;
    const int snare = context.strips[4].slots[1].id;
    SidechainMenu menu (context);

    struct Case
    {
        int id;
        juce::String call;   // empty: nothing is called
    };
    const auto slotText = juce::String (comp);
    for (const auto& c : { Case { 10, "input 0 " + slotText + " -1 mono" }, Case { 101, "input 0 " + slotText + " 1 mono" },
                           Case { 1002, "input 0 " + slotText + " 2 stereo" },
                           Case { 3000 + 8 * 4 + 1, "plugin 0 " + slotText + " " + juce::String (snare) },
                           Case { 3000 + 8 * 4 + 2, {} }, Case { 3000 + 8 * 23 + 0 + 8, {} } })
    {
        context.calls.clear();
        menu.applyChoice (0, comp, c.id);
        EXPECT_EQ (context.calls.joinIntoString (";"), c.call) << c.id;
    }

    // The chain changed while the menu was open: the position names the slot there now.
    context.fill (4, { "Hat", "Tom" });
    context.calls.clear();
    menu.applyChoice (0, comp, 3000 + 8 * 4 + 1);
    EXPECT_EQ (context.calls.joinIntoString (";"), "plugin 0 " + slotText + " " + juce::String (context.strips[4].slots[1].id));
}
