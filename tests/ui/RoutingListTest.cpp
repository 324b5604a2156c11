// The routing box's list on real devices (JACK dummy servers with the channel counts
// of each case, a scripted device where the count changes), opened as the user opens
// it and read back from the popup menu windows on the screen: its columns, headings,
// divider, items, ticks and what is selected, and when the list is built again.
#include "RoutingTestSupport.h"

#include "ui/kit/InterfaceFlags.h"

using namespace routing_test;

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

const juce::String none = utf8 ("—");
const juce::String below = utf8 ("↓ below");

juce::StringArray texts (std::initializer_list<juce::String> items)
{
    juce::StringArray all;
    for (const auto& item : items)
        all.add (item);
    return all;
}

juce::StringArray numbers (int from, int to)
{
    juce::StringArray texts;
    for (int n = from; n <= to; ++n)
        texts.add (juce::String (n));
    return texts;
}

juce::StringArray pairs (std::initializer_list<int> firsts)
{
    juce::StringArray texts;
    for (int first : firsts)
        texts.add (juce::String (first) + "-" + juce::String (first + 1));
    return texts;
}

juce::StringArray join (std::initializer_list<juce::StringArray> parts)
{
    juce::StringArray all;
    for (const auto& part : parts)
        all.addArray (part);
    return all;
}

const ShownItem* headerOf (const std::vector<std::vector<ShownItem>>& columns, int kind)
{
    for (const auto& column : columns)
        for (const auto& item : column)
            if (item.header != nullptr && item.header->getKind() == kind)
                return &item;
    return nullptr;
}

const ShownItem* dividerOf (const std::vector<std::vector<ShownItem>>& columns)
{
    for (const auto& column : columns)
        for (const auto& item : column)
            if (item.divider)
                return &item;
    return nullptr;
}

// Waits until the MONO heading's menu item reaches the divider's item (it is widened
// asynchronously after the menu laid it out).
bool monoHeadingReachesDivider (juce::Component& menu)
{
    return runMessageLoopUntil ([&menu] {
        const auto columns = shownColumns (menu);
        const auto* heading = headerOf (columns, ColumnHeader::mono);
        const auto* divider = dividerOf (columns);
        return heading != nullptr && divider != nullptr && heading->component->getRight() == divider->bounds.getX();
    });
}

class ScopedTouchscreen
{
public:
    explicit ScopedTouchscreen (bool on) : previous (Theme::TouchscreenFriendly) { Theme::TouchscreenFriendly = on; }
    ~ScopedTouchscreen() { Theme::TouchscreenFriendly = previous; }

private:
    bool previous;
};
}

// Guards against a two-channel list without its divider or stereo pair, items in the
// wrong column, "below" on an input, or a MONO heading not stretched to the divider.
TEST (RoutingList, TwoChannelsListMonoTheDividerAndStereo)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());

    for (bool output : { false, true })
    {
        SCOPED_TRACE (output ? "output" : "input");
        auto& box = rig.addBox (0, output);
        auto* menu = openList (box);
        ASSERT_NE (menu, nullptr);
        const auto columns = shownColumns (*menu);
        ASSERT_EQ (columns.size(), 3u);
        EXPECT_EQ (titlesOf (columns[0]), output ? texts ({ "MONO", none, below, "1", "2" })
                                                 : texts ({ "MONO", none, "1", "2" }));
        EXPECT_EQ (titlesOf (columns[1]), juce::StringArray ({ "|" }));
        EXPECT_EQ (titlesOf (columns[2]), juce::StringArray ({ "STEREO", "1-2" }));
        EXPECT_TRUE (monoHeadingReachesDivider (*menu));
        EXPECT_TRUE (captureMenus (output ? "routing-2-output.png" : "routing-2-input.png").isValid());
        closeMenus();
    }
}

// Guards against a divider or STEREO heading on a one-channel device, and a MONO
// heading widened there.
TEST (RoutingList, OneChannelListsMonoOnlyWithAPlainHeading)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (1, 1);
    ASSERT_TRUE (rig.start());

    auto& box = rig.addBox (0, false);
    auto* menu = openList (box);
    ASSERT_NE (menu, nullptr);
    const auto columns = shownColumns (*menu);
    ASSERT_EQ (columns.size(), 1u);
    EXPECT_EQ (titlesOf (columns[0]), texts ({ "MONO", none, "1" }));
    ASSERT_NE (columns[0][0].header, nullptr);
    EXPECT_EQ (columns[0][0].header->getKind(), ColumnHeader::continuation);
    EXPECT_EQ (columns[0][0].component->getWidth(), columns[0][1].component->getWidth());
}

// Guards against a 17th mono item in the first column, a continuation column without
// its empty heading, or a MONO heading that does not span both columns.
TEST (RoutingList, EighteenChannelsMakeTwoMonoColumnsUnderOneHeading)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (18, 18);
    ASSERT_TRUE (rig.start());

    auto& box = rig.addBox (0, false);
    auto* menu = openList (box);
    ASSERT_NE (menu, nullptr);
    ASSERT_TRUE (monoHeadingReachesDivider (*menu));
    const auto columns = shownColumns (*menu);
    ASSERT_EQ (columns.size(), 4u);
    EXPECT_EQ (titlesOf (columns[0]), join ({ texts ({ "MONO", none }), numbers (1, 16) }));
    EXPECT_EQ (titlesOf (columns[1]), join ({ { "" }, numbers (17, 18) }));
    EXPECT_EQ (titlesOf (columns[2]), juce::StringArray ({ "|" }));
    EXPECT_EQ (titlesOf (columns[3]), join ({ { "STEREO" }, pairs ({ 1, 3, 5, 7, 9, 11, 13, 15, 17 }) }));

    // The heading's item covers the continuation column, so its text stands centred
    // over both.
    const auto* heading = headerOf (columns, ColumnHeader::mono);
    EXPECT_EQ (heading->component->getX(), columns[0][1].bounds.getX());
    EXPECT_GT (heading->component->getRight(), columns[1][1].bounds.getRight() - 1);
    EXPECT_TRUE (captureMenus ("routing-18-input.png").isValid());
}

// Guards against a 16-channel output list with "below" missing or misplaced, or pairs
// that are not the even ones.
TEST (RoutingList, SixteenOutputsListNoneBelowMonoAndEvenPairs)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (16, 16);
    ASSERT_TRUE (rig.start());

    auto& box = rig.addBox (0, true);
    auto* menu = openList (box);
    ASSERT_NE (menu, nullptr);
    ASSERT_TRUE (monoHeadingReachesDivider (*menu));
    const auto columns = shownColumns (*menu);
    ASSERT_EQ (columns.size(), 3u);
    EXPECT_EQ (titlesOf (columns[0]), join ({ texts ({ "MONO", none, below }), numbers (1, 16) }));
    EXPECT_EQ (titlesOf (columns[1]), juce::StringArray ({ "|" }));
    EXPECT_EQ (titlesOf (columns[2]), join ({ { "STEREO" }, pairs ({ 1, 3, 5, 7, 9, 11, 13, 15 }) }));

    // "—" is the selection: ticked in the list.
    EXPECT_TRUE (columns[0][1].ticked);
    const auto picture = captureMenus ("routing-16-output.png");
    EXPECT_TRUE (picture.isValid());
}

// Guards against a stored odd pair that the list leaves out or does not select.
TEST (RoutingList, AStoredPairTwoThreeIsListedAmongTheEvenOnesAndSelected)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (16, 16);
    ASSERT_TRUE (rig.start());

    rig.host->setInput (0, 1, true);
    auto& box = rig.addBox (0, false);
    EXPECT_EQ (box.getSelectedId(), RoutingComboBox::firstPairId + 1);
    EXPECT_EQ (box.getText(), "2-3");

    auto* menu = openList (box);
    ASSERT_NE (menu, nullptr);
    const auto columns = shownColumns (*menu);
    ASSERT_EQ (columns.size(), 3u);
    EXPECT_EQ (titlesOf (columns[2]), join ({ { "STEREO" }, pairs ({ 1, 2, 3, 5, 7, 9, 11, 13, 15 }) }));
    ASSERT_GE (columns[2].size(), 3u);
    EXPECT_TRUE (columns[2][2].ticked);
    EXPECT_FALSE (columns[2][1].ticked);
}

// Guards against a stored channel the smaller device lacks being dropped, shown as
// another channel, or offered as a choice; and a pair that still fits shown as lost.
TEST (RoutingList, ChannelsTheDeviceNoLongerHasShowAsNotAvailable)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    testing_support::ScriptedDevice device;
    device.name = "Box";
    device.inputs = 16;
    device.outputs = 16;
    testing_support::ScopedDeviceType type (SystemAudioDevices::types(),
                                            std::make_unique<testing_support::ScriptedDeviceType> ("Scripted", std::vector { device }));
    BoxRig rig;
    const auto sixteen = listedDevice (*rig.host, "Scripted:Box");
    ASSERT_TRUE (sixteen.has_value());
    rig.host->selectDevice (*sixteen);
    ASSERT_TRUE (rig.showWindow());

    struct Case { int first; bool pair; int selected; const char* text; bool lost; };
    const Case cases[] = {
        { 11, false, RoutingComboBox::notAvailableId, "12 (n/a)", true },
        { 6, true, RoutingComboBox::firstPairId + 6, "7-8", false },
        { 7, true, RoutingComboBox::notAvailableId, "8-9 (n/a)", true },
    };
    for (int i = 0; i < 3; ++i)
    {
        rig.host->setInput (i, cases[i].first, cases[i].pair);
        rig.addBox (i, false);
    }

    device.inputs = 8;
    device.outputs = 8;
    type->setScript ({ device });
    const auto eight = listedDevice (*rig.host, "Scripted:Box");
    ASSERT_TRUE (eight.has_value());
    ASSERT_EQ (rig.host->selectedDevice()->inputChannels, 8);
    rig.refreshAll();

    for (int i = 0; i < 3; ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.text);
        auto& box = *rig.boxes[i];
        // Stored as it was: nothing changes until the user picks another item.
        EXPECT_EQ (rig.host->channels[(size_t) i].inputChannel, std::optional<int> (c.first));
        EXPECT_EQ (box.getSelectedId(), c.selected);
        EXPECT_EQ (box.getText(), juce::String (c.text));
        const auto* lost = listItem (box, RoutingComboBox::notAvailableId);
        EXPECT_EQ (lost != nullptr, c.lost);
        if (lost != nullptr)
        {
            EXPECT_FALSE (lost->isEnabled);
        }
    }

    auto* menu = openList (*rig.boxes[0]);
    ASSERT_NE (menu, nullptr);
    const auto columns = shownColumns (*menu);
    ASSERT_EQ (columns.size(), 3u);
    EXPECT_EQ (titlesOf (columns[0]), join ({ texts ({ "MONO", none }), numbers (1, 8) }));
    EXPECT_EQ (titlesOf (columns[2]), join ({ { "STEREO" }, pairs ({ 1, 3, 5, 7 }), { "12 (n/a)" } }));
    EXPECT_TRUE (columns[2].back().ticked);
    EXPECT_TRUE (captureMenus ("routing-8-not-available.png").isValid());
}

// Guards against a large device listing all its channels flat, without the typed
// entry, or with the current channel's submenu and item unmarked.
TEST (RoutingList, AHundredAndThirtyChannelsGoIntoSubmenusOfSixtyFour)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (130, 130);
    ASSERT_TRUE (rig.start());

    rig.host->setInput (0, 69, false);   // channel 70
    auto& box = rig.addBox (0, false);
    EXPECT_EQ (box.getText(), "70");

    auto* menu = openList (box);
    ASSERT_NE (menu, nullptr);
    juce::StringArray titles;
    std::vector<bool> ticks;
    const ShownItem* holding = nullptr;
    const auto items = shownItems (*menu);
    for (const auto& item : items)
        if (item.title.isNotEmpty())
        {
            titles.add (item.title);
            ticks.push_back (item.ticked);
        }
    const auto blocks = texts ({ utf8 ("1 – 64"), utf8 ("65 – 128"), utf8 ("129 – 130") });
    EXPECT_EQ (titles, join ({ texts ({ none, "Type a number...", "MONO" }), blocks, texts ({ "STEREO" }), blocks }));
    const std::vector<bool> expectedTicks { false, false, false, false, true, false, false, false, false, false };
    EXPECT_EQ (ticks, expectedTicks);
    for (const auto& item : items)
        if (item.title == utf8 ("65 – 128"))
        {
            holding = &item;
            break;
        }
    ASSERT_NE (holding, nullptr);

    // The submenu, opened by moving the pointer onto its item, holds 65..128 in four
    // columns of 16 with 70 ticked.
    const auto centre = holding->component->getScreenBounds().getCentre();
    ASSERT_TRUE (kit_test::xdotool ({ "mousemove", juce::String (centre.x), juce::String (centre.y) }));
    ASSERT_TRUE (runMessageLoopUntil ([] {
        const auto windows = menuWindows();
        return windows.size() == 2 && windows[1]->getNumChildComponents() == 64;
    }));
    const auto subColumns = shownColumns (*menuWindows()[1]);
    ASSERT_EQ (subColumns.size(), 4u);
    EXPECT_EQ (titlesOf (subColumns[0]), numbers (65, 80));
    EXPECT_EQ (titlesOf (subColumns[3]), numbers (113, 128));
    EXPECT_TRUE (subColumns[0][5].ticked);
    EXPECT_FALSE (subColumns[0][4].ticked);
    EXPECT_TRUE (captureMenus ("routing-130-submenu.png").isValid());
    closeMenus();

    // The STEREO blocks: 32 pairs, 32 pairs, and 129-130 alone.
    const auto* lastBlockPair = listItem (box, RoutingComboBox::firstPairId + 128);
    ASSERT_NE (lastBlockPair, nullptr);
    EXPECT_EQ (lastBlockPair->text, "129-130");
    EXPECT_EQ (listItem (box, RoutingComboBox::firstPairId + 127), nullptr);
    ASSERT_TRUE (kit_test::xdotool ({ "mousemove", "5", "5" }));
}

// Guards against lists built again on every change message (48 boxes refresh after
// each), and against lists kept when what they show did change.
TEST (RoutingList, TheListIsBuiltAgainOnlyWhenWhatItShowsChanged)
{
    JackRig rig (130, 16);
    ASSERT_TRUE (rig.start());

    // 24 strips of two boxes each, refreshed after ten change messages: no new lists.
    for (int c = 0; c < 24; ++c)
    {
        rig.addBox (c, false);
        rig.addBox (c, true);
    }
    std::vector<int> before;
    for (auto* b : rig.boxes)
        before.push_back (b->getBuildCount());
    for (int i = 0; i < 10; ++i)
        rig.refreshAll();
    for (int i = 0; i < rig.boxes.size(); ++i)
        EXPECT_EQ (rig.boxes[i]->getBuildCount(), before[(size_t) i]) << i;

    // Changes on one 16-channel output box (channel 1) and one 130-channel input box
    // (channel 0), each with whether it builds the list again.
    auto& output = *rig.boxes[3];
    auto& input = *rig.boxes[0];
    ASSERT_TRUE (output.isOutputSide());
    struct Step { const char* what; std::function<void()> change; RoutingComboBox* box; bool builds; int selected; };
    const std::vector<Step> steps {
        { "another mono output", [&] { rig.host->setOutput (1, 3, false); }, &output, false, 5 },
        { "an even pair", [&] { rig.host->setOutput (1, 4, true); }, &output, true, 1004 },
        { "another even pair", [&] { rig.host->setOutput (1, 8, true); }, &output, false, 1008 },
        { "an odd pair", [&] { rig.host->setOutput (1, 5, true); }, &output, true, 1005 },
        { "feeding the strip below", [&] { rig.host->setInputFromAbove (2); }, &output, false, 2001 },
        { "another channel of the large side", [&] { rig.host->setInput (0, 69, false); }, &input, true, 71 },
        { "the same channel again", [&] { rig.host->setInput (0, 69, false); }, &input, false, 71 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const int count = step.box->getBuildCount();
        step.change();
        rig.refreshAll();
        EXPECT_EQ (step.box->getBuildCount() > count, step.builds);
        EXPECT_EQ (step.box->getSelectedId(), step.selected);
    }

    // The touchscreen mode and the row height change the headings.
    {
        const int count = output.getBuildCount();
        ScopedTouchscreen touch (true);
        rig.refreshAll();
        EXPECT_GT (output.getBuildCount(), count);
    }
    const int count = output.getBuildCount();
    rig.refreshAll();
    EXPECT_GT (output.getBuildCount(), count);   // back from touchscreen mode
    const int afterTouch = output.getBuildCount();
    output.setSize (84, 18);
    EXPECT_GT (output.getBuildCount(), afterTouch);
    EXPECT_EQ (output.rowHeight(), 18);
}

// Guards against a side without a device that lists channels, drops a stored channel
// or loses "below".
TEST (RoutingList, WithoutADeviceOnlyNoneBelowAndTheStoredChannelAreListed)
{
    BoxRig rig;
    ASSERT_FALSE (rig.host->selectedDevice().has_value());
    rig.host->setInput (2, 3, false);
    auto& input = rig.addBox (2, false);
    auto& output = rig.addBox (2, true);

    const auto ids = [] (RoutingComboBox& box) {
        std::vector<int> found;
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), true); it.next();)
            found.push_back (it.getItem().itemID);
        return found;
    };
    EXPECT_EQ (ids (input), (std::vector<int> { RoutingComboBox::headerId, RoutingComboBox::noneId, RoutingComboBox::notAvailableId }));
    EXPECT_EQ (ids (output), (std::vector<int> { RoutingComboBox::headerId, RoutingComboBox::noneId, RoutingComboBox::belowId }));
    EXPECT_EQ (input.getText(), "4 (n/a)");
    EXPECT_EQ (input.getSelectedId(), RoutingComboBox::notAvailableId);
    EXPECT_EQ (output.getSelectedId(), RoutingComboBox::noneId);
}

// Guards against a heading that the arrow keys select and that then stays in the box
// as if it were a routing.
TEST (RoutingList, AHeadingSteppedOntoWithTheKeysIsNotKept)
{
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());
    rig.host->setInput (0, 0, false);
    auto& box = rig.addBox (0, false);
    ASSERT_EQ (box.getText(), "1");

    // "—" then the MONO heading above it.
    box.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    runMessageLoopUntil ([&] { return ! rig.host->channels[0].inputChannel.has_value(); });
    rig.refreshAll();
    ASSERT_EQ (box.getSelectedId(), RoutingComboBox::noneId);
    box.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return box.getSelectedId() == RoutingComboBox::noneId; }));
    EXPECT_EQ (box.getText(), none);
}

// Guards against headings of the plain row height among the touchscreen mode's 38 px
// rows, or a divider that does not reach down the enlarged column.
TEST (RoutingList, InTouchscreenModeTheHeadingsAreAsTallAsTheRows)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (4, 4);
    ASSERT_TRUE (rig.start());
    ScopedTouchscreen touch (true);

    auto& box = rig.addBox (0, false);
    EXPECT_EQ (box.rowHeight(), 38);
    auto* menu = openList (box);
    ASSERT_NE (menu, nullptr);
    const auto columns = shownColumns (*menu);
    ASSERT_EQ (columns.size(), 3u);
    for (const auto& column : { columns[0], columns[2] })
        for (const auto& item : column)
            EXPECT_EQ (item.bounds.getHeight(), 38) << item.title;
    // 18 rows, but the menu makes no item taller than 600 px.
    EXPECT_EQ (columns[1][0].bounds.getHeight(), juce::jmin (18 * 38, 600));
    closeMenus();
}
