// The editor windows of a whole controller on a real JACK server (dummy backend) with
// the project's plugins and Debian's ZamComp, through stand-in windows that record what
// the controller does to them: a window per running plugin, shown again after a close,
// deleted by a stop before its instance is released, made anew after a new start, and
// retitled by a label; the window of a replaced plugin closed; the learn button moving
// between plugins; the MIDI menu from the input seam; and the tempo and sidechain
// menus shown on the display and chosen with the pointer.
#include "ControllerTestSupport.h"
#include "EditorTestMenus.h"
#include "EditorTestWindow.h"
#include "controller/HostController.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestMidiInputs.h"
#include "support/XvfbTools.h"

#include <gtest/gtest.h>

using controller_test::route;
using controller_test::systemPlugin;
using controller_test::testPlugin;
using editor_test::TestWindow;
using testing_support::runMessageLoopUntil;
using testing_support::runToolWhilePumping;

namespace
{
bool haveDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

class EditorJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jack.start()) << jack.error();
        inputs.add ("keys", "Keys");
        HostController::Options options;
        options.midiInputs = &inputs;
        controller = std::make_unique<HostController> (options);
        controller->selectDevice (DeviceEntry { "JACK:system", "system", 4, 4 });
    }

    void TearDown() override { controller_test::release (controller); }

    bool start()
    {
        controller->startEngine (false);
        return runMessageLoopUntil ([this] { return ! controller->starting(); }) && controller->running();
    }

    int put (int channel, const PluginComponent& plugin)
    {
        return controller_test::addPlugin (controller->channels[(size_t) channel], plugin);
    }

    TestWindow* windowOf (int slotId) const
    {
        return const_cast<TestWindow*> (dynamic_cast<const TestWindow*> (controller->editorWindowFor (slotId)));
    }

    // Declared first: the windows' log outlives the controller that deletes them.
    editor_test::ScopedTestWindows windows;
    testing_support::TestMidiInputs inputs;
    testing_support::JackServer jack { { .inputs = 4, .outputs = 4 } };
    testing_support::TempHome home;
    std::unique_ptr<HostController> controller;
};

// A window of this process with one button, on the desktop and in front with the
// keyboard focus (a menu of an application without focus closes at once).
struct AnchorWindow final : juce::Component
{
    AnchorWindow()
    {
        addAndMakeVisible (button);
        button.setBounds (10, 10, 140, 30);
        setBounds (150, 150, 160, 50);
        addToDesktop (0);
        setVisible (true);
        toFront (true);
    }

    juce::TextButton button { "anchor" };
};

bool xMove (juce::Point<int> screen)
{
    const auto result = runToolWhilePumping ({ "xdotool", "mousemove", juce::String (screen.x), juce::String (screen.y) });
    return result.finished && result.exitCode == 0;
}

bool xClickAt (juce::Point<int> screen)
{
    if (! xMove (screen))
        return false;
    const auto result = runToolWhilePumping ({ "xdotool", "click", "1" });
    return result.finished && result.exitCode == 0;
}

// The menu windows on the desktop, the newest last.
std::vector<juce::Component*> menuWindows()
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing() && c->getNumChildComponents() > 0)
            found.push_back (c);
    return found;
}

// Waits until count menu windows show; the newest, or null.
juce::Component* waitForMenus (size_t count)
{
    juce::Component* newest = nullptr;
    runMessageLoopUntil ([&]
    {
        const auto menus = menuWindows();
        newest = menus.size() >= count ? menus.back() : nullptr;
        return newest != nullptr;
    });
    return newest;
}

// Where a level's item sits on the screen: the menu makes one row for every item, in order.
juce::Point<int> itemCentre (juce::Component& menuWindow, const juce::PopupMenu& level, const juce::String& text)
{
    const auto items = editor_test::itemsOf (level);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->text == text && (int) i < menuWindow.getNumChildComponents())
            return menuWindow.getChildComponent ((int) i)->getScreenBounds().getCentre();
    ADD_FAILURE() << "no item " << text;
    return {};
}

// Rests on the item and clicks it once the menu has taken the pointer in.
bool chooseItem (juce::Component& menuWindow, const juce::PopupMenu& level, const juce::String& text)
{
    const auto centre = itemCentre (menuWindow, level, text);
    if (! xMove (centre))
        return false;
    const auto shownAt = juce::Time::getMillisecondCounter();
    // The menu takes a release only some time after it opened, and highlights the row
    // under the pointer on its own timer.
    runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() > shownAt + 400; });
    const auto result = runToolWhilePumping ({ "xdotool", "click", "1" });
    return result.finished && result.exitCode == 0;
}
}

// Guards against a window titled other than by the label or the plugin's name, a close
// that deletes the window, an open that rebuilds it, a stop that leaves it (or deletes it
// after the instance was released), and a new start that hands the old window back.
TEST_F (EditorJack, AWindowLivesFromItsFirstOpenUntilTheStop)
{
    route (controller->channels[2], 0, 0);
    const auto zamComp = systemPlugin ("ZamComp");
    const int id = put (2, zamComp);
    controller->openEditor (2, id);
    EXPECT_EQ (windows.log.made, 0) << "no running instance yet";
    ASSERT_TRUE (start()) << controller->errorMessage;

    auto* instance = controller->findInstance (id);
    ASSERT_NE (instance, nullptr);
    controller->openEditor (1, id);
    EXPECT_EQ (windows.log.made, 0) << "the slot is not in channel 2";
    controller->openEditor (2, id);
    auto* window = windowOf (id);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (&window->processor, instance);
    EXPECT_EQ (window->title, zamComp.name);
    EXPECT_TRUE (window->visible);

    controller->setChannelLabel (2, "Lead");
    EXPECT_EQ (window->title, "Lead");

    window->hide();
    EXPECT_FALSE (controller->editorShowing (id));
    controller->openEditor (2, id);
    EXPECT_EQ (windowOf (id), window);
    EXPECT_EQ (windows.log.made, 1);
    EXPECT_TRUE (window->visible);

    // At its deletion the instance still runs in the graph: nothing was released yet.
    windows.log.checkAtDeletion = [this, id] (const TestWindow& going) { return controller->findInstance (id) == &going.processor; };
    controller->captureStateAndTearDown();
    EXPECT_EQ (controller->editorWindowCount(), 0);
    EXPECT_EQ (windows.log.checksAtDeletion, std::vector<bool> { true });
    windows.log.checkAtDeletion = {};

    ASSERT_TRUE (start()) << controller->errorMessage;
    controller->openEditor (2, id);
    ASSERT_NE (windowOf (id), nullptr);
    EXPECT_EQ (windows.log.made, 2);
    EXPECT_EQ (&windowOf (id)->processor, controller->findInstance (id));
    EXPECT_EQ (windowOf (id)->title, "Lead");
}

// Guards against an edit that replaces a running plugin leaving its window on the old
// instance, or one that closes the windows of untouched plugins.
TEST_F (EditorJack, ReplacingAPluginInRehearsalClosesItsWindowOnly)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    const int replaced = put (0, testPlugin ("TenvoraTestGain"));
    const int kept = put (1, testPlugin ("TenvoraTestGain"));
    ASSERT_TRUE (start()) << controller->errorMessage;
    controller->setRehearsalMode (true);
    controller->openEditor (0, replaced);
    controller->openEditor (1, kept);

    controller->setPlugin (0, 0, testPlugin ("TenvoraTestDelay"));
    EXPECT_EQ (windowOf (replaced), nullptr);
    EXPECT_NE (windowOf (kept), nullptr);
}

// Guards against a Learn button that does not move to the plugin pressed, does not stop
// on a second press, or leaves the other windows' bars stale.
TEST_F (EditorJack, LearnMovesToThePluginPressedAndStopsOnASecondPress)
{
    route (controller->channels[0], 0, 0);
    route (controller->channels[1], 1, 1);
    const int a = put (0, testPlugin ("TenvoraTestGain"));
    const int b = put (1, testPlugin ("TenvoraTestGain"));
    controller->setPluginMidiEnabled (a, true);
    controller->setPluginMidiEnabled (b, true);
    ASSERT_TRUE (start()) << controller->errorMessage;
    controller->openEditor (0, a);
    controller->openEditor (1, b);
    auto* windowA = windowOf (a);
    auto* windowB = windowOf (b);
    ASSERT_TRUE (windowA != nullptr && windowB != nullptr);
    ASSERT_TRUE (windowA->midi.isLearnAvailable());

    const auto refreshes = [&] { return std::pair { windowA->barRefreshes, windowB->barRefreshes }; };
    auto before = refreshes();
    windowA->midi.onLearnClick();
    EXPECT_EQ (controller->learnSlotId(), a);
    EXPECT_EQ (controller->learnState(), 1);
    EXPECT_GT (windowA->barRefreshes, before.first);
    EXPECT_GT (windowB->barRefreshes, before.second);

    before = refreshes();
    windowB->midi.onLearnClick();
    EXPECT_EQ (controller->learnSlotId(), b);
    EXPECT_EQ (controller->learnState(), 1);
    EXPECT_EQ (windowB->midi.getLearnText(), "Touch a parameter...");
    EXPECT_TRUE (windowB->midi.isLearning());
    EXPECT_EQ (windowA->midi.getLearnText(), "Learn");
    EXPECT_FALSE (windowA->midi.isLearning());
    EXPECT_GT (windowA->barRefreshes, before.first);
    EXPECT_GT (windowB->barRefreshes, before.second);

    windowB->midi.onLearnClick();
    EXPECT_EQ (controller->learnState(), 0);
    EXPECT_FALSE (windowB->midi.isLearning());
    EXPECT_EQ (windowB->midi.getLearnText(), "Learn");
}

// Guards against a MIDI menu built from another input list than the seam's, or an input
// chosen while off that leaves MIDI control off.
TEST_F (EditorJack, TheMidiMenuOffersTheSeamsInputsAndChoosingOneSwitchesOn)
{
    const int id = put (0, testPlugin ("TenvoraTestGain"));
    const auto& slot = controller->channels[0].slots[0];
    EXPECT_EQ (controller->midiStatusText (slot), "MIDI off");

    const auto menu = controller->buildMidiMenu (id);
    const auto* input = editor_test::findItem (menu, "Input");
    ASSERT_NE (input, nullptr);
    EXPECT_EQ (editor_test::describeLevel (*input->subMenu), "None [x] | -- | All inputs | Keys");
    const auto* keys = editor_test::findItem (*input->subMenu, "Keys");
    ASSERT_NE (keys, nullptr);
    keys->action();
    EXPECT_TRUE (slot.midiEnabled);
    EXPECT_EQ (slot.midiDevice, "keys");
    EXPECT_EQ (controller->midiStatusText (slot), "MIDI: Keys");

    inputs.remove ("keys");
    EXPECT_EQ (controller->midiStatusText (slot), "MIDI: input not connected");
}

// Guards against a tempo menu whose choice never reaches the running plugin's play
// head, or reaches it only at the next start.
TEST_F (EditorJack, ChoosingDoubleInTheShownTempoMenuSetsTheRunningPlayHead)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    route (controller->channels[0], 0, 0);
    const int id = put (0, testPlugin ("TenvoraTestGain"));
    ASSERT_TRUE (start()) << controller->errorMessage;
    controller->openEditor (0, id);
    auto* window = windowOf (id);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->tempo.getText(), "1:1 the same");

    AnchorWindow anchor;
    anchor.button.onClick = [&] { window->tempo.onClick (anchor.button); };
    ASSERT_TRUE (xClickAt (anchor.button.getScreenBounds().getCentre()));
    auto* shown = waitForMenus (1);
    ASSERT_NE (shown, nullptr) << "the tempo menu did not show";
    ASSERT_TRUE (chooseItem (*shown, controller->editorTempoMenu (0, id), "2:1 double"));

    const auto* running = controller->routingEngine().installedGraph()->findSlot (id);
    ASSERT_NE (running, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return running->playHead->tempoRatio.load() == 2.0; }));
    EXPECT_EQ (controller->channels[0].slots[0].tempoRatio, 2.0);
    EXPECT_EQ (window->tempo.getText(), "2:1 double");
}

// Guards against a sidechain menu whose chosen item never reaches the controller, or
// reaches it as another input.
TEST_F (EditorJack, AnInputChosenInTheShownSidechainMenuIsApplied)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    route (controller->channels[0], 0, 0);
    const int id = put (0, testPlugin ("TenvoraTestSidechain"));
    ASSERT_TRUE (start()) << controller->errorMessage;
    controller->openEditor (0, id);
    auto* window = windowOf (id);
    ASSERT_NE (window, nullptr);
    const auto& slot = controller->channels[0].slots[0];
    ASSERT_TRUE (slot.sidechainCapable);
    ASSERT_TRUE (window->sidechain.isAvailable());
    EXPECT_EQ (window->sidechain.getText(), "None");

    AnchorWindow anchor;
    anchor.button.onClick = [&] { window->sidechain.onClick (anchor.button); };
    ASSERT_TRUE (xClickAt (anchor.button.getScreenBounds().getCentre()));
    auto* shown = waitForMenus (1);
    ASSERT_NE (shown, nullptr) << "the sidechain menu did not show";
    const auto menu = controller->buildSidechainMenu (0, slot);
    // Resting on "Mono" opens its submenu.
    ASSERT_TRUE (xMove (itemCentre (*shown, menu, "Mono")));
    auto* mono = waitForMenus (2);
    ASSERT_NE (mono, nullptr) << "the Mono submenu did not open";
    ASSERT_TRUE (chooseItem (*mono, *editor_test::findItem (menu, "Mono")->subMenu, "2"));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.sidechainInput == 1; }));
    EXPECT_FALSE (slot.sidechainStereo);
    EXPECT_EQ (window->sidechain.getText(), "Input 2");
}
