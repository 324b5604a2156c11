// Chaining two strips from the upper strip's output box: which boxes offer "below",
// which one shows it selected, and what choices in the open list do to the chain,
// clicked with the real pointer on a JACK dummy server's device.
#include "RoutingTestSupport.h"

using namespace routing_test;

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

bool belowEnabled (RoutingComboBox& box)
{
    const auto* item = listItem (box, RoutingComboBox::belowId);
    return item != nullptr && item->isEnabled;
}
}

// Guards against chains deeper than two strips being offered, the chain not shown in
// the upper box, a "below" item on the last strip, or the input box of a strip fed
// from above left showing.
TEST (RoutingChain, ChannelFiveFedFromFourShowsInFourAndLocksItsNeighbours)
{
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());
    rig.host->setInputFromAbove (5);
    ASSERT_TRUE (rig.host->channels[5].inputFromAbove);

    auto& out3 = rig.addBox (3, true);
    auto& out4 = rig.addBox (4, true);
    auto& out5 = rig.addBox (5, true);
    auto& in5 = rig.addBox (5, false);
    auto& in4 = rig.addBox (4, false);
    auto& out22 = rig.addBox (22, true);
    auto& out23 = rig.addBox (23, true);

    EXPECT_EQ (out4.getSelectedId(), RoutingComboBox::belowId);
    EXPECT_EQ (out4.getText(), utf8 ("↓ below"));
    EXPECT_TRUE (belowEnabled (out4));
    EXPECT_FALSE (belowEnabled (out3));   // channel 4 would be fed from above and feed below
    EXPECT_FALSE (belowEnabled (out5));   // channel 5 is itself fed from above
    EXPECT_NE (out5.getSelectedId(), RoutingComboBox::belowId);
    EXPECT_FALSE (in5.isVisible());
    EXPECT_TRUE (in4.isVisible());
    EXPECT_TRUE (belowEnabled (out22));   // the 23rd strip can feed the last one
    EXPECT_EQ (listItem (out23, RoutingComboBox::belowId), nullptr);
    EXPECT_NE (listItem (out22, RoutingComboBox::belowId), nullptr);

    // Unchained, the neighbours offer it again.
    rig.host->setOutput (4, std::nullopt, false);
    rig.refreshAll();
    EXPECT_FALSE (rig.host->channels[5].inputFromAbove);
    EXPECT_TRUE (belowEnabled (out3));
    EXPECT_TRUE (belowEnabled (out4));
    EXPECT_TRUE (belowEnabled (out5));
    EXPECT_TRUE (in5.isVisible());
    EXPECT_EQ (out4.getSelectedId(), RoutingComboBox::noneId);
}

// Guards against a "below" click that does not chain, and an output choice on the
// upper strip that leaves the strip below chained.
TEST (RoutingChain, ChoosingBelowChainsAndChoosingAnOutputUnchains)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());

    auto& out22 = rig.addBox (22, true);
    openList (out22);
    ASSERT_TRUE (clickMenuItem (utf8 ("↓ below")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->channels[23].inputFromAbove; }));
    rig.refreshAll();
    EXPECT_EQ (out22.getSelectedId(), RoutingComboBox::belowId);
    closeMenus();

    struct Case { const char* item; std::optional<int> output; };
    for (const auto& c : { Case { "1", 0 }, Case { "—", std::nullopt }, Case { "1-2", 0 } })
    {
        SCOPED_TRACE (c.item);
        rig.host->setOutput (4, 1, false);
        rig.host->setInputFromAbove (5);
        ASSERT_TRUE (rig.host->channels[5].inputFromAbove);
        auto& out4 = rig.addBox (4, true);
        ASSERT_EQ (out4.getSelectedId(), RoutingComboBox::belowId);

        openList (out4);
        ASSERT_TRUE (clickMenuItem (utf8 (c.item)));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.host->channels[5].inputFromAbove; }));
        EXPECT_EQ (rig.host->channels[4].outputChannel, c.output);
        EXPECT_EQ (rig.host->channels[4].outputStereo, juce::String (c.item).contains ("-"));
        closeMenus();
    }
    parkPointer();
}

// Guards against a "below" choice that chains where the rule forbids it (a strip fed
// from above would feed the one below), and a box left showing the refused choice.
TEST (RoutingChain, ABelowChoiceTheRuleForbidsChangesNothing)
{
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());
    rig.host->setInputFromAbove (5);
    auto& out3 = rig.addBox (3, true);
    ASSERT_FALSE (belowEnabled (out3));

    out3.setSelectedId (RoutingComboBox::belowId, juce::sendNotificationSync);
    EXPECT_FALSE (rig.host->channels[4].inputFromAbove);
    EXPECT_TRUE (rig.host->channels[5].inputFromAbove);
    EXPECT_EQ (out3.getSelectedId(), RoutingComboBox::noneId);
}
