// The built program under the test display, driven as a person would: it opens its
// main window centred at the default size in its own colours, and the window
// manager's close request asks whether to quit and, answered, ends it.
#include "AppTestSupport.h"
#include "ProgramUnderTest.h"

#include "model/Constants.h"
#include "platform/SpawnedProcess.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"

#include <gtest/gtest.h>

using namespace testing_support;

// Guards against a program that opens no window, opens it off centre or at another
// size, with a native title bar over the view, in other colours than the theme's, or
// that a window manager's close button, once its question is answered, does not end.
TEST (Application, opensItsMainWindowAndQuitsOnClose)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display";
    TempHome home;
    // The first start's offer of a plugin scan and the update question would lie over the window.
    app_test::writeSettings ({ { "Vst3ScanOffered", "1" }, { "UpdateQuestionOff", "1" } });
    const auto binary = juce::File (TENVORA_BINARY_DIR).getChildFile ("bin/TENVORA");
    ASSERT_TRUE (binary.existsAsFile());

    // The program's visible window. Searched for again each time: giving up the
    // native title bar makes a new native window, so an early find may be gone.
    SpawnedProcess program;
    juce::String pid;
    auto findWindow = [&]() -> std::optional<juce::uint64> {
        const auto run = runToolWhilePumping ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^TENVORA$" });
        const auto lines = juce::StringArray::fromLines (run.output.trim());
        if (! run.finished || run.exitCode != 0 || lines.isEmpty() || lines[lines.size() - 1].isEmpty())
            return std::nullopt;
        return (juce::uint64) lines[lines.size() - 1].getLargeIntValue();
    };
    const auto screen = readScreenGeometry();
    ASSERT_TRUE (screen.has_value());
    std::optional<juce::uint64> window;
    std::optional<WindowGeometry> geometry;
    // Shown first, then given its own frame (a new native window) and centred.
    auto centredAtDefaultSize = [&] {
        return geometry && geometry->width == 1088 && geometry->height == 657
            && std::abs (geometry->x + geometry->width / 2 - screen->width / 2) <= 1
            && std::abs (geometry->y + geometry->height / 2 - screen->height / 2) <= 1;
    };
    // The program runs once per machine (JUCE's lock in /var/tmp): a start while another
    // TENVORA runs, another test program's or a user's, hands over to it and ends at
    // once. Such a start is tried again.
    bool opened = false;
    for (int attempt = 0; attempt < 20 && ! opened; ++attempt)
    {
        ASSERT_TRUE (program.start ({ binary.getFullPathName() }));
        pid = juce::String (program.getProcessId());
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            window = findWindow();
            geometry = window ? readGeometry (*window) : std::nullopt;
            return centredAtDefaultSize() || ! program.isRunning();
        })) << (geometry ? geometry->bounds().toString() : juce::String ("no geometry"));
        opened = program.isRunning();
        if (! opened)
            runMessageLoopFor (500);
    }
    ASSERT_TRUE (opened) << "the program ended every time without a window";

    EXPECT_NEAR (geometry->x + geometry->width / 2, screen->width / 2, 1);
    EXPECT_NEAR (geometry->y + geometry->height / 2, screen->height / 2, 1);

    // The view fills the window right up to its top edge (no title bar) in the theme's
    // window background, with the top bar's window buttons at their places; the
    // buttons are compared with their reference picture.
    juce::Image shot;
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        window = findWindow();
        shot = window ? captureWindow (*window) : juce::Image();
        return shot.isValid() && coloursClose (pixelAt (shot, 10, 300), Theme::windowBackground, 2)
            && coloursClose (pixelAt (shot, 600, 5), Theme::windowBackground, 2)
            && ! coloursClose (pixelAt (shot, 160, 27), Theme::windowBackground, 2);
    }, 10000));
    const juce::Rectangle<int> buttons (150, 8, 130, 40);
    const auto reference = referenceScreenshot ("main-window-buttons.png");
    if (! reference.existsAsFile() && juce::SystemStats::getEnvironmentVariable ("TENVORA_WRITE_REFERENCES", {}).isNotEmpty())
        savePng (shot.getClippedImage (buttons), reference);
    const auto comparison = compareWithReference (shot, buttons, reference, 24);
    EXPECT_TRUE (comparison.comparable) << reference.getFullPathName();
    EXPECT_LE (comparison.differingShare(), 0.02) << comparison.differingPixels << " pixels differ";

    window = findWindow();
    ASSERT_TRUE (window.has_value());
    ASSERT_TRUE (sendWindowDelete (*window));
    EXPECT_TRUE (app_test::pressSheetButtonOf (program.getProcessId(), app_test::quitQuestionTitle(),
                                               app_test::ProgramUnderTest::SheetButton::confirm))
        << "no quit question";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! program.isRunning(); })) << "the program did not quit";
}
