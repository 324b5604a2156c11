// The About window: its content headless (the children's places at any size, the
// pixels of its rows and their colours), and with the application started in this
// process on the test display: the About command and the main view's logo opening one
// window in front, the logo, Escape, the window manager's close and the Close button
// closing it, shutdown closing it, the link opening the web site without a shell, and
// its picture against the one in docs/screenshots/.
#include "AppRig.h"
#include "UpdateCheckTestServer.h"

#include "app/AboutComponent.h"
#include "app/AboutDialog.h"
#include "app/CommandTable.h"
#include "support/XvfbTools.h"

using namespace testing_support;
using app_test::AppRig;

namespace
{
// TENVORA_WRITE_REFERENCES=1 writes the window's picture in docs/screenshots/ anew.
bool writingReferences() { return juce::SystemStats::getEnvironmentVariable ("TENVORA_WRITE_REFERENCES", {}).isNotEmpty(); }

AboutDialog* aboutDialog() { return dynamic_cast<AboutDialog*> (aboutWindowHolder.get()); }

AboutComponent* aboutContent()
{
    auto* dialog = aboutDialog();
    return dialog != nullptr ? dynamic_cast<AboutComponent*> (dialog->getContentComponent()) : nullptr;
}

int dialogsOnDesktop()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += dynamic_cast<AboutDialog*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return n;
}

// Until the About window shows and the X server knows its window (the program's
// requests reach the server when its connection is next flushed).
bool waitForAboutShowing()
{
    return runMessageLoopUntil ([] {
        return aboutDialog() != nullptr && aboutDialog()->isShowing() && windowIdOf (*aboutDialog()) != 0
            && findWindows ("^About TENVORA$").contains (windowIdOf (*aboutDialog()));
    });
}

// The topmost of the program's windows in the framework's order (sheets and
// tooltips aside).
juce::Component* topmostOfOurs()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); dynamic_cast<juce::DocumentWindow*> (c) != nullptr && c->isVisible())
            return c;
    return nullptr;
}

// The X windows below the root, bottom first (xwininfo lists the top one first).
juce::Array<juce::uint64> stackingOrder()
{
    juce::Array<juce::uint64> ids;
    const auto run = runToolWhilePumping ({ "xwininfo", "-root", "-children" });
    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        const auto t = line.trim();
        if (t.startsWith ("0x"))
            ids.insert (0, (juce::uint64) t.upToFirstOccurrenceOf (" ", false, false).getHexValue64());
    }
    return ids;
}

// Pixels of a region that differ from the window background by more than a little.
int drawnPixels (const juce::Image& image, juce::Rectangle<int> region)
{
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            n += coloursClose (image.getPixelAt (x, y), Theme::windowBackground, 6) ? 0 : 1;
    return n;
}

// Pixels of a region whose colour leans towards a hue: the accent's blue, or grey.
int bluishPixels (const juce::Image& image, juce::Rectangle<int> region)
{
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += (c.getBlue() > c.getRed() + 60) ? 1 : 0;
        }
    return n;
}
}

//==============================================================================
// Guards against children placed otherwise than the content's rules give at its
// size, sizes that go negative when the window is small, and a link or Close button
// with other texts, address, font or colours.
TEST (AboutContent, childrenFollowTheirRulesAtEverySize)
{
    kit_test::ScopedThemeLook theme;
    AboutComponent about;
    EXPECT_EQ (about.getWidth(), 480);
    EXPECT_EQ (about.getHeight(), 252);

    struct Row { int width, height; juce::Rectangle<int> link, close; };
    const Row rows[] = {
        { 480, 252, { 24, 104, 140, 20 }, { 386, 206, 70, 26 } },
        { 600, 400, { 24, 104, 140, 20 }, { 506, 354, 70, 26 } },
        { 100, 60, { 24, 40, 140, 0 }, { 24, 20, 52, 20 } },
        { 200, 130, { 24, 104, 140, 6 }, { 106, 84, 70, 26 } },
        { 30, 30, { 24, 20, 140, 0 }, { 24, 20, 0, 0 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + " x " + juce::String (row.height));
        about.setSize (row.width, row.height);
        EXPECT_EQ (about.getLink().getBounds(), row.link);
        EXPECT_EQ (about.getCloseButton().getBounds(), row.close);
    }

    auto& link = about.getLink();
    EXPECT_EQ (link.getButtonText(), "tenvora.example");
    EXPECT_EQ (link.getURL().toString (false), webSiteAddress);
    EXPECT_EQ (link.getTooltip(), "Open tenvora.example");
    EXPECT_EQ (link.findColour (juce::HyperlinkButton::textColourId), Theme::accent);
    EXPECT_EQ (link.getJustificationType(), juce::Justification::centredLeft);
    auto& close = about.getCloseButton();
    EXPECT_EQ (close.getButtonText(), "Close");
    EXPECT_EQ (close.findColour (juce::TextButton::buttonColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (close.findColour (juce::TextButton::textColourOffId), Theme::textDim);
    EXPECT_TRUE (about.hasLogo()) << "the embedded logo did not decode";
}

// Guards against rows painted out of their places (logo, version line, separator,
// credit text), in other colours, or spilling into the margins.
TEST (AboutContent, rowsArePaintedInTheirPlacesAndColours)
{
    kit_test::ScopedThemeLook theme;
    AboutComponent about;
    const auto image = about.createComponentSnapshot (about.getLocalBounds(), true, 1.0f);

    EXPECT_TRUE (coloursClose (image.getPixelAt (5, 5), Theme::windowBackground, 1));
    EXPECT_TRUE (coloursClose (image.getPixelAt (470, 240), Theme::windowBackground, 1));
    // The separator: one row in the line colour across the inner width.
    const auto lineColour = Theme::windowBackground.overlaidWith (Theme::line);
    for (const int x : { 24, 200, 455 })
    {
        EXPECT_TRUE (coloursClose (image.getPixelAt (x, 124), lineColour, 2)) << x;
        EXPECT_TRUE (coloursClose (image.getPixelAt (x, 123), Theme::windowBackground, 1)) << x;
        EXPECT_TRUE (coloursClose (image.getPixelAt (x, 125), Theme::windowBackground, 1)) << x;
    }
    EXPECT_TRUE (coloursClose (image.getPixelAt (20, 124), Theme::windowBackground, 1)) << "the separator reaches into the margin";

    EXPECT_GT (drawnPixels (image, { 24, 20, 108, 46 }), 300) << "no logo";
    EXPECT_EQ (drawnPixels (image, { 140, 20, 316, 46 }), 0) << "the logo spills out of its box";
    EXPECT_GT (drawnPixels (image, { 24, 76, 432, 20 }), 100) << "no version line";
    EXPECT_EQ (bluishPixels (image, { 24, 76, 432, 20 }), 0) << "the version line is not in the dim text colour";
    EXPECT_GT (bluishPixels (image, { 24, 104, 140, 20 }), 20) << "the link is not in the accent colour";
    EXPECT_GT (drawnPixels (image, { 24, 137, 432, 61 }), 300) << "no credit text";
    EXPECT_EQ (drawnPixels (image, { 0, 0, 24, 252 }), 0) << "something is painted in the left margin";
    EXPECT_EQ (drawnPixels (image, { 24, 198, 350, 8 }), 0) << "the credit text runs past its box";
    EXPECT_GT (drawnPixels (image, { 386, 206, 70, 26 }), 20) << "no Close text";
    EXPECT_EQ (bluishPixels (image, { 386, 206, 70, 26 }), 0);
}

// Guards against a version line that names no version, or not the application's, and
// one that breaks without an application object.
TEST (AboutContent, theVersionLineNamesTheApplicationsVersion)
{
    EXPECT_EQ (AboutComponent::versionText(), juce::String::fromUTF8 ("Version   \xc2\xb7  A VST3 host for live use"));
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    EXPECT_EQ (AboutComponent::versionText(), juce::String::fromUTF8 ("Version 1.3.0  \xc2\xb7  A VST3 host for live use"));
}

//==============================================================================
// Guards against a second About command that makes a second window or leaves the
// first behind another, a window with another title, size, or place, one that can be
// resized, and one that shutdown leaves open.
TEST (AboutWindow, twoCommandsLeaveOneWindowInFront)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    auto& app = rig.start();

    ASSERT_TRUE (rig.invoke (CommandTable::about));
    ASSERT_TRUE (waitForAboutShowing());
    ASSERT_TRUE (rig.invoke (CommandTable::about));
    runMessageLoopUntil ([] { return findWindows ("^About TENVORA$").size() == 1; });
    EXPECT_EQ (dialogsOnDesktop(), 1);
    EXPECT_EQ (findWindows ("^About TENVORA$").size(), 1);

    auto* dialog = aboutDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "About TENVORA");
    EXPECT_FALSE (dialog->isResizable());
    auto* content = aboutContent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 480, 252));
    EXPECT_EQ (content->getLink().getBounds(), juce::Rectangle<int> (24, 104, 140, 20));
    EXPECT_EQ (content->getCloseButton().getBounds(), juce::Rectangle<int> (386, 206, 70, 26));

    // In front of the main window, and centred on the screen at its size.
    const auto order = stackingOrder();
    const auto aboutId = windowIdOf (*dialog);
    const auto mainId = windowIdOf (*app.getMainWindow());
    ASSERT_TRUE (order.contains (aboutId));
    ASSERT_TRUE (order.contains (mainId));
    EXPECT_GT (order.indexOf (aboutId), order.indexOf (mainId)) << "the About window is behind the main window";
    const auto geometry = readGeometry (aboutId);
    const auto screen = readScreenGeometry();
    ASSERT_TRUE (geometry.has_value() && screen.has_value());
    EXPECT_EQ (geometry->width, 480);
    EXPECT_EQ (geometry->height, 252);
    EXPECT_NEAR (geometry->x + geometry->width / 2, screen->width / 2, 1);
    EXPECT_NEAR (geometry->y + geometry->height / 2, screen->height / 2, 1);

    // The main window brought forward, then the command again: the same window,
    // brought to the front. (Without a window manager the X server keeps its own
    // stacking, which only a new window changes; the framework's order of the
    // program's windows is what the command sets.)
    app.getMainWindow()->toFront (true);
    ASSERT_EQ (topmostOfOurs(), app.getMainWindow());
    ASSERT_TRUE (rig.invoke (CommandTable::about));
    EXPECT_EQ (aboutDialog(), dialog);
    EXPECT_EQ (topmostOfOurs(), dialog);
    EXPECT_EQ (dialogsOnDesktop(), 1);

    rig.stop();
    EXPECT_FALSE (isAboutWindowOpen()) << "shutdown left the About window open";
    EXPECT_EQ (dialogsOnDesktop(), 0);
}

// Guards against a logo click that does not open the About window, or opens a second
// one instead of closing it.
TEST (AboutWindow, theLogoOpensItAndClosesItWhenOpen)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    auto& view = rig.view();
    const auto logo = view.titleArea().getCentre().toFloat();

    view.mouseDown (view_test::mouseEvent (view, logo));
    ASSERT_TRUE (waitForAboutShowing());
    view.mouseDown (view_test::mouseEvent (view, logo));
    EXPECT_TRUE (runMessageLoopUntil ([] { return ! isAboutWindowOpen(); }));
    EXPECT_EQ (dialogsOnDesktop(), 0);

    view.mouseDown (view_test::mouseEvent (view, logo));
    EXPECT_TRUE (waitForAboutShowing()) << "a third click did not open it again";
}

// Guards against a way of closing that only hides the window (the framework's dialog
// hides itself on Escape), leaves it in the holder, or deletes it while its own click
// is still being handled.
TEST (AboutWindow, escapeTheWindowCloseAndTheCloseButtonCloseIt)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();

    for (const juce::String way : { "Escape", "window close", "Close button" })
    {
        SCOPED_TRACE (way);
        ASSERT_TRUE (rig.invoke (CommandTable::about));
        ASSERT_TRUE (waitForAboutShowing());
        const auto id = windowIdOf (*aboutDialog());
        if (way == "Escape")
        {
            // The key as the window's peer takes it from the system (an X key event sent
            // with xdotool met BadWindow on loaded machines, twice).
            auto* peer = aboutDialog()->getPeer();
            ASSERT_NE (peer, nullptr);
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        }
        else if (way == "window close")
            ASSERT_TRUE (sendWindowDelete (id));
        else
            aboutContent()->getCloseButton().triggerClick();

        EXPECT_TRUE (runMessageLoopUntil ([] { return ! isAboutWindowOpen(); }));
        EXPECT_EQ (dialogsOnDesktop(), 0);
        EXPECT_TRUE (runMessageLoopUntil ([] { return findWindows ("^About TENVORA$").isEmpty(); }));
    }
}

// Guards against a link that opens its address through a shell or not at all.
TEST (AboutWindow, theLinkOpensTheWebSite)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    update_test::FakeXdgOpen xdgOpen;
    ASSERT_TRUE (rig.invoke (CommandTable::about));
    ASSERT_TRUE (waitForAboutShowing());
    aboutContent()->getLink().triggerClick();
    ASSERT_TRUE (xdgOpen.waitForStarts (1));
    EXPECT_EQ (xdgOpen.starts()[0], juce::StringArray { webSiteAddress });
}

// Guards against a window that looks otherwise than its reference picture: the rows'
// places, fonts and colours on the screen.
TEST (AboutWindow, looksLikeItsPicture)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    rig.start();
    ASSERT_TRUE (rig.invoke (CommandTable::about));
    ASSERT_TRUE (waitForAboutShowing());
    const auto id = windowIdOf (*aboutDialog());

    juce::Image shot;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        shot = captureWindow (id);
        // Painted: the separator in its row and the margins clear of what lay below.
        return shot.isValid() && shot.getWidth() == 480 && drawnPixels (shot, { 0, 0, 24, 252 }) == 0
            && coloursClose (pixelAt (shot, 200, 124), Theme::windowBackground.overlaidWith (Theme::line), 2)
            && drawnPixels (shot, { 24, 137, 432, 61 }) > 300;
    }, 10000)) << "the window was never painted";
    const auto reference = referenceScreenshot ("about-window.png");
    if (writingReferences())
        savePng (shot, reference);
    const auto comparison = compareWithReference (shot, shot.getBounds(), reference, 24);
    EXPECT_TRUE (comparison.comparable) << reference.getFullPathName();
    EXPECT_LE (comparison.differingShare(), 0.01) << comparison.differingPixels << " pixels differ";
}
