#include "SheetTestSupport.h"

using namespace kit_test;

namespace
{
// Sheet content that reports the size it was laid out at and when it is deleted.
struct Probe : juce::Component
{
    explicit Probe (std::shared_ptr<bool> deletedFlag) : deleted (std::move (deletedFlag)) {}
    ~Probe() override { *deleted = true; }
    void resized() override { laidOut = getLocalBounds(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff336699u)); }
    std::shared_ptr<bool> deleted;
    juce::Rectangle<int> laidOut;
};
}

// xwininfo's report on a window.
juce::String xwininfo (juce::uint64 windowId)
{
    juce::ChildProcess tool;
    if (! tool.start (juce::StringArray { "xwininfo", "-id", juce::String (windowId) }))
        return {};
    juce::String output;
    testing_support::runMessageLoopUntil ([&] {
        output += tool.readAllProcessOutput();
        return ! tool.isRunning();
    });
    return output + tool.readAllProcessOutput();
}

// A sheet opened in a window at interface scale 1.5 is not drawn 1.5 times larger, its
// content is laid out at another size than its own, or it is not centred on the window.
TEST (Sheet, OpensAtTheInterfaceScaleOfItsWindowCentredOnIt)
{
    ASSERT_TRUE (haveDisplay());
    SheetCleanup cleanup;
    ScaledMainWindow main (1.5f);
    EXPECT_FLOAT_EQ (interfaceScaleOf (main.content), 1.5f);

    auto deleted = std::make_shared<bool> (false);
    auto probe = std::make_unique<Probe> (deleted);
    auto* probePtr = probe.get();
    showSheet (*main.content, std::move (probe), 380, 200, "Probe sheet");

    auto* sheet = findSheet();
    ASSERT_NE (sheet, nullptr);
    EXPECT_TRUE (sheet->isCurrentlyModal());
    EXPECT_EQ (sheet->getName(), "Probe sheet");
    EXPECT_EQ (sheet->getWidth(), 570);
    EXPECT_EQ (sheet->getHeight(), 300);
    ASSERT_NE (sheet->getPeer(), nullptr);
    EXPECT_EQ (sheet->getPeer()->getBounds().getWidth(), 570);
    EXPECT_EQ (sheet->getPeer()->getBounds().getHeight(), 300);
    // As the X server has it.
    testing_support::runMessageLoopFor (50);
    const auto geometry = xwininfo ((juce::uint64) (juce::pointer_sized_uint) sheet->getPeer()->getNativeHandle());
    EXPECT_TRUE (geometry.contains ("Width: 570")) << geometry;
    EXPECT_TRUE (geometry.contains ("Height: 300")) << geometry;
    EXPECT_EQ (probePtr->laidOut, juce::Rectangle<int> (0, 0, 380, 200));
    EXPECT_NEAR (interfaceScaleOf (probePtr), 1.5f, 0.01f);
    EXPECT_NEAR (sheet->getBounds().getCentreX(), main.getBounds().getCentreX(), 1);
    EXPECT_NEAR (sheet->getBounds().getCentreY(), main.getBounds().getCentreY(), 1);

    // Drawn 1.5 times larger: the content's colour reaches the sheet's corners.
    testing_support::runMessageLoopFor (50);
    const auto image = sheet->createComponentSnapshot (sheet->getLocalBounds());
    EXPECT_TRUE (close (pixel (image, 2, 2), juce::Colour (0xff336699u), 2));
    EXPECT_TRUE (close (pixel (image, 567, 297), juce::Colour (0xff336699u), 2));

    // A sheet opened from inside this sheet takes its fit scale.
    auto innerDeleted = std::make_shared<bool> (false);
    showSheet (*probePtr, std::make_unique<Probe> (innerDeleted), 100, 100, "Inner");
    ASSERT_EQ (countSheets(), 2);
    SheetWindow* inner = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* s = dynamic_cast<SheetWindow*> (juce::Desktop::getInstance().getComponent (i)); s != nullptr && s != sheet)
            inner = s;
    ASSERT_NE (inner, nullptr);
    EXPECT_EQ (inner->getWidth(), 150);
    EXPECT_EQ (inner->getHeight(), 150);
}

// A sheet opened from a window with no holder is scaled.
TEST (Sheet, OpensAtScaleOneFromAWindowWithoutAHolder)
{
    ASSERT_TRUE (haveDisplay());
    SheetCleanup cleanup;
    juce::Component plainWindow;
    plainWindow.setBounds (100, 100, 800, 600);
    plainWindow.addToDesktop (0);
    plainWindow.setVisible (true);
    EXPECT_FLOAT_EQ (interfaceScaleOf (&plainWindow), 1.0f);
    auto deleted = std::make_shared<bool> (false);
    showSheet (plainWindow, std::make_unique<Probe> (deleted), 380, 200, "Plain");
    auto* sheet = findSheet();
    ASSERT_NE (sheet, nullptr);
    EXPECT_EQ (sheet->getBounds().getWidth(), 380);
    EXPECT_EQ (sheet->getBounds().getHeight(), 200);
}

// Escape, a click on another window of the program or the system's close request
// leaves the sheet open, or closes it without deleting its content.
TEST (Sheet, EndsAndIsDeletedWithItsContentWhenDismissed)
{
    ASSERT_TRUE (haveDisplay());
    for (auto how : { Dismissal::escape, Dismissal::clickBehind, Dismissal::closeRequest })
    {
        SCOPED_TRACE (nameOf (how));
        SheetCleanup cleanup;
        ScaledMainWindow main (1.5f);
        auto deleted = std::make_shared<bool> (false);
        showSheet (*main.content, std::make_unique<Probe> (deleted), 380, 200, "Probe sheet");
        auto* sheet = findSheet();
        ASSERT_NE (sheet, nullptr);
        testing_support::runMessageLoopFor (50);
        ASSERT_FALSE (*deleted);

        ASSERT_TRUE (dismiss (how, *sheet, main));
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return *deleted; }));
        EXPECT_EQ (countSheets(), 0);
    }
}

// The holder lays its content out at a size below 1 x 1, keeps a scale of 0, or does
// not centre fit-mode content.
TEST (ScaledHolder, ScaleAndFitRules)
{
    auto scaled = std::make_unique<ScaledHolder> (std::make_unique<juce::Component>(), 2.0f);
    scaled->setBounds (0, 0, 1, 1);
    EXPECT_EQ (scaled->getContent()->getWidth(), 1);
    EXPECT_EQ (scaled->getContent()->getHeight(), 1);
    scaled->setBounds (0, 0, 1000, 600);
    EXPECT_EQ (scaled->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 500, 300));
    scaled->setScale (1.25f, true);
    EXPECT_EQ (scaled->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 800, 480));
    scaled->setScale (0.0f, false);
    EXPECT_FLOAT_EQ (scaled->getScale(), 0.01f);

    ScaledHolder fit (std::make_unique<juce::Component>(), 200, 100);
    fit.setBounds (0, 0, 400, 400);
    EXPECT_FLOAT_EQ (fit.getScale(), 2.0f);
    EXPECT_EQ (fit.getContent()->getBounds(), juce::Rectangle<int> (0, 0, 200, 100));
    const auto placed = fit.getContent()->getBounds().toFloat().transformedBy (fit.getContent()->getTransform());
    EXPECT_EQ (placed, juce::Rectangle<float> (0.0f, 100.0f, 400.0f, 200.0f));
    fit.setScale (3.0f, true);
    EXPECT_FLOAT_EQ (fit.getScale(), 2.0f);
}
