// The tempo box in a real main window with a real host controller: its whole-number
// tempo, three taps clicked with xdotool and the flash of the accepted tap, the source
// menu's headers, ticks and items with MIDI inputs from the seam's test source, the
// tooltips, the bright texts of a MIDI clock from a test input (faint again once a
// second has passed without a tick), and a console on loopback that the tooltip names.
#include "AppTestSupport.h"
#include "MainViewTestSupport.h"

#include "../consolelink/ConsolePeer.h"
#include "../controller/ControllerTestSupport.h"
#include "engine/HostPlayHead.h"
#include "support/TestMidiInputs.h"
#include "support/XvfbTools.h"
#include "ui/main/TempoComponent.h"

#include <atomic>

using namespace testing_support;

namespace
{
struct TempoRig
{
    explicit TempoRig()
    {
        juce::PropertiesFile::Options fileOptions;
        fileOptions.storageFormat = juce::PropertiesFile::storeAsXML;
        fileOptions.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Test.settings"), fileOptions);
        HostController::Options options;
        options.midiInputs = &midi;
        options.tapClock = [this] { return tapSeconds; };
        options.midiClockMs = [this] { return clockMs.load(); };
        options.proLink.pollCycleMs = 10;
        options.proLink.silenceLimitSeconds = 600.0;
        options.proLink.keepAliveIntervalSeconds = 600.0;
        options.proLink.waitAfterNotFoundMs = 20;
        options.proLink.waitAfterFailedConnectMs = 20;
        options.proLink.waitAfterEndedMs = 20;
        options.proLink.connectTimeoutMs = patientMs;
        host = std::make_unique<HostController> (options);
        window = std::make_unique<MainWindow> (*host, monitor, settings.get());
        runMessageLoopUntil ([this] { return window->isShowing(); });
    }

    ~TempoRig()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        link.reset();
        window.reset();
        controller_test::release (host);
        HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
    }

    TempoComponent& tempo() { return window->mainComponent().getTempo(); }

    bool placed()
    {
        window->toFront (true);
        const auto id = windowIdOf (*window);
        return runMessageLoopUntil ([&] {
            const auto g = readGeometry (id);
            return g && g->bounds() == window->getScreenBounds();
        });
    }

    juce::Image shown() { return tempo().createComponentSnapshot (tempo().getLocalBounds(), true, 1.0f); }

    // The brightest pixel of the number's area, by its green channel.
    int numberBrightness()
    {
        const auto image = shown();
        int best = 0;
        for (int y = 14; y < image.getHeight() - 3; ++y)
            for (int x = 10; x < image.getWidth() - 10; ++x)
                best = std::max (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    }

    kit_test::ScopedThemeLook theme;   // the program's own look, as the application sets it
    TempHome home;
    TestMidiInputs midi;
    double tapSeconds = 500.0;
    std::atomic<double> clockMs { 1.0e6 };
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<peer::Connection> link;
};

struct Item
{
    juce::String text;
    bool ticked = false;
    bool header = false;
    bool separator = false;
    std::function<void()> action;
};

std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        items.push_back ({ i.text, i.isTicked, i.isSectionHeader, i.isSeparator, i.action });
    }
    return items;
}

std::vector<juce::String> tickedTexts (const std::vector<Item>& items)
{
    std::vector<juce::String> ticked;
    for (const auto& i : items)
        if (i.ticked)
            ticked.push_back (i.text);
    return ticked;
}

struct SourceCase
{
    const char* source;
    const char* ticked;
};
}

// Guards against a tempo shown with decimals or rounded half away from zero (119.5 is
// 120 but 118.5 is 118, as juce::roundToInt rounds).
TEST (TempoDisplay, TheTempoIsAWholeNumberWithHalvesToTheEvenNeighbour)
{
    for (const auto& [bpm, text] : std::vector<std::pair<double, const char*>> {
             { 119.5, "120" }, { 118.5, "118" }, { 120.4, "120" }, { 120.6, "121" }, { 30.0, "30" }, { 299.5, "300" } })
        EXPECT_EQ (TempoComponent::tempoText (bpm), juce::String (text)) << bpm;
}

// Guards against taps that do not reach the controller, a box that does not show the
// tapped tempo, and an accent outline that does not flash for the accepted tap or stays.
TEST (TempoDisplay, ThreeTapsHalfASecondApartGive120AndFlashTheOutline)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TempoRig rig;
    ASSERT_TRUE (rig.placed());
    rig.host->setTempo (90.0);
    auto& tempo = rig.tempo();
    const auto centre = tempo.localPointToGlobal (tempo.getLocalBounds().getCentre());

    for (int tap = 1; tap <= 3; ++tap)
    {
        ASSERT_TRUE (kit_test::clickOnScreen (centre));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.host->tapCount() == tap; })) << tap;
        rig.tapSeconds += 0.5;
    }
    EXPECT_DOUBLE_EQ (rig.host->getTempo(), 120.0);
    EXPECT_EQ (TempoComponent::tempoText (HostPlayHead::instance().bpm.load()), "120");

    // The flash: an accent outline on the top edge, gone once its 120 ms have passed.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tempo.isFlashing(); }));
    const auto flashing = rig.shown();
    kit_test::savePng (flashing, kit_test::outputFile ("tempo-flash.png"));
    const auto edge = flashing.getPixelAt (flashing.getWidth() / 2, 0);
    EXPECT_GT ((int) edge.getBlue() - (int) edge.getRed(), 60) << edge.toDisplayString (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! tempo.isFlashing(); }));
    const auto after = rig.shown().getPixelAt (flashing.getWidth() / 2, 0);
    EXPECT_LT ((int) after.getBlue() - (int) after.getRed(), 30) << after.toDisplayString (true);
    kit_test::savePng (rig.shown(), kit_test::outputFile ("tempo-box.png"));
}

// Guards against a menu without its headers in order, the wrong item ticked for a
// source, inputs not taken from the MIDI input seam, items whose action does not set
// their source, a learn item that does not toggle or say it is learning, and a Clear
// item shown without a tap message or missing with one.
TEST (TempoDisplay, TheMenuTicksTheSourceAndListsTheInputs)
{
    TempoRig rig;
    rig.midi.add ("keys-id", "Test Keys");
    rig.midi.add ("pads-id", "Test Pads");
    auto& tempo = rig.tempo();

    for (const auto& c : { SourceCase { "prolink", "ProLink" }, SourceCase { "off", "Taps only" }, SourceCase { "all", "All inputs" },
                           SourceCase { "keys-id", "Test Keys" }, SourceCase { "pads-id", "Test Pads" } })
    {
        SCOPED_TRACE (c.source);
        rig.host->setTempoSource (c.source);
        const auto items = itemsOf (tempo.buildSourceMenu());
        EXPECT_EQ (tickedTexts (items), std::vector<juce::String> { c.ticked });
    }

    const auto items = itemsOf (tempo.buildSourceMenu());
    juce::StringArray shape;
    for (const auto& i : items)
        shape.add (i.separator ? "-" : (i.header ? "[" + i.text + "]" : i.text));
    EXPECT_EQ (shape.joinIntoString ("|"), "[Tempo from]|ProLink|Taps only|-|[MIDI clock]|All inputs|Test Keys|Test Pads|-|"
                                           "[Tap the tempo from MIDI]|Learn");

    // Each item chooses its source.
    for (const auto& i : items)
        if (i.text == "Test Keys")
            i.action();
    EXPECT_EQ (rig.host->tempoSource(), "keys-id");
    for (const auto& i : items)
        if (i.text == "Taps only")
            i.action();
    EXPECT_EQ (rig.host->tempoSource(), "off");

    // Learning: the item says so, is ticked, and its action stops it.
    items.back().action();
    ASSERT_TRUE (rig.host->learningTapTrigger());
    auto learning = itemsOf (tempo.buildSourceMenu());
    EXPECT_EQ (learning.back().text, "Play a note or move a controller... (stop learning)");
    EXPECT_TRUE (learning.back().ticked);
    learning.back().action();
    EXPECT_FALSE (rig.host->learningTapTrigger());

    // A tap message: "Clear (...)" ends the menu and takes it off.
    const MidiTrigger note { MidiTrigger::note, 2, 60 };
    rig.host->setTapTempoTrigger (note);
    const auto withTrigger = itemsOf (tempo.buildSourceMenu());
    EXPECT_EQ (withTrigger.back().text, "Clear (" + MidiTrigger::describe (note) + ")");
    EXPECT_FALSE (withTrigger.back().ticked);
    EXPECT_EQ (withTrigger[withTrigger.size() - 2].text, "Learn");
    withTrigger.back().action();
    EXPECT_EQ (rig.host->tapTempoTrigger().kind, (int) MidiTrigger::none);
}

// Guards against a tooltip that does not say where the tempo comes from, and a source
// naming an input that has gone that is still ticked or said to be live.
TEST (TempoDisplay, TheTooltipSaysWhereTheTempoComesFrom)
{
    TempoRig rig;
    rig.midi.add ("keys-id", "Test Keys");
    auto& tempo = rig.tempo();
    const juce::String taps ("The tempo the plugins follow. Tap it three times or more to set it; right-click to follow ProLink "
                             "or a MIDI clock");
    for (const char* source : { "off", "prolink" })
    {
        rig.host->setTempoSource (source);
        EXPECT_EQ (tempo.getTooltip(), taps) << source;
    }

    rig.host->setTempoSource ("keys-id");
    rig.midi.remove ("keys-id");
    EXPECT_TRUE (tickedTexts (itemsOf (tempo.buildSourceMenu())).empty());
    EXPECT_EQ (tempo.getTooltip(), "The tempo the plugins follow - no MIDI clock is coming in");
    EXPECT_FALSE (tempo.liveExternalTempo());
}

// Guards against texts that stay faint while a MIDI clock sets the tempo, stay bright
// once a second has passed without a tick, and a tooltip that does not follow.
TEST (TempoDisplay, AMidiClockMakesTheTextsBrightUntilItStops)
{
    TempoRig rig;
    rig.midi.add ("clock-in", "Clock In");
    rig.host->setTempoSource ("all");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.midi.openNow ("clock-in") > 0; }));
    const int faint = rig.numberBrightness();

    // 120 BPM: 48 ticks a second, stamped as they arrive.
    const double step = 1000.0 / 48.0;
    double ms = rig.clockMs.load();
    for (int i = 0; i < 96; ++i)
    {
        ms += step;
        rig.clockMs = ms;
        rig.midi.send ("clock-in", { juce::MidiMessage (0xF8, ms / 1000.0) });
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (rig.host->getTempo() - 120.0) < 0.5; })) << rig.host->getTempo();
    EXPECT_TRUE (rig.tempo().liveExternalTempo());
    EXPECT_EQ (rig.tempo().getTooltip(), "The tempo the plugins follow, from the MIDI clock");
    const int bright = rig.numberBrightness();
    EXPECT_GT (bright, faint + 60);
    kit_test::savePng (rig.shown(), kit_test::outputFile ("tempo-midi-clock.png"));

    rig.clockMs = ms + 999.0;
    EXPECT_TRUE (rig.tempo().liveExternalTempo());
    rig.clockMs = ms + 1000.0;
    EXPECT_FALSE (rig.tempo().liveExternalTempo());
    EXPECT_LT (rig.numberBrightness(), bright - 60);
    EXPECT_EQ (rig.tempo().getTooltip(), "The tempo the plugins follow - no MIDI clock is coming in");
}

// Guards against a tooltip that does not name the console the tempo is tapped on once
// the link is connected, and texts that stay faint then.
TEST (TempoDisplay, ConnectedToAConsoleTheTooltipNamesIt)
{
    TempoRig rig;
    peer::Listener console;
    auto& client = rig.host->proLink;
    client.setRelayEnabled (false);
    client.setConsoleAddress (console.address());
    client.setEnabled (true);
    rig.link = console.accept();
    ASSERT_NE (rig.link, nullptr);
    ASSERT_TRUE (rig.link->pumpUntil ([&] { return rig.link->frames().size() >= 1; }));
    ASSERT_TRUE (rig.link->send (peer::hello ("Desk")));
    ASSERT_TRUE (rig.link->pumpUntil ([&] { return client.getState() == ProLinkClient::State::connected; }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.tempo().liveExternalTempo(); }));
    EXPECT_EQ (rig.tempo().getTooltip(), "The tempo the plugins follow, tapped on " + client.getStateDetail());
    EXPECT_TRUE (client.getStateDetail().contains ("Desk")) << client.getStateDetail();
    kit_test::savePng (rig.shown(), kit_test::outputFile ("tempo-console.png"));
}
