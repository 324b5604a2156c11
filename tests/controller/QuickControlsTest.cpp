// The quick controls of a channel as the plugin cell reads and changes them, over real
// slots of the project's test bundles, and the default "Strength" control found on
// running plugins (a scripted device that starts and plays but never calls back).
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::ChangeCounter;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
enum class Op
{
    add,
    remove,
    replace,
    clear,
};

// Channel 0 holds slot A (the gain) and slot B (the delay) with the quick controls
// given; one operation runs; the result, both slots' quick controls and whether a
// change was announced are compared.
struct QuickCase
{
    const char* name;
    juce::String a1, a2, b1, b2;
    Op op;
    char slot;   // 'A', 'B', or 'X' for a slot id the channel does not hold
    juce::String parameter;
    bool result;   // for add and replace
    juce::String expectedA1, expectedA2, expectedB1, expectedB2;
    bool changed;
    char oldSlot = 'A';   // replace: the control given up
    juce::String oldParameter = {};
};

// Test failures name the row.
void PrintTo (const QuickCase& row, std::ostream* out) { *out << row.name; }

const QuickCase quickCases[] = {
    { "AddFillsTheFirstPlace", "", "", "", "", Op::add, 'A', "Gain", true, "Gain", "", "", "", true },
    { "AddFillsTheSecondPlaceNext", "Gain", "", "", "", Op::add, 'A', "Mute", true, "Gain", "Mute", "", "", true },
    { "AddOfANameHeldInOtherCaseIsRefused", "Gain", "", "", "", Op::add, 'A', "gAIN", false, "Gain", "", "", "", false },
    { "AddOfAnEmptyNameIsRefused", "", "", "", "", Op::add, 'A', "", false, "", "", "", "", false },
    { "AThirdOnTheChannelIsRefused", "Gain", "", "Latency", "", Op::add, 'A', "Mute", false, "Gain", "", "Latency", "", false },
    { "AddToASlotNotInTheChannelIsRefused", "", "", "", "", Op::add, 'X', "Gain", false, "", "", "", "", false },
    { "RemovingTheFirstMovesTheSecondUp", "Gain", "Mute", "", "", Op::remove, 'A', "gain", false, "Mute", "", "", "", true },
    { "RemovingTheSecond", "Gain", "Mute", "", "", Op::remove, 'A', "MUTE", false, "Gain", "", "", "", true },
    { "RemovingANameTheSlotDoesNotHoldDoesNothing", "Gain", "", "", "", Op::remove, 'A', "Mute", false, "Gain", "", "", "", false },
    { "ReplaceOneOfTwoWithANewNameLeavesTwo", "Gain", "", "Latency", "", Op::replace, 'B', "strength ", true, "", "", "Latency",
      "strength ", true, 'A', "Gain" },
    { "ReplaceOfTheFirstOfASlotsTwo", "Gain", "Mute", "", "", Op::replace, 'A', "Mode", true, "Mute", "Mode", "", "", true, 'A',
      "Gain" },
    { "ClearEmptiesBoth", "Gain", "Mute", "", "", Op::clear, 'A', "", false, "", "", "", "", true },
    { "ClearOfASlotWithoutAnyDoesNothing", "", "", "Latency", "", Op::clear, 'A', "", false, "", "", "Latency", "", false },
};

class QuickTable : public ::testing::TestWithParam<QuickCase>
{
protected:
    testing_support::TempHome home;
};
}

// Guards against names compared with their case, a slot that holds a second control
// without a first, a channel with more than two, and changes announced for nothing.
TEST_P (QuickTable, OneOperation)
{
    const auto& c = GetParam();
    auto controller = std::make_unique<HostController>();
    ChangeCounter changes;
    controller->addChangeListener (&changes);

    auto& channel = controller->channels[0];
    const int a = controller_test::addPlugin (channel, testPlugin ("TenvoraTestGain"));
    const int b = controller_test::addPlugin (channel, testPlugin ("TenvoraTestDelay"));
    channel.slots[0].quickControl = c.a1;
    channel.slots[0].quickControl2 = c.a2;
    channel.slots[1].quickControl = c.b1;
    channel.slots[1].quickControl2 = c.b2;
    const auto idOf = [a, b] (char slot) { return slot == 'A' ? a : slot == 'B' ? b : 987654321; };

    bool result = false;
    switch (c.op)
    {
        case Op::add: result = controller->addQuickControl (0, idOf (c.slot), c.parameter); break;
        case Op::remove: controller->removeQuickControl (0, idOf (c.slot), c.parameter); break;
        case Op::replace:
            result = controller->replaceQuickControl (0, { idOf (c.oldSlot), c.oldParameter }, idOf (c.slot), c.parameter);
            break;
        case Op::clear: controller->clearQuickControls (0, idOf (c.slot)); break;
    }

    EXPECT_EQ (result, c.result);
    EXPECT_EQ (channel.slots[0].quickControl, c.expectedA1);
    EXPECT_EQ (channel.slots[0].quickControl2, c.expectedA2);
    EXPECT_EQ (channel.slots[1].quickControl, c.expectedB1);
    EXPECT_EQ (channel.slots[1].quickControl2, c.expectedB2);
    EXPECT_LE (controller->quickControls (0).size(), 2u);
    runMessageLoopFor (20);
    EXPECT_EQ (changes.count > 0, c.changed);
    EXPECT_EQ (controller->autosaveDueAt() > 0.0, c.changed);

    controller->removeChangeListener (&changes);
    controller_test::release (controller);
}

INSTANTIATE_TEST_SUITE_P (Table, QuickTable, ::testing::ValuesIn (quickCases),
                          [] (const ::testing::TestParamInfo<QuickCase>& row) { return std::string (row.param.name); });

// Guards against a list out of chain order, seconds before firsts, or controls of an
// empty slot (which a cell cannot show).
TEST (QuickControlList, ChainOrderFirstThenSecondAndNoEmptySlots)
{
    testing_support::TempHome home;
    auto controller = std::make_unique<HostController>();
    auto& channel = controller->channels[5];
    const int a = controller_test::addPlugin (channel, testPlugin ("TenvoraTestGain"));
    channel.appendPlugin (testPlugin ("TenvoraTestDelay"));
    channel.slots.emplace_back();
    const int b = channel.slots[1].id;
    channel.slots[1].quickControl = "Latency";
    channel.slots[0].quickControl = "Gain";
    channel.slots[0].quickControl2 = "Mode";
    channel.slots[2].quickControl = "Ghost";

    const auto list = controller->quickControls (5);
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].slotId, a);
    EXPECT_EQ (list[0].parameter, "Gain");
    EXPECT_EQ (list[1].slotId, a);
    EXPECT_EQ (list[1].parameter, "Mode");
    EXPECT_EQ (list[2].slotId, b);
    EXPECT_EQ (list[2].parameter, "Latency");
    EXPECT_TRUE (controller->quickControls (24).empty());
    controller_test::release (controller);
}

namespace
{
ScriptedDevice box()
{
    ScriptedDevice d;
    d.name = "Box";
    d.sampleRates = { 48000.0 };
    return d;
}
}

// Guards against a default found on a plugin that is not running, on a name that is
// not trimmed or compared ignoring case, or shown beside a chosen quick control.
TEST (DefaultQuickControl, TheRunningPluginWithAStrengthParameterUntilOneIsChosen)
{
    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    auto controller = std::make_unique<HostController>();
    controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
    route (controller->channels[0], 0, 0);
    controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));                   // no such parameter
    const int delay = controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestDelay"));   // "strength "
    route (controller->channels[1], 1, 1);
    controller_test::addPlugin (controller->channels[1], testPlugin ("TenvoraTestGain"));

    EXPECT_EQ (controller->defaultQuickControlSlot (0), 0);   // stopped

    controller->startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([&controller] { return ! controller->starting(); }));
    ASSERT_TRUE (controller->running()) << controller->errorMessage;
    EXPECT_EQ (controller->defaultQuickControlSlot (0), delay);
    EXPECT_EQ (controller->defaultQuickControlSlot (1), 0);
    EXPECT_EQ (controller->defaultQuickControlSlot (24), 0);

    ASSERT_TRUE (controller->addQuickControl (0, controller->channels[0].slots[0].id, "Gain"));
    EXPECT_EQ (controller->defaultQuickControlSlot (0), 0);
    controller->clearQuickControls (0, controller->channels[0].slots[0].id);
    EXPECT_EQ (controller->defaultQuickControlSlot (0), delay);

    controller->captureStateAndTearDown();
    EXPECT_EQ (controller->defaultQuickControlSlot (0), 0);
    controller_test::release (controller);
}
