// The channel strips in a real main window with a real host controller, on a scripted
// device or a JACK dummy server: the layout at 1088 px and the cells' widths, the
// refresh caches, the label while it is typed in, the cells that stay with their slots
// and glide only on a new order, the add button, the live reorder, the bypass and clear
// buttons with and without Alt (pressed through the X server with xdotool) and the
// click that ends a scroll, the badge's menu, colour chooser and compensation click,
// the badge tooltip, the meters fed by a JACK client, what one frame of the meter timer
// paints and allocates, and the pictures of the strip's states.
#include "AppTestSupport.h"
#include "MainViewTestSupport.h"

#include "../controller/ControllerTestSupport.h"
#include "../engine/AllocationCounter.h"
#include "catalogue/PluginCatalog.h"
#include "support/JackServer.h"
#include "support/XvfbTools.h"
#include "ui/kit/DragScrollViewport.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/kit/SheetWindow.h"
#include "ui/strips/ColourSquares.h"
#include "ui/strips/FitText.h"

#include <jack/jack.h>

#include <cmath>
#include <map>

using namespace testing_support;
using view_test::SheetCleanup;

namespace
{
PluginComponent namedPlugin (const juce::String& name, int uniqueId)
{
    PluginComponent p;
    p.name = name;
    p.identifier = "/nowhere/" + name + ".vst3";
    p.uniqueId = uniqueId;
    return p;
}

// Gives a channel n slots, the ones flagged empty without a plugin.
void giveSlots (ChannelStrip& channel, int n, int emptyIndex = -1)
{
    std::vector<PluginSlot> slots;
    for (int i = 0; i < n; ++i)
        slots.push_back (i == emptyIndex ? PluginSlot() : PluginSlot (namedPlugin ("Plugin " + juce::String (i + 1), 100 + i)));
    channel.setSlots (std::move (slots));
}

struct StripRig
{
    explicit StripRig (std::vector<ScriptedDevice> devices = { view_test::box() })
        : type (SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::move (devices)))
    {
        juce::PropertiesFile::Options fileOptions;
        fileOptions.storageFormat = juce::PropertiesFile::storeAsXML;
        fileOptions.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Test.settings"), fileOptions);
        host = std::make_unique<HostController>();
        window = std::make_unique<MainWindow> (*host, monitor, settings.get());
        runMessageLoopUntil ([this] { return window->isShowing(); });
        // The view at its natural width, whatever frame the window has here.
        view().setSize (MainComponent::naturalWidth, view().getHeight());
    }

    ~StripRig()
    {
        sheets.reset();
        window.reset();
        controller_test::release (host);
    }

    MainComponent& view() { return window->mainComponent(); }
    ChannelStripComponent& strip (int channel) { return view().getStrip (channel); }

    // The change message has reached the strips.
    void settle()
    {
        host->notifyChange (false);
        runMessageLoopFor (40);
    }

    // Until the X server shows the window where the framework has put it, the pointer
    // would be moved to a place the window is not at yet.
    bool placed()
    {
        const auto id = windowIdOf (*window);
        return runMessageLoopUntil ([&] {
            const auto g = readGeometry (id);
            return g && g->bounds() == window->getScreenBounds();
        });
    }

    bool start()
    {
        host->channels[0].inputChannel = 0;
        host->channels[0].outputChannel = 0;
        host->applyDeviceList ({ view_test::entryOf ("Box") });
        host->selectDevice (view_test::entryOf ("Box"));
        host->startEngine (false);
        return runMessageLoopUntil ([this] { return ! host->starting(); }) && host->running();
    }

    kit_test::ScopedThemeLook theme;
    TempHome home;
    ScopedDeviceType type;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SheetCleanup> sheets = std::make_unique<SheetCleanup>();
};

// xdotool's move to a screen point; --sync (wait until the pointer is there) only
// when it is not there already, since xdotool would then wait for a move that never
// comes.
juce::StringArray moveTo (juce::Point<int> screen)
{
    if (juce::Desktop::getMousePosition() == screen)
        return { "mousemove", juce::String (screen.x), juce::String (screen.y) };
    return { "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) };
}

// A click (button 1, or 3) through the X server at a point of a component, with Alt
// held around it when asked.
bool xClick (juce::Component& c, juce::Point<int> local, bool alt = false, int button = 1)
{
    const auto at = c.localPointToGlobal (local);
    juce::StringArray args { "xdotool" };
    if (alt)
        args.addArray ({ "keydown", "alt" });
    args.addArray (moveTo (at));
    args.addArray ({ "click", juce::String (button) });
    if (alt)
        args.addArray ({ "keyup", "alt" });
    const auto result = runToolWhilePumping (args);
    return result.finished && result.exitCode == 0;
}

bool xMove (juce::Point<int> screen)
{
    auto args = moveTo (screen);
    args.insert (0, "xdotool");
    const auto result = runToolWhilePumping (args);
    return result.finished && result.exitCode == 0;
}

ConfirmComponent* waitForQuestion()
{
    ConfirmComponent* q = nullptr;
    runMessageLoopUntil ([&] { return (q = view_test::questionIn (view_test::newestSheet())) != nullptr; }, 5000);
    return q;
}

bool answer (ConfirmComponent& question, const juce::String& buttonText)
{
    auto* button = view_test::buttonWithText (question, buttonText);
    if (button == nullptr)
        return false;
    button->triggerClick();
    return runMessageLoopUntil ([] { return view_test::newestSheet() == nullptr; });
}

juce::Image snapshotOf (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

// A picture of a strip's state: kept in the build's screenshots folder, and, when
// TENVORA_UPDATE_SCREENSHOTS is set, written over the checked-in one.
void keepPicture (const juce::Image& image, const juce::String& name)
{
    savePng (image, kit_test::outputFile (name));
    if (juce::SystemStats::getEnvironmentVariable ("TENVORA_UPDATE_SCREENSHOTS", {}).isNotEmpty())
        savePng (image, referenceScreenshot (name));
}
}

//==============================================================================
// Pure rules.

// Guards against a fitted text wider than its room, blanks left before the ellipsis,
// and a name that cannot keep one character drawn as anything but the ellipsis alone.
TEST (StripFitText, shortensWithAnEllipsisToTheWidth)
{
    const auto font = juce::Font (13.0f);
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    EXPECT_EQ (fitText (font, "Gate", 200.0f), "Gate");
    const auto fitted = fitText (font, "Compressor Deluxe", font.getStringWidthFloat ("Compressor D") + 1.0f);
    EXPECT_TRUE (fitted.endsWith (ellipsis)) << fitted;
    EXPECT_LE (font.getStringWidthFloat (fitted), font.getStringWidthFloat ("Compressor D") + 1.0f);
    EXPECT_FALSE (fitted.dropLastCharacters (1).endsWith (" ")) << fitted;
    // "Ab cd" fitted where "Ab …" would fit keeps "Ab…" without the blank.
    const auto blank = fitText (font, "Ab cd", font.getStringWidthFloat ("Ab ") + font.getStringWidthFloat (ellipsis) + 0.5f);
    EXPECT_EQ (blank, "Ab" + ellipsis);
    EXPECT_EQ (fitText (font, "Compressor", font.getStringWidthFloat (ellipsis) + 0.5f), ellipsis);
    EXPECT_EQ (fitText (font, "Compressor", 0.0f), ellipsis);
}

// Guards against squares hit outside their 4 px margins, a second row that answers
// beyond square 8, and a point left of the first margin taken as square 0.
TEST (StripColourSquares, squareAtTakesEachSquareWithItsMargin)
{
    struct Case { juce::Point<int> at; int square; };
    const int s = 20;   // squares 28 px apart, the first at 8
    const Case cases[] = {
        { { 3, 10 }, -1 },                  // left of square 0's margin
        { { 4, 4 }, 0 },
        { { 8 + 7 * 28 + s + 3, 10 }, 7 },  // just right of square 7, inside its margin
        { { 8 + 7 * 28 + s + 4, 10 }, -1 }, // past it
        { { 8 + 3 * 28 + 10, 18 }, 3 },
        { { 10, 8 + 28 + 10 }, 8 },         // square 8 alone on row 2
        { { 8 + 28 + 10, 8 + 28 + 10 }, -1 },
        { { 8 + 6 * 28 + 10, 8 + 28 + 10 }, -1 },
        { { 10, 4 + 2 * 28 }, -1 },         // below the second row
    };
    for (const auto& c : cases)
        EXPECT_EQ (ColourSquares::squareAt (c.at, s), c.square) << c.at.toString();
    EXPECT_EQ (ColourSquares::squareAt ({ 8 + 30 + 8 + 5, 10 }, 30), 1);   // touchscreen squares
}

// Guards against a layout that caps the cells without quick controls in the wrong
// cases, lets them grow beyond the cap while there is room, or leaves the gaps out.
TEST (StripCellLayout, widthsFromTheRoomTheCapAndTheQuickControls)
{
    struct Case { const char* name; int width; std::vector<bool> quick; std::vector<int> widths; };
    const Case cases[] = {
        { "one", 524, { false }, { 524 } },
        { "two", 524, { false, false }, { 259, 259 } },
        { "three", 524, { false, false, false }, { 170, 170, 170 } },
        { "four", 558, { false, false, false, false }, { 135, 135, 135, 135 } },
        { "four, all with quick controls", 558, { true, true, true, true }, { 135, 135, 135, 135 } },
        { "four, two with", 558, { true, false, true, false }, { 186, 84, 186, 84 } },
        { "three, one with", 524, { false, true, false }, { 104, 304, 104 } },
        { "two, narrow", 150, { true, false }, { 72, 72 } },
    };
    for (const auto& c : cases)
    {
        const auto rects = ChannelStripComponent::cellLayout ({ 138, 10, c.width, 31 }, c.quick);
        ASSERT_EQ (rects.size(), c.widths.size()) << c.name;
        int x = 138;
        for (size_t i = 0; i < rects.size(); ++i)
        {
            EXPECT_EQ (rects[i], juce::Rectangle<int> (x, 10, c.widths[i], 30)) << c.name << " cell " << i;
            x += c.widths[i] + 6;
        }
    }
}

//==============================================================================
// Layout and refresh.

// Guards against slices of the wrong width or order, elements not centred in them, the
// badge not centred on the strip's 51 px, and an add button that takes no room.
TEST (StripLayout, theSlicesAndSideBlocksAt1088)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    auto& strip = rig.strip (0);
    ASSERT_EQ (rig.view().getWidth(), 1088);
    struct Case { const char* name; juce::Rectangle<int> actual, expected; };
    const Case cases[] = {
        { "strip", strip.getBounds(), { 0, 0, 1044, 51 } },
        { "label", strip.getLabelEditor().getBounds(), { 54, 11, 72, 28 } },
        { "cell area", strip.getCellArea(), { 138, 10, 524, 31 } },
        { "add", strip.getAddButton().getBounds(), { 674, 12, 22, 26 } },
        { "input caption", strip.getInputSide().caption.getBounds(), { 708, 10, 18, 22 } },
        { "input meter", strip.getInputSide().meter->getBounds(), { 708, 38, 105, 4 } },
        { "output caption", strip.getOutputSide().caption.getBounds(), { 825, 10, 18, 22 } },
        { "output meter", strip.getOutputSide().meter->getBounds(), { 825, 38, 105, 4 } },
        { "bypass", strip.getBypassButton().getBounds(), { 942, 14, 62, 22 } },
        { "clear", strip.getClearButton().getBounds(), { 1016, 16, 18, 18 } },
        { "single cell", strip.getCellBounds().at (0), { 138, 10, 524, 30 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name;
    EXPECT_EQ (strip.getBadgeBounds(), juce::Rectangle<float> (10.0f, 9.5f, 32.0f, 32.0f));
    EXPECT_TRUE (strip.getAddButton().isVisible());
}

// Guards against cells laid out for a stale slot count, an add button shown with four
// slots or not giving its room back, and an unusable add button that can be seen or
// clicked, or that gives its place away.
TEST (StripLayout, cellsForOneToFourSlotsAndTheAddButton)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    struct Case { int slots; int emptyIndex; std::vector<int> widths; bool addVisible; bool addUsable; int area; };
    const Case cases[] = {
        { 1, -1, { 524 }, true, true, 524 },
        { 2, -1, { 259, 259 }, true, true, 524 },
        { 3, -1, { 170, 170, 170 }, true, true, 524 },
        { 4, -1, { 135, 135, 135, 135 }, false, false, 558 },
        { 3, 1, { 170, 170, 170 }, true, false, 524 },
    };
    for (const auto& c : cases)
    {
        giveSlots (rig.host->channels[2], c.slots, c.emptyIndex);
        rig.settle();
        auto& strip = rig.strip (2);
        SCOPED_TRACE (juce::String (c.slots) + " slots, empty " + juce::String (c.emptyIndex));
        EXPECT_EQ (strip.getCellArea(), juce::Rectangle<int> (138, 10, c.area, 31));
        ASSERT_EQ (strip.getVisibleCells().size(), c.widths.size());
        int x = 138;
        for (size_t i = 0; i < c.widths.size(); ++i)
        {
            EXPECT_EQ (strip.getVisibleCells()[i]->getBounds(), juce::Rectangle<int> (x, 10, c.widths[i], 30)) << "cell " << i;
            x += c.widths[i] + 6;
        }
        int shown = 0;
        for (int i = 0; i < 4; ++i)
            shown += strip.getCell (i).isVisible() ? 1 : 0;
        EXPECT_EQ (shown, c.slots);
        EXPECT_EQ (strip.getAddButton().isVisible(), c.addVisible);
        if (c.addVisible)
        {
            EXPECT_EQ (strip.getAddButton().isEnabled(), c.addUsable);
            EXPECT_EQ (strip.getAddButton().getAlpha(), c.addUsable ? 1.0f : 0.0f);
        }
    }
}

// Guards against a refresh that overwrites what is being typed, and one that never
// brings the label back once the editor lost the focus.
TEST (StripRefresh, theLabelIsNotOverwrittenWhileItIsTypedIn)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    auto& editor = rig.strip (3).getLabelEditor();
    editor.grabKeyboardFocus();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor.hasKeyboardFocus (true); }));
    editor.insertTextAtCaret ("Vox");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.host->channels[3].label == "Vox"; }, 5000));
    rig.host->channels[3].label = "Other";
    rig.settle();
    EXPECT_EQ (editor.getText(), "Vox");
    editor.giveAwayKeyboardFocus();
    rig.settle();
    EXPECT_EQ (editor.getText(), "Other");
}

// Guards against cells that change slots when the order changes (losing their place
// and children), a glide on a refresh where nothing moved, and no glide on a new order.
TEST (StripRefresh, cellsStayWithTheirSlotsAndGlideOnlyWhenTheOrderChanged)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    giveSlots (rig.host->channels[0], 3);
    rig.settle();
    auto& strip = rig.strip (0);
    auto& animator = juce::Desktop::getInstance().getAnimator();
    std::map<int, PluginCell*> cellOfSlot;
    for (auto* cell : strip.getVisibleCells())
        cellOfSlot[cell->getSlotId()] = cell;

    rig.settle();
    for (auto* cell : strip.getVisibleCells())
        EXPECT_FALSE (animator.isAnimating (cell));

    rig.host->moveSlot (0, 0, 2);
    runMessageLoopFor (40);
    const auto& slots = rig.host->channels[0].slots;
    ASSERT_EQ (strip.getVisibleCells().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        auto* cell = strip.getVisibleCells()[i];
        EXPECT_EQ (cell, cellOfSlot[slots[i].id]) << "slot " << i;
        EXPECT_EQ (cell->getPosition(), (int) i);
        EXPECT_EQ (strip.getCellBounds()[i].getX(), 138 + (int) i * 176);
    }
    EXPECT_TRUE (animator.isAnimating (strip.getVisibleCells()[0]) || animator.isAnimating (strip.getVisibleCells()[2]));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! animator.isAnimating (strip.getVisibleCells()[2]); }, 5000));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (strip.getVisibleCells()[i]->getBounds(), strip.getCellBounds()[i]);
}

// Guards against a reorder that ignores the nearest cell's middle, the 12 px
// hysteresis or a tie between two cells, and one made while edits are locked.
TEST (StripReorder, theDraggedSlotMovesThroughTheControllersMove)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    giveSlots (rig.host->channels[1], 3);
    rig.settle();
    auto& strip = rig.strip (1);
    // Cells at 138..308, 314..484, 490..660; centres 223, 399, 575.
    const int first = rig.host->channels[1].slots[0].id;
    auto positionOf = [&] (int id) { return rig.host->channels[1].indexOfSlot (id); };

    strip.forgetLastReorder();
    strip.reorderWhileDragging (first, 390);   // left of the second cell's middle: no move
    EXPECT_EQ (positionOf (first), 0);
    strip.reorderWhileDragging (first, 400);   // past it: takes the second place
    EXPECT_EQ (positionOf (first), 1);
    rig.settle();
    const int second = rig.host->channels[1].slots[0].id;
    strip.reorderWhileDragging (second, 405);   // past the second cell's middle, but only 5 px on
    EXPECT_EQ (positionOf (second), 0);
    strip.reorderWhileDragging (second, 412);   // 12 px on
    EXPECT_EQ (positionOf (second), 1);
    EXPECT_EQ (positionOf (first), 0);
    rig.settle();
    strip.reorderWhileDragging (first, 580);   // past the third cell's middle
    EXPECT_EQ (positionOf (first), 2);
    rig.settle();

    // Running outside rehearsal mode the chain is locked.
    rig.host->channels[1].setSlots ({ PluginSlot(), PluginSlot(), PluginSlot() });
    const int locked = rig.host->channels[1].slots[0].id;
    ASSERT_TRUE (rig.start());
    rig.settle();
    strip.forgetLastReorder();
    strip.reorderWhileDragging (locked, 600);
    EXPECT_EQ (rig.host->channels[1].indexOfSlot (locked), 0);
}

// Guards against an add click that does not reach the controller's add, one that acts
// at the end of a scroll, and a choice made after the strip went away.
TEST (StripAddButton, aChosenPluginIsAddedAfterTheLast)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    std::function<void (const PluginComponent&)> pending;
    const auto productPicker = ChannelStripComponent::choosePlugin;
    ChannelStripComponent::choosePlugin = [&] (juce::Component&, std::function<void (const PluginComponent&)> done) { pending = done; };
    auto& strip = rig.strip (5);
    giveSlots (rig.host->channels[5], 1);
    rig.settle();

    DragScrollViewport::dragScrolling = true;
    strip.getAddButton().triggerClick();
    runMessageLoopFor (20);
    DragScrollViewport::dragScrolling = false;
    EXPECT_FALSE ((bool) pending);

    strip.getAddButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (bool) pending; }, 5000));
    pending (namedPlugin ("Added", 7));
    EXPECT_EQ (rig.host->channels[5].slots.size(), 2u);
    EXPECT_EQ (rig.host->channels[5].slots.back().displayName(), "Added");
    rig.settle();
    EXPECT_EQ (strip.getVisibleCells().size(), 2u);
    ChannelStripComponent::choosePlugin = productPicker;
}

// Guards against an add button that shows no picker in the product, and a picker closed
// without a choice that still adds a slot.
TEST (StripAddButton, theClickShowsThePluginPickerAndClosingItAddsNothing)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    auto& strip = rig.strip (3);
    giveSlots (rig.host->channels[3], 1);
    rig.settle();

    const auto sheet = [] () -> SheetWindow* {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* found = dynamic_cast<SheetWindow*> (desktop.getComponent (i)))
                return found;
        return nullptr;
    };
    strip.getAddButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sheet() != nullptr && sheet()->isShowing(); }, 5000));
    EXPECT_EQ (sheet()->getName(), "Select Plugin");
    EXPECT_EQ (sheet()->getContentComponent()->getWidth(), 480);

    sheet()->exitModalState (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sheet() == nullptr; }, 5000));
    EXPECT_EQ (rig.host->channels[3].slots.size(), 1u);
}

//==============================================================================
// Bypass and clear, through the X server.

// Guards against Alt read from anything but the current modifier keys, a bypass that
// reaches one channel with Alt or all without it, and a switch showing the wrong state.
TEST (StripBypass, altOnTheSwitchSetsEveryChannel)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    ASSERT_TRUE (rig.placed());
    auto& bypass = rig.strip (2).getBypassButton();
    const auto centre = bypass.getLocalBounds().getCentre();

    ASSERT_TRUE (xClick (bypass, centre));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->channels[2].bypass; }, 5000));
    for (int c = 0; c < 24; ++c)
        EXPECT_EQ (rig.host->channels[(size_t) c].bypass, c == 2) << c;
    rig.settle();
    EXPECT_FALSE (bypass.getToggleState());

    ASSERT_TRUE (xClick (rig.strip (5).getBypassButton(), centre, true));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->channels[0].bypass; }, 5000));
    for (int c = 0; c < 24; ++c)
        EXPECT_TRUE (rig.host->channels[(size_t) c].bypass) << c;

    ASSERT_TRUE (xClick (rig.strip (5).getBypassButton(), centre, true));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.host->channels[0].bypass; }, 5000));
    for (int c = 0; c < 24; ++c)
        EXPECT_FALSE (rig.host->channels[(size_t) c].bypass) << c;
}

// Guards against a release that ends a scroll of the strips also flipping the switch
// (or leaving it drawn flipped), and against a scroll that never reaches the flag.
TEST (StripBypass, aPressThatEndsAScrollLeavesTheBypass)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    ASSERT_TRUE (rig.placed());
    auto& bypass = rig.strip (3).getBypassButton();
    const auto from = bypass.localPointToGlobal (bypass.getLocalBounds().getCentre());
    auto drag = moveTo (from);
    drag.insert (0, "xdotool");
    drag.addArray ({ "mousedown", "1", "mousemove", "--sync", juce::String (from.x), juce::String (from.y - 20),
                                               "mousemove", "--sync", juce::String (from.x), juce::String (from.y - 40),
                                               "mousemove", "--sync", juce::String (from.x), juce::String (from.y), "mouseup", "1" });
    const auto result = runToolWhilePumping (drag);
    ASSERT_TRUE (result.finished && result.exitCode == 0);
    runMessageLoopFor (100);
    for (int c = 0; c < 24; ++c)
        EXPECT_FALSE (rig.host->channels[(size_t) c].bypass) << c;
    EXPECT_TRUE (bypass.getToggleState());
    EXPECT_FALSE (DragScrollViewport::dragScrolling);

    // The switch's own rule, whatever the gesture: a click while the flag is set.
    DragScrollViewport::dragScrolling = true;
    bypass.triggerClick();
    runMessageLoopFor (20);
    DragScrollViewport::dragScrolling = false;
    EXPECT_FALSE (rig.host->channels[3].bypass);
    EXPECT_TRUE (bypass.getToggleState());
}

// Guards against the wrong question (title, confirm text, destructiveness), an Alt
// that is not seen, a confirm that clears the wrong channels, and a clear outside
// rehearsal mode that takes the plugins of a running engine.
TEST (StripClear, theQuestionsAndWhatTheyClear)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    ASSERT_TRUE (rig.placed());
    for (int c : { 0, 4, 7 })
        giveSlots (rig.host->channels[(size_t) c], 2);
    rig.host->channels[7].label = "Vox";
    rig.settle();
    auto& clear4 = rig.strip (4).getClearButton();
    const auto centre = clear4.getLocalBounds().getCentre();

    ASSERT_TRUE (xClick (clear4, centre));
    auto* q = waitForQuestion();
    ASSERT_NE (q, nullptr);
    EXPECT_EQ (q->getOptions().title, "Clear channel 5?");
    EXPECT_EQ (q->getOptions().message, "This removes the channel's plugins and its label. Its inputs and outputs stay as they are.");
    EXPECT_EQ (q->getOptions().confirmText, "Clear channel");
    EXPECT_TRUE (q->getOptions().destructive);
    ASSERT_TRUE (answer (*q, "Clear channel"));
    EXPECT_EQ (rig.host->channels[4].slots.size(), 1u);
    EXPECT_FALSE (rig.host->channels[4].hasAnyPlugin());
    EXPECT_TRUE (rig.host->channels[0].hasAnyPlugin());

    rig.settle();
    ASSERT_TRUE (xClick (rig.strip (7).getClearButton(), centre));
    ASSERT_NE (q = waitForQuestion(), nullptr);
    EXPECT_EQ (q->getOptions().title, "Clear Vox?");
    ASSERT_TRUE (answer (*q, "Cancel"));
    EXPECT_TRUE (rig.host->channels[7].hasAnyPlugin());

    ASSERT_TRUE (xClick (rig.strip (7).getClearButton(), centre, true));
    ASSERT_NE (q = waitForQuestion(), nullptr);
    EXPECT_EQ (q->getOptions().title, "Clear all 24 channels?");
    EXPECT_EQ (q->getOptions().message, "This removes the plugins and labels of every channel, on every page. Their inputs and outputs stay as they are.");
    EXPECT_EQ (q->getOptions().confirmText, "Clear all channels");
    EXPECT_TRUE (q->getOptions().destructive);
    ASSERT_TRUE (answer (*q, "Clear all channels"));
    for (int c = 0; c < 24; ++c)
        EXPECT_FALSE (rig.host->channels[(size_t) c].hasAnyPlugin()) << c;
    EXPECT_TRUE (rig.host->channels[7].label.isEmpty());

    // Running outside rehearsal mode only the label goes.
    rig.host->channels[0].setSlots ({ PluginSlot (controller_test::testPlugin ("TenvoraTestGain")) });
    ASSERT_TRUE (rig.start());
    rig.host->channels[0].label = "Keys";
    rig.settle();
    EXPECT_TRUE (rig.strip (0).getClearButton().isEnabled());
    ASSERT_TRUE (xClick (rig.strip (0).getClearButton(), centre));
    ASSERT_NE (q = waitForQuestion(), nullptr);
    EXPECT_EQ (q->getOptions().title, "Clear Keys?");
    ASSERT_TRUE (answer (*q, "Clear channel"));
    EXPECT_TRUE (rig.host->channels[0].label.isEmpty());
    EXPECT_TRUE (rig.host->channels[0].hasAnyPlugin());
    rig.settle();
    EXPECT_FALSE (rig.strip (0).getClearButton().isEnabled());
}

//==============================================================================
// The badge.

// Guards against a paste that reuses the copied slots' ids, a MIDI question asked for
// a clipboard without MIDI control (or not asked with it), and answers that paste the
// wrong way: "Copy MIDI control" keeps it, "Without MIDI control" drops it, Cancel
// pastes nothing.
TEST (StripBadge, copyAndPasteWithTheMidiQuestion)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    auto& strip = rig.strip (2);

    giveSlots (rig.host->channels[2], 2);
    std::vector<int> oldIds;
    for (auto& slot : rig.host->channels[2].slots)
        oldIds.push_back (slot.id);
    strip.badgeMenuChosen (1, nullptr);
    strip.badgeMenuChosen (2, nullptr);
    EXPECT_EQ (view_test::newestSheet(), nullptr);
    ASSERT_EQ (rig.host->channels[2].slots.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (rig.host->channels[2].slots[i].displayName(), "Plugin " + juce::String ((int) i + 1));
        EXPECT_NE (rig.host->channels[2].slots[i].id, oldIds[i]);
    }

    struct Case { const char* answer; bool pasted; bool midi; };
    const Case cases[] = { { "Copy MIDI control", true, true }, { "Without MIDI control", true, false }, { "Cancel", false, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        giveSlots (rig.host->channels[2], 1);
        rig.host->channels[2].slots[0].midiEnabled = true;
        strip.badgeMenuChosen (1, nullptr);
        rig.host->channels[3].setSlots ({ PluginSlot() });
        const int before = rig.host->channels[3].slots[0].id;
        rig.strip (3).badgeMenuChosen (2, nullptr);
        auto* q = waitForQuestion();
        ASSERT_NE (q, nullptr);
        EXPECT_EQ (q->getOptions().title, "Copy the MIDI control too?");
        EXPECT_EQ (q->getOptions().message, "These plugins are controlled from MIDI. A copy with the same MIDI control moves its parameters "
                                            "along with the original's whenever those messages come.");
        EXPECT_FALSE (q->getOptions().destructive);
        ASSERT_TRUE (answer (*q, c.answer));
        const auto& slot = rig.host->channels[3].slots[0];
        EXPECT_EQ (slot.id != before, c.pasted);
        EXPECT_EQ (slot.isEmpty(), ! c.pasted);
        EXPECT_EQ (slot.midiEnabled, c.midi);
    }
}

// Guards against a menu that never opens on a right press on the badge, a chooser that
// maps the pointer onto the wrong square, and a strip fed from above that colours
// itself instead of the channel above (whose colour both strips show).
TEST (StripBadge, aSquareClickedInTheOpenChooserColoursTheChannel)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    struct Case { int channel; bool fedFromAbove; int coloured; const char* picture; };
    const Case cases[] = { { 6, false, 6, "strip-colour-chooser.png" }, { 4, true, 3, nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channel);
        StripRig rig;
        ASSERT_TRUE (rig.placed());
        rig.host->channels[(size_t) c.channel].inputFromAbove = c.fedFromAbove;
        rig.settle();
        auto& strip = rig.strip (c.channel);
        auto& desktop = juce::Desktop::getInstance();
        const int windowsBefore = desktop.getNumComponents();
        ASSERT_TRUE (xClick (strip, strip.getBadgeBounds().getCentre().roundToInt(), false, 3));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return desktop.getNumComponents() > windowsBefore; }, 5000));
        auto* menu = desktop.getComponent (desktop.getNumComponents() - 1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return menu->isShowing() && menu->getNumChildComponents() > 0; }, 5000));
        // The last item is the "Colour" submenu; resting on it opens the chooser.
        auto* colourItem = menu->getChildComponent (menu->getNumChildComponents() - 1);
        ASSERT_TRUE (xMove (colourItem->getScreenBounds().getCentre()));
        ColourSquares* squares = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            for (int i = 0; i < desktop.getNumComponents() && squares == nullptr; ++i)
                squares = view_test::findChild<ColourSquares> (*desktop.getComponent (i), [] (ColourSquares& s) { return s.isShowing(); });
            return squares != nullptr;
        }, 5000));
        runMessageLoopFor (100);
        if (c.picture != nullptr)
        {
            const auto screen = captureScreen();
            const auto area = squares->getTopLevelComponent()->getScreenBounds();
            keepPicture (screen.getClippedImage (area), c.picture);
            // Square 1 (the first palette colour) in the picture.
            const auto square1 = squares->getScreenBounds().getPosition() + ColourSquares::squareBounds (1, 20).getCentre() - area.getPosition();
            EXPECT_TRUE (coloursClose (pixelAt (screen.getClippedImage (area), square1.x, square1.y), Theme::channelColours (1).colour, 8));
        }
        const auto target = squares->getScreenBounds().getPosition() + ColourSquares::squareBounds (3, 20).getCentre();
        // The menu takes a click only on an item the pointer has come to rest on.
        ASSERT_TRUE (xMove (target));
        runMessageLoopFor (300);
        const auto result = runToolWhilePumping ({ "xdotool", "click", "1" });
        ASSERT_TRUE (result.finished && result.exitCode == 0);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->channels[(size_t) c.coloured].colour == 3; }, 5000));
        EXPECT_EQ (rig.host->channels[(size_t) c.channel].colour, c.coloured == c.channel ? 3 : 0);
    }
}

// Guards against a compensation click taken while compensation is off, from a right
// press, from a press outside the badge or after a drag, and one that toggles the upper
// channel of a chain instead of the lower one the engine runs.
TEST (StripBadge, theCompensationClick)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    rig.host->channels[5].inputFromAbove = true;   // 4 feeds 5
    rig.settle();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto right = juce::ModifierKeys::rightButtonModifier;
    struct Case { const char* name; bool compensation; int strip; juce::ModifierKeys mods; juce::Point<float> down, up; int toggled; };
    const juce::Point<float> badge (26.0f, 25.0f), outside (80.0f, 25.0f);
    const Case cases[] = {
        { "a click", true, 1, left, badge, badge, 1 },
        { "compensation off", false, 1, left, badge, badge, -1 },
        { "right button", true, 1, right, badge, badge, -1 },
        { "pressed outside", true, 1, left, outside, badge, -1 },
        { "released outside", true, 1, left, badge, outside, -1 },
        { "upper strip of a chain", true, 4, left, badge, badge, 5 },
        { "lower strip of a chain", true, 5, left, badge, badge, 5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.host->setDelayCompensation (c.compensation);
        for (auto& ch : rig.host->channels)
            ch.compensated = true;
        auto& strip = rig.strip (c.strip);
        strip.mouseUp (view_test::mouseEvent (strip, c.up, c.mods, c.down));
        for (int ch = 0; ch < 24; ++ch)
            EXPECT_EQ (rig.host->channels[(size_t) ch].compensated, ch != c.toggled) << ch;
    }
    // A press and release on the badge after a drag is no click.
    rig.host->setDelayCompensation (true);
    auto& strip = rig.strip (1);
    const auto now = juce::Time::getCurrentTime();
    strip.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), badge, left, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &strip, &strip, now, badge, now, 1, true));
    EXPECT_TRUE (rig.host->channels[1].compensated);
}

// Guards against a tooltip shown with compensation off or away from the badge, and
// hints that do not follow the channel's membership or the hover help switch.
TEST (StripBadge, theTooltipWithAndWithoutHoverHelp)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    ASSERT_TRUE (rig.placed());
    auto& strip = rig.strip (0);
    ASSERT_TRUE (xMove (strip.localPointToGlobal (juce::Point<int> (26, 25))));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return strip.getMouseXYRelative() == juce::Point<int> (26, 25); }, 5000));

    rig.host->setDelayCompensation (false);
    EXPECT_EQ (strip.getTooltip(), "");
    rig.host->setDelayCompensation (true);
    Theme::HoverHelp = true;
    EXPECT_EQ (strip.getTooltip(), "Held back to line up with the channel with the most latency. Click to leave it out of delay compensation");
    rig.host->channels[0].compensated = false;
    EXPECT_EQ (strip.getTooltip(), "Left out of delay compensation. Click to put it back in");
    Theme::HoverHelp = false;
    EXPECT_EQ (strip.getTooltip(), "");
    Theme::HoverHelp = true;
    ASSERT_TRUE (xMove (strip.localPointToGlobal (juce::Point<int> (80, 25))));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return strip.getMouseXYRelative() == juce::Point<int> (80, 25); }, 5000));
    EXPECT_EQ (strip.getTooltip(), "");
}

//==============================================================================
// Meters and frames.
namespace
{
// Counts the paints of the component it is set on (as its image effect, which the
// framework applies once each time it paints the component).
struct PaintCounter : juce::ImageEffectFilter
{
    int count = 0;
    void applyEffect (juce::Image& image, juce::Graphics& g, float, float alpha) override
    {
        ++count;
        g.setOpacity (alpha);
        g.drawImageAt (image, 0, 0);
    }
};

// A JACK client that feeds a sine of a given peak into the device's first input, in
// place of the server's capture port. 750 Hz at 48 kHz: 64 frames a period, so a
// 256-frame block holds whole periods and its RMS is peak / sqrt 2.
class SineSource
{
public:
    explicit SineSource (float peakToUse) : peak (peakToUse) {}
    ~SineSource()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool open()
    {
        jack_status_t status {};
        client = jack_client_open ("tenvora-test-sine", JackNoStartServer, &status);
        if (client == nullptr)
            return false;
        port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (client, &SineSource::process, this);
        return port != nullptr && jack_activate (client) == 0;
    }

    bool connect()
    {
        jack_disconnect (client, "system:capture_1", "JUCEJack:in_1");
        const int result = jack_connect (client, jack_port_name (port), "JUCEJack:in_1");
        return result == 0 || result == EEXIST;
    }

    std::atomic<float> peak;

private:
    static int process (jack_nframes_t frames, void* self)
    {
        auto& s = *static_cast<SineSource*> (self);
        auto* out = static_cast<float*> (jack_port_get_buffer (s.port, frames));
        const float p = s.peak.load();
        for (jack_nframes_t i = 0; i < frames; ++i, ++s.frame)
            out[i] = p * std::sin (juce::MathConstants<float>::twoPi * (float) (s.frame % 64) / 64.0f);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    juce::uint64 frame = 0;
};

juce::MemoryBlock delayState (int latency)
{
    auto instance = controller_test::makeInstance (controller_test::testPlugin ("TenvoraTestDelay"));
    EXPECT_TRUE (controller_test::setParameter (*instance, "Latency", controller_test::delayLatencyValue (latency)));
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}
}

// Guards against a meter that does not follow the engine's input (wrong channel, side
// or scale), a bar or mark in the wrong colour, a meter that never falls back to the
// bare track, and compensation rings or latency tips that do not follow the running
// graph (red on the strip the others are held back to, amber on the others).
TEST (StripMeters, aJackSineMovesTheInputMeterAndTheRingsFollowTheGraph)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    JackServer jack ({ .inputs = 2, .outputs = 2 });
    ASSERT_TRUE (jack.start()) << jack.error();
    StripRig rig;
    SineSource sine (0.5f);
    ASSERT_TRUE (sine.open());
    auto& host = *rig.host;
    host.selectDevice (DeviceEntry { "JACK:system", "system", 2, 2 });
    controller_test::route (host.channels[0], 0, 0);
    controller_test::route (host.channels[1], 1, 1);
    host.channels[0].setSlots ({ PluginSlot (controller_test::testPlugin ("TenvoraTestDelay")) });
    host.channels[0].slots[0].state = delayState (480);
    host.setDelayCompensation (true);
    host.startEngine (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! host.starting(); }));
    ASSERT_TRUE (host.running()) << host.errorMessage;
    ASSERT_TRUE (sine.connect());

    auto& meter = *rig.strip (0).getInputSide().meter;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        const auto& v = meter.shownValues();
        return std::abs (v.leftLevel - 0.35355f) < 0.005f && std::abs (v.leftPeak - 0.5f) < 0.005f;
    }, 10000)) << meter.shownValues().leftLevel << " " << meter.shownValues().leftPeak;
    EXPECT_FALSE (meter.shownValues().stereo);
    EXPECT_EQ (rig.strip (0).getOutputSide().meter->shownValues().leftPeak > 0.4f, true);
    EXPECT_EQ (rig.strip (1).getInputSide().meter->shownValues().leftPeak, 0.0f);

    // The bar ends near 0.519 x 105 px in green, the mark near 0.633 x 105 px in white.
    const auto picture = snapshotOf (meter);
    const int barEnd = juce::roundToInt (meterPosition (meter.shownValues().leftLevel) * 105.0f);
    EXPECT_NEAR (barEnd, 0.519 * 105.0, 1.5);
    EXPECT_TRUE (coloursClose (pixelAt (picture, barEnd - 3, 1), Theme::meterNormal, 12));
    EXPECT_FALSE (coloursClose (pixelAt (picture, barEnd + 3, 1), Theme::meterNormal, 60));
    const int mark = (int) std::floor (0.633 * 105.0);
    const auto markColour = pixelAt (picture, mark, 1);
    EXPECT_GT (markColour.getBrightness(), 0.6f) << markColour.toDisplayString (true);
    EXPECT_LT (markColour.getSaturation(), 0.2f) << markColour.toDisplayString (true);

    // The rings: channel 1 is the slowest, channel 2 is held back to it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isSlowestChannel (0); }, 10000));
    rig.settle();
    auto& view = rig.view();
    const auto rings = view.createComponentSnapshot (view.getLocalArea (&view.getStripsHolder(), juce::Rectangle<int> (0, 0, 1044, 110)).expanded (4),
                                                     true, 1.0f);
    keepPicture (rings, "strip-compensation-rings.png");
    auto ringAt = [&] (int strip) { return pixelAt (rings, 4 + 11, 4 + strip * 59 + 25); };
    EXPECT_TRUE (coloursClose (ringAt (0), Theme::danger, 40)) << ringAt (0).toDisplayString (true);
    EXPECT_TRUE (coloursClose (ringAt (1), Theme::warning, 40)) << ringAt (1).toDisplayString (true);

    // The badges' tips name the latency and the hold-back of the running strips.
    ASSERT_TRUE (rig.placed());
    auto tipOf = [&] (int s, bool hoverHelp) {
        auto& strip = rig.strip (s);
        const juce::Point<int> badge (26, 25);
        if (strip.getMouseXYRelative() != badge)
        {
            xMove (strip.localPointToGlobal (badge));
            runMessageLoopUntil ([&] { return strip.getMouseXYRelative() == badge; }, 5000);
        }
        Theme::HoverHelp = hoverHelp;
        const auto tip = strip.getTooltip();
        Theme::HoverHelp = true;
        return tip;
    };
    EXPECT_EQ (tipOf (0, false), "Latency: 10.0 ms");
    EXPECT_EQ (tipOf (0, true),
               "Latency: 10.0 ms\nThis channel has the most latency: the others are held back to match it. Click to leave it out of delay compensation");
    const juce::String heldBack ("Latency: 0.0 ms, held back 10.0 ms");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tipOf (1, false) == heldBack; }, 5000)) << tipOf (1, false);

    // Silence: the meter falls back to the bare track.
    sine.peak = 0.0f;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return meter.shownValues() == LevelMeterComponent::Shown {}; }, 10000));
    const auto quiet = snapshotOf (meter);
    for (int x : { 5, barEnd - 3, mark })
        EXPECT_TRUE (coloursClose (pixelAt (quiet, x, 1), pixelAt (quiet, 100, 1), 2)) << x;
}

namespace
{
struct FrameRig
{
    FrameRig()
    {
        rig.window->setChannelsPerPage (24);
        runMessageLoopFor (100);
    }

    ~FrameRig() { countPaintsOf (false, false); }

    // Which paints are counted: a component's counter paints it, and all of its
    // children with it, into an image of its own, so strips and meters are counted in
    // turn, never together.
    void countPaintsOf (bool strips, bool meters)
    {
        for (int c = 0; c < 24; ++c)
        {
            auto& strip = rig.strip (c);
            strip.setComponentEffect (strips ? &stripCounts[(size_t) c] : nullptr);
            strip.getInputSide().meter->setComponentEffect (meters ? &meterCounts[(size_t) c * 2] : nullptr);
            strip.getOutputSide().meter->setComponentEffect (meters ? &meterCounts[(size_t) c * 2 + 1] : nullptr);
        }
    }

    // One frame as the window runs it: the meter tick, then the paints it asked for.
    void frame()
    {
        rig.view().timerTick();
        if (auto* peer = rig.window->getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    void resetCounts()
    {
        for (auto& c : stripCounts)
            c.count = 0;
        for (auto& c : meterCounts)
            c.count = 0;
    }

    LevelStore& levels() { return rig.host->routingEngine().levels; }

    StripRig rig;
    std::array<PaintCounter, 24> stripCounts;
    std::array<PaintCounter, 48> meterCounts;
};
}

// An Xvfb of the test's own without the shared-memory extension: a paint is then
// uploaded at once, so a frame driven directly (the meter tick, then the paints it
// asked for) paints exactly what it asked for, with no message loop in between.
bool runOnPlainX (const juce::String& test, juce::String& output)
{
    XvfbServer x (1920, 1700, { "-extension", "MIT-SHM" });
    if (! x.started())
    {
        output = "no Xvfb";
        return false;
    }
    juce::StringPairArray environment;
    environment.set ("DISPLAY", x.displayName());
    return runTestsInChildProcess ("StripFrameOnPlainX.DISABLED_" + test, environment, output);
}

// Guards against a frame that repaints every meter, a meter that repaints its strip's
// neighbours, and a changed value that paints nothing.
TEST (StripFrame, oneChangedMeterPaintsThatMeterAndItsStripOnly)
{
    juce::String output;
    EXPECT_TRUE (runOnPlainX ("oneChangedMeterPaintsThatMeterAndItsStripOnly", output)) << output;
}

TEST (StripFrameOnPlainX, DISABLED_oneChangedMeterPaintsThatMeterAndItsStripOnly)
{
    ASSERT_TRUE (view_test::haveDisplay());
    FrameRig f;
    ASSERT_TRUE (f.rig.placed());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return f.rig.strip (23).isShowing(); }));
    for (const bool strips : { false, true })
    {
        SCOPED_TRACE (strips ? "strips" : "meters");
        f.countPaintsOf (strips, ! strips);
        // Every paint asked for so far done, and the meters at rest.
        runMessageLoopUntil ([&] { return f.rig.strip (7).getOutputSide().meter->shownValues() == LevelMeterComponent::Shown {}; });
        runMessageLoopFor (200);
        f.resetCounts();
        f.frame();
        for (auto& c : f.meterCounts)
            EXPECT_EQ (c.count, 0);
        for (auto& c : f.stripCounts)
            EXPECT_EQ (c.count, 0);

        f.levels().raise (LevelStore::outputLeft, 7, 0.5f, 0.3f);
        f.frame();
        for (int c = 0; c < 24; ++c)
        {
            if (strips)
            {
                EXPECT_EQ (f.stripCounts[(size_t) c].count, c == 7 ? 1 : 0) << "strip " << c + 1;
                continue;
            }
            EXPECT_EQ (f.meterCounts[(size_t) c * 2].count, 0) << "input meter " << c + 1;
            EXPECT_EQ (f.meterCounts[(size_t) c * 2 + 1].count, c == 7 ? 1 : 0) << "output meter " << c + 1;
        }
    }
}

// Guards against a meter tick (take, decay, compare, repaint requests) that allocates
// once warmed up, with all 48 meters moving.
TEST (StripFrame, theMeterTickAllocatesNothing)
{
    if (! engine_test::ScopedAllocationCount::available())
        GTEST_SKIP() << "allocations are counted by the sanitizer here";
    juce::String output;
    EXPECT_TRUE (runOnPlainX ("theMeterTickAllocatesNothing", output)) << output;
}

TEST (StripFrameOnPlainX, DISABLED_theMeterTickAllocatesNothing)
{
    ASSERT_TRUE (view_test::haveDisplay());
    FrameRig f;
    ASSERT_TRUE (f.rig.placed());
    runMessageLoopFor (200);
    auto raiseAll = [&] (int frame) {
        const float v = 0.2f + 0.1f * (float) (frame % 5);
        for (int c = 0; c < 24; ++c)
            for (int m = 0; m < LevelStore::numMeters; ++m)
                f.levels().raise (m, c, v, v * 0.7f);
    };
    for (int i = 0; i < 20; ++i)
    {
        raiseAll (i);
        f.frame();
    }
    long allocations = 0;
    int repaintsAsked = 0;
    for (int i = 20; i < 60; ++i)
    {
        raiseAll (i);
        const auto before = f.rig.strip (5).getOutputSide().meter->shownValues();
        {
            engine_test::ScopedAllocationCount count;
            f.rig.view().timerTick();
            allocations += count.allocations();
        }
        repaintsAsked += before == f.rig.strip (5).getOutputSide().meter->shownValues() ? 0 : 1;
        if (auto* peer = f.rig.window->getPeer())
            peer->performAnyPendingRepaintsNow();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (repaintsAsked, 30);
}

//==============================================================================
// Pictures of the strip's states, each checked at a few telling pixels.

// Guards against states drawn wrong: the empty strip's accent badge and empty cell,
// the dimmed bypassed plugin, "BYPASSED" under the switch, the colour on the badge and
// the label, the red edge bars of an excluded strip, and a chained pair that does not
// read as one (the join under the badge in the upper colour, the arrow below).
TEST (StripPictures, eachStateOfAStrip)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    StripRig rig;
    auto& host = *rig.host;
    auto& view = rig.view();
    auto pictureOf = [&] (int first, int count) {
        const auto area = view.getLocalArea (&rig.strip (first), rig.strip (first).getLocalBounds())
                              .withHeight ((count - 1) * 59 + 51).expanded (4);
        return view.createComponentSnapshot (area, true, 1.0f);
    };
    // A pixel of strip-local coordinates in a picture of one strip.
    auto at = [] (const juce::Image& image, int x, int y) { return pixelAt (image, x + 4, y + 4); };

    giveSlots (host.channels[1], 3);
    host.channels[1].slots[1].bypass = true;
    giveSlots (host.channels[2], 2);
    host.channels[2].bypass = true;
    host.channels[3].colour = 3;
    host.channels[3].label = "Keys";
    host.channels[4].excludedFromSnapshots = true;
    host.channels[6].colour = 5;
    host.channels[6].label = "Bass";
    giveSlots (host.channels[6], 1);
    host.channels[7].inputFromAbove = true;
    giveSlots (host.channels[7], 2);
    rig.settle();

    const auto empty = pictureOf (0, 1);
    keepPicture (empty, "strip-empty.png");
    EXPECT_TRUE (coloursClose (at (empty, 12, 25), Theme::panel.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x24)), 6));
    EXPECT_TRUE (coloursClose (at (empty, 300, 25), Theme::control, 6));

    const auto plugins = pictureOf (1, 1);
    keepPicture (plugins, "strip-three-plugins-one-bypassed.png");
    auto brightest = [&] (const juce::Image& image, juce::Rectangle<int> r) {
        float b = 0.0f;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                b = juce::jmax (b, at (image, x, y).getBrightness());
        return b;
    };
    const auto& cells = rig.strip (1).getCellBounds();
    EXPECT_GT (brightest (plugins, cells[0].reduced (8, 8)), brightest (plugins, cells[1].reduced (8, 8)) + 0.2f);
    EXPECT_LT (brightest (plugins, { 942, 37, 62, 10 }), 0.2f);   // no "BYPASSED"

    const auto bypassed = pictureOf (2, 1);
    keepPicture (bypassed, "strip-bypassed.png");
    EXPECT_GT (brightest (bypassed, { 942, 37, 62, 10 }), 0.35f);

    const auto coloured = pictureOf (3, 1);
    keepPicture (coloured, "strip-coloured.png");
    EXPECT_TRUE (coloursClose (at (coloured, 14, 25), Theme::channelColours (3).fill, 6));
    EXPECT_TRUE (coloursClose (at (coloured, 120, 14), Theme::channelColours (3).outline, 10));

    const auto excluded = pictureOf (4, 1);
    keepPicture (excluded, "strip-excluded.png");
    EXPECT_TRUE (coloursClose (at (excluded, 1, 25), Theme::danger, 40)) << at (excluded, 1, 25).toDisplayString (true);
    EXPECT_TRUE (coloursClose (at (excluded, 1042, 25), Theme::danger, 40)) << at (excluded, 1042, 25).toDisplayString (true);
    EXPECT_FALSE (coloursClose (at (empty, 1, 25), Theme::danger, 60));

    const auto chained = pictureOf (6, 2);
    keepPicture (chained, "strip-chained-pair.png");
    const auto fill = Theme::channelColours (5).fill;
    EXPECT_TRUE (coloursClose (at (chained, 14, 55), fill, 6)) << "the join under the badge";
    EXPECT_TRUE (coloursClose (at (chained, 14, 59 + 25), fill, 6)) << "the lower badge";
    EXPECT_TRUE (coloursClose (at (chained, 120, 59 + 14), Theme::channelColours (5).outline, 10)) << "the lower label";
    EXPECT_EQ (rig.strip (6).getBadgeBounds(), juce::Rectangle<float> (10.0f, 9.5f, 32.0f, 41.5f));
    EXPECT_EQ (rig.strip (7).getBadgeBounds(), juce::Rectangle<float> (10.0f, 0.0f, 32.0f, 41.5f));
}
