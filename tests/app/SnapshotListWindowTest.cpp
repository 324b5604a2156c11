// The snapshot list window in the application started in this process, with a real
// host controller on a JACK dummy server running the gain test plugin on strip 1 and
// snapshots on, driven through the X server with xdotool and measured with xwininfo:
// one window however often it is shown, its frame, size and edge limits, hiding and
// deleting, the header that moves it, recall by double click and Return, typing into
// the name, the empty place, drag reordering with its drop bar, band and auto-scroll,
// its lock overlay, and the MIDI rows fed by the test MIDI input.
#include "AppRig.h"

#include "../controller/ControllerTestSupport.h"
#include "app/CommandTable.h"
#include "support/JackServer.h"
#include "support/XvfbTools.h"
#include "ui/main/SnapshotBar.h"
#include "ui/main/SnapshotListWindow.h"
#include "ui/main/SnapshotsComponent.h"

using namespace testing_support;
using app_test::AppRig;

namespace
{
// The gain plugin's normalised values used here.
constexpr float lowGain = 0.25f;
constexpr float highGain = 0.75f;

juce::String str (int v) { return juce::String (v); }

bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    const auto result = runToolWhilePumping (command);
    return result.finished && result.exitCode == 0;
}

// A click of a button as the framework delivers it, answered before this returns.
void press (juce::Button& button)
{
    button.triggerClick();
    runPostedCalls();
}

bool moveTo (juce::Point<int> p) { return xdotool ({ "mousemove", str (p.x), str (p.y) }); }

// The pointer to a point, and a press there once the window has seen it arrive.
bool pressAt (juce::Point<int> p)
{
    if (! moveTo (p))
        return false;
    runMessageLoopFor (60);
    const bool pressed = xdotool ({ "mousedown", "1" });
    runMessageLoopFor (60);
    return pressed;
}

// The button let go, and the window done with every event before the release (the
// framework handles them as the message loop gets to them).
bool release()
{
    if (! xdotool ({ "mouseup", "1" }))
        return false;
    return runMessageLoopUntil ([] { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); });
}

// Small moves at a point until the condition holds: the framework may have taken a
// run of moves as one, and a drag follows the pointer only on the moves it sees.
bool hoverUntil (juce::Point<int> p, const std::function<bool()>& condition)
{
    for (int i = 0; i < 100; ++i)
    {
        if (condition())
            return true;
        if (! moveTo (p + juce::Point<int> (i % 2, 0)))
            return false;
        runMessageLoopFor (40);
    }
    return condition();
}

// A press at one point, a move in steps to another (each step answered by the window)
// and the release there.
bool dragOnScreen (juce::Point<int> from, juce::Point<int> to, int steps = 12, int stepMs = 15)
{
    if (! pressAt (from))
        return false;
    for (int i = 1; i <= steps; ++i)
    {
        const auto p = from + (to - from) * i / steps;
        if (! moveTo (p))
            return false;
        runMessageLoopFor (stepMs);
    }
    // The release only once the window has followed the pointer to its end.
    const auto end = to.withX (juce::jmax (0, to.x)).withY (juce::jmax (0, to.y));
    const bool followed = runMessageLoopUntil ([&] {
        return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == end;
    }, 5000);
    return release() && followed;
}

struct ListRig
{
    ListRig()
    {
        if (! app_test::haveDisplay())
            return;
        if (! jack.start())
        {
            ADD_FAILURE() << jack.error();
            return;
        }
        rig = std::make_unique<AppRig> (app_test::Settings { { "Snapshots", "1" } });
        rig->midi.add ("test-in", "Test Keys");
        rig->start();
        ready = true;
    }

    ~ListRig()
    {
        // A refused drop flies back to its row through a proxy window on the desktop;
        // one left flying past the process's end is deleted after the display has gone.
        runMessageLoopUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
        closeSnapshotList();
        rig.reset();
    }

    HostController& host() { return rig->host(); }

    // The gain plugin on strip 1 from input 1 to output 1 of the JACK server, running.
    bool startWithGain()
    {
        auto& h = host();
        controller_test::route (h.channels[0], 0, 0);
        gainSlot = controller_test::addPlugin (h.channels[0], controller_test::testPlugin ("TenvoraTestGain"));
        h.selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
        h.startEngine (false);
        return runMessageLoopUntil ([&] { return ! h.starting(); }) && h.running() && h.findInstance (gainSlot) != nullptr;
    }

    juce::AudioPluginInstance& gain() { return *host().findInstance (gainSlot); }
    float gainValue() { return controller_test::parameterValue (gain(), "Gain").value_or (-1.0f); }
    void turn (float v) { ASSERT_TRUE (controller_test::setParameter (gain(), "Gain", v)); }

    // Stores the gain at a value into a place.
    void storeAt (int place, float value)
    {
        turn (value);
        host().storeSnapshot (place, false);
    }

    // Shows the window and waits until the X server has it where the framework put it.
    SnapshotListWindow& show()
    {
        showSnapshotList (host());
        auto* w = snapshotListWindow();
        EXPECT_NE (w, nullptr);
        placed (*w);
        return *w;
    }

    static bool placed (juce::Component& window)
    {
        return runMessageLoopUntil ([&] {
            const auto id = windowIdOf (window);
            const auto g = id != 0 ? readGeometry (id) : std::nullopt;
            return g && g->bounds() == window.getScreenBounds();
        });
    }

    SnapshotsComponent& list() { return snapshotListWindow()->list(); }

    // A point of the list's content on the screen.
    juce::Point<int> onScreen (juce::Component& c, juce::Point<int> p) { return c.localPointToGlobal (p); }
    juce::Point<int> rowCentre (int row)
    {
        auto& l = list().getList();
        const auto r = l.getRowPosition (row, true);
        return l.localPointToGlobal (r.getCentre());
    }

    void settle() { runPostedCalls(); runMessageLoopFor (30); }

    JackServer jack;
    std::unique_ptr<AppRig> rig;
    bool ready = false;
    int gainSlot = -1;
};

#define LIST_RIG(name)                                \
    if (! app_test::haveDisplay())                    \
        GTEST_SKIP() << "no X display";               \
    ListRig name;                                     \
    ASSERT_TRUE (name.ready);
}

//==============================================================================
// Guards against a second window made by a second show, a window with a native or a
// visible title bar, one that is not always on top or not centred at 700 × 640, and a
// list not at the size its layout is made for.
TEST (SnapshotListWindow, showingTwiceGivesOneCentredFramelessWindowOnTop)
{
    LIST_RIG (r);
    auto& w = r.show();
    const auto firstId = windowIdOf (w);
    showSnapshotList (r.host());
    r.settle();
    EXPECT_EQ (snapshotListWindow(), &w);
    EXPECT_EQ (windowIdOf (w), firstId);
    EXPECT_EQ (findWindows ("^Snapshots$").size(), 1);

    EXPECT_TRUE (w.isAlwaysOnTop());
    EXPECT_FALSE (w.isUsingNativeTitleBar());
    EXPECT_EQ (w.getTitleBarHeight(), 0);
    const auto g = readGeometry (firstId);
    const auto screen = readScreenGeometry();
    ASSERT_TRUE (g && screen);
    EXPECT_EQ (g->width, 700);
    EXPECT_EQ (g->height, 640);
    EXPECT_NEAR (g->x + g->width / 2, screen->width / 2, 1);
    EXPECT_NEAR (g->y + g->height / 2, screen->height / 2, 1);
    // The content lies right under the frame: no title bar above it.
    const auto border = w.getBorderThickness();
    EXPECT_EQ (r.list().getY(), border.getTop());
    EXPECT_EQ (r.list().getWidth(), 700 - border.getLeftAndRight());
}

// Guards against edges that resize past 520 × 500 or 1400 × 1000, or a corner resizer
// instead of edges.
TEST (SnapshotListWindow, edgesDraggedPastTheLimitsStopAtThem)
{
    LIST_RIG (r);
    auto& w = r.show();
    const auto id = windowIdOf (w);
    // One drag of an edge with the pointer, by xdotool. On this server a long drag of
    // an edge was seen to end at a random point before the pointer's release (with the
    // events handed to the window's peer too), so a drag that ended short is followed
    // by another from where it stopped: every one of them must stay within the limits,
    // and the last must end exactly at the limit.
    const auto edgeDrag = [&] (bool rightEdge, int by) {
        WindowGeometry g;
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const auto b = w.getScreenBounds();
            const auto from = rightEdge ? juce::Point<int> (b.getRight() - 2, b.getCentreY()) : juce::Point<int> (b.getCentreX(), b.getBottom() - 2);
            const auto to = from + (rightEdge ? juce::Point<int> (by, 0) : juce::Point<int> (0, by));
            dragOnScreen (from, to, 20);
            // Off the window before the next press, so that it starts a drag of its own.
            EXPECT_TRUE (moveTo ({ 2500, 1590 }));
            runMessageLoopFor (50);
            EXPECT_TRUE (ListRig::placed (w));
            g = readGeometry (id).value_or (WindowGeometry {});
            EXPECT_TRUE (g.width >= 520 && g.width <= 1400 && g.height >= 500 && g.height <= 1000) << g.width << " x " << g.height;
            const int reached = rightEdge ? g.width : g.height;
            if (reached == (rightEdge ? (by > 0 ? 1400 : 520) : (by > 0 ? 1000 : 500)))
                break;
        }
        return g;
    };

    // From the centred 700 × 640, far out and far in on each edge.
    w.setTopLeftPosition (40, 40);
    ListRig::placed (w);
    EXPECT_EQ (edgeDrag (true, 1200).width, 1400);
    EXPECT_EQ (edgeDrag (true, -1300).width, 520);
    EXPECT_EQ (edgeDrag (false, 900).height, 1000);
    EXPECT_EQ (edgeDrag (false, -900).height, 500);
    const auto any = [] (auto&) { return true; };
    EXPECT_EQ (view_test::findChild<juce::ResizableCornerComponent> (w, any), nullptr);
    EXPECT_NE (view_test::findChild<juce::ResizableBorderComponent> (w, any), nullptr);
}

// Guards against a header that does not move the window (it has no title bar), and a
// press elsewhere that does.
TEST (SnapshotListWindow, theHeaderMovesTheWindow)
{
    LIST_RIG (r);
    auto& w = r.show();
    const auto before = w.getScreenPosition();
    EXPECT_TRUE (dragOnScreen (r.onScreen (r.list(), { 300, 30 }), r.onScreen (r.list(), { 400, 80 })));
    ListRig::placed (w);
    EXPECT_EQ (w.getScreenPosition(), before + juce::Point<int> (100, 50));

    // A drag that starts below the header, on the notes caption's row, leaves it.
    const auto moved = w.getScreenPosition();
    EXPECT_TRUE (dragOnScreen (r.onScreen (r.list(), { 295, 180 }), r.onScreen (r.list(), { 250, 260 })));
    EXPECT_EQ (w.getScreenPosition(), moved);
}

// Guards against hiding that deletes the list or loses its selection or a MIDI
// learning, Snapshots off that keeps the window, and Snapshots on again that opens a
// list not on the current place.
TEST (SnapshotListWindow, hidingKeepsTheListAndSnapshotsOffDeletesIt)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    r.storeAt (1, lowGain);
    r.storeAt (4, highGain);
    r.host().recallSnapshot (4);
    r.settle();

    auto& w = r.show();
    auto* list = &r.list();
    EXPECT_EQ (list->getList().getSelectedRow(), 4);
    list->getList().selectRow (1);
    press (list->placeRow.learnButton);
    ASSERT_TRUE (r.host().snapshotMidi.learningPlace);

    // The list's own close button hides; SHOW LIST (showSnapshotList) shows the same list.
    EXPECT_TRUE (kit_test::clickOnScreen (r.onScreen (list->closeButton, list->closeButton.getLocalBounds().getCentre())));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! w.isVisible(); }));
    EXPECT_TRUE (findWindows ("^Snapshots$").isEmpty());
    EXPECT_TRUE (r.host().snapshotMidi.learningPlace);
    showSnapshotList (r.host());
    r.settle();
    EXPECT_EQ (snapshotListWindow(), &w);
    EXPECT_EQ (&r.list(), list);
    EXPECT_TRUE (w.isVisible());
    EXPECT_EQ (list->getList().getSelectedRow(), 1);

    // The window's own close hides it too.
    w.closeButtonPressed();
    EXPECT_FALSE (w.isVisible());
    EXPECT_NE (snapshotListWindow(), nullptr);

    // Snapshots off deletes it, and the learning with it.
    ASSERT_TRUE (r.rig->invoke (CommandTable::snapshots));
    EXPECT_FALSE (r.host().snapshotsEnabled());
    EXPECT_EQ (snapshotListWindowHolder, nullptr);
    EXPECT_FALSE (r.host().snapshotMidi.learningPlace);
    // Snapshot List does nothing while snapshots are off.
    r.rig->invoke (CommandTable::snapshotList);
    EXPECT_EQ (snapshotListWindowHolder, nullptr);

    // On again: a new window, on the current place.
    ASSERT_TRUE (r.rig->invoke (CommandTable::snapshots));
    ASSERT_NE (snapshotListWindow(), nullptr);
    EXPECT_TRUE (snapshotListWindow()->isVisible());
    EXPECT_EQ (r.list().getList().getSelectedRow(), 4);
    ListRig::placed (*snapshotListWindow());
    EXPECT_EQ (findWindows ("^Snapshots$").size(), 1);

    // Snapshot List on a hidden window shows it again.
    snapshotListWindow()->setVisible (false);
    ASSERT_TRUE (r.rig->invoke (CommandTable::snapshotList));
    EXPECT_TRUE (snapshotListWindow()->isVisible());
}

// Guards against a shutdown that leaves the window behind.
TEST (SnapshotListWindow, shutdownDeletesTheWindow)
{
    LIST_RIG (r);
    r.show();
    r.rig->stop();
    EXPECT_EQ (snapshotListWindowHolder, nullptr);
}

// Guards against a double click or Return that recalls without asking whether the
// engine runs, and a recall from elsewhere (the bar, MIDI, the console) that leaves the
// selection behind.
TEST (SnapshotListWindow, doubleClickAndReturnRecallAndARecallElsewhereMovesTheSelection)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    r.storeAt (0, lowGain);
    r.storeAt (2, highGain);
    r.turn (0.5f);
    auto& w = r.show();
    auto& list = r.list();

    EXPECT_TRUE (xdotool ({ "mousemove", str (r.rowCentre (2).x), str (r.rowCentre (2).y), "click", "--repeat", "2", "--delay", "80", "1" }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return r.host().currentPlace() == 2; }));
    EXPECT_FLOAT_EQ (r.gainValue(), highGain);

    // Return on the selected row, with the keyboard focus in the list.
    EXPECT_TRUE (kit_test::clickOnScreen (r.rowCentre (0)));
    r.settle();
    EXPECT_EQ (list.getList().getSelectedRow(), 0);
    EXPECT_TRUE (xdotool ({ "key", "Return" }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return r.host().currentPlace() == 0; }));
    EXPECT_FLOAT_EQ (r.gainValue(), lowGain);

    // A recall from the snapshot bar of the main window moves the list's selection:
    // the stored place two to the right of the current one, clicked with the pointer.
    w.setTopLeftPosition (1800, 40);
    ListRig::placed (w);
    auto* bar = view_test::findChild<SnapshotBar> (r.rig->view(), [] (SnapshotBar&) { return true; });
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (bar->isShowing());
    const auto box = SnapshotBar::offsetBounds (bar->getWidth(), 2);
    EXPECT_TRUE (kit_test::clickOnScreen (bar->localPointToGlobal (box.getCentre())));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return r.host().currentPlace() == 2; }));
    r.settle();
    EXPECT_EQ (list.getList().getSelectedRow(), 2);
    EXPECT_FLOAT_EQ (r.gainValue(), highGain);

    // Stopped: the notice over the list, and nothing recalled.
    r.host().captureStateAndTearDown();
    r.settle();
    list.returnKeyPressed (0);
    auto* question = r.rig->waitForQuestion();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getOptions().title, "Snapshots need the engine running");
    EXPECT_EQ (question->findParentComponentOfClass<juce::DocumentWindow>() != nullptr, true);
    EXPECT_EQ (r.host().currentPlace(), 2);
    juce::ignoreUnused (w);
}

// Guards against a name that is renamed only on Return, a blank name that is not named
// after its place, and a field overwritten by a change message while it is typed into.
TEST (SnapshotListWindow, everyKeystrokeRenamesAndTheFieldBeingTypedIntoIsKept)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    r.storeAt (2, lowGain);
    r.host().recallSnapshot (2);
    r.show();
    auto& list = r.list();
    ASSERT_EQ (list.nameEditor.getText(), "Snapshot 3");

    EXPECT_TRUE (kit_test::clickOnScreen (r.onScreen (list.nameEditor, list.nameEditor.getLocalBounds().getCentre())));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return list.nameEditor.hasKeyboardFocus (true); }));
    EXPECT_TRUE (xdotool ({ "key", "ctrl+a", "BackSpace" }));
    r.settle();
    // Blank: the place is named after its number, the field stays as typed.
    EXPECT_EQ (r.host().placeAt (2)->name, "Snapshot 3");
    EXPECT_EQ (list.nameEditor.getText(), "");
    EXPECT_TRUE (xdotool ({ "type", "V" }));
    r.settle();
    EXPECT_EQ (r.host().placeAt (2)->name, "V");
    EXPECT_TRUE (xdotool ({ "type", "erse " }));
    r.settle();
    EXPECT_EQ (r.host().placeAt (2)->name, "Verse");
    EXPECT_EQ (list.nameEditor.getText(), "Verse ");

    // A change from elsewhere while typing leaves the field alone; the notes follow.
    r.host().setSnapshotNotes (2, "from elsewhere");
    r.settle();
    EXPECT_EQ (list.nameEditor.getText(), "Verse ");
    EXPECT_EQ (list.notesEditor.getText(), "from elsewhere");

    // Return gives the focus away; the next change shows the stored name.
    EXPECT_TRUE (xdotool ({ "key", "Return" }));
    r.settle();
    EXPECT_FALSE (list.nameEditor.hasKeyboardFocus (true));
    r.host().notifyChange (false);
    r.settle();
    EXPECT_EQ (list.nameEditor.getText(), "Verse");
}

// Guards against an empty place whose editors, Recall, Clear or MIDI Learn can be used,
// a store button that does not say what it will do, a missing hint, and an add button
// still enabled at 200 places.
TEST (SnapshotListWindow, anEmptyPlaceDisablesWhatNeedsASnapshot)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    r.storeAt (0, lowGain);
    r.show();
    auto& list = r.list();

    struct Case { int row; bool stored; const char* store; };
    for (const auto& c : { Case { 0, true, "Store over" }, Case { 5, false, "Store here" } })
    {
        SCOPED_TRACE (c.row);
        list.getList().selectRow (c.row);
        r.settle();
        EXPECT_EQ (list.nameEditor.isEnabled(), c.stored);
        EXPECT_EQ (list.notesEditor.isEnabled(), c.stored);
        EXPECT_EQ (list.recallButton.isEnabled(), c.stored);
        EXPECT_EQ (list.clearButton.isEnabled(), c.stored);
        EXPECT_EQ (list.placeRow.learnButton.isEnabled(), c.stored);
        EXPECT_TRUE (list.storeButton.isEnabled());
        EXPECT_EQ (list.storeButton.getButtonText(), c.store);
    }

    // The hint is drawn in the notes area of the empty place.
    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    const auto hint = list.notesEditor.getBounds().reduced (12);
    int faint = 0;
    for (int y = hint.getY(); y < hint.getBottom(); ++y)
        for (int x = hint.getX(); x < hint.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.25f)
                ++faint;
    EXPECT_GT (faint, 50) << "no hint text in the notes area";

    // Store here makes the snapshot.
    press (list.storeButton);
    r.settle();
    ASSERT_NE (r.host().placeAt (5), nullptr);
    EXPECT_EQ (list.storeButton.getButtonText(), "Store over");
    EXPECT_TRUE (list.recallButton.isEnabled());

    while ((int) r.host().snapshotPlaces().size() < 199)
        ASSERT_TRUE (r.host().addSnapshotPlace());
    r.settle();
    EXPECT_TRUE (list.addButton.isEnabled());
    press (list.addButton);
    r.settle();
    EXPECT_EQ (r.host().snapshotPlaces().size(), 200u);
    EXPECT_EQ (list.getList().getSelectedRow(), 199);
    EXPECT_FALSE (list.addButton.isEnabled());
}

// Guards against a drag that lands the place elsewhere than where its bar showed,
// loses the selection or the current place, a drop far below the list that still
// moves, a drop bar that is not there, and a list that does not scroll at its edge.
TEST (SnapshotListWindow, draggingARowReordersThePlaces)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    for (int p = 0; p < 6; ++p)
    {
        r.storeAt (p, 0.1f + 0.1f * (float) p);
        r.host().renameSnapshot (p, "Place " + str (p + 1));
    }
    r.host().recallSnapshot (2);
    r.show();
    auto& list = r.list();
    auto& box = list.getList();
    r.settle();

    // Row 3 onto the lower half of row 5: the bar shows under row 5 while dragging.
    const auto from = r.rowCentre (2);
    const auto to = r.rowCentre (4) + juce::Point<int> (0, 8);
    ASSERT_TRUE (pressAt (from));
    for (int i = 1; i <= 12; ++i)
    {
        ASSERT_TRUE (moveTo (from + (to - from) * i / 12));
        runMessageLoopFor (15);
    }
    EXPECT_TRUE (hoverUntil (to, [&] { return list.getDropRow() == 5; }));
    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    const int barTop = box.getY() + 1 + 5 * SnapshotsComponent::listRowHeight - 1;
    for (int dy = 0; dy < 3; ++dy)
        EXPECT_TRUE (coloursClose (pixelAt (image, box.getX() + 40, barTop + dy), Theme::accent, 8)) << dy;
    EXPECT_FALSE (coloursClose (pixelAt (image, box.getX() + 40, barTop + 4), Theme::accent, 40));
    EXPECT_TRUE (release());
    r.settle();

    EXPECT_EQ (r.host().placeAt (4)->name, "Place 3");
    EXPECT_EQ (r.host().placeAt (2)->name, "Place 4");
    EXPECT_EQ (box.getSelectedRow(), 4);
    // The current place still points at the snapshot that was recalled.
    EXPECT_EQ (r.host().currentPlace(), 4);
    EXPECT_EQ (list.getDropRow(), -1);

    // Dropped 41 px below the list: nothing moves.
    const auto below = box.localPointToGlobal (juce::Point<int> (60, box.getHeight() + 41));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! list.isDragAndDropActive(); }));
    EXPECT_TRUE (dragOnScreen (r.rowCentre (0), below));
    r.settle();
    EXPECT_EQ (r.host().placeAt (0)->name, "Place 1");
    EXPECT_EQ (r.host().placeAt (4)->name, "Place 3");
    // The band's own edges, in the component's coordinates.
    EXPECT_EQ (list.insertionIndexAt ({ box.getX() + 10, box.getBottom() + 39 }), (int) r.host().snapshotPlaces().size());
    EXPECT_EQ (list.insertionIndexAt ({ box.getX() + 10, box.getBottom() + 40 }), -1);
    EXPECT_EQ (list.insertionIndexAt ({ box.getX() + 10, box.getY() - 40 }), 0);
    EXPECT_EQ (list.insertionIndexAt ({ box.getX() + 10, box.getY() - 41 }), -1);
    EXPECT_EQ (list.insertionIndexAt ({ box.getRight(), box.getY() + 10 }), -1);

    // Held at the list's bottom edge, a list longer than it shows scrolls down.
    // A drop that is not taken animates back to its row: no new drag before that ends.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! list.isDragAndDropActive(); }));
    while ((int) r.host().snapshotPlaces().size() < 40)
        ASSERT_TRUE (r.host().addSnapshotPlace());
    r.settle();
    box.selectRow (0);
    ASSERT_EQ (box.getViewport()->getViewPositionY(), 0);
    const auto edge = box.localPointToGlobal (juce::Point<int> (60, box.getHeight() - 6));
    ASSERT_TRUE (pressAt (r.rowCentre (0)));
    for (int i = 1; i <= 10; ++i)
    {
        ASSERT_TRUE (moveTo (r.rowCentre (0) + (edge - r.rowCentre (0)) * i / 10));
        runMessageLoopFor (15);
    }
    // The list scrolls on the drag's moves.
    EXPECT_TRUE (hoverUntil (edge, [&] { return box.getViewport()->getViewPositionY() > 0; }));
    // Released outside the band: nothing moves.
    ASSERT_TRUE (moveTo (box.localPointToGlobal (juce::Point<int> (60, box.getHeight() + 120))));
    EXPECT_TRUE (hoverUntil (box.localPointToGlobal (juce::Point<int> (60, box.getHeight() + 120)), [&] { return list.getDropRow() == -1; }));
    EXPECT_TRUE (release());
    r.settle();
    EXPECT_EQ (r.host().placeAt (0)->name, "Place 1");
}

// Guards against a list that takes clicks while the controls are locked.
TEST (SnapshotListWindow, itsLockOverlayCoversItWhileLocked)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    r.storeAt (0, lowGain);
    r.show();
    auto& list = r.list();
    ControlLock::getInstance().setLocked (true);
    r.settle();
    EXPECT_TRUE (list.getLockOverlay().isVisible());
    EXPECT_EQ (list.getLockOverlay().getBounds(), list.getLocalBounds());
    const auto places = r.host().snapshotPlaces().size();
    EXPECT_TRUE (kit_test::clickOnScreen (r.onScreen (list.addButton, list.addButton.getLocalBounds().getCentre())));
    r.settle();
    EXPECT_EQ (r.host().snapshotPlaces().size(), places);
    ControlLock::getInstance().setLocked (false);
    r.settle();
    EXPECT_FALSE (list.getLockOverlay().isVisible());
}

//==============================================================================
// The MIDI rows.

namespace
{
juce::StringArray boxItems (juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    return items;
}

juce::String storedSetting (AppRig& rig, const juce::String& key)
{
    rig.app().getSettings()->saveIfNeeded();
    const auto values = app_test::readSettings();
    const auto found = values.find (key);
    return found != values.end() ? found->second : juce::String ("<none>");
}
}

// Guards against an input box filled from somewhere other than the controller's MIDI
// inputs, and a choice that is not stored or not listened to.
TEST (SnapshotListMidi, theInputBoxListsTheControllersInputs)
{
    LIST_RIG (r);
    r.show();
    auto& list = r.list();
    EXPECT_EQ (boxItems (list.inputBox), juce::StringArray ({ "All MIDI inputs", "Test Keys" }));
    EXPECT_EQ (list.inputBox.getSelectedId(), 1);

    list.inputBox.setSelectedId (2, juce::sendNotificationSync);
    r.settle();
    EXPECT_EQ (r.host().snapshotMidi.device, "test-in");
    EXPECT_EQ (storedSetting (*r.rig, "SnapshotMidiDevice"), "test-in");

    // Gone from the inputs: shown as all inputs, while the choice is kept.
    r.rig->midi.remove ("test-in");
    r.host().snapshotMidi.sendChangeMessage();
    r.settle();
    EXPECT_EQ (boxItems (list.inputBox), juce::StringArray ({ "All MIDI inputs" }));
    EXPECT_EQ (list.inputBox.getSelectedId(), 1);
    EXPECT_EQ (r.host().snapshotMidi.device, "test-in");
}

// Guards against a learning row without the prompt in the warning colour or without
// Cancel, a learned message that is not shown or not stored, a second Learn that does
// not cancel, and two rows learning at once.
TEST (SnapshotListMidi, learningPreviousTakesTheNextNoteAndStoresIt)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    r.storeAt (0, lowGain);
    r.show();
    auto& list = r.list();
    auto& midi = r.host().snapshotMidi;
    EXPECT_EQ (list.previousRow.text.getText(), "not set");
    EXPECT_EQ (list.previousRow.text.findColour (juce::Label::textColourId), Theme::textFaint);
    EXPECT_FALSE (list.previousRow.clearButton.isEnabled());

    // The place row learns; Learn on Previous ends that.
    list.getList().selectRow (0);
    press (list.placeRow.learnButton);
    r.settle();
    EXPECT_EQ (list.placeRow.learnButton.getButtonText(), "Cancel");
    press (list.previousRow.learnButton);
    r.settle();
    EXPECT_EQ (list.placeRow.learnButton.getButtonText(), "Learn");
    EXPECT_EQ (list.placeRow.text.getText(), "not set");
    EXPECT_EQ (list.previousRow.learnButton.getButtonText(), "Cancel");
    EXPECT_EQ (list.previousRow.text.getText(), "play a key or move a control...");
    EXPECT_EQ (list.previousRow.text.findColour (juce::Label::textColourId), Theme::warning);
    EXPECT_EQ (list.nextRow.learnButton.getButtonText(), "Learn");

    r.rig->midi.send ("test-in", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! midi.learningPreviousNext; }));
    r.settle();
    EXPECT_EQ (list.previousRow.text.getText(), "Note C3, channel 1");
    EXPECT_EQ (list.previousRow.text.findColour (juce::Label::textColourId), Theme::text);
    EXPECT_EQ (list.previousRow.learnButton.getButtonText(), "Learn");
    EXPECT_TRUE (list.previousRow.clearButton.isEnabled());
    EXPECT_EQ (storedSetting (*r.rig, "SnapshotMidiPrevious"), "note:1:60");

    // Learn twice: cancelled, the old message shown again.
    press (list.previousRow.learnButton);
    r.settle();
    EXPECT_EQ (list.previousRow.learnButton.getButtonText(), "Cancel");
    press (list.previousRow.learnButton);
    r.settle();
    EXPECT_FALSE (midi.learningPreviousNext);
    EXPECT_EQ (list.previousRow.learnButton.getButtonText(), "Learn");
    EXPECT_EQ (list.previousRow.text.getText(), "Note C3, channel 1");
}

// Guards against a place message that leaves the same message on Next, a message a
// plugin mapping uses that is taken anyway, and Clears that edit the session the wrong
// way round: Previous and Next live in the settings, a place's message in the session.
TEST (SnapshotListMidi, placeMessagesTakenMessagesAndWhatClearEdits)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    r.storeAt (0, lowGain);
    r.storeAt (1, highGain);
    r.show();
    auto& list = r.list();
    auto& midi = r.host().snapshotMidi;

    // Next learns note 62, then place 2 learns the same note: Next loses it.
    press (list.nextRow.learnButton);
    r.rig->midi.send ("test-in", { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90) });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return midi.next.kind == MidiTrigger::note; }));
    list.getList().selectRow (1);
    r.settle();
    press (list.placeRow.learnButton);
    r.settle();
    EXPECT_EQ (list.placeRow.text.findColour (juce::Label::textColourId), Theme::warning);
    // The learning stays with the place it started on.
    list.getList().selectRow (0);
    r.settle();
    EXPECT_EQ (list.placeRow.learnButton.getButtonText(), "Learn");
    list.getList().selectRow (1);
    r.settle();
    EXPECT_EQ (list.placeRow.learnButton.getButtonText(), "Cancel");
    r.rig->midi.send ("test-in", { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90) });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! midi.learningPlace; }));
    r.settle();
    EXPECT_EQ (list.placeRow.text.getText(), "Note D3, channel 1");
    EXPECT_EQ (list.nextRow.text.getText(), "not set");
    EXPECT_EQ (storedSetting (*r.rig, "SnapshotMidiNext"), "none:1:0");

    // A controller a plugin parameter is mapped to is refused with the sheet.
    MidiMapping mapping;
    mapping.source = "cc:1:7";
    mapping.name = "Gain";
    r.host().channels[0].slots[0].midiMappings.push_back (mapping);
    list.getList().selectRow (0);
    r.settle();
    press (list.placeRow.learnButton);
    r.rig->midi.send ("test-in", { juce::MidiMessage::controllerEvent (1, 7, 100) });
    auto* question = r.rig->waitForQuestion();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getOptions().title, "That message is taken");
    r.settle();
    EXPECT_EQ (list.placeRow.learnButton.getButtonText(), "Learn");
    EXPECT_EQ (list.placeRow.text.getText(), "not set");
    EXPECT_TRUE (r.rig->answer ("OK"));

    // Clear on Previous writes the settings only; Clear on the place row edits the session.
    press (list.previousRow.learnButton);
    r.rig->midi.send ("test-in", { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return midi.previous.kind == MidiTrigger::note; }));
    r.settle();
    ASSERT_TRUE (r.host().saveSession (r.rig->home.home().getChildFile ("show.json")));
    r.settle();
    ASSERT_FALSE (r.host().hasUnsavedChanges());
    press (list.previousRow.clearButton);
    r.settle();
    EXPECT_EQ (list.previousRow.text.getText(), "not set");
    EXPECT_EQ (storedSetting (*r.rig, "SnapshotMidiPrevious"), "none:1:0");
    EXPECT_FALSE (r.host().hasUnsavedChanges());

    list.getList().selectRow (1);
    r.settle();
    ASSERT_TRUE (list.placeRow.clearButton.isEnabled());
    press (list.placeRow.clearButton);
    r.settle();
    EXPECT_TRUE (r.host().placeAt (1)->midi.isEmpty());
    EXPECT_EQ (list.placeRow.text.getText(), "not set");
    EXPECT_TRUE (r.host().hasUnsavedChanges());
}

//==============================================================================
// The window's picture.

namespace
{
bool writingReferences() { return juce::SystemStats::getEnvironmentVariable ("TENVORA_WRITE_REFERENCES", {}).isNotEmpty(); }

// How many pixels of an area are within tolerance of a colour.
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += coloursClose (pixelAt (image, x, y), colour, tolerance) ? 1 : 0;
    return n;
}
}

// Guards against a window drawn otherwise than its layout says: the current row's
// accent fill and warning dot, the row's MIDI message, the accent Recall button, the
// title, and the learning prompt in the warning colour; and against a picture that
// drifts from the one in docs/screenshots.
TEST (SnapshotListWindow, looksAsItsPictureShows)
{
    LIST_RIG (r);
    ASSERT_TRUE (r.startWithGain());
    const char* names[] { "Walk-in", "Verse", "Chorus", "Bridge" };
    for (int p = 0; p < 4; ++p)
    {
        r.storeAt (p, 0.2f + 0.15f * (float) p);
        r.host().renameSnapshot (p, names[p]);
    }
    r.host().setSnapshotNotes (2, "Vocal delay up, keys reverb longer");
    r.host().setSnapshotTrigger (1, MidiTrigger { MidiTrigger::note, 1, 62 });
    r.host().snapshotMidi.setPreviousNextTrigger (SnapshotMidi::previousTarget, MidiTrigger { MidiTrigger::controller, 1, 20 });
    r.host().recallSnapshot (2);
    // A change after the recall's grace time marks the place modified.
    float v = 0.3f;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        r.turn (v = 1.0f - v);
        runMessageLoopFor (50);
        return r.host().snapshotDirty();
    }));
    auto& w = r.show();
    auto& list = r.list();
    press (list.nextRow.learnButton);
    r.settle();
    const auto id = windowIdOf (w);

    juce::Image shot;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        shot = captureWindow (id);
        return shot.isValid() && shot.getWidth() == 700 && shot.getHeight() == 640;
    }, 10000));
    kit_test::savePng (shot, kit_test::outputFile ("snapshot-list.png"));

    const auto origin = list.getPosition();   // the content inside the frame
    const auto at = [&] (juce::Component& c) { return c.getBounds() + origin; };
    const auto onBackground = [] (juce::Colour c) { return Theme::windowBackground.overlaidWith (c); };
    auto& box = list.getList();
    const auto rowArea = [&] (int row) { return box.getRowPosition (row, true) + box.getPosition() + origin; };

    // The current row: the accent fill on its edge, the warning dot at its end.
    const auto current = rowArea (2);
    EXPECT_GT (pixelsNear (shot, current.withHeight (4).withTrimmedLeft (40), onBackground (Theme::accent.withAlpha (0.22f)), 6), 200);
    const auto dot = juce::Rectangle<int> (current.getRight() - 19, current.getCentreY() - 3, 7, 7);
    EXPECT_GE (pixelsNear (shot, dot, Theme::warning, 40), 20);
    // The place with a MIDI message shows it in faint text at the row's right.
    EXPECT_GT (pixelsNear (shot, rowArea (1).withTrimmedLeft (140), onBackground (Theme::textFaint), 30), 20);
    // Recall in the accent colour, the title in the text colour.
    EXPECT_GT (pixelsNear (shot, at (list.recallButton).reduced (3), Theme::accent, 8), 1000);
    EXPECT_GT (pixelsNear (shot, juce::Rectangle<int> (68, 0, 300, 64) + origin, onBackground (Theme::text), 24), 40);
    // The learning Next row's prompt in the warning colour; Previous's message in the text colour.
    EXPECT_GT (pixelsNear (shot, at (list.nextRow.text), onBackground (Theme::warning), 40), 20);
    EXPECT_GT (pixelsNear (shot, at (list.previousRow.text), onBackground (Theme::text), 40), 20);

    const auto reference = referenceScreenshot ("snapshot-list.png");
    if (writingReferences())
        savePng (shot, reference);
    const auto comparison = compareWithReference (shot, shot.getBounds(), reference, 24);
    EXPECT_TRUE (comparison.comparable) << reference.getFullPathName();
    EXPECT_LE (comparison.differingShare(), 0.01) << comparison.differingPixels << " pixels differ";
}
