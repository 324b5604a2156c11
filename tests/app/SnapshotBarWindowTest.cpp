// The snapshot bar in a real main window with a real host controller on a JACK dummy
// server, the project's gain plugin on strip 1 and snapshots on, clicked with xdotool:
// a click on a stored neighbour recalls it into the running plugin, a click past the
// end adds a place, the store menu on the add box adds and stores while running and
// only tells the notice while stopped, a parameter changed after the recall's grace
// marks the current place modified (the dot and the amber OVERWRITE) until OVERWRITE
// stores it; and the engine notice in the application, whose ticked box reaches the
// settings file while Escape stores nothing.
#include "AppRig.h"
#include "AppTestSupport.h"
#include "MainViewTestSupport.h"

#include "../controller/ControllerTestSupport.h"
#include "support/JackServer.h"
#include "support/XvfbTools.h"
#include "ui/main/SnapshotBar.h"
#include "ui/main/SnapshotListWindow.h"

using namespace testing_support;
using view_test::SheetCleanup;

namespace
{
// The gain plugin's normalised values: 0.25 is a gain of 0.5, 0.75 one of 1.5.
constexpr float halfGain = 0.25f;
constexpr float raisedGain = 0.75f;

// A click of the pointer's button on the bar's box of an offset.
bool clickOffset (SnapshotBar& bar, int offset, int button = 1)
{
    const auto at = bar.localPointToGlobal (SnapshotBar::offsetBounds (bar.getWidth(), offset).getCentre());
    return kit_test::xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "click", juce::String (button) });
}

// Picks the store menu's first item, "Store", with the keys, as a user may.
bool chooseStore()
{
    return kit_test::xdotool ({ "key", "Down", "Return" });
}

bool menuOpen() { return juce::PopupMenu::dismissAllActiveMenus(); }

struct BarRig
{
    BarRig() : jack ({ .inputs = 2, .outputs = 2 }) {}

    bool open()
    {
        if (! jack.start())
            return false;
        juce::PropertiesFile::Options fileOptions;
        fileOptions.storageFormat = juce::PropertiesFile::storeAsXML;
        fileOptions.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Test.settings"), fileOptions);
        HostController::Options options;
        options.snapshotClock = [this] { return clock; };
        host = std::make_unique<HostController> (options);
        window = std::make_unique<MainWindow> (*host, monitor, settings.get());
        runMessageLoopUntil ([this] { return window->isShowing(); });
        controller_test::route (host->channels[0], 0, 0);
        slotId = controller_test::addPlugin (host->channels[0], controller_test::testPlugin ("TenvoraTestGain"));
        host->setSnapshotsEnabled (true);
        host->selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
        return runMessageLoopUntil ([this] { return bar().isShowing(); }) && placed();
    }

    ~BarRig()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        sheets.reset();
        window.reset();
        controller_test::release (host);
    }

    // Until the X server shows the window where the framework has put it.
    bool placed()
    {
        window->toFront (true);
        const auto id = windowIdOf (*window);
        return runMessageLoopUntil ([&] {
            const auto g = readGeometry (id);
            return g && g->bounds() == window->getScreenBounds();
        });
    }

    bool start()
    {
        host->startEngine (false);
        return runMessageLoopUntil ([this] { return ! host->starting(); }) && host->running() && gain() != nullptr;
    }

    SnapshotBar& bar() { return window->mainComponent().getSnapshotBar(); }
    juce::AudioPluginInstance* gain() { return host->findInstance (slotId); }
    float gainValue() { return controller_test::parameterValue (*gain(), "Gain").value_or (-1.0f); }
    bool turn (float value) { return controller_test::setParameter (*gain(), "Gain", value); }

    ConfirmComponent* waitForQuestion()
    {
        ConfirmComponent* q = nullptr;
        runMessageLoopUntil ([&] { return (q = view_test::questionIn (view_test::newestSheet())) != nullptr; }, 5000);
        return q;
    }

    JackServer jack;
    kit_test::ScopedThemeLook theme;   // the program's own look, as the application sets it
    TempHome home;
    double clock = 100.0;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SheetCleanup> sheets = std::make_unique<SheetCleanup>();
    int slotId = 0;
};

juce::Colour dotPixel (SnapshotBar& bar)
{
    const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f);
    const auto box = SnapshotBar::offsetBounds (bar.getWidth(), 0);
    return image.getPixelAt (box.getRight() - 19 + 3, 18 + 3);
}
}

// Guards against a click on a stored neighbour that does not put its settings into the
// running plugin or make it current, a click past the end that does not add a place,
// and a store menu on the add box that does not add and store there while running.
TEST (SnapshotBarWindow, ClicksRecallNeighboursAndAddAndStorePastTheEnd)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    BarRig rig;
    ASSERT_TRUE (rig.open()) << rig.jack.error();
    ASSERT_TRUE (rig.start()) << rig.host->errorMessage;
    auto& bar = rig.bar();
    EXPECT_EQ (rig.window->mainComponent().getSnapshotBar().getBounds(), juce::Rectangle<int> (16, 133, bar.getParentWidth() - 32, 44));

    ASSERT_TRUE (rig.turn (halfGain));
    rig.host->storeSnapshot (0, false);
    ASSERT_TRUE (rig.turn (raisedGain));
    rig.host->storeSnapshot (1, false);
    rig.host->recallSnapshot (0);
    ASSERT_EQ (rig.host->currentPlace(), 0);
    ASSERT_NEAR (rig.gainValue(), halfGain, 1.0e-4f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.getOverwriteButton().isEnabled() && bar.getListButton().getButtonText() == "SHOW LIST"; }));
    kit_test::savePng (kit_test::snapshotOf (*rig.window), kit_test::outputFile ("snapshot-bar-window.png"));

    // The stored neighbour to the right.
    ASSERT_TRUE (clickOffset (bar, 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->currentPlace() == 1; }));
    EXPECT_NEAR (rig.gainValue(), raisedGain, 1.0e-4f);
    // And back to the left.
    ASSERT_TRUE (clickOffset (bar, -1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->currentPlace() == 0; }));
    EXPECT_NEAR (rig.gainValue(), halfGain, 1.0e-4f);

    // At the last place the box to the right adds one.
    rig.host->storeSnapshot (15, false);
    ASSERT_EQ (rig.host->currentPlace(), 15);
    ASSERT_TRUE (clickOffset (bar, 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->snapshotPlaces().size() == 17; }));
    EXPECT_EQ (rig.host->currentPlace(), 15);

    // Store on the add box, now two to the right: one more place, stored.
    ASSERT_EQ (bar.lookAt (2).kind, SnapshotBar::PlaceLook::addBox);
    ASSERT_TRUE (clickOffset (bar, 2, 3));
    ASSERT_TRUE (runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    ASSERT_TRUE (chooseStore());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->snapshotPlaces().size() == 18; }));
    EXPECT_TRUE (rig.host->snapshotPlaces()[17].has_value());
    EXPECT_EQ (rig.host->currentPlace(), 17);
    EXPECT_EQ (view_test::newestSheet(), nullptr);
}

// Guards against a modified flag that the bar does not show (the warning dot, the amber
// OVERWRITE with dark text) or that stays after OVERWRITE stored the place, and a
// change within the recall's 0.8 s grace that counts as one.
TEST (SnapshotBarWindow, AChangeAfterTheGraceMarksTheCurrentPlaceUntilOverwritten)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    BarRig rig;
    ASSERT_TRUE (rig.open()) << rig.jack.error();
    ASSERT_TRUE (rig.start()) << rig.host->errorMessage;
    auto& bar = rig.bar();
    auto& overwrite = bar.getOverwriteButton();
    // The start's own grace (its plugins taking in their states) is over first.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->routingEngine().settled.load(); }));
    controller_test::tick (*rig.host);
    rig.clock += 10.0;
    ASSERT_TRUE (rig.turn (halfGain));
    rig.host->storeSnapshot (2, false);
    rig.host->recallSnapshot (2);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return overwrite.isEnabled(); }));
    const auto plain = overwrite.findColour (juce::TextButton::buttonColourId);
    EXPECT_EQ (plain, Theme::control);

    // Within the grace: nothing.
    rig.clock += 0.5;
    ASSERT_TRUE (rig.turn (raisedGain));
    for (int i = 0; i < 3; ++i)
        controller_test::tick (*rig.host);
    EXPECT_FALSE (rig.host->snapshotDirty());

    rig.clock += 0.4;
    ASSERT_TRUE (rig.turn (0.6f));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->snapshotDirty(); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return overwrite.findColour (juce::TextButton::buttonColourId) != plain; }));
    EXPECT_EQ (overwrite.findColour (juce::TextButton::buttonColourId), Theme::warning.withAlpha ((juce::uint8) 0xd9));
    EXPECT_EQ (overwrite.findColour (juce::TextButton::textColourOffId), Theme::windowBackground);
    EXPECT_TRUE (kit_test::close (dotPixel (bar), Theme::warning, 12)) << dotPixel (bar).toDisplayString (true);
    kit_test::savePng (bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f), kit_test::outputFile ("snapshot-bar-modified.png"));

    // OVERWRITE, clicked: stored, and both marks gone.
    ASSERT_TRUE (kit_test::clickOnScreen (overwrite.localPointToGlobal (overwrite.getLocalBounds().getCentre())));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.host->snapshotDirty(); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return overwrite.findColour (juce::TextButton::buttonColourId) == plain; }));
    EXPECT_FALSE (kit_test::close (dotPixel (bar), Theme::warning, 40));
    rig.host->recallSnapshot (0);   // an empty place: nothing
    rig.turn (halfGain);
    rig.host->recallSnapshot (2);
    EXPECT_NEAR (rig.gainValue(), 0.6f, 1.0e-4f);
}

// Guards against a store menu that adds a place or stores while the engine is stopped,
// instead of only telling that snapshots need the engine.
TEST (SnapshotBarWindow, StoreOnTheAddBoxWhileStoppedOnlyTellsTheNotice)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    BarRig rig;
    ASSERT_TRUE (rig.open()) << rig.jack.error();
    auto& bar = rig.bar();
    rig.host->storeSnapshot (15, true);
    ASSERT_EQ (rig.host->currentPlace(), 15);
    ASSERT_EQ (bar.lookAt (1).kind, SnapshotBar::PlaceLook::addBox);

    ASSERT_TRUE (clickOffset (bar, 1, 3));
    ASSERT_TRUE (runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    ASSERT_TRUE (chooseStore());
    auto* q = rig.waitForQuestion();
    ASSERT_NE (q, nullptr);
    EXPECT_EQ (q->getOptions().title, "Snapshots need the engine running");
    EXPECT_EQ (rig.host->snapshotPlaces().size(), 16u);
    EXPECT_FALSE (menuOpen());
}

//==============================================================================
// The notice in the application, which stores the setting.
namespace
{
std::map<juce::String, juce::String> snapshotsOn() { return { { "Snapshots", "1" } }; }

// Clicks the current place of the bar, which is stored: a recall that needs the engine.
bool clickCurrent (app_test::AppRig& rig)
{
    auto& bar = rig.view().getSnapshotBar();
    if (! runMessageLoopUntil ([&] { return bar.isShowing(); }))
        return false;
    rig.app().getMainWindow()->toFront (true);
    const auto id = windowIdOf (*rig.app().getMainWindow());
    runMessageLoopUntil ([&] {
        const auto g = readGeometry (id);
        return g && g->bounds() == rig.app().getMainWindow()->getScreenBounds();
    });
    return clickOffset (bar, 0);
}
}

// Guards against a recall click while stopped that shows no notice or recalls, a ticked
// box that does not reach the settings file, and a notice shown again after it.
TEST (SnapshotNotice, TickedAndConfirmedItIsStoredAndNotShownAgain)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    app_test::AppRig rig (snapshotsOn());
    rig.start();
    auto& host = rig.host();
    ASSERT_TRUE (host.snapshotsEnabled());
    host.storeSnapshot (0, true);
    ASSERT_EQ (host.currentPlace(), 0);

    ASSERT_TRUE (clickCurrent (rig));
    auto* q = rig.waitForQuestion();
    ASSERT_NE (q, nullptr);
    EXPECT_EQ (q->getOptions().title, "Snapshots need the engine running");
    EXPECT_EQ (q->getOptions().message, "Snapshots are the settings of the plugins, which can only be edited while the engine runs. "
                                        "Press Start first.");
    EXPECT_EQ (q->getOptions().confirmText, "OK");
    EXPECT_FALSE (q->getOptions().destructive);
    EXPECT_TRUE (q->getOptions().hideCancel);
    EXPECT_EQ (q->getOptions().checkboxText, "Don't show this again");
    ASSERT_TRUE (rig.answer ("OK", true));
    EXPECT_TRUE (host.snapshotNoticeOff);

    ASSERT_TRUE (clickCurrent (rig));
    runMessageLoopFor (300);
    EXPECT_EQ (view_test::newestSheet(), nullptr);

    rig.stop();
    const auto stored = app_test::readSettings();
    ASSERT_EQ (stored.count ("SnapshotNoticeOff"), 1u);
    EXPECT_EQ (stored.at ("SnapshotNoticeOff"), "1");
}

// Guards against a notice dismissed by Escape (with the box ticked or not) that stores
// the setting or turns the notice off.
TEST (SnapshotNotice, DismissedByEscapeStoresNothing)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    app_test::AppRig rig (snapshotsOn());
    rig.start();
    auto& host = rig.host();
    host.storeSnapshot (0, true);

    ASSERT_TRUE (clickCurrent (rig));
    auto* q = rig.waitForQuestion();
    ASSERT_NE (q, nullptr);
    auto* box = view_test::findChild<juce::ToggleButton> (*q, [] (juce::ToggleButton&) { return true; });
    ASSERT_NE (box, nullptr);
    box->setToggleState (true, juce::sendNotificationSync);
    const auto sheet = windowIdOf (*view_test::newestSheet());
    ASSERT_TRUE (kit_test::xdotool ({ "windowfocus", "--sync", juce::String (sheet) }));
    ASSERT_TRUE (kit_test::xdotool ({ "key", "Escape" }));
    ASSERT_TRUE (runMessageLoopUntil ([] { return view_test::newestSheet() == nullptr; }));
    EXPECT_FALSE (host.snapshotNoticeOff);

    rig.stop();
    EXPECT_EQ (app_test::readSettings().count ("SnapshotNoticeOff"), 0u);
}

// Guards against a list button that does not open the list window, whose text does not
// follow the window (also when the window is closed by its own frame, which only hides
// it), or that does not read "SHOW LIST" at once after it hid the window itself.
TEST (SnapshotBarWindow, TheListButtonShowsAndHidesTheListAndReadsItsState)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    BarRig rig;
    ASSERT_TRUE (rig.open()) << rig.jack.error();
    struct CloseList { ~CloseList() { closeSnapshotList(); } } closeList;
    auto& button = rig.bar().getListButton();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return button.getButtonText() == "SHOW LIST"; }));
    ASSERT_EQ (snapshotListWindow(), nullptr);

    const auto clickButton = [&] { return kit_test::clickOnScreen (button.localPointToGlobal (button.getLocalBounds().getCentre())); };
    ASSERT_TRUE (clickButton());
    ASSERT_TRUE (runMessageLoopUntil ([] { return snapshotListWindow() != nullptr && snapshotListWindow()->isVisible(); }));
    EXPECT_EQ (button.getButtonText(), "HIDE LIST");

    // The window's own close: it hides, and the button follows on its timer.
    ASSERT_TRUE (sendWindowDelete (windowIdOf (*snapshotListWindow())));
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! snapshotListWindow()->isVisible(); }));
    EXPECT_NE (snapshotListWindow(), nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return button.getButtonText() == "SHOW LIST"; }));

    // Shown again by the button, then hidden by it: its text changes with the click.
    ASSERT_TRUE (rig.placed());
    ASSERT_TRUE (clickButton());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return snapshotListWindow()->isVisible() && button.getButtonText() == "HIDE LIST"; }));
    ASSERT_TRUE (rig.placed());
    ASSERT_TRUE (clickButton());
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! snapshotListWindow()->isVisible(); }));
    EXPECT_EQ (button.getButtonText(), "SHOW LIST");
}
