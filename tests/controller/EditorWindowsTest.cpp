// The editor-window collaborator on its own, with the channels, the running instances
// and the other operations given by the test, and stand-in windows: which window an
// open makes, shows again or replaces, which windows close as stale, titles, bars and
// the touchscreen mode, the windows reopened after a rebuild, and what the bar's
// callbacks answer and do (the tempo texts and menu, the learn texts).
#include "EditorTestMenus.h"
#include "EditorTestWindow.h"
#include "ControllerTestSupport.h"
#include "controller/EditorWindows.h"
#include "controller/TempoSources.h"
#include "support/TestMidiInputs.h"

#include <gtest/gtest.h>

#include <cmath>

using controller_test::makeInstance;
using controller_test::testPlugin;
using editor_test::describeLevel;
using editor_test::findItem;
using editor_test::ScopedTestWindows;
using editor_test::TestWindow;

namespace
{
struct Context final : EditorWindows::Context
{
    Context()
    {
        for (int i = 0; i < 24; ++i)
            strips.emplace_back (i);
        inputs.add ("clock-a", "Clock Box");
    }

    const std::vector<ChannelStrip>& channels() const override { return strips; }
    juce::AudioPluginInstance* findInstance (int slotId) const override
    {
        const auto found = instances.find (slotId);
        return found != instances.end() ? found->second : nullptr;
    }
    const AliveToken& aliveToken() const override { return alive; }
    juce::String describeSidechain (const PluginSlot& slot) const override { return "source of " + juce::String (slot.id); }
    void showSidechainMenu (int channel, int slotId, juce::Component&) override
    {
        calls.add ("sidechain menu " + juce::String (channel) + " " + juce::String (slotId));
    }
    juce::String tempoSourceLabel (const juce::String& source) const override { return TempoSources::tempoSourceLabel (source, inputs); }
    std::vector<MidiInputs::Device> midiInputs() const override { return inputs.availableInputs(); }
    void setPluginTempoSource (int channel, int slotId, const juce::String& source) override
    {
        calls.add ("tempo source " + juce::String (channel) + " " + juce::String (slotId) + " '" + source + "'");
    }
    void setPluginTempoRatio (int channel, int slotId, double ratio) override
    {
        calls.add ("tempo ratio " + juce::String (channel) + " " + juce::String (slotId) + " " + juce::String (ratio));
    }
    juce::String midiStatusText (const PluginSlot& slot) const override { return slot.midiEnabled ? "MIDI on" : "MIDI off"; }
    void showMidiMenu (int slotId, juce::Component&) override { calls.add ("midi menu " + juce::String (slotId)); }
    int learnSlotId() const override { return learnSlot; }
    int learnState() const override { return learnStep; }
    void toggleParameterLearn (int slotId) override { calls.add ("learn " + juce::String (slotId)); }

    // Puts a gain plugin into the channel's first slot; its slot id.
    int addGain (int channel)
    {
        auto& slots = strips[(size_t) channel].slots;
        if (! slots[0].isEmpty())
            slots.emplace_back();
        slots.back().plugin = testPlugin ("TenvoraTestGain");
        return slots.back().id;
    }

    std::vector<ChannelStrip> strips;
    std::map<int, juce::AudioPluginInstance*> instances;
    mutable testing_support::TestMidiInputs inputs;
    int learnSlot = 0, learnStep = 0;
    juce::StringArray calls;
    AliveToken alive = std::make_shared<std::atomic<bool>> (true);
};

class EditorWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        first = makeInstance (testPlugin ("TenvoraTestGain"));
        second = makeInstance (testPlugin ("TenvoraTestGain"));
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
    }

    TestWindow* windowOf (int slotId) const
    {
        return const_cast<TestWindow*> (dynamic_cast<const TestWindow*> (editors.windowFor (slotId)));
    }

    std::unique_ptr<juce::AudioPluginInstance> first, second;
    ScopedTestWindows factory;
    Context context;
    EditorWindows editors { context };
    juce::Component anchor;
};
}

// Guards against a window rebuilt on every open (losing its place and controls), one
// not shown again after its close button hid it, or a title other than the plugin's name.
TEST_F (EditorWindowsTest, AnOpenMakesOneWindowAndShowsTheHiddenOneAgain)
{
    const int id = context.addGain (0);
    context.instances[id] = first.get();

    editors.open (0, id);
    auto* window = windowOf (id);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (factory.log.made, 1);
    EXPECT_EQ (&window->processor, first.get());
    EXPECT_EQ (window->title, "Tenvora Test Gain");
    EXPECT_TRUE (window->visible);
    EXPECT_TRUE (editors.isShowing (id));

    window->hide();
    EXPECT_FALSE (editors.isShowing (id));
    editors.open (0, id);
    EXPECT_EQ (windowOf (id), window);
    EXPECT_EQ (factory.log.made, 1);
    EXPECT_EQ (window->shows, 2);
    EXPECT_TRUE (window->visible);

    // A labelled strip titles the windows made for it by its label.
    context.strips[1].label = "Vox";
    const int labelled = context.addGain (1);
    context.instances[labelled] = second.get();
    editors.open (1, labelled);
    EXPECT_EQ (windowOf (labelled)->title, "Vox");
}

// Guards against a window for a slot without a running instance, for a slot id the
// channel does not hold, or a crash without a factory.
TEST_F (EditorWindowsTest, NothingOpensWithoutARunningInstanceOrTheSlotInTheChannel)
{
    const int id = context.addGain (2);
    editors.open (2, id);   // no running instance
    context.instances[id] = first.get();
    editors.open (3, id);   // another channel
    editors.open (-1, id);
    editors.open (24, id);
    EXPECT_EQ (factory.log.made, 0);

    EditorWindow::setFactory ({});
    editors.open (2, id);
    EXPECT_EQ (editors.windowCount(), 0);
}

// Guards against a window that keeps showing an instance the slot no longer runs, or
// a replaced window deleted while the map still holds it.
TEST_F (EditorWindowsTest, AWindowOfAnotherInstanceIsReplacedAfterTheNewOneIsStored)
{
    const int id = context.addGain (0);
    context.instances[id] = first.get();
    editors.open (0, id);
    ASSERT_EQ (factory.log.made, 1);

    context.instances[id] = second.get();
    factory.log.checkAtDeletion = [this, id] (const TestWindow& going) { return editors.windowFor (id) != &going; };
    editors.open (0, id);
    EXPECT_EQ (factory.log.made, 2);
    EXPECT_EQ (factory.log.deleted, 1);
    EXPECT_EQ (factory.log.checksAtDeletion, std::vector<bool> { true });
    EXPECT_EQ (&windowOf (id)->processor, second.get());
}

// Guards against stale windows left open (their slot emptied or its plugin remade), a
// window of the running instance closed, or a walk that stops at the first stale one.
TEST_F (EditorWindowsTest, StaleWindowsCloseAndTheOthersStay)
{
    auto third = makeInstance (testPlugin ("TenvoraTestGain"));
    const int a = context.addGain (0), b = context.addGain (1), c = context.addGain (2);
    context.instances = { { a, first.get() }, { b, second.get() }, { c, third.get() } };
    for (const auto& [channel, id] : { std::pair { 0, a }, std::pair { 1, b }, std::pair { 2, c } })
        editors.open (channel, id);
    ASSERT_EQ (editors.windowCount(), 3);

    context.instances.erase (a);        // the slot lost its running instance
    context.instances[c] = first.get(); // the slot runs another instance
    editors.closeStale();

    EXPECT_EQ (editors.windowCount(), 1);
    EXPECT_NE (windowOf (b), nullptr);
    EXPECT_EQ (factory.log.deleted, 2);

    editors.closeAll();
    EXPECT_EQ (editors.windowCount(), 0);
    EXPECT_EQ (factory.log.deleted, 3);
}

// Guards against titles that miss a label change, retitle windows of other channels,
// or set a title that did not change.
TEST_F (EditorWindowsTest, TitlesFollowTheLabelOfTheirChannel)
{
    const int a = context.addGain (0), b = context.addGain (1);
    context.instances = { { a, first.get() }, { b, second.get() } };
    editors.open (0, a);
    editors.open (1, b);

    context.strips[0].label = "Kick";
    editors.updateTitles (0);
    EXPECT_EQ (windowOf (a)->title, "Kick");
    EXPECT_EQ (windowOf (a)->retitles, 1);
    EXPECT_EQ (windowOf (b)->retitles, 0);

    editors.updateTitles (0);
    EXPECT_EQ (windowOf (a)->retitles, 1);

    context.strips[0].label.clear();
    editors.updateTitles (0);
    EXPECT_EQ (windowOf (a)->title, "Tenvora Test Gain");
}

// Guards against bars or modes that skip hidden windows (shown again stale) or
// windows opened later in the old mode.
TEST_F (EditorWindowsTest, BarsAndTheTouchscreenModeReachEveryWindow)
{
    const int a = context.addGain (0), b = context.addGain (1);
    context.instances = { { a, first.get() }, { b, second.get() } };
    editors.open (0, a);
    editors.open (1, b);
    windowOf (b)->hide();

    editors.refreshBars();
    EXPECT_EQ (windowOf (a)->barRefreshes, 1);
    EXPECT_EQ (windowOf (b)->barRefreshes, 1);

    editors.applyTouchscreenMode (true);
    EXPECT_TRUE (windowOf (a)->touchscreen);
    EXPECT_TRUE (windowOf (b)->touchscreen);
    EXPECT_EQ (windowOf (b)->modeChanges, 1);

    // Shown again, and a window made now, in the mode.
    editors.closeAll();
    editors.open (0, a);
    EXPECT_TRUE (windowOf (a)->touchscreen);
}

// Guards against a rebuild that leaves a remade plugin's window closed, opens it
// elsewhere, or opens one the user had hidden.
TEST_F (EditorWindowsTest, TheVisibleWindowsOfRemadeSlotsReopenWhereTheyWere)
{
    auto third = makeInstance (testPlugin ("TenvoraTestGain"));
    auto fourth = makeInstance (testPlugin ("TenvoraTestGain"));
    const int shown = context.addGain (0), hidden = context.addGain (1);
    context.instances = { { shown, first.get() }, { hidden, second.get() } };
    editors.open (0, shown);
    editors.open (1, hidden);
    windowOf (shown)->moveWindowTo ({ 300, 200 });
    windowOf (hidden)->hide();

    editors.noteShowing ({ shown, hidden });
    context.instances = { { shown, third.get() }, { hidden, fourth.get() } };
    editors.closeStale();
    ASSERT_EQ (editors.windowCount(), 0);
    editors.reopenNoted();

    ASSERT_NE (windowOf (shown), nullptr);
    EXPECT_EQ (&windowOf (shown)->processor, third.get());
    EXPECT_TRUE (windowOf (shown)->visible);
    EXPECT_EQ (windowOf (shown)->position, juce::Point<int> (300, 200));
    EXPECT_EQ (windowOf (hidden), nullptr);

    // Nothing is left noted for the next rebuild.
    editors.closeAll();
    editors.reopenNoted();
    EXPECT_EQ (editors.windowCount(), 0);
}

// Guards against callbacks that hold on to the slot they were made for (stale texts,
// or a dangling slot once it has gone), or that still act on a gone slot.
TEST_F (EditorWindowsTest, TheCallbacksLookTheSlotUpOnEveryCall)
{
    const int id = context.addGain (4);
    context.instances[id] = first.get();
    editors.open (4, id);
    auto* window = windowOf (id);
    ASSERT_NE (window, nullptr);
    const auto idText = juce::String (id);

    auto& slot = context.strips[4].slots[0];
    EXPECT_FALSE (window->sidechain.isAvailable());
    slot.sidechainCapable = true;
    EXPECT_TRUE (window->sidechain.isAvailable());
    EXPECT_EQ (window->sidechain.getText(), "source of " + idText);
    EXPECT_TRUE (window->tempo.isAvailable());
    EXPECT_EQ (window->tempo.getText(), "1:1 the same");
    EXPECT_EQ (window->midi.getText(), "MIDI off");
    EXPECT_FALSE (window->midi.isLearnAvailable());
    slot.midiEnabled = true;
    EXPECT_EQ (window->midi.getText(), "MIDI on");
    EXPECT_TRUE (window->midi.isLearnAvailable());
    EXPECT_EQ (window->midi.getLearnText(), "Learn");

    window->sidechain.onClick (anchor);
    window->midi.onClick (anchor);
    window->midi.onLearnClick();
    EXPECT_EQ (context.calls.joinIntoString (";"), "sidechain menu 4 " + idText + ";midi menu " + idText + ";learn " + idText);

    // The slot goes (the window is not closed yet): nothing is answered or done.
    context.strips[4].resetSlots();
    context.calls.clear();
    EXPECT_FALSE (window->sidechain.isAvailable());
    EXPECT_EQ (window->sidechain.getText(), "");
    EXPECT_FALSE (window->tempo.isAvailable());
    EXPECT_EQ (window->tempo.getText(), "");
    EXPECT_EQ (window->midi.getText(), "");
    EXPECT_FALSE (window->midi.isLearnAvailable());
    EXPECT_EQ (window->midi.getLearnText(), "");
    EXPECT_FALSE (window->midi.isLearning());
    window->sidechain.onClick (anchor);
    window->tempo.onClick (anchor);
    window->midi.onClick (anchor);
    window->midi.onLearnClick();
    EXPECT_TRUE (context.calls.isEmpty());
}

// Guards against the MIDI control finding its slot only in the channel it was opened
// from: a slot moved within the chains is found in any channel.
TEST_F (EditorWindowsTest, TheMidiControlFindsItsSlotInAnyChannel)
{
    const int id = context.addGain (0);
    context.instances[id] = first.get();
    editors.open (0, id);
    auto* window = windowOf (id);
    context.strips[6].setSlots ({ context.strips[0].slots[0] });
    context.strips[0].resetSlots();
    context.strips[6].slots[0].midiEnabled = true;
    EXPECT_EQ (window->midi.getText(), "MIDI on");
    EXPECT_EQ (window->tempo.getText(), "");   // the tempo control keeps to its channel
}

// Guards against tempo texts that show the wrong ratio label, drop the source, add the
// ratio at 1:1, or miss a vanished input.
TEST_F (EditorWindowsTest, TempoTexts)
{
    const int id = context.addGain (0);
    auto& slot = context.strips[0].slots[0];
    struct Case
    {
        double ratio;
        const char* source;
        const char* text;
    };
    for (const auto& c : { Case { 1.5, "", "3:2 triplets" }, Case { 1.5, "prolink", "ProLink 3:2" },
                           Case { 1.0, "prolink", "ProLink" }, Case { 2.0, "", "2:1 double" }, Case { 0.5, "clock-a", "Clock Box 1:2" },
                           Case { 1.25, "", "1:1 the same" }, Case { 1.25, "prolink", "ProLink 1:1" },
                           Case { 1.0, "vanished", "MIDI input not found" },
                           Case { std::nextafter (1.5, 2.0), "", "3:2 triplets" }, Case { 1.5 + 1.0e-9, "", "1:1 the same" } })
    {
        slot.tempoRatio = c.ratio;
        slot.tempoSource = c.source;
        EXPECT_EQ (editors.tempoText (0, id), c.text) << c.ratio << " " << c.source;
    }
    EXPECT_EQ (editors.tempoText (1, id), "");
}

// Guards against a tempo menu that ticks a source for a vanished input, misses an
// input's clock, ticks no ratio, or whose items set something else.
TEST_F (EditorWindowsTest, TheTempoMenuOffersTheSourcesAndRatios)
{
    const int id = context.addGain (0);
    auto& slot = context.strips[0].slots[0];
    slot.tempoRatio = 1.5;
    slot.tempoSource = "clock-a";
    const auto menu = editors.tempoMenu (0, id);
    EXPECT_EQ (describeLevel (menu), "#Tempo from | App tempo | ProLink | MIDI clock: Clock Box [x] | -- | #Against that | "
                                     "1:1 the same | 3:2 triplets [x] | 2:1 double | 1:2 half");

    slot.tempoSource = "vanished";
    EXPECT_EQ (editor_test::tickedOf (editors.tempoMenu (0, id)), juce::StringArray { "3:2 triplets" });
    slot.tempoSource.clear();
    EXPECT_EQ (editor_test::tickedOf (editors.tempoMenu (0, id)), (juce::StringArray { "App tempo", "3:2 triplets" }));

    const auto idText = juce::String (id);
    for (const auto* text : { "ProLink", "2:1 double", "MIDI clock: Clock Box", "App tempo" })
    {
        const auto* item = findItem (menu, text);
        ASSERT_NE (item, nullptr) << text;
        ASSERT_NE (item->itemID, 0) << text << ": the menu runs no action of an item without an id";
        item->action();
    }
    EXPECT_EQ (context.calls.joinIntoString (";"), "tempo source 0 " + idText + " 'prolink';tempo ratio 0 " + idText
                                                       + " 2;tempo source 0 " + idText + " 'clock-a';tempo source 0 " + idText + " ''");

    // A menu left open while the controller goes does nothing.
    context.calls.clear();
    context.alive->store (false);
    findItem (menu, "ProLink")->action();
    EXPECT_TRUE (context.calls.isEmpty());
}

// Guards against learn texts shown on a slot that is not being learned, or the wrong
// prompt for the learn step.
TEST_F (EditorWindowsTest, LearnTexts)
{
    const int a = context.addGain (0), b = context.addGain (1);
    struct Case
    {
        int learnSlot, state;
        const char* textA;
        bool learningA;
        const char* textB;
    };
    for (const auto& c : { Case { 0, 0, "Learn", false, "Learn" }, Case { a, 1, "Touch a parameter...", true, "Learn" },
                           Case { a, 2, "Now move the control...", true, "Learn" }, Case { a, 0, "Learn", false, "Learn" },
                           Case { b, 1, "Learn", false, "Touch a parameter..." } })
    {
        context.learnSlot = c.learnSlot;
        context.learnStep = c.state;
        EXPECT_EQ (editors.learnText (a), c.textA) << c.learnSlot << " " << c.state;
        EXPECT_EQ (editors.learning (a), c.learningA) << c.learnSlot << " " << c.state;
        EXPECT_EQ (editors.learnText (b), c.textB) << c.learnSlot << " " << c.state;
    }
}
