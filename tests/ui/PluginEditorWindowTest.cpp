// Plugin editor windows on the test's X display: real VST3 plugins (the project's test
// plugins and Debian's zam-plugins), real windows found with xdotool and measured with
// xwininfo, screenshots taken with `import -window root` and probed pixel by pixel.
#include "KitTestSupport.h"
#include "support/TestPlugins.h"
#include "support/XvfbTools.h"

#include "ui/kit/ControlLock.h"
#include "ui/kit/Theme.h"
#include "ui/strips/PluginEditorWindow.h"
#include "ui/strips/TouchFrame.h"

#include <cmath>
#include <set>

using namespace kit_test;
using testing_support::runMessageLoopUntil;

namespace
{
const juce::String menuMark = juce::String::fromUTF8 (" \xe2\x96\xbe");

// What the bar's records answer, changed by a test while the window is open.
struct BarState
{
    bool sidechain = false, tempo = false, midi = false, learn = false, learning = false;
    juce::String sidechainText = "None", tempoText = juce::String::fromUTF8 ("1:1 the same"), midiText = "MIDI off",
                 learnText = "Learn";
    int sidechainClicks = 0, tempoClicks = 0, midiClicks = 0, learnClicks = 0;
    juce::Component* lastAnchor = nullptr;
};

EditorWindow::SidechainControl sidechainOf (BarState& s)
{
    return { [&s] { return s.sidechain; }, [&s] { return s.sidechainText; },
             [&s] (juce::Component& c) { ++s.sidechainClicks; s.lastAnchor = &c; } };
}

EditorWindow::SidechainControl tempoOf (BarState& s)
{
    return { [&s] { return s.tempo; }, [&s] { return s.tempoText; },
             [&s] (juce::Component& c) { ++s.tempoClicks; s.lastAnchor = &c; } };
}

EditorWindow::MidiControl midiOf (BarState& s)
{
    EditorWindow::MidiControl m;
    if (! s.midi)
        return m;
    m.getText = [&s] { return s.midiText; };
    m.onClick = [&s] (juce::Component& c) { ++s.midiClicks; s.lastAnchor = &c; };
    m.isLearnAvailable = [&s] { return s.learn; };
    m.getLearnText = [&s] { return s.learnText; };
    m.isLearning = [&s] { return s.learning; };
    m.onLearnClick = [&s] { ++s.learnClicks; };
    return m;
}

// The interface flag and the lock as the program starts, whatever a test did.
struct ModeReset
{
    ~ModeReset()
    {
        Theme::TouchscreenFriendly = false;
        ControlLock::getInstance().setLocked (false);
    }
};

// A plugin loaded from its bundle, or the test fails.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle)
{
    auto loaded = testing_support::loadVst3 (bundle);
    EXPECT_NE (loaded.instance, nullptr) << loaded.error;
    return std::move (loaded.instance);
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (100).trim() == name)
            return parameter;
    return nullptr;
}

// A window made in the mode given and shown as the controller shows it, once the
// display has it under its title.
std::unique_ptr<PluginEditorWindow> openWindow (juce::AudioProcessor& plugin, const juce::String& title,
                                                BarState& state, bool touch)
{
    Theme::TouchscreenFriendly = touch;
    auto window = std::make_unique<PluginEditorWindow> (plugin, title, sidechainOf (state), tempoOf (state),
                                                        midiOf (state));
    window->showWindow (touch);
    // Going without the title bar makes the native window anew: wait for the one the
    // window has now to be on the screen under its title.
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        return window->isShowing()
            && testing_support::findWindows ("^" + title + "$").contains (testing_support::windowIdOf (*window));
    })) << title;
    return window;
}

std::optional<testing_support::WindowGeometry> geometryOf (const juce::Component& window)
{
    return testing_support::readGeometry (testing_support::windowIdOf (window));
}

// The window's part of the screen once the condition holds of it (plugins' own
// windows draw a little later than ours); an invalid image when it never did.
juce::Image screenOf (const juce::Component& window, const std::function<bool (const juce::Image&)>& drawn)
{
    juce::Image shot;
    runMessageLoopUntil ([&] {
        const auto g = geometryOf (window);
        const auto screen = testing_support::captureScreen();
        if (! g || ! screen.isValid())
            return false;
        shot = screen.getClippedImage (g->bounds()).createCopy();
        return drawn (shot);
    });
    return shot;
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 4)
{
    return close (a, b, tolerance);
}

// The bar's hairline over the bar's panel.
juce::Colour barLine()
{
    return Theme::panel.overlaidWith (Theme::line);
}

// How many pixels of a row differ clearly from the colour: text, symbols, an editor.
int pixelsUnlike (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near (pixel (image, x, y), colour, 24))
                ++n;
    return n;
}

void keepScreenshot (const juce::Image& image, const juce::String& name)
{
    ASSERT_TRUE (image.isValid());
    EXPECT_TRUE (savePng (image, outputFile (name)));
    // The reference pictures of the source tree are made anew on request only.
    if (juce::SystemStats::getEnvironmentVariable ("TENVORA_UPDATE_SCREENSHOTS", {}).isNotEmpty())
    {
        EXPECT_TRUE (savePng (image, testing_support::referenceScreenshot (name)));
    }
}

juce::File gainBundle() { return testing_support::testPluginBundle ("TenvoraTestGain"); }
juce::File resizingBundle() { return testing_support::testPluginBundle ("TenvoraTestDelayResizing"); }
}

// A plugin that makes no editor, or whose editor is already showing elsewhere, would
// leave an empty window or steal the other editor instead of getting the generic one.
TEST (PluginEditorWindow, TakesThePluginsOwnEditorOnlyWhenItHasNoneShowing)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    BarState state;

    struct Case
    {
        const char* bundle;
        bool editorAlreadyShowing;
        bool expectGeneric;
    };
    for (const Case c : { Case { "TenvoraTestGain", false, false }, Case { "TenvoraTestGain", true, true },
                          Case { "TenvoraTestDelay", false, true }, Case { "TenvoraTestSidechain", false, true },
                          Case { "TenvoraTestDelayResizing", false, false } })
    {
        SCOPED_TRACE (juce::String (c.bundle) + (c.editorAlreadyShowing ? " with an editor showing" : ""));
        auto plugin = load (testing_support::testPluginBundle (c.bundle));
        ASSERT_NE (plugin, nullptr);
        std::unique_ptr<juce::AudioProcessorEditor> other;
        if (c.editorAlreadyShowing)
            other.reset (plugin->createEditorIfNeeded());

        {
            PluginEditorWindow window (*plugin, "Editor choice", sidechainOf (state), tempoOf (state), midiOf (state));
            auto* generic = dynamic_cast<juce::GenericAudioProcessorEditor*> (&window.editorComponent());
            EXPECT_EQ (generic != nullptr, c.expectGeneric);
            if (! c.expectGeneric)
            {
                EXPECT_EQ (plugin->getActiveEditor(), &window.editorComponent());
            }
            if (other != nullptr)
            {
                EXPECT_EQ (plugin->getActiveEditor(), other.get());
            }
            EXPECT_TRUE (window.isOnDesktop());
            EXPECT_FALSE (window.isVisible());
            EXPECT_TRUE (window.isAlwaysOnTop());
            EXPECT_FALSE (window.isResizable());
            EXPECT_EQ (&window.shownProcessor(), plugin.get());
            // Centred on the main display at its size.
            const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
            EXPECT_LE (std::abs (window.getBounds().getCentreX() - display.getCentreX()), 1);
            EXPECT_LE (std::abs (window.getBounds().getCentreY() - display.getCentreY()), 1);
        }
        // The window's own editor is gone with it, and the plugin has none showing.
        if (other == nullptr)
        {
            EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        }
    }
}

// Bar heights and which controls show, in both modes and with every mix of controls:
// a bar without a control outside touch mode, or one missing in touch mode.
TEST (PluginEditorWindow, BarHeightAndControlsFollowTheModeAndTheRecords)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        bool touch, sidechain, tempo, midi, learn;
        int barHeight;
    };
    for (const Case c : { Case { false, false, false, false, false, 0 }, Case { false, true, false, false, false, 34 },
                          Case { false, false, true, false, false, 34 }, Case { false, false, false, true, false, 34 },
                          Case { false, true, true, true, true, 34 }, Case { true, false, false, false, false, 56 },
                          Case { true, true, true, true, true, 56 } })
    {
        SCOPED_TRACE (juce::String (c.touch ? "touch" : "normal") + " sidechain " + juce::String ((int) c.sidechain)
                      + " tempo " + juce::String ((int) c.tempo) + " midi " + juce::String ((int) c.midi) + " learn "
                      + juce::String ((int) c.learn));
        BarState state;
        state.sidechain = c.sidechain;
        state.tempo = c.tempo;
        state.midi = c.midi;
        state.learn = c.learn;
        Theme::TouchscreenFriendly = c.touch;
        PluginEditorWindow window (*plugin, "Bar", sidechainOf (state), tempoOf (state), midiOf (state));
        auto& frame = window.touchFrame();
        const auto& editor = window.editorComponent();

        EXPECT_EQ (frame.getBarHeight(), c.barHeight);
        EXPECT_EQ (frame.getHeight(), editor.getHeight() + c.barHeight);
        EXPECT_EQ (editor.getPosition(), juce::Point<int> (0, c.barHeight));
        EXPECT_EQ (frame.sidechainButton.isVisible(), c.sidechain);
        EXPECT_EQ (frame.tempoButton.isVisible(), c.tempo);
        EXPECT_EQ (frame.midiButton.isVisible(), c.midi);
        EXPECT_EQ (frame.learnButton.isVisible(), c.midi && c.learn);
        EXPECT_EQ (frame.minimiseButton.isVisible(), c.touch);
        EXPECT_EQ (frame.closeButton.isVisible(), c.touch);
        // Captions only outside touch mode and beside their control; a short bar drops them.
        EXPECT_TRUE (! frame.sidechainCaption.isVisible() || (c.sidechain && ! c.touch));
        EXPECT_TRUE (! frame.tempoCaption.isVisible() || (c.tempo && ! c.touch));
        if (c.sidechain != c.tempo && ! c.touch)
        {
            EXPECT_EQ (frame.sidechainCaption.isVisible(), c.sidechain);
            EXPECT_EQ (frame.tempoCaption.isVisible(), c.tempo);
        }
        const auto prefix = [&] (const char* caption) { return c.touch ? juce::String (caption) + ": " : juce::String(); };
        if (c.sidechain)
        {
            EXPECT_EQ (frame.sidechainButton.getButtonText(), prefix ("Sidechain") + "None" + menuMark);
        }
        if (c.tempo)
        {
            EXPECT_EQ (frame.tempoButton.getButtonText(), prefix ("Tempo") + state.tempoText + menuMark);
        }
        if (c.midi)
        {
            EXPECT_EQ (frame.midiButton.getButtonText(), "MIDI off" + menuMark);
        }
        if (c.midi && c.learn)
        {
            EXPECT_EQ (frame.learnButton.getButtonText(), "Learn");
        }
        if (c.barHeight == 0)
        {
            EXPECT_EQ (frame.getBounds(), juce::Rectangle<int> (0, 0, editor.getWidth(), editor.getHeight()));
        }
        // The window is the frame.
        EXPECT_EQ (window.getContentComponent(), &frame);
    }
}

// The texts are pulled again on every refresh, a learning slot is highlighted, and a
// record without a text leaves its button as it was.
TEST (PluginEditorWindow, RefreshPullsTheTextsAndHighlightsLearning)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);
    BarState state;
    state.sidechain = state.tempo = state.midi = state.learn = true;
    EditorWindow::SidechainControl textless { [] { return true; }, nullptr, nullptr };
    PluginEditorWindow window (*plugin, "Refresh", std::move (textless), tempoOf (state), midiOf (state));
    auto& frame = window.touchFrame();
    const auto sidechainText = frame.sidechainButton.getButtonText();

    state.tempoText = "2:1 double";
    state.midiText = "MIDI: all inputs";
    state.learnText = "Touch a parameter...";
    state.learning = true;
    window.refreshBar();
    EXPECT_EQ (frame.tempoButton.getButtonText(), "2:1 double" + menuMark);
    EXPECT_EQ (frame.midiButton.getButtonText(), "MIDI: all inputs" + menuMark);
    EXPECT_EQ (frame.learnButton.getButtonText(), "Touch a parameter...");
    EXPECT_EQ (frame.learnButton.findColour (juce::TextButton::buttonColourId), Theme::accent);
    EXPECT_EQ (frame.learnButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffffffffu));
    EXPECT_EQ (frame.sidechainButton.getButtonText(), sidechainText);

    state.learning = false;
    window.refreshBar();
    EXPECT_EQ (frame.learnButton.findColour (juce::TextButton::buttonColourId), Theme::control);
    EXPECT_EQ (frame.learnButton.findColour (juce::TextButton::textColourOffId), Theme::text);
    state.learn = false;
    window.refreshBar();
    EXPECT_FALSE (frame.learnButton.isVisible());

    // The buttons' texts in the bar's font, 12 px bold; the captions keep theirs.
    auto* look12 = &frame.tempoButton.getLookAndFeel();
    EXPECT_EQ (look12, &frame.midiButton.getLookAndFeel());
    EXPECT_NE (look12, &frame.tempoCaption.getLookAndFeel());
    const auto font = look12->getTextButtonFont (frame.tempoButton, 22);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_TRUE (font.isBold());
}

// Clicks reach their records with the pressed button as the menu's anchor; the close
// button only hides the window and the minimise button minimises it.
TEST (PluginEditorWindow, ClicksReachTheRecordsAndCloseOnlyHides)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);
    BarState state;
    state.sidechain = state.tempo = state.midi = state.learn = true;
    auto window = openWindow (*plugin, "Editor Clicks", state, true);
    auto& frame = window->touchFrame();
    const auto windowId = testing_support::windowIdOf (*window);

    const auto clickOn = [&] (juce::Component& c) { return click (*window, window->getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat())); };
    ASSERT_TRUE (clickOn (frame.sidechainButton));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return state.sidechainClicks == 1; }));
    EXPECT_EQ (state.lastAnchor, &frame.sidechainButton);
    ASSERT_TRUE (clickOn (frame.tempoButton));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return state.tempoClicks == 1; }));
    EXPECT_EQ (state.lastAnchor, &frame.tempoButton);
    ASSERT_TRUE (clickOn (frame.midiButton));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return state.midiClicks == 1; }));
    EXPECT_EQ (state.lastAnchor, &frame.midiButton);
    ASSERT_TRUE (clickOn (frame.learnButton));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return state.learnClicks == 1; }));

    ASSERT_TRUE (clickOn (frame.closeButton));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! window->isVisible(); }));
    EXPECT_TRUE (window->windowOnDesktop());
    EXPECT_FALSE (window->windowVisible());
    EXPECT_TRUE (runMessageLoopUntil ([] { return testing_support::findWindows ("^Editor Clicks$").isEmpty(); }));

    // Shown again: the same native window with the same controls.
    window->showWindow (true);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window->isShowing(); }));
    EXPECT_EQ (testing_support::windowIdOf (*window), windowId);
    EXPECT_EQ (&window->touchFrame(), &frame);

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
}

// The width rules: a short text still makes a 64 px button; the frame is never
// narrower than its bar needs (292 px in touch mode with no control); in a short bar
// the buttons shrink to no less than 70 % and both captions go together.
TEST (PluginEditorWindow, WidthRules)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;

    const auto font = Theme::font (12.0f, true, 0.0f);
    juce::String tenPixels = "i";
    while (font.getStringWidthFloat (tenPixels + "i") <= 10.0f)
        tenPixels += "i";
    ASSERT_GE (font.getStringWidthFloat (tenPixels), 7.0f);
    EXPECT_EQ (PluginEditorWindow::TouchFrame::buttonWidth (tenPixels), 64);
    const juce::String longer = "MIDI: all inputs" + menuMark;
    EXPECT_EQ (PluginEditorWindow::TouchFrame::buttonWidth (longer), (int) std::ceil (font.getStringWidthFloat (longer)) + 28);

    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);
    // The narrowest editor the plugin has: 120 × 80.
    auto* strength = parameterNamed (*plugin, "strength");
    ASSERT_NE (strength, nullptr);
    strength->setValueNotifyingHost (0.0f);

    {
        BarState none;
        Theme::TouchscreenFriendly = true;
        PluginEditorWindow window (*plugin, "Width", sidechainOf (none), tempoOf (none), midiOf (none));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return window.editorComponent().getWidth() == 120; }));
        auto& frame = window.touchFrame();
        EXPECT_EQ (frame.visibleButtonCount(), 0);
        EXPECT_EQ (frame.minimumWidth(), 292);
        EXPECT_EQ (frame.getWidth(), 292);
        EXPECT_EQ (frame.getHeight(), 80 + 56);
    }
    {
        BarState all;
        all.sidechain = all.tempo = all.midi = all.learn = true;
        all.midiText = {};   // the triangle alone: a 64 px button
        Theme::TouchscreenFriendly = false;
        PluginEditorWindow window (*plugin, "Width", sidechainOf (all), tempoOf (all), midiOf (all));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return window.editorComponent().getWidth() == 120; }));
        auto& frame = window.touchFrame();

        const int W = frame.totalButtonWidth();
        EXPECT_EQ (frame.visibleButtonCount(), 4);
        EXPECT_EQ (W, PluginEditorWindow::TouchFrame::buttonWidth (frame.sidechainButton.getButtonText())
                          + PluginEditorWindow::TouchFrame::buttonWidth (frame.tempoButton.getButtonText())
                          + PluginEditorWindow::TouchFrame::buttonWidth (frame.midiButton.getButtonText())
                          + PluginEditorWindow::TouchFrame::buttonWidth (frame.learnButton.getButtonText()));
        EXPECT_EQ (frame.getWidth(), (int) std::ceil (0.7 * W) + (8 * 4 + 8) + 32);
        // Too short for the captions: both go, and the buttons shrink, not below 70 %.
        EXPECT_FALSE (frame.sidechainCaption.isVisible());
        EXPECT_FALSE (frame.tempoCaption.isVisible());
        for (auto* button : { &frame.sidechainButton, &frame.tempoButton, &frame.midiButton, &frame.learnButton })
        {
            const int natural = PluginEditorWindow::TouchFrame::buttonWidth (button->getButtonText());
            EXPECT_GE (button->getWidth(), (int) (natural * 0.7)) << button->getButtonText();
            EXPECT_LT (button->getWidth(), natural) << button->getButtonText();
            EXPECT_EQ (button->getHeight(), 22);
            EXPECT_TRUE (frame.getLocalBounds().contains (button->getBounds())) << button->getButtonText();
        }
        // Nothing overlaps: tempo after sidechain on the left, MIDI before Learn on the right.
        EXPECT_LE (frame.sidechainButton.getRight(), frame.tempoButton.getX());
        EXPECT_LE (frame.tempoButton.getRight(), frame.midiButton.getX());
        EXPECT_LE (frame.midiButton.getRight(), frame.learnButton.getX());

        // A wide editor leaves room: both captions are back and the buttons take their width.
        strength->setValueNotifyingHost (1.0f);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return window.editorComponent().getWidth() == 600; }));
        EXPECT_EQ (frame.getWidth(), 600);
        EXPECT_TRUE (frame.sidechainCaption.isVisible());
        EXPECT_TRUE (frame.tempoCaption.isVisible());
        EXPECT_EQ (frame.midiButton.getWidth(), 64);
        EXPECT_EQ (frame.sidechainCaption.getBounds(), juce::Rectangle<int> (12, 4, 76, 26));
        EXPECT_EQ (frame.learnButton.getRight(), 600 - 12);
        strength->setValueNotifyingHost (0.0f);
    }
}

// The normal bar over the gain plugin's own (generic) editor: "Tempo" and its button
// on the left, the MIDI button on the right, 34 px, hairline at the bottom.
TEST (PluginEditorWindow, NormalBarOverTheGainsEditor)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (gainBundle());
    ASSERT_NE (plugin, nullptr);
    BarState state;
    state.tempo = state.midi = true;
    auto window = openWindow (*plugin, "Tenvora Test Gain", state, false);
    auto& frame = window->touchFrame();

    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_EQ (frame.getBarHeight(), 34);
    EXPECT_EQ (frame.tempoCaption.getText(), "Tempo");
    EXPECT_TRUE (frame.tempoCaption.isVisible());
    EXPECT_EQ (frame.tempoButton.getButtonText(), juce::String::fromUTF8 ("1:1 the same") + menuMark);
    EXPECT_EQ (frame.midiButton.getButtonText(), "MIDI off" + menuMark);
    EXPECT_LT (frame.tempoButton.getX(), frame.getWidth() / 2);
    EXPECT_EQ (frame.midiButton.getRight(), frame.getWidth() - 12);
    EXPECT_EQ (frame.tempoCaption.getX(), 12);
    EXPECT_EQ (frame.tempoButton.getX(), 12 + 50);

    const auto g = geometryOf (*window);
    ASSERT_TRUE (g.has_value());
    EXPECT_EQ (g->width, frame.getWidth());
    EXPECT_EQ (g->height, frame.getHeight());

    const int editorMiddle = 34 + window->editorComponent().getHeight() / 2;
    const auto shot = screenOf (*window, [&] (const juce::Image& image) {
        // The plugin's own window has drawn over the frame's background.
        return ! near (pixel (image, frame.getWidth() / 2, editorMiddle), Theme::windowBackground, 2);
    });
    ASSERT_TRUE (shot.isValid());
    keepScreenshot (shot, "editor-normal-bar.png");
    EXPECT_TRUE (near (pixel (shot, frame.getWidth() / 2, 3), Theme::panel));
    EXPECT_TRUE (near (pixel (shot, frame.getWidth() / 2, 33), barLine()));
    EXPECT_TRUE (near (pixel (shot, frame.tempoButton.getX() + 2, 17), Theme::control));
    EXPECT_GT (pixelsUnlike (shot, frame.tempoCaption.getBounds(), Theme::panel), 20);
    EXPECT_GT (pixelsUnlike (shot, frame.midiButton.getBounds().reduced (4), Theme::control), 20);
}

// Touch mode: no title bar, a 56 px bar with the title in 17 px bold and the large
// minimise and close buttons at the right; a window with no control is 292 px wide.
TEST (PluginEditorWindow, TouchBarWithTitleAndWindowButtons)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (gainBundle());
    ASSERT_NE (plugin, nullptr);
    BarState state;
    state.tempo = state.midi = state.learn = true;
    auto window = openWindow (*plugin, "Vocal Comp", state, true);
    auto& frame = window->touchFrame();

    EXPECT_FALSE (window->isUsingNativeTitleBar());
    EXPECT_EQ (window->getTitleBarHeight(), 0);
    EXPECT_EQ (window->getLocalBounds(), frame.getBounds());
    EXPECT_EQ (frame.getBarHeight(), 56);
    EXPECT_EQ (frame.closeButton.getBounds(), juce::Rectangle<int> (frame.getWidth() - 8 - 44, 6, 44, 44));
    EXPECT_EQ (frame.minimiseButton.getBounds(), juce::Rectangle<int> (frame.getWidth() - 8 - 44 - 8 - 44, 6, 44, 44));
    EXPECT_EQ (frame.learnButton.getHeight(), 38);
    EXPECT_EQ (frame.learnButton.getRight(), frame.minimiseButton.getX() - 8);
    EXPECT_EQ (frame.tempoButton.getButtonText(), "Tempo: " + state.tempoText + menuMark);
    EXPECT_FALSE (frame.tempoCaption.isVisible());
    EXPECT_EQ (frame.getTitleRightEdge(), frame.tempoButton.getX() - 8);

    const auto g = geometryOf (*window);
    ASSERT_TRUE (g.has_value());
    EXPECT_EQ (g->width, frame.getWidth());
    EXPECT_EQ (g->height, frame.getHeight());

    const auto shot = screenOf (*window, [&] (const juce::Image& image) {
        return ! near (pixel (image, frame.getWidth() / 2, 56 + window->editorComponent().getHeight() / 2),
                       Theme::windowBackground, 2);
    });
    ASSERT_TRUE (shot.isValid());
    keepScreenshot (shot, "editor-touch-bar.png");
    EXPECT_TRUE (near (pixel (shot, 4, 3), Theme::panel));
    EXPECT_TRUE (near (pixel (shot, 4, 55), barLine()));
    // The title's letters from x = 16, within the 17 px font's height around the middle.
    const juce::Rectangle<int> titleArea (16, 0, frame.getTitleRightEdge() - 24, 56);
    EXPECT_GT (pixelsUnlike (shot, titleArea, Theme::panel), 60);
    EXPECT_EQ (pixelsUnlike (shot, titleArea.withTrimmedTop (45), Theme::panel), 0);
    EXPECT_EQ (pixelsUnlike (shot, titleArea.withBottom (10), Theme::panel), 0);
    const auto textRows = [&] {
        int top = -1, bottom = -1;
        for (int y = 0; y < 56; ++y)
            if (pixelsUnlike (shot, titleArea.withY (y).withHeight (1), Theme::panel) > 0)
            {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        return bottom - top + 1;
    }();
    EXPECT_GE (textRows, 11);   // capitals and descenders of a 17 px font
    EXPECT_LE (textRows, 17);
    EXPECT_GT (pixelsUnlike (shot, frame.closeButton.getBounds().reduced (10), Theme::control), 10);
    EXPECT_GT (pixelsUnlike (shot, frame.minimiseButton.getBounds().reduced (10), Theme::control), 10);

    // No control at all: still the bar with the title and the two buttons, 292 px wide.
    BarState none;
    auto narrowPlugin = load (resizingBundle());
    ASSERT_NE (narrowPlugin, nullptr);
    parameterNamed (*narrowPlugin, "strength")->setValueNotifyingHost (0.0f);
    auto bare = openWindow (*narrowPlugin, "Bare Touch", none, true);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bare->editorComponent().getWidth() == 120; }));
    EXPECT_EQ (bare->touchFrame().getWidth(), 292);
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        const auto bg = geometryOf (*bare);
        return bg && bg->width == 292 && bg->height == 80 + 56;
    }));
    const auto bareShot = screenOf (*bare, [] (const juce::Image& image) {
        return near (pixel (image, 60, 56 + 40), juce::Colour (0xff2e7d32u), 8);
    });
    ASSERT_TRUE (bareShot.isValid());
    keepScreenshot (bareShot, "editor-touch-no-control.png");
    EXPECT_TRUE (near (pixel (bareShot, 200, 56 + 40), Theme::windowBackground));
}

// Outside touch mode with no control: no bar is painted and the frame is the editor;
// a narrow editor with controls gets the bar's width with background to its right.
TEST (PluginEditorWindow, NoBarAndNarrowEditor)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);
    parameterNamed (*plugin, "strength")->setValueNotifyingHost (0.0f);
    const auto editorGreen = juce::Colour (0xff2e7d32u);

    {
        BarState none;
        auto window = openWindow (*plugin, "No Bar", none, false);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return window->editorComponent().getWidth() == 120; }));
        EXPECT_EQ (window->touchFrame().getBarHeight(), 0);
        EXPECT_EQ (window->touchFrame().getBounds(), window->editorComponent().getBounds());
        EXPECT_TRUE (runMessageLoopUntil ([&] {
            const auto g = geometryOf (*window);
            return g && g->width == 120 && g->height == 80;
        }));
        const auto shot = screenOf (*window, [&] (const juce::Image& image) { return near (pixel (image, 60, 2), juce::Colours::white, 8); });
        ASSERT_TRUE (shot.isValid());
        keepScreenshot (shot, "editor-no-bar.png");
        EXPECT_TRUE (near (pixel (shot, 60, 40), editorGreen, 8));
    }
    {
        BarState state;
        state.tempo = state.midi = true;
        auto window = openWindow (*plugin, "Narrow Editor", state, false);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return window->editorComponent().getWidth() == 120; }));
        auto& frame = window->touchFrame();
        const int width = frame.minimumWidth();
        EXPECT_GT (width, 120);
        EXPECT_EQ (frame.getWidth(), width);
        EXPECT_EQ (window->editorComponent().getBounds(), juce::Rectangle<int> (0, 34, 120, 80));
        const auto shot = screenOf (*window, [&] (const juce::Image& image) { return near (pixel (image, 60, 34 + 40), editorGreen, 8); });
        ASSERT_TRUE (shot.isValid());
        keepScreenshot (shot, "editor-narrow.png");
        EXPECT_EQ (shot.getWidth(), width);
        EXPECT_TRUE (near (pixel (shot, 121 + (width - 121) / 2, 34 + 40), Theme::windowBackground));
        EXPECT_TRUE (near (pixel (shot, width - 2, 34 + 78), Theme::windowBackground));
    }
}

// Locking while the window is open hides the plugin's own window at once and covers
// the whole frame with "Locked"; the unlock key on the window unlocks and the editor
// is back.
TEST (PluginEditorWindow, LockHidesTheEditorAndCoversTheFrame)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (gainBundle());
    ASSERT_NE (plugin, nullptr);
    BarState state;
    state.tempo = state.midi = true;
    auto window = openWindow (*plugin, "Locked Gain", state, false);
    auto& frame = window->touchFrame();
    auto& editor = window->editorComponent();
    const juce::Point<int> inEditor (frame.getWidth() / 2, 34 + editor.getHeight() / 2);
    const auto unlocked = screenOf (*window, [&] (const juce::Image& image) {
        return ! near (pixel (image, inEditor.x, inEditor.y), Theme::windowBackground, 2);
    });
    ASSERT_TRUE (unlocked.isValid());
    const auto editorColour = pixel (unlocked, inEditor.x, inEditor.y);

    ControlLock::getInstance().setLocked (true);
    EXPECT_FALSE (editor.isVisible());
    EXPECT_TRUE (frame.lockOverlay.isVisible());
    EXPECT_EQ (frame.lockOverlay.getBounds(), frame.getLocalBounds());
    EXPECT_EQ (frame.getIndexOfChildComponent (&frame.lockOverlay), frame.getNumChildComponents() - 1);

    const auto dimmedBackground = Theme::windowBackground.overlaidWith (juce::Colour (0x73000000u));
    const auto dimmedPanel = Theme::panel.overlaidWith (juce::Colour (0x73000000u));
    const auto locked = screenOf (*window, [&] (const juce::Image& image) {
        return near (pixel (image, 3, inEditor.y), dimmedBackground, 3) && near (pixel (image, 3, 3), dimmedPanel, 3);
    });
    ASSERT_TRUE (locked.isValid());
    keepScreenshot (locked, "editor-locked.png");
    // The plugin's window is gone from the middle, and the text is drawn there.
    EXPECT_FALSE (near (pixel (locked, inEditor.x, inEditor.y), editorColour, 2));
    EXPECT_GT (pixelsUnlike (locked, juce::Rectangle<int> (0, inEditor.y - 15, frame.getWidth(), 30), dimmedBackground), 40);
    // The bar's buttons are dimmed under the overlay too.
    EXPECT_TRUE (near (pixel (locked, frame.tempoButton.getX() + 2, 17), Theme::control.overlaidWith (juce::Colour (0x73000000u)), 4));

    // A press anywhere on the window lands on the overlay, which takes the keys: the
    // unlock key typed then unlocks.
    ASSERT_TRUE (xdotool ({ "windowfocus", "--sync", juce::String (testing_support::windowIdOf (*window)) }));
    ASSERT_TRUE (click (*window, inEditor.toFloat()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return frame.lockOverlay.hasKeyboardFocus (false); }));
    ASSERT_TRUE (xdotool ({ "key", "--clearmodifiers", "ctrl+shift+l" }));
    EXPECT_TRUE (runMessageLoopUntil ([] { return ! ControlLock::getInstance().locked; }));
    EXPECT_TRUE (editor.isVisible());
    EXPECT_FALSE (frame.lockOverlay.isVisible());
    EXPECT_TRUE (screenOf (*window, [&] (const juce::Image& image) {
                     return near (pixel (image, inEditor.x, inEditor.y), editorColour, 2);
                 }).isValid());

    // A window deleted while locked takes its editor with it all the same.
    ControlLock::getInstance().setLocked (true);
    window.reset();
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}

// A plugin editor that resizes itself: the frame and the window follow, never
// narrower than the bar needs.
TEST (PluginEditorWindow, FollowsAnEditorThatResizesItself)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);
    auto* strength = parameterNamed (*plugin, "strength");
    ASSERT_NE (strength, nullptr);
    strength->setValueNotifyingHost (0.5f);
    BarState state;
    state.tempo = state.midi = true;
    auto window = openWindow (*plugin, "Resizing Editor", state, false);
    auto& frame = window->touchFrame();

    const auto windowIs = [&] (int w, int h) {
        return runMessageLoopUntil ([&] {
            const auto g = geometryOf (*window);
            return g && g->width == w && g->height == h;
        });
    };
    EXPECT_TRUE (windowIs (360, 200 + 34));
    const auto before = geometryOf (*window);

    strength->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (windowIs (600, 320 + 34));
    EXPECT_EQ (frame.getBounds(), juce::Rectangle<int> (0, 0, 600, 354));
    EXPECT_EQ (window->editorComponent().getBounds(), juce::Rectangle<int> (0, 34, 600, 320));

    strength->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window->editorComponent().getWidth() == 120; }));
    const int minimum = frame.minimumWidth();
    EXPECT_GT (minimum, 120);
    EXPECT_TRUE (windowIs (minimum, 80 + 34));
    EXPECT_EQ (frame.getWidth(), minimum);
    // It stays where it was: only its size follows.
    const auto after = geometryOf (*window);
    ASSERT_TRUE (before && after);
    EXPECT_EQ (after->x, before->x);
    EXPECT_EQ (after->y, before->y);
}

// A press on the bar's empty part drags the window; a press on the plugin's editor, or
// on the frame's background beside a narrow editor, does not.
TEST (PluginEditorWindow, BarDragsTheWindowAndTheEditorDoesNot)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);
    parameterNamed (*plugin, "strength")->setValueNotifyingHost (0.0f);
    BarState state;
    state.tempo = state.midi = true;
    auto window = openWindow (*plugin, "Dragged Editor", state, false);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window->editorComponent().getWidth() == 120; }));
    const int width = window->touchFrame().getWidth();
    ASSERT_GT (width, 140);
    const auto start = geometryOf (*window);
    ASSERT_TRUE (start.has_value());

    const auto dragOnScreen = [&] (juce::Point<int> from, juce::Point<int> by) {
        return xdotool ({ "mousemove", juce::String (from.x), juce::String (from.y), "mousedown", "1" })
            && xdotool ({ "mousemove", juce::String (from.x + by.x / 2), juce::String (from.y + by.y / 2) })
            && xdotool ({ "mousemove", juce::String (from.x + by.x), juce::String (from.y + by.y), "mouseup", "1" });
    };

    // First on the editor and on the background right of it, then on the bar's empty
    // left margin. The display hands the window the presses in order, so once the last
    // drag has moved it the others have had their effect too: the window ends where the
    // bar's drag alone takes it.
    ASSERT_TRUE (dragOnScreen ({ start->x + 60, start->y + 34 + 40 }, { 90, 60 }));
    ASSERT_TRUE (dragOnScreen ({ start->x + width - 10, start->y + 34 + 40 }, { 50, 30 }));
    ASSERT_TRUE (dragOnScreen ({ start->x + 5, start->y + 17 }, { -70, 40 }));
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        const auto g = geometryOf (*window);
        return g && (g->x != start->x || g->y != start->y);
    }));
    const auto moved = geometryOf (*window);
    ASSERT_TRUE (moved.has_value());
    EXPECT_EQ (moved->x, start->x - 70);
    EXPECT_EQ (moved->y, start->y + 40);
}

// Switching touch mode back and forth on an open window: title bar off and on, bar
// 56 and 34 px, the window always the frame's size; a new title reaches both.
TEST (PluginEditorWindow, SwitchesBetweenItsTwoFormsAndTakesANewTitle)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (resizingBundle());
    ASSERT_NE (plugin, nullptr);
    parameterNamed (*plugin, "strength")->setValueNotifyingHost (0.5f);
    BarState state;
    state.tempo = true;
    auto window = openWindow (*plugin, "Two Forms", state, false);
    auto& frame = window->touchFrame();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window->editorComponent().getWidth() == 360; }));

    for (const bool touch : { true, false, true })
    {
        SCOPED_TRACE (touch ? "touch" : "normal");
        Theme::TouchscreenFriendly = touch;
        window->applyTouchscreenMode (touch);
        EXPECT_EQ (window->inTouchscreenMode(), touch);
        EXPECT_EQ (window->isUsingNativeTitleBar(), ! touch);
        EXPECT_EQ (frame.getBarHeight(), touch ? 56 : 34);
        EXPECT_EQ (frame.tempoCaption.isVisible(), ! touch);
        EXPECT_EQ (window->getLocalBounds(), frame.getBounds());
        EXPECT_TRUE (runMessageLoopUntil ([&] {
            const auto g = geometryOf (*window);
            return g && g->width == frame.getWidth() && g->height == frame.getHeight();
        }));
    }

    window->setWindowTitle ("Lead Vocal");
    EXPECT_EQ (window->windowTitle(), "Lead Vocal");
    EXPECT_EQ (frame.getFrameTitle(), "Lead Vocal");
    EXPECT_TRUE (testing_support::waitForWindow ("^Lead Vocal$").has_value());
}

// The factory the application fills makes the real window.
TEST (PluginEditorWindow, InstalledFactoryMakesTheRealWindow)
{
    ASSERT_TRUE (haveDisplay());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (gainBundle());
    ASSERT_NE (plugin, nullptr);
    installPluginEditorWindows();
    ASSERT_TRUE ((bool) EditorWindow::factory());
    BarState state;
    auto made = EditorWindow::factory() (*plugin, "Made", sidechainOf (state), tempoOf (state), midiOf (state));
    ASSERT_NE (made, nullptr);
    EXPECT_NE (dynamic_cast<PluginEditorWindow*> (made.get()), nullptr);
    EXPECT_EQ (&made->shownProcessor(), plugin.get());
    EXPECT_EQ (made->windowTitle(), "Made");
    EXPECT_TRUE (made->windowOnDesktop());
    EXPECT_FALSE (made->windowVisible());
    made.reset();
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}

// ZamComp's own editor draws through OpenGL (Mesa's software renderer here) inside the
// window, below the bar.
TEST (PluginEditorWindow, ZamCompsOpenGLEditorIsDrawnInTheWindow)
{
    ASSERT_TRUE (haveDisplay());
    const auto bundle = testing_support::systemPluginBundle ("ZamComp");
    ASSERT_TRUE (bundle.exists());
    ScopedThemeLook look;
    ModeReset reset;
    auto plugin = load (bundle);
    ASSERT_NE (plugin, nullptr);
    BarState state;
    state.tempo = state.midi = true;
    auto window = openWindow (*plugin, "ZamComp", state, false);
    auto& editor = window->editorComponent();
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (&editor), nullptr);
    EXPECT_EQ (editor.getWidth(), 800);
    EXPECT_EQ (editor.getHeight(), 107);
    EXPECT_EQ (window->touchFrame().getBounds(), juce::Rectangle<int> (0, 0, 800, 107 + 34));

    const auto editorArea = juce::Rectangle<int> (0, 34, 800, 107);
    const auto shot = screenOf (*window, [&] (const juce::Image& image) {
        return pixelsUnlike (image, editorArea, Theme::windowBackground) > 800 * 107 / 2;
    });
    ASSERT_TRUE (shot.isValid());
    keepScreenshot (shot, "editor-zamcomp.png");
    // Many colours: knobs, labels and meters, not one flat fill.
    std::set<juce::uint32> colours;
    for (int y = editorArea.getY(); y < editorArea.getBottom(); y += 3)
        for (int x = 0; x < 800; x += 3)
            colours.insert (pixel (shot, x, y).getARGB());
    EXPECT_GT (colours.size(), 50u);
    EXPECT_TRUE (near (pixel (shot, 400, 3), Theme::panel));
}
