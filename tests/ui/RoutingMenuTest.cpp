// The routing menu a right-click on a side opens, its items clicked with the real
// pointer: resetting one channel (the strip below stays chained) and, after the
// question, every channel.
#include "RoutingTestSupport.h"
#include "SheetTestSupport.h"

#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/ScaledHolder.h"
#include "ui/kit/SheetWindow.h"
#include "ui/strips/RoutingMenu.h"

using namespace routing_test;

namespace
{
// Every channel routed somewhere, channel 5 fed from channel 4.
void routeEverything (HostController& host)
{
    for (int c = 0; c < 24; ++c)
    {
        host.setInput (c, c % 2, c % 3 == 0);
        host.setOutput (c, 0, true);
    }
    host.setInputFromAbove (5);
}

bool unrouted (const ChannelStrip& strip)
{
    return ! strip.inputChannel.has_value() && ! strip.outputChannel.has_value() && ! strip.inputStereo && ! strip.outputStereo
        && ! strip.inputFromAbove;
}

void openRoutingMenu (BoxRig& rig, RoutingComboBox& box)
{
    const auto at = box.getBounds().getCentre().toFloat();
    testing_support::injectPointer (*rig.window, at, juce::ModifierKeys::rightButtonModifier);
    testing_support::injectPointer (*rig.window, at, {});
}

ConfirmComponent* questionIn (SheetWindow* sheet)
{
    if (sheet == nullptr)
        return nullptr;
    auto* holder = dynamic_cast<ScaledHolder*> (sheet->getContentComponent());
    return holder != nullptr ? dynamic_cast<ConfirmComponent*> (holder->getContent()) : nullptr;
}

juce::Button* buttonWithText (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = buttonWithText (*child, text))
            return found;
    }
    return nullptr;
}
}

// Guards against a reset that leaves part of the channel's routing, or that goes
// through the output choice and so unchains the strip below.
TEST (RoutingMenu, ResettingAChannelClearsItsRoutingAndKeepsTheStripBelowChained)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());
    routeEverything (*rig.host);
    rig.host->setInputFromAbove (4);   // refused: 5 is fed from 4
    ASSERT_FALSE (rig.host->channels[4].inputFromAbove);
    auto& out4 = rig.addBox (4, true);
    auto& in4 = rig.addBox (4, false);

    openRoutingMenu (rig, in4);
    ASSERT_TRUE (clickMenuItem ("Reset routing of this channel"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return unrouted (rig.host->channels[4]); }));
    EXPECT_TRUE (rig.host->channels[5].inputFromAbove);
    EXPECT_TRUE (rig.host->channels[3].outputChannel.has_value());
    EXPECT_TRUE (rig.host->channels[6].inputChannel.has_value());
    rig.refreshAll();
    EXPECT_EQ (in4.getSelectedId(), RoutingComboBox::noneId);
    EXPECT_EQ (out4.getSelectedId(), RoutingComboBox::belowId);

    // The lower strip's reset takes its feed from above away.
    RoutingMenu::apply (*rig.host, 5, RoutingMenu::resetChannel, out4);
    EXPECT_TRUE (unrouted (rig.host->channels[5]));
    parkPointer();
}

// Guards against every channel reset without asking, a Cancel that resets anyway, or
// a confirmation that misses channels (other pages, chains).
TEST (RoutingMenu, ResetAllRoutingAsksAndThenResetsEveryChannel)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());
    kit_test::SheetCleanup cleanup;
    auto& box = rig.addBox (17, false);

    for (bool confirm : { false, true })
    {
        SCOPED_TRACE (confirm ? "confirmed" : "cancelled");
        routeEverything (*rig.host);
        openRoutingMenu (rig, box);
        ASSERT_TRUE (clickMenuItem ("Reset all routing"));

        SheetWindow* sheet = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&sheet] { sheet = kit_test::findSheet(); return questionIn (sheet) != nullptr; }));
        const auto& asked = questionIn (sheet)->getOptions();
        EXPECT_EQ (asked.title, "Reset all routing?");
        EXPECT_EQ (asked.message, "This takes the input and the output away from every channel, on every page, and sets them to mono. "
                                  "Plugins and labels stay as they are.");
        EXPECT_EQ (asked.confirmText, "Reset all routing");
        EXPECT_TRUE (asked.destructive);
        EXPECT_TRUE (asked.checkboxText.isEmpty());
        // Nothing before the answer.
        EXPECT_TRUE (rig.host->channels[5].inputFromAbove);

        auto* button = buttonWithText (*sheet, confirm ? "Reset all routing" : "Cancel");
        ASSERT_NE (button, nullptr);
        ASSERT_TRUE (kit_test::clickOnScreen (button->getScreenBounds().getCentre()));
        ASSERT_TRUE (runMessageLoopUntil ([] { return kit_test::findSheet() == nullptr; }));

        for (int c = 0; c < 24; ++c)
            EXPECT_EQ (unrouted (rig.host->channels[(size_t) c]), confirm) << c;
    }
    parkPointer();
}

// Guards against a choice that arrives after the box or strip that opened the menu
// is gone and still changes the routing.
TEST (RoutingMenu, AChoiceForAnOwnerThatIsGoneDoesNothing)
{
    ASSERT_TRUE (kit_test::haveDisplay());
    JackRig rig (2, 2);
    ASSERT_TRUE (rig.start());
    routeEverything (*rig.host);
    auto owner = std::make_unique<juce::Component>();
    rig.window->addAndMakeVisible (*owner);
    RoutingMenu::show (*rig.host, 2, *owner);
    ASSERT_NE (waitForMenuWith ("Reset routing of this channel"), nullptr);
    owner.reset();
    ASSERT_TRUE (clickMenuItem ("Reset routing of this channel"));
    ASSERT_TRUE (runMessageLoopUntil ([] { return menuWindows().empty(); }));
    EXPECT_FALSE (unrouted (rig.host->channels[2]));
    parkPointer();
}
