// The application's one-time offers, with the application started in this process:
// the offer of a first VST3 scan (asked once, only while no plugin is known, its flag
// stored as it shows, "Scan Now" scanning and "Not Now" not), and the explanation
// before delay compensation is turned on (the latency the running engine measured,
// "Don't show this again", turning off without a question).
#include "AppRig.h"

#include "../controller/ControllerTestSupport.h"
#include "support/TestPlugins.h"

#include <cstdlib>

using namespace testing_support;
using app_test::AppRig;

namespace
{
const char* const scanMessage =
    "VST3 plugins can only be listed by loading each one, and with a few hundred installed that takes tens of minutes. They appear "
    "in the plugin picker as they are found, and the app stays usable while it runs.\n\nIt only happens once - the list is kept. "
    "Audio Units need none of this and are ready straight away.\n\nYou can start it later with Rescan in the plugin picker.";

juce::AlertWindow* waitForScanQuestion (TenvoraApplication& app)
{
    juce::AlertWindow* box = nullptr;
    runMessageLoopUntil ([&] { return (box = app.getScanQuestionBox().getWindow()) != nullptr && box->isShowing(); }, 5000);
    return box;
}

// Presses a button of the box as a click does.
bool pressBoxButton (juce::AlertWindow& box, const juce::String& text)
{
    auto* button = view_test::buttonWithText (box, text);
    if (button == nullptr)
        return false;
    button->triggerClick();
    return true;
}
}

// Guards against an offer that never comes with an empty list, comes again after it
// was answered, is not stored the moment it shows, has other texts or buttons, or
// whose answers do the wrong thing ("Not Now" scanning, "Scan Now" not).
TEST (ScanOffer, anEmptyPluginListIsOfferedAScanOnce)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    auto& catalogue = PluginCatalog::getInstance();
    // A scan, if one starts, looks at the project's test plugins with the built program
    // as its scanner child.
    const auto folders = catalogue.scanOptions.folders;
    catalogue.scanOptions.folders = juce::FileSearchPath (testing_support::testPluginFolder().getFullPathName());
    ::setenv ("VORATEN_SCANNER_EXECUTABLE", app_test::programBinary().getFullPathName().toRawUTF8(), 1);
    for (const auto* answer : { "Not Now", "Scan Now" })
    {
        SCOPED_TRACE (answer);
        AppRig rig ({}, true);
        auto& app = rig.start();
        EXPECT_TRUE (app.getSettings()->getBoolValue ("Vst3ScanOffered", false)) << "not stored as it showed";
        EXPECT_TRUE (app.getSettings()->needsToBeSaved() || app_test::readSettings().count ("Vst3ScanOffered") > 0);
        auto* box = waitForScanQuestion (app);
        ASSERT_NE (box, nullptr) << "no offer";
        EXPECT_EQ (app_test::alertText (*box), "Scan for VST3 plugins?. " + juce::String (scanMessage));
        EXPECT_EQ (app.getScanQuestionBox().getMessage(), scanMessage);
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
        EXPECT_EQ (box->getNumButtons(), 2);
        EXPECT_NE (view_test::buttonWithText (*box, "Scan Now"), nullptr);
        EXPECT_FALSE (catalogue.isScanning());

        ASSERT_TRUE (pressBoxButton (*box, answer));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return app.getScanQuestionBox().getWindow() == nullptr; }));
        runMessageLoopFor (100);
        EXPECT_EQ (catalogue.isScanning(), std::string (answer) == "Scan Now");
        catalogue.stopVst3Scan();

        // The next start asks nothing, the list being as empty as before.
        auto& next = rig.restart ({});
        runMessageLoopFor (300);
        EXPECT_EQ (next.getScanQuestionBox().getWindow(), nullptr) << "asked a second time";
        EXPECT_TRUE (catalogue.getList (PluginComponent::vst3).empty());
    }
    ::unsetenv ("VORATEN_SCANNER_EXECUTABLE");
    catalogue.scanOptions.folders = folders;
}

// Guards against an offer made, or its flag stored, while plugins are known: a later
// start whose list is empty must still be offered the scan.
TEST (ScanOffer, aKnownPluginListIsNotOfferedAndTheFlagStaysUnset)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig ({}, true);
    auto& catalogue = PluginCatalog::getInstance();
    // The list the start reads holds one plugin.
    catalogue.loadVst3List();
    const auto description = PluginCatalog::getInstance().describe (controller_test::testPlugin ("TenvoraTestGain"));
    catalogue.setVst3Descriptions ({ description }, false, true);
    ASSERT_FALSE (catalogue.getList (PluginComponent::vst3).empty());

    auto& app = rig.start();
    runMessageLoopFor (300);
    EXPECT_EQ (app.getScanQuestionBox().getWindow(), nullptr);
    EXPECT_FALSE (app.getSettings()->containsKey ("Vst3ScanOffered"));
    rig.stop();
    EXPECT_EQ (app_test::readSettings().count ("Vst3ScanOffered"), 0u);
}

namespace
{
struct LatencyCase
{
    const char* name;
    const char* engine;   // "stopped" or "running"
    int latency;          // of the delay plugin on strip 1, samples; -1 for the gain plugin
    const char* text;
};

const LatencyCase latencyCases[] = {
    { "runningWith480Samples", "running", 480, "about 10.0 ms with the plugins loaded now" },
    { "runningWith64Samples", "running", 64, "about 1.3 ms with the plugins loaded now" },
    { "runningWithoutLatency", "running", -1, "the plugins' own latency" },
    { "stoppedWith480Samples", "stopped", 480, "the plugins' own latency" },
};

const char* const compensationMessage =
    "Every channel is held back to line up with the one whose plugins add the most latency. The channels stay in time with each "
    "other, but the total latency grows by the latency of the slowest chain: %1.";

class CompensationQuestion : public ::testing::TestWithParam<LatencyCase>
{
};
}

// Guards against a latency figure taken from anything but the running engine's
// measure (in seconds: a wrong unit gives a thousandfold figure), shown while stopped
// or with no plugin latency, or with other than one decimal.
TEST_P (CompensationQuestion, namesTheLatencyTheRunningEngineMeasured)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto& c = GetParam();
    AppRig rig;
    rig.start();
    auto& host = rig.host();
    const auto plugin = controller_test::testPlugin (c.latency >= 0 ? "TenvoraTestDelay" : "TenvoraTestGain");
    host.channels[0].resetSlots();
    const int slotId = controller_test::addPlugin (host.channels[0], plugin);
    ASSERT_GT (slotId, 0);
    if (c.latency >= 0)
    {
        auto instance = controller_test::makeInstance (plugin);
        ASSERT_TRUE (controller_test::setParameter (*instance, "Latency", controller_test::delayLatencyValue (c.latency)));
        host.channels[0].slots[0].state = controller_test::stateOf (*instance);
    }
    if (std::string (c.engine) == "running")
    {
        ASSERT_TRUE (rig.startEngineOn ("Box"));
        ASSERT_TRUE (host.engineInfo().has_value());
        // A VST3 plugin tells the host of the latency its state sets only after it was
        // loaded, when the start has measured the chains already; the engine's figure
        // follows it.
        const int expected = juce::jmax (0, c.latency);
        EXPECT_TRUE (runMessageLoopUntil ([&] {
            return host.engineInfo().has_value() && juce::roundToInt (host.engineInfo()->pluginLatency * 48000.0) == expected;
        })) << host.engineInfo()->pluginLatency;
        EXPECT_EQ (host.engineInfo()->sampleRate, 48000.0);
    }

    ASSERT_TRUE (rig.invoke (19));
    auto* question = rig.waitForQuestion();
    ASSERT_NE (question, nullptr);
    const auto& o = question->getOptions();
    EXPECT_EQ (o.title, "Turn on delay compensation?");
    EXPECT_EQ (o.message, juce::String (compensationMessage).replace ("%1", c.text));
    EXPECT_EQ (o.confirmText, "Turn on");
    EXPECT_FALSE (o.destructive);
    EXPECT_EQ (o.checkboxText, "Don't show this again");
    EXPECT_FALSE (host.routingEngine().delayCompensation) << "on before the answer";
}

INSTANTIATE_TEST_SUITE_P (Latency, CompensationQuestion, ::testing::ValuesIn (latencyCases),
                          [] (const ::testing::TestParamInfo<LatencyCase>& param) { return std::string (param.param.name); });

// Guards against an answer that does not turn compensation on or store it, a Cancel
// that turns it on, a ticked box that is not stored (or stored without the box), an
// explanation shown again after "Don't show this again", and a question on turning off.
TEST (CompensationToggle, asksBeforeTurningOnUntilSwitchedOffAndNeverWhenTurningOff)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    auto& app = rig.start();
    auto& host = rig.host();
    auto& settings = *app.getSettings();
    auto compensated = [&] { return host.routingEngine().delayCompensation; };

    ASSERT_TRUE (rig.invoke (19));
    ASSERT_TRUE (rig.answer ("Cancel", true));
    EXPECT_FALSE (compensated());
    EXPECT_FALSE (settings.containsKey ("DelayCompensation"));
    EXPECT_FALSE (settings.containsKey ("DelayCompensationNoticeOff")) << "the box counted on Cancel";

    ASSERT_TRUE (rig.invoke (19));
    ASSERT_TRUE (rig.answer ("Turn on"));
    EXPECT_TRUE (compensated());
    EXPECT_EQ (settings.getValue ("DelayCompensation"), "1");
    EXPECT_FALSE (settings.containsKey ("DelayCompensationNoticeOff"));
    EXPECT_TRUE ((rig.info (19).flags & juce::ApplicationCommandInfo::isTicked) != 0);

    // Off: at once, without a question.
    ASSERT_TRUE (rig.invoke (19));
    runMessageLoopFor (100);
    EXPECT_EQ (view_test::newestSheet(), nullptr) << "asked when turning off";
    EXPECT_FALSE (compensated());
    EXPECT_EQ (settings.getValue ("DelayCompensation"), "0");

    // Asked again; the ticked box is stored with the answer.
    ASSERT_TRUE (rig.invoke (19));
    ASSERT_TRUE (rig.answer ("Turn on", true));
    EXPECT_TRUE (compensated());
    EXPECT_EQ (settings.getValue ("DelayCompensationNoticeOff"), "1");

    ASSERT_TRUE (rig.invoke (19));
    EXPECT_FALSE (compensated());
    ASSERT_TRUE (rig.invoke (19));
    runMessageLoopFor (100);
    EXPECT_EQ (view_test::newestSheet(), nullptr) << "explained again after \"Don't show this again\"";
    EXPECT_TRUE (compensated());
    EXPECT_EQ (settings.getValue ("DelayCompensation"), "1");
}
