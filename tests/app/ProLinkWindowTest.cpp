// The console-link window for real on the test display, with a real host controller
// and its console-link client: its geometry and pixels against the sizes and colours it
// is drawn with, clicks and drags sent as X events with xdotool (an argument list, no
// shell), its status lines read from the labels while a console written in the test
// ("Desk", on loopback) connects, loads a session and has a parameter touched, and the
// relay with a rack written in the test; its texts, fonts and rows; its adapter box in
// a network namespace of the test's own; and in the application (started in this
// process, its message thread in such a namespace) the Settings item that opens it, the
// settings its choices store and the console's lock that deletes it.
#include "AppTestSupport.h"

#include "../controller/ConsoleHost.h"
#include "AppRig.h"
#include "app/InterfaceLanguage.h"
#include "consolelink/NetworkAdapter.h"
#include "consolelink/NetworkNamespace.h"
#include "engine/HostPlayHead.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "support/MessageLoop.h"
#include "support/TestMidiInputs.h"
#include "support/XvfbTools.h"
#include "ui/main/ProLinkComponent.h"
#include "ui/main/ProLinkWindow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using console_host::ConsoleHost;
using testing_support::runMessageLoopUntil;

namespace prolink_window_test
{
// TENVORA_WRITE_REFERENCES=1 writes the window's picture in docs/screenshots/ anew.
bool writingReferencesWanted() { return juce::SystemStats::getEnvironmentVariable ("TENVORA_WRITE_REFERENCES", {}).isNotEmpty(); }

bool xdotool (const juce::StringArray& arguments)
{
    auto command = arguments;
    command.insert (0, "xdotool");
    const auto run = testing_support::runToolWhilePumping (command);
    return run.finished && run.exitCode == 0;
}

// No button of the pointer is down as this process has seen it.
bool pointerReleased()
{
    return runMessageLoopUntil ([] { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); });
}

// A click at a screen point; then the pointer leaves, once the release was taken in (a
// move sent at once could be taken in before the release).
bool clickAt (int x, int y)
{
    return xdotool ({ "mousemove", "--sync", juce::String (x), juce::String (y), "click", "1" }) && pointerReleased()
        && xdotool ({ "mousemove", "0", "0" });
}

// "IsViewable", "IsUnMapped" or "IsUnviewable" as xwininfo reports the window;
// empty when it knows no such window.
juce::String mapState (juce::uint64 windowId)
{
    const auto run = testing_support::runToolWhilePumping ({ "xwininfo", "-id", juce::String (windowId) });
    if (! run.finished || run.exitCode != 0)
        return {};
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.trim().startsWith ("Map State:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

// A colour drawn over the window background, as the screen shows it.
juce::Colour onBackground (juce::Colour colour) { return Theme::windowBackground.overlaidWith (colour); }

// The pixels of a region of the screen within tolerance of a colour.
int pixelsNear (const juce::Image& shot, juce::Rectangle<int> region, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            n += testing_support::coloursClose (testing_support::pixelAt (shot, x, y), colour, tolerance) ? 1 : 0;
    return n;
}

bool hasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return true;
    }
    return false;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

// The message thread inside a network namespace for as long as the object lives, so
// that the window lists that namespace's adapters and the client's thread, started
// meanwhile, connects from there. The display's connection, made before, stays.
class MessageThreadIn
{
public:
    explicit MessageThreadIn (const NetworkNamespace& ns)
    {
        own = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open (ns.path().c_str(), O_RDONLY | O_CLOEXEC);
        entered = own >= 0 && target >= 0 && ::setns (target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close (target);
    }

    ~MessageThreadIn()
    {
        if (entered)
            ::setns (own, CLONE_NEWNET);
        if (own >= 0)
            ::close (own);
    }

    bool ok() const { return entered; }

private:
    int own = -1;
    bool entered = false;
};

// A veth pair with both ends in the namespace, up, with fixed link-local addresses that
// need no duplicate-address wait, and an IPv4 address on the first; true once both are
// listed as adapters.
bool addAdapterPair (NetworkNamespace& ns, const std::string& a, const std::string& b, const std::string& ipv4)
{
    if (! ns.command ({ "ip", "link", "add", a, "type", "veth", "peer", "name", b }))
        return false;
    int suffix = 10;
    for (const auto& name : { a, b })
        if (! ns.command ({ "ip", "link", "set", name, "addrgenmode", "none" })
            || ! ns.command ({ "ip", "-6", "addr", "add", "fe80::" + std::to_string (suffix++) + "/64", "dev", name, "nodad" })
            || ! ns.command ({ "ip", "link", "set", name, "up" }))
            return false;
    if (! ns.command ({ "ip", "addr", "add", ipv4, "dev", a }))
        return false;
    return runMessageLoopUntil ([&] {
        const auto listed = ns.run ([] { return listNetworkAdapters(); });
        const auto has = [&] (const std::string& n) {
            return std::any_of (listed.begin(), listed.end(), [&] (const NetworkAdapter& x) { return x.name == juce::String (n); });
        };
        return has (a) && has (b);
    });
}

juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    return items;
}

// A control's tip (the framework's getter is not const).
juce::String tipOf (const juce::SettableTooltipClient& control)
{
    return const_cast<juce::SettableTooltipClient&> (control).getTooltip();
}

// The visible popup menu windows of this process.
int openMenus() { return testing_support::findWindows ("^menu$").size(); }

class ProLinkWindowTest : public ConsoleHost
{
protected:
    void SetUp() override
    {
        if (! app_test::haveDisplay())
            GTEST_SKIP() << "no X display";
        HostPlayHead::instance().bpm = 120.0;
    }

    ~ProLinkWindowTest() override
    {
        // Before the controller the window reads goes.
        ProLinkWindow::close();
        HostPlayHead::instance().bpm = HostPlayHead::defaultBpm;
    }

    ProLinkWindow& open()
    {
        ProLinkWindow::show (*controller);
        auto* window = ProLinkWindow::getInstance();
        EXPECT_NE (window, nullptr);
        return *window;
    }

    ProLinkComponent& view() { return ProLinkWindow::getInstance()->component(); }
    juce::String statusText() { return view().statusLabel().getText(); }
    juce::String relayText() { return view().relayStatusLabel().getText(); }

    // The window's X id once it is mapped, found by its title among visible windows.
    std::optional<juce::uint64> shownWindow()
    {
        return testing_support::waitForWindow ("^ProLink compatibility$");
    }

    bool statusBecomes (const juce::String& text)
    {
        return runMessageLoopUntil ([&] { return statusText() == text; });
    }
};

//==============================================================================
// Guards against a window that is not 520 x 270 and centred, has a frame around its
// content, draws its title in another colour or place, shows "off" in another colour,
// or whose toggle does not switch the link on or turn the status to its warning.
// Closing must only hide it, and the next show must bring back the same window.
TEST_F (ProLinkWindowTest, OpensCentredWithoutFrameAndItsToggleAndCloseButtonWork)
{
    auto& window = open();
    const auto id = shownWindow();
    ASSERT_TRUE (id.has_value());
    ASSERT_EQ (*id, testing_support::windowIdOf (window));

    const auto g = testing_support::readGeometry (*id);
    const auto screen = testing_support::readScreenGeometry();
    ASSERT_TRUE (g && screen);
    EXPECT_EQ (g->width, 520);
    EXPECT_EQ (g->height, 270);
    EXPECT_NEAR (g->x, (screen->width - 520) / 2, 1);
    EXPECT_NEAR (g->y, (screen->height - 270) / 2, 1);
    // No frame or title bar: the content is the whole window.
    EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (0, 0, 520, 270));
    EXPECT_EQ (view().statusLabel().getBounds(), juce::Rectangle<int> (218, 112, 282, 26));
    EXPECT_EQ (view().closeButtonControl().getBounds(), juce::Rectangle<int> (16, 15, 38, 34));

    const auto origin = g->bounds().getPosition();
    auto shot = testing_support::captureScreen();
    ASSERT_TRUE (shot.isValid());
    const juce::Rectangle<int> titleArea (origin.x + 68, origin.y, 520 - 68, 64);
    const juce::Rectangle<int> statusRow (origin.x + 218, origin.y + 112, 282, 26);
    EXPECT_GT (pixelsNear (shot, titleArea, onBackground (Theme::text), 16), 40) << "the title in Theme::text";
    EXPECT_EQ (statusText(), "off");
    EXPECT_GE (pixelsNear (shot, statusRow, onBackground (Theme::textFaint), 10), 4) << "\"off\" in Theme::textFaint";
    EXPECT_EQ (pixelsNear (shot, statusRow, onBackground (Theme::warning), 60), 0);
    if (writingReferencesWanted())
        testing_support::savePng (shot.getClippedImage (g->bounds()), testing_support::referenceScreenshot ("prolink-window.png"));

    // "Follow the console" (its tick box at the left of the row at y = 112).
    ASSERT_TRUE (clickAt (origin.x + 32, origin.y + 125));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller->proLink.enabled.load(); }));
    EXPECT_TRUE (view().followButton().getToggleState());
    ASSERT_TRUE (statusBecomes ("looking for the console..."));
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        shot = testing_support::captureScreen();
        return pixelsNear (shot, statusRow, onBackground (Theme::warning), 24) >= 4;
    })) << "the status in Theme::warning";

    // The header's close button hides the window; it stays held.
    ASSERT_TRUE (clickAt (origin.x + 35, origin.y + 32));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mapState (*id) == "IsUnMapped"; })) << mapState (*id);
    EXPECT_TRUE (ProLinkWindow::isOpen());
    EXPECT_EQ (ProLinkWindow::getInstance(), &window);

    ProLinkWindow::show (*controller);
    EXPECT_EQ (ProLinkWindow::getInstance(), &window);
    const auto again = shownWindow();
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (mapState (*again), "IsViewable");
    EXPECT_TRUE (view().followButton().getToggleState());
    EXPECT_EQ (statusText(), "looking for the console...");

    // The window manager's close request hides it too.
    ASSERT_TRUE (testing_support::sendWindowDelete (*again));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mapState (*again) == "IsUnMapped"; }));
    EXPECT_EQ (ProLinkWindow::getInstance(), &window);
}

// Guards against a window that cannot be dragged by its header, moves by more or less
// than the pointer, or moves when the press was in its controls.
TEST_F (ProLinkWindowTest, DragsOnlyByItsHeader)
{
    auto& window = open();
    const auto id = shownWindow();
    ASSERT_TRUE (id.has_value());
    // Where the server has the window is where the program put it.
    std::optional<testing_support::WindowGeometry> before;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        before = testing_support::readGeometry (*id);
        return before && before->bounds() == window.getScreenBounds();
    })) << window.getScreenBounds().toString();

    const auto drag = [&] (int x, int y) {
        const int sx = before->x + x, sy = before->y + y;
        return xdotool ({ "mousemove", "--sync", juce::String (sx), juce::String (sy), "mousedown", "1",
                          "mousemove", "--sync", juce::String (sx + 50), juce::String (sy + 25),
                          "mousemove", "--sync", juce::String (sx + 100), juce::String (sy + 50), "mouseup", "1" });
    };

    ASSERT_TRUE (drag (200, 30));
    std::optional<testing_support::WindowGeometry> after;
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        after = testing_support::readGeometry (*id);
        return after && after->x == before->x + 100 && after->y == before->y + 50;
    })) << (after ? after->bounds().toString() : juce::String()) << " from " << before->bounds().toString();
    ASSERT_TRUE (pointerReleased());

    // A press among the controls (the adapter caption's row) moves nothing.
    const auto moved = testing_support::readGeometry (*id);
    ASSERT_TRUE (moved.has_value());
    const int mx = moved->x, my = moved->y;
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (mx + 300), juce::String (my + 100), "mousedown", "1",
                            "mousemove", "--sync", juce::String (mx + 350), juce::String (my + 125),
                            "mousemove", "--sync", juce::String (mx + 400), juce::String (my + 150), "mouseup", "1" }));
    ASSERT_TRUE (pointerReleased());
    testing_support::runPostedCalls();
    const auto still = testing_support::readGeometry (*id);
    ASSERT_TRUE (still.has_value());
    EXPECT_EQ (still->bounds(), moved->bounds());
}

// Guards against a status line that does not follow the link's state table, writes the
// tempo in another form, appends the session name or the touched parameter when it
// should not (or not when it should), shows a relay line while the relay is off, does
// not name the connected rack, or draws a peer's control characters raw.
TEST_F (ProLinkWindowTest, StatusLinesFollowTheLinkTheSessionTheTouchedParameterAndTheRelay)
{
    controller->proLink.setRelayEnabled (false);
    open();

    EXPECT_EQ (statusText(), "off");
    EXPECT_EQ (view().statusLabel().findColour (juce::Label::textColourId), Theme::textFaint);
    EXPECT_EQ (relayText(), "");

    // No address yet: the client looks for the console.
    controller->proLink.setEnabled (true);
    ASSERT_TRUE (statusBecomes ("looking for the console..."));
    EXPECT_EQ (view().statusLabel().findColour (juce::Label::textColourId), Theme::warning);
    EXPECT_TRUE (view().followButton().getToggleState());

    // With the address it dials; until the console's hello it is connecting.
    controller->proLink.setConsoleAddress (console.address());
    auto c = console.accept();
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (statusBecomes ("connecting..."));
    EXPECT_EQ (view().statusLabel().findColour (juce::Label::textColourId), Theme::warning);
    ASSERT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
    ASSERT_TRUE (c->send (peer::hello ("Desk")));
    link = std::move (c);

    struct Row
    {
        const char* what;
        std::function<void()> step;
        juce::String status;
    };
    const Row rows[] {
        { "connected at 120", [] {}, "Desk, 120 BPM" },
        { "at 120.5", [&] { controller->setTempo (120.5); }, "Desk, 120.5 BPM" },
        { "a session loaded by name",
          [&] {
              controller->setTempo (120.0);
              ASSERT_TRUE (link->send (peer::message ("LoadSession", { peer::Arg::i (7), peer::Arg::s ("Show A") })));
          },
          "Desk, 120 BPM - Show A" },
        { "Gain touched on a running plugin",
          [&] {
              start();
              auto* gain = parameterNamed (*instance (0), "Gain");
              ASSERT_NE (gain, nullptr);
              gain->beginChangeGesture();
              gain->endChangeGesture();
              controller_test::tick (*controller);
          },
          "Desk, 120 BPM - Show A - Touch and Turn: Tenvora Test Gain: Gain" },
        { "the engine stopped", [&] { controller->captureStateAndTearDown(); }, "Desk, 120 BPM - Show A" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        row.step();
        EXPECT_TRUE (statusBecomes (row.status)) << statusText();
        EXPECT_EQ (view().statusLabel().findColour (juce::Label::textColourId), Theme::text);
    }

    // A console whose hello name holds ESC, CR and LF, 4096 bytes long.
    link->close();
    auto next = console.accept();
    ASSERT_NE (next, nullptr);
    ASSERT_TRUE (next->pumpUntil ([&] { return next->frames().size() >= 1; }));
    std::string name = "De\x1b[2Jsk\r\nX";
    name += std::string (4096 - name.size(), 'y');
    ASSERT_TRUE (next->send (peer::hello (name)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return statusText().startsWith ("De"); })) << statusText();
    EXPECT_FALSE (hasControlCharacter (statusText()));
    EXPECT_TRUE (statusText().startsWith ("De [2Jsk  X" + juce::String::repeatedString ("y", 20))) << statusText().substring (0, 40);
    EXPECT_TRUE (statusText().endsWith ("y, 120 BPM"));
    link = std::move (next);

    // The relay: nothing while off, then no rack, then the rack that joins.
    EXPECT_EQ (relayText(), "");
    const auto relayToggle = [&] {
        const auto g = testing_support::readGeometry (testing_support::windowIdOf (*ProLinkWindow::getInstance()));
        return g && clickAt (g->x + 32, g->y + 205);
    };
    ASSERT_TRUE (relayToggle());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller->proLink.relayEnabled.load(); }));
    EXPECT_TRUE (view().relayButton().getToggleState());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return relayText() == "no rack connected"; })) << relayText();
    EXPECT_EQ (view().relayStatusLabel().findColour (juce::Label::textColourId), Theme::textFaint);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller->proLink.relayPort.load() != 0; }));

    auto rack = peer::dial (controller->proLink.relayPort);
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->pumpUntil ([&] { return ! rack->received().empty(); }));
    ASSERT_TRUE (rack->send (peer::hello ("Rack", bytes::hex ("5a5a5a5a 00000000 00000000 00000002"))));
    ASSERT_TRUE (link->pumpUntil ([&] { return link->ended(); }));
    auto relayed = console.accept();
    ASSERT_NE (relayed, nullptr);
    ASSERT_TRUE (relayed->pumpUntil ([&] { return relayed->frames().size() >= 1; }));
    ASSERT_TRUE (relayed->send (peer::hello ("Desk")));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return relayText() == "Rack connected"; })) << relayText();
    EXPECT_EQ (view().relayStatusLabel().findColour (juce::Label::textColourId), Theme::text);

    ASSERT_TRUE (relayToggle());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! controller->proLink.relayEnabled.load(); }));
    EXPECT_FALSE (view().relayButton().getToggleState());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return relayText() == ""; })) << relayText();
    link = std::move (relayed);
}

//==============================================================================
// The texts, tips, fonts and rows of the component itself.

// Guards against a text or tip that is not the one given, or not translated, a font
// other than the one given, and rows or a close button out of their places.
TEST_F (ProLinkWindowTest, ShowsItsTextsAndTipsTranslatedInItsFontsAndRows)
{
    struct Language
    {
        const char* code;
        juce::String follow, relay, caption, close, off;
    };
    const Language languages[] {
        { "en", "Follow the console", "SuperRack through TENVORA", "Adapter", "Close", "off" },
        { "es", juce::String::fromUTF8 ("Seguir a la consola"), juce::String::fromUTF8 ("SuperRack a trav\xc3\xa9s de TENVORA"),
          "Adaptador", "Cerrar", "apagado" },
    };
    for (const auto& language : languages)
    {
        SCOPED_TRACE (language.code);
        setInterfaceLanguage (language.code);
        ProLinkComponent view (*controller);
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 520, 270));
        EXPECT_EQ (view.followButton().getButtonText(), language.follow);
        EXPECT_EQ (view.relayButton().getButtonText(), language.relay);
        EXPECT_EQ (view.adapterCaptionLabel().getText(), language.caption);
        EXPECT_EQ (tipOf (view.closeButtonControl()), language.close);
        EXPECT_EQ (view.closeButtonControl().getTitle(), language.close);
        EXPECT_EQ (view.statusLabel().getText(), language.off);
        EXPECT_EQ (view.descriptionLabel().getText(),
                   translateText ("A DiGiCo console recalls the snapshots by their place in the list, as it would a Waves "
                                  "rack's, and its tap tempo goes to the plugins."));
        if (juce::String (language.code) == "en")
        {
            EXPECT_EQ (tipOf (view.followButton()), "The console recalls these snapshots by their place in the list, as "
                                                           "it would a Waves rack's, and its tap tempo goes to the plugins");
            EXPECT_EQ (tipOf (view.adapterBoxControl()), "The network adapter the console is on - the one SoundGrid or "
                                                                "the console's network is plugged into");
            EXPECT_EQ (tipOf (view.relayButton()), "The console takes one Waves rack at a time. With this on, SuperRack "
                                                          "connects to TENVORA as it would to the console - choose the port "
                                                          "ending in (TENVORA) in SuperRack - and TENVORA passes everything "
                                                          "on, following along");
            EXPECT_EQ (view.adapterBoxControl().getItemText (0), "All network adapters");
        }
        else
        {
            EXPECT_FALSE (tipOf (view.followButton()).startsWith ("The console"));
            EXPECT_FALSE (tipOf (view.relayButton()).startsWith ("The console"));
            EXPECT_FALSE (tipOf (view.adapterBoxControl()).startsWith ("The network"));
            EXPECT_EQ (view.adapterBoxControl().getItemText (0), "Todos los adaptadores de red");
        }
    }
    setInterfaceLanguage ("en");

    ProLinkComponent view (*controller);
    const auto description = view.descriptionLabel().getFont();
    EXPECT_FLOAT_EQ (description.getHeightInPoints(), 12.0f);
    EXPECT_FALSE (description.isBold());
    EXPECT_EQ (description.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (view.descriptionLabel().getJustificationType(), juce::Justification::topLeft);
    EXPECT_EQ (view.descriptionLabel().findColour (juce::Label::textColourId), Theme::textDim);
    for (const auto* label : { &view.statusLabel(), &view.relayStatusLabel(), &view.adapterCaptionLabel() })
    {
        EXPECT_EQ (label->getFont(), Theme::font (12.0f, false, 0.0f));
        EXPECT_EQ (label->getBorderSize(), juce::BorderSize<int>());
    }
    EXPECT_EQ (view.adapterCaptionLabel().findColour (juce::Label::textColourId), Theme::textDim);
    for (const auto* toggle : { &view.followButton(), &view.relayButton() })
    {
        EXPECT_EQ (toggle->findColour (juce::ToggleButton::textColourId), Theme::text);
        EXPECT_EQ (toggle->findColour (juce::ToggleButton::tickColourId), Theme::accent);
    }
    EXPECT_EQ (view.closeButtonControl().symbolName, "xmark");
    EXPECT_FLOAT_EQ (view.closeButtonControl().symbolSize, 15.0f);
    EXPECT_TRUE (view.closeButtonControl().filled);
    EXPECT_TRUE (view.closeButtonControl().enlarged);

    // The rows at y = 64, 112, 152 and 192; the close button centred in the header.
    EXPECT_EQ (view.closeButtonControl().getBounds(), juce::Rectangle<int> (16, 15, 38, 34));
    EXPECT_EQ (view.descriptionLabel().getBounds(), juce::Rectangle<int> (20, 64, 480, 34));
    EXPECT_EQ (view.followButton().getBounds(), juce::Rectangle<int> (20, 112, 190, 26));
    EXPECT_EQ (view.statusLabel().getBounds(), juce::Rectangle<int> (218, 112, 282, 26));
    EXPECT_EQ (view.adapterCaptionLabel().getBounds(), juce::Rectangle<int> (20, 152, 64, 26));
    EXPECT_EQ (view.adapterBoxControl().getBounds(), juce::Rectangle<int> (84, 152, 416, 26));
    EXPECT_EQ (view.relayButton().getBounds(), juce::Rectangle<int> (20, 192, 220, 26));
    EXPECT_EQ (view.relayStatusLabel().getBounds(), juce::Rectangle<int> (248, 192, 252, 26));

    // Too small for its rows: each is clamped to what remains, the button shifted left.
    view.setSize (50, 100);
    EXPECT_EQ (view.closeButtonControl().getBounds(), juce::Rectangle<int> (6, 15, 38, 34));
    EXPECT_EQ (view.descriptionLabel().getBounds(), juce::Rectangle<int> (20, 64, 10, 34));
    EXPECT_EQ (view.followButton().getBounds(), juce::Rectangle<int> (20, 100, 10, 0));
}

//==============================================================================
// Adapters in a network namespace of the test's own.

// A click in the adapter box opens its popup (the list read again first). The window
// takes the keyboard focus first: a popup menu closes at once while no window of the
// program has it.
bool openAdapterPopup (ProLinkWindow& window)
{
    const auto id = testing_support::windowIdOf (window);
    const auto g = testing_support::readGeometry (id);
    return g && xdotool ({ "windowfocus", "--sync", juce::String (id) })
        && xdotool ({ "mousemove", "--sync", juce::String (g->x + 300), juce::String (g->y + 165), "click", "1" })
        && runMessageLoopUntil ([] { return openMenus() > 0; });
}

bool keysInPopup (const juce::String& keys)
{
    juce::StringArray command { "key", "--delay", "100" };
    command.addTokens (keys, " ", "");
    return xdotool (command) && runMessageLoopUntil ([] { return openMenus() == 0; })
        && xdotool ({ "mousemove", "0", "0" });
}

// Guards against a box that leaves out an adapter or lists loopback, lists in another
// order, loses an unplugged choice or does not select it, keeps a stale list when an
// adapter is plugged in while the window is open, or whose choice does not reach the
// client, which must then connect again.
TEST_F (ProLinkWindowTest, AdapterBoxListsTheAdaptersKeepsAnUnpluggedChoiceAndReconnectsOnAChoice)
{
    NetworkNamespace ns;
    if (! ns.isReady())
        GTEST_SKIP() << "cannot make network namespaces here (" << ns.problem() << ")";
    ASSERT_TRUE (ns.command ({ "ip", "link", "set", "lo", "up" }));
    MessageThreadIn inside (ns);
    ASSERT_TRUE (inside.ok());

    // The console inside the namespace, and the client's thread started there.
    peer::Listener desk;
    std::vector<juce::String> adapterChanges;
    controller->proLink.onAdapterChanged = [&] (const juce::String& name) { adapterChanges.push_back (name); };
    controller->proLink.setRelayEnabled (false);
    controller->proLink.setConsoleAddress (desk.address());
    controller->proLink.setEnabled (true);
    auto first = desk.accept();
    ASSERT_NE (first, nullptr);

    // Only loopback: all adapters alone, selected.
    auto& window = open();
    const auto& box = view().adapterBoxControl();
    EXPECT_EQ (itemsOf (box), juce::StringArray ({ "All network adapters" }));
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (box.getText(), "All network adapters");

    // Two adapters plugged in while the window is open are there when the box opens.
    ASSERT_TRUE (addAdapterPair (ns, "tva", "tvb", "10.77.0.1/24"));
    // In the order the system lists them.
    const auto system = listNetworkAdapters();
    ASSERT_EQ (system.size(), 2u);
    juce::StringArray listed ({ "All network adapters" });
    for (const auto& a : system)
        listed.add (a.displayName);
    EXPECT_TRUE (listed.contains ("tva  10.77.0.1") && listed.contains ("tvb")) << listed.joinIntoString (" | ");
    ASSERT_TRUE (openAdapterPopup (window));
    EXPECT_EQ (itemsOf (box), listed) << itemsOf (box).joinIntoString (" | ");
    EXPECT_EQ (box.getSelectedId(), 1);

    // The popup starts on the chosen entry: one down is the first adapter.
    const auto firstName = system[0].name;
    ASSERT_TRUE (keysInPopup ("Down Return"));
    EXPECT_EQ (controller->proLink.getAdapter(), firstName);
    EXPECT_EQ (adapterChanges, std::vector<juce::String> ({ firstName }));
    EXPECT_EQ (box.getText(), system[0].displayName);
    ASSERT_TRUE (first->pumpUntil ([&] { return first->ended(); })) << "the client kept its connection";
    EXPECT_NE (desk.accept(), nullptr) << "the client did not connect again";

    // An adapter chosen before and not there now: listed under its name, selected, also
    // in a window built afresh; choosing it again keeps it.
    controller->proLink.setAdapter ("eth9");
    ProLinkWindow::close();
    auto& reopened = open();
    const auto& box2 = view().adapterBoxControl();
    listed.add ("eth9 (not connected)");
    EXPECT_EQ (itemsOf (box2), listed) << itemsOf (box2).joinIntoString (" | ");
    EXPECT_EQ (box2.getSelectedId(), 4);
    EXPECT_EQ (box2.getText(), "eth9 (not connected)");
    ASSERT_TRUE (openAdapterPopup (reopened));
    ASSERT_TRUE (keysInPopup ("Return"));
    EXPECT_EQ (controller->proLink.getAdapter(), "eth9");
    EXPECT_EQ (box2.getText(), "eth9 (not connected)");
    EXPECT_EQ (adapterChanges, std::vector<juce::String> ({ firstName, "eth9" }));

    // Back to all adapters.
    ASSERT_TRUE (openAdapterPopup (reopened));
    ASSERT_TRUE (keysInPopup ("Up Up Up Return"));
    EXPECT_EQ (controller->proLink.getAdapter(), "");
    controller->proLink.setEnabled (false);
}

//==============================================================================
// The application: its Settings menu, its hooks, the control lock.

// Unsets an environment variable of the process at the end of the scope.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const juce::String& value) : name (n) { ::setenv (name, value.toRawUTF8(), 1); }
    ~ScopedEnvironment() { ::unsetenv (name); }
    const char* name;
};

// Guards against a Settings item that does not open the window, a toggle or adapter
// choice that the application does not store, a lock from the console that leaves the
// window (hidden or shown) or an unlock that opens it again, and a next opening that
// does not build a new window.
TEST (ProLinkWindowInTenvora, OpensFromTheSettingsMenuStoresItsChoicesAndGoesWhenTheConsoleLocks)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    NetworkNamespace ns;
    if (! ns.isReady())
        GTEST_SKIP() << "cannot make network namespaces here (" << ns.problem() << ")";
    ASSERT_TRUE (ns.command ({ "ip", "link", "set", "lo", "up" }));
    ASSERT_TRUE (addAdapterPair (ns, "tva", "tvb", "10.77.0.1/24"));
    MessageThreadIn inside (ns);
    ASSERT_TRUE (inside.ok());

    peer::Listener desk;
    ScopedEnvironment address ("VORATEN_PROLINK_ADDRESS", desk.address());
    app_test::AppRig rig (std::map<juce::String, juce::String> { { "ProLinkRelay", "0" } });
    auto& app = rig.start();
    auto& host = rig.host();
    ASSERT_FALSE (host.proLink.enabled.load());

    const auto openFromMenu = [&] {
        const auto main = testing_support::readGeometry (testing_support::windowIdOf (*app.getMainWindow()));
        // The Menu button, then Settings and its ninth entry.
        return main && xdotool ({ "windowfocus", "--sync", juce::String (testing_support::windowIdOf (*app.getMainWindow())) })
            && xdotool ({ "mousemove", "--sync", juce::String (main->x + 175), juce::String (main->y + 31), "click", "1" })
            && runMessageLoopUntil ([] { return openMenus() > 0; })
            && keysInPopup ("Down Down Down Right Down Down Down Down Down Down Down Down Return")
            && runMessageLoopUntil ([] { return ProLinkWindow::isOpen() && ProLinkWindow::getInstance()->isShowing(); });
    };
    ASSERT_TRUE (openFromMenu());
    auto* window = ProLinkWindow::getInstance();
    const auto firstId = testing_support::windowIdOf (*window);
    ASSERT_TRUE (testing_support::waitForWindow ("^ProLink compatibility$").has_value());
    auto g = testing_support::readGeometry (firstId);
    ASSERT_TRUE (g.has_value());

    // "Follow the console": the link goes on and the setting is stored.
    ASSERT_TRUE (clickAt (g->x + 32, g->y + 125));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.proLink.enabled.load(); }));
    EXPECT_TRUE (runMessageLoopUntil ([] { return app_test::readSettings()["ProLink"] == "1"; }))
        << app_test::readSettings()["ProLink"];

    auto link = desk.accept();
    ASSERT_NE (link, nullptr);
    ASSERT_TRUE (link->pumpUntil ([&] { return link->frames().size() >= 1; }));
    ASSERT_TRUE (link->send (peer::hello ("Desk")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->component().statusLabel().getText() == "Desk, 120 BPM"; }))
        << window->component().statusLabel().getText();

    // An adapter chosen in the box is stored, and the link is made again.
    ASSERT_TRUE (openAdapterPopup (*window));
    ASSERT_TRUE (keysInPopup ("Down Return"));
    const auto firstName = listNetworkAdapters().at (0).name;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return app_test::readSettings()["ProLinkInterface"] == firstName; }))
        << app_test::readSettings()["ProLinkInterface"];
    ASSERT_TRUE (link->pumpUntil ([&] { return link->ended(); }));
    link = desk.accept();
    ASSERT_NE (link, nullptr);
    ASSERT_TRUE (link->pumpUntil ([&] { return link->frames().size() >= 1; }));
    ASSERT_TRUE (link->send (peer::hello ("Desk")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.proLink.getState() == ProLinkClient::State::connected; }));

    // The console locks the controls: the window goes.
    ASSERT_TRUE (link->send (peer::message ("SetOperationMode", { peer::Arg::i (8), peer::Arg::i (1) })));
    ASSERT_TRUE (runMessageLoopUntil ([] { return ControlLock::getInstance().locked; }));
    EXPECT_FALSE (ProLinkWindow::isOpen());
    EXPECT_EQ (proLinkWindowHolder, nullptr);
    EXPECT_EQ (mapState (firstId), "") << "the window is still there";

    // Unlocking does not bring it back; the menu builds a new one.
    ASSERT_TRUE (link->send (peer::message ("SetOperationMode", { peer::Arg::i (9), peer::Arg::i (0) })));
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! ControlLock::getInstance().locked; }));
    testing_support::runPostedCalls();
    EXPECT_FALSE (ProLinkWindow::isOpen());
    EXPECT_TRUE (testing_support::findWindows ("^ProLink compatibility$").isEmpty());
    ASSERT_TRUE (openFromMenu());
    EXPECT_NE (testing_support::windowIdOf (*ProLinkWindow::getInstance()), firstId);
    EXPECT_TRUE (ProLinkWindow::getInstance()->component().followButton().getToggleState());
    host.proLink.setEnabled (false);
}
}
