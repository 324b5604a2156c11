// The session a start chooses, on a JACK server with the dummy backend: an autosave
// holding the gain test plugin on strip 1 and a last session file holding it under
// another label, with "Start Engine on Launch" set. A crash word, or a running marker
// left by a run that never shut down, restores the autosave (the engine started only
// for "running") and sets its notice 2500 ms later; without either the last session
// file opens and starts.
#include "AppTestSupport.h"

#include "app/RunningMarker.h"
#include "controller/HostController.h"
#include "model/Log.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using app_test::AppUnderTest;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
const juce::String autosaveLabel = "Autosaved";
const juce::String lastFileLabel = "Last file";

struct SessionChoiceCase
{
    const char* name;
    const char* commandLine;
    const char* marker;          // what an earlier run's marker says; nullptr: no marker
    bool lastFileExists;
    const char* label;           // the strip 1 label the chosen session gives
    bool engineStarts;
    const char* noticeEnd;       // how the notice ends; nullptr: no notice
};

void PrintTo (const SessionChoiceCase& c, std::ostream* os) { *os << c.name; }

class SessionChoice : public ::testing::TestWithParam<SessionChoiceCase>
{
protected:
    void SetUp() override
    {
        if (! app_test::haveDisplay())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE (jack.start()) << jack.error();
    }

    testing_support::JackServer jack { { .inputs = 2, .outputs = 2 } };
    testing_support::TempHome home;
    testing_support::TempFolder folder;
};
}

// Guards against a crash restart that opens the last session file over the newer
// autosave, starts the engine when the word says it was not running (or not when it
// was), shows the wrong notice or none, ignores a run's marker, or lets a marker beat
// the outside supervisor's word; and against a normal start that does not open and
// start the last session file.
TEST_P (SessionChoice, opensTheSessionTheStartCallsFor)
{
    const auto& c = GetParam();
    const auto lastFile = folder.path().getChildFile ("Show.json");
    app_test::writeGainSession (HostController::autosaveFile(), autosaveLabel);
    if (c.lastFileExists)
        app_test::writeGainSession (lastFile, lastFileLabel);
    app_test::writeSettings ({ { "LastSessionFile", lastFile.getFullPathName() }, { "StartOnLaunch", "1" } });
    if (c.marker != nullptr)
    {
        ASSERT_TRUE (RunningMarker::defaultFile().replaceWithText (c.marker));
    }

    AppUnderTest rig;
    rig.start (c.commandLine);
    auto& host = rig.controller();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! host.applyingSession() && host.channels[0].label.isNotEmpty(); }));
    EXPECT_EQ (host.channels[0].label, juce::String (c.label));
    EXPECT_EQ (host.sessionFile() == lastFile, juce::String (c.label) == lastFileLabel);

    if (c.engineStarts)
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.running() && ! host.starting(); })) << host.errorMessage;
        EXPECT_TRUE (app_test::logMessages().joinIntoString ("\n").contains ("Engine started on \"system\"")) << app_test::logMessages().joinIntoString ("\n");
        // This run's marker follows the engine.
        EXPECT_TRUE (runMessageLoopUntil ([] { return RunningMarker::defaultFile().loadFileAsString() == "running"; }));
    }
    else
    {
        runMessageLoopFor (300);
        EXPECT_FALSE (host.running() || host.starting());
        EXPECT_EQ (RunningMarker::defaultFile().loadFileAsString(), "stopped");
    }

    if (c.noticeEnd != nullptr)
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.noticeMessage.isNotEmpty(); }));
        EXPECT_TRUE (host.noticeMessage.startsWith ("TENVORA closed unexpectedly and was started again")) << host.noticeMessage;
        EXPECT_TRUE (host.noticeMessage.endsWith (c.noticeEnd)) << host.noticeMessage;
    }
    else
    {
        // Past the time the notice would come.
        runMessageLoopFor (TenvoraApplication::crashNoticeDelayMs + 500);
        EXPECT_TRUE (host.noticeMessage.isEmpty()) << host.noticeMessage;
    }

    rig.stop();
    EXPECT_FALSE (RunningMarker::defaultFile().exists());
}

INSTANTIATE_TEST_SUITE_P (
    Cases, SessionChoice,
    ::testing::Values (
        SessionChoiceCase { "wordRunning", "--after-crash=running", nullptr, true, "Autosaved", true, "with the engine running." },
        SessionChoiceCase { "wordLoop", "--after-crash=loop", nullptr, true, "Autosaved", false,
                            "several times in a row, so the engine was not started." },
        SessionChoiceCase { "otherWord", "--after-crash=x", nullptr, true, "Autosaved", false, "was started again." },
        SessionChoiceCase { "blankAfterTheArgument", "--after-crash= x", nullptr, true, "Last file", true, nullptr },
        SessionChoiceCase { "noWord", "", nullptr, true, "Last file", true, nullptr },
        SessionChoiceCase { "noWordAndNoLastFile", "", nullptr, false, "Autosaved", true, nullptr },
        SessionChoiceCase { "markerRunning", "", "running", true, "Autosaved", true, "with the engine running." },
        SessionChoiceCase { "markerStopped", "", "stopped", true, "Autosaved", false, "was started again." },
        SessionChoiceCase { "markerWithoutItsWord", "", "", true, "Autosaved", false, "was started again." },
        SessionChoiceCase { "wordBeatsMarker", "--after-crash=running", "stopped", true, "Autosaved", true,
                            "with the engine running." }),
    [] (const ::testing::TestParamInfo<SessionChoiceCase>& row) { return std::string (row.param.name); });

// Guards against a start on the machine's JACK server that does not list it as the
// device the way the program names it.
TEST (ApplicationOnJack, listsTheJackServerAsItsDevice)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    testing_support::JackServer jack;
    ASSERT_TRUE (jack.start()) << jack.error();
    testing_support::TempHome home;

    AppUnderTest rig;
    rig.start();
    auto& host = rig.controller();
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        for (const auto& device : host.devices())
            if (device.id == "JACK:system")
                return true;
        return false;
    }));
}
