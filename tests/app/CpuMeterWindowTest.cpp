// The CPU meter and the tempo box in the main window's top bar: their places at their
// preferred widths beside the transport, and another language's wider "dropouts" that
// widens the meter and lays the top bar out again at the load monitor's next sample.
#include "AppTestSupport.h"
#include "MainViewTestSupport.h"

#include "../controller/ControllerTestSupport.h"
#include "app/InterfaceLanguage.h"
#include "ui/main/CpuMeterComponent.h"
#include "ui/main/TempoComponent.h"

using namespace testing_support;

namespace
{
struct LanguageReset
{
    ~LanguageReset() { setInterfaceLanguage ("en"); }
};

struct TopBarRig
{
    TopBarRig()
    {
        juce::PropertiesFile::Options fileOptions;
        fileOptions.storageFormat = juce::PropertiesFile::storeAsXML;
        fileOptions.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Test.settings"), fileOptions);
        host = std::make_unique<HostController>();
        window = std::make_unique<MainWindow> (*host, monitor, settings.get());
        runMessageLoopUntil ([this] { return window->isShowing(); });
    }

    ~TopBarRig()
    {
        window.reset();
        controller_test::release (host);
    }

    MainComponent& view() { return window->mainComponent(); }

    LanguageReset language;
    kit_test::ScopedThemeLook theme;   // the program's own look, as the application sets it
    TempHome home;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainWindow> window;
};

// The right-hand group as it must lie in a view of width w: the transport at the end,
// 34 px, the meter, 10 px, the tempo; the two boxes 34 px high, centred on the bar.
void expectRightHandGroup (MainComponent& view)
{
    const int w = view.getWidth();
    const auto transport = view.getTransport().getBounds();
    EXPECT_EQ (transport, juce::Rectangle<int> (w - 166, 8, 150, 38));
    const int cw = CpuMeterComponent::getPreferredWidth();
    const int tw = TempoComponent::getPreferredWidth();
    EXPECT_EQ (view.getCpuMeter().getBounds(), juce::Rectangle<int> (transport.getX() - 34 - cw, 10, cw, 34));
    EXPECT_EQ (view.getTempo().getBounds(), juce::Rectangle<int> (transport.getX() - 34 - cw - 10 - tw, 10, tw, 34));
    EXPECT_TRUE (view.getTempo().isVisible());
}
}

// Guards against the meter and the tempo box off their slots or widths, and a meter
// that keeps its old width when another language makes "dropouts" wider, because the
// load monitor's samples do not make the top bar lay out again.
TEST (CpuMeterWindow, SpanishWidensTheMeterAndTheTopBarFollows)
{
    if (! view_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TopBarRig rig;
    auto& view = rig.view();
    expectRightHandGroup (view);
    const int english = CpuMeterComponent::getPreferredWidth();
    EXPECT_EQ (view.getCpuMeter().getWidth(), english);

    setInterfaceLanguage ("es");
    const int spanish = CpuMeterComponent::getPreferredWidth();
    EXPECT_GT (spanish, english);
    EXPECT_EQ (view.getCpuMeter().getWidth(), english);

    // The load monitor's next sample: the meter sees its width is not the preferred
    // one and lays its parent out again.
    rig.monitor.sendSynchronousChangeMessage();
    EXPECT_EQ (view.getCpuMeter().getWidth(), spanish);
    expectRightHandGroup (view);
    kit_test::savePng (view.getCpuMeter().createComponentSnapshot (view.getCpuMeter().getLocalBounds(), true, 1.0f),
                       kit_test::outputFile ("cpu-meter-es.png"));

    setInterfaceLanguage ("en");
    rig.monitor.sendSynchronousChangeMessage();
    EXPECT_EQ (view.getCpuMeter().getWidth(), english);
}
