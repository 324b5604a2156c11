// The probe of a chosen plugin with real bundles (the project's test plugins, a plain
// file named like a bundle, the plugin that crashes as it loads, run by a helper
// program of the suite), its marker file, and the crash guard; the collaborator alone
// with a fake context and a creation it calls back by hand, for the order of the
// marker and the callbacks from another thread.
#include "ControllerTestSupport.h"
#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "controller/PluginProbes.h"
#include "model/Log.h"
#include "model/RoutingSession.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

using controller_test::countLogLines;
using controller_test::logMessages;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
juce::File marker() { return appDataFolder().getChildFile ("probe-in-progress"); }

juce::String markerText (const PluginComponent& plugin) { return pluginKey (plugin) + "\r\n" + plugin.name; }

// The index of the first log message that begins with the text, -1 for none.
int logIndex (const juce::String& beginning)
{
    const auto messages = logMessages();
    for (int i = 0; i < messages.size(); ++i)
        if (messages[i].startsWith (beginning))
            return i;
    return -1;
}

class Probes : public ::testing::Test
{
protected:
    ~Probes() override { controller_test::release (controller); }

    bool probesDone()
    {
        return runMessageLoopUntil ([this] { return ! controller->probing(); });
    }

    testing_support::TempHome home;
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
};
}

// Guards against probes that overlap, skip a plugin, leave the marker behind, or record
// wrong figures; and log lines other than the ones the log reader expects.
TEST_F (Probes, ThreePluginsChosenQuicklyAreProbedOneAfterAnother)
{
    const auto gain = testPlugin ("TenvoraTestGain");
    const auto delay = testPlugin ("TenvoraTestDelay");
    const auto sidechain = testPlugin ("TenvoraTestSidechain");
    controller->setPlugin (0, 0, gain);
    controller->setPlugin (1, 0, delay);
    controller->addPlugin (1, sidechain);

    // All three are queued or being probed; the first is being loaded and named by the marker.
    EXPECT_TRUE (controller->probing());
    EXPECT_EQ (controller->probeSlots().size(), 3u);
    EXPECT_EQ (marker().loadFileAsString(), markerText (gain));

    ASSERT_TRUE (probesDone());
    EXPECT_FALSE (marker().exists());
    EXPECT_TRUE (controller->probeSlots().empty());

    const auto& g = controller->channels[0].slots[0];
    const auto& d = controller->channels[1].slots[0];
    const auto& s = controller->channels[1].slots[1];
    EXPECT_EQ (g.probedLatency, 0);
    EXPECT_EQ (g.probedInputs, 2);
    EXPECT_EQ (g.probedOutputs, 2);
    EXPECT_FALSE (g.sidechainCapable);
    EXPECT_EQ (d.probedLatency, 64);
    EXPECT_TRUE (s.sidechainCapable);

    const int first = logIndex ("Plugin \"Tenvora Test Gain\" looked at: 2 in / 2 out, latency 0 samples");
    const int second = logIndex ("Plugin \"Tenvora Test Delay\" looked at: 2 in / 2 out, latency 64 samples");
    const int third = logIndex ("Plugin \"Tenvora Test Sidechain\" looked at: 2 in / 2 out, latency 0 samples, has a sidechain");
    EXPECT_GE (first, 0);
    EXPECT_GT (second, first);
    EXPECT_GT (third, second);
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Gain\" looked at: 2 in / 2 out, latency 0 samples,"), 0);
    EXPECT_GT (controller->autosaveDueAt(), 0.0);   // the results go into the session
}

// Guards against a slot probed twice while queued, or never again once its probe ended.
TEST_F (Probes, ASlotIsProbedOnceWhileQueuedAndAgainAfterwards)
{
    controller->setPlugin (0, 0, testPlugin ("TenvoraTestGain"));
    const int id = controller->channels[0].slots[0].id;
    controller->queueProbe (0, id);
    controller->setPlugin (0, 0, testPlugin ("TenvoraTestGain"));
    EXPECT_EQ (controller->probeSlots().size(), 1u);
    ASSERT_TRUE (probesDone());
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Gain\" looked at"), 1);

    controller->queueProbe (0, id);
    ASSERT_TRUE (probesDone());
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Gain\" looked at"), 2);

    // Nothing for a slot that is not in the channel or holds no plugin.
    controller->queueProbe (1, id);
    controller->queueProbe (2, controller->channels[2].slots[0].id);
    controller->queueProbe (24, id);
    EXPECT_FALSE (controller->probing());
    EXPECT_TRUE (controller->probeSlots().empty());
}

// Guards against a probe of a slot emptied before its turn (or of the plugin it held).
TEST_F (Probes, ASlotEmptiedBeforeItsTurnIsPassedOver)
{
    controller->setPlugin (0, 0, testPlugin ("TenvoraTestGain"));
    controller->setPlugin (1, 0, testPlugin ("TenvoraTestDelay"));
    controller->setPlugin (2, 0, testPlugin ("TenvoraTestSidechain"));
    controller->setPlugin (1, 0, std::nullopt);
    ASSERT_TRUE (probesDone());

    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Gain\" looked at"), 1);
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Delay\""), 0);
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Sidechain\" looked at"), 1);
    EXPECT_EQ (controller->channels[1].slots[0].probedLatency, -1);
    EXPECT_TRUE (controller->probeSlots().empty());
}

// Guards against a file that is no plugin reported as loaded, the failure lost, the
// slot emptied by it, or a retry that does not look at the plugin again.
TEST_F (Probes, AFileThatIsNoPluginGivesTheLoadFailureWhenChosen)
{
    testing_support::TempFolder folder;
    const auto file = folder.path().getChildFile ("Not A Plugin.vst3");
    ASSERT_TRUE (file.replaceWithText ("not a bundle"));
    PluginComponent fake;
    fake.identifier = file.getFullPathName();
    fake.uniqueId = 1234;
    fake.name = "Not A Plugin";

    controller->setPlugin (3, 0, fake);
    const int id = controller->channels[3].slots[0].id;
    ASSERT_TRUE (probesDone());

    ASSERT_TRUE (controller->pendingLoadFailure().has_value());
    const auto failure = *controller->pendingLoadFailure();
    EXPECT_TRUE (failure.whenChosen);
    EXPECT_EQ (failure.channel, 3);
    EXPECT_EQ (failure.slotId, id);
    EXPECT_EQ (failure.pluginName, "Not A Plugin");
    EXPECT_TRUE (failure.message.isNotEmpty());
    EXPECT_TRUE (controller->channels[3].slots[0].plugin.has_value());
    EXPECT_EQ (controller->channels[3].slots[0].probedLatency, -1);
    EXPECT_EQ (countLogLines ("Plugin \"Not A Plugin\" failed to load when chosen: "), 1);
    EXPECT_FALSE (marker().exists());

    controller->retryLoadFailure();
    EXPECT_FALSE (controller->pendingLoadFailure().has_value());
    EXPECT_EQ (controller->probeSlots().count (id), 1u);
    ASSERT_TRUE (probesDone());
    EXPECT_EQ (countLogLines ("Plugin \"Not A Plugin\" failed to load when chosen: "), 2);
    EXPECT_TRUE (controller->pendingLoadFailure().has_value());
}

// Guards against a controller that leaves the marker of a probe in flight when it ends
// normally, which the next session would take for a crash and act on.
TEST_F (Probes, AControllerDestroyedWithProbesQueuedLeavesNoMarker)
{
    controller->setPlugin (0, 0, testPlugin ("TenvoraTestGain"));
    controller->setPlugin (1, 0, testPlugin ("TenvoraTestDelay"));
    ASSERT_TRUE (marker().existsAsFile());
    controller_test::release (controller);
    EXPECT_FALSE (marker().exists());
}

// Guards against a marker of an earlier crash deleted by a controller that never
// probed: it is the crash guard's to read.
TEST_F (Probes, AControllerThatProbedNothingLeavesAnEarlierMarkerAlone)
{
    ASSERT_TRUE (marker().getParentDirectory().createDirectory());
    ASSERT_TRUE (marker().replaceWithText ("vst3:1:/x.vst3\r\nX"));
    controller_test::release (controller);
    EXPECT_TRUE (marker().existsAsFile());
}

namespace
{
ScriptedDevice box()
{
    ScriptedDevice d;
    d.name = "Box";
    d.sampleRates = { 48000.0 };
    return d;
}
}

// Guards against probes made while the engine runs or starts (the rebuild makes the
// instance in rehearsal mode).
TEST (ProbesWhileRunning, NothingIsProbedWhileRunningOrInRehearsalMode)
{
    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    auto controller = std::make_unique<HostController>();
    controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });
    route (controller->channels[0], 0, 0);
    controller_test::addPlugin (controller->channels[0], testPlugin ("TenvoraTestGain"));

    controller->startEngine (false);
    controller->setPlugin (5, 0, testPlugin ("TenvoraTestDelay"));   // starting
    EXPECT_TRUE (controller->probeSlots().empty());
    ASSERT_TRUE (runMessageLoopUntil ([&controller] { return controller->running(); }));

    controller->setPlugin (6, 0, testPlugin ("TenvoraTestDelay"));
    controller->setRehearsalMode (true);
    controller->addPlugin (0, testPlugin ("TenvoraTestSidechain"));
    controller->setPlugin (7, 0, testPlugin ("TenvoraTestDelay"));
    EXPECT_FALSE (controller->probing());
    EXPECT_TRUE (controller->probeSlots().empty());
    EXPECT_FALSE (marker().exists());
    controller_test::release (controller);
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Delay\" looked at"), 0);
}

//==============================================================================
namespace
{
// The probes alone: a fake owner and a creation that keeps its requests for the test
// to answer.
class FakeProbeContext final : public PluginProbes::Context
{
public:
    FakeProbeContext()
    {
        for (int i = 0; i < 24; ++i)
            strips.emplace_back (i);
    }
    std::vector<ChannelStrip>& channels() override { return strips; }
    const std::vector<ChannelStrip>& channels() const override { return strips; }
    bool engineBusy() const override { return busy; }
    double sampleRate() const override { return rate; }
    int bufferSize() const override { return block; }
    void notifyChange (bool edited) override { (edited ? edits : displayChanges) += 1; }
    void showNotice (const juce::String& text) override { notice = text; }
    void loadFailed (const LoadFailure& f) override { failure = f; }
    const AliveToken& aliveToken() const override { return alive; }

    std::vector<ChannelStrip> strips;
    bool busy = false;
    double rate = 0.0;
    int block = 128;
    int edits = 0, displayChanges = 0;
    juce::String notice;
    std::optional<LoadFailure> failure;
    AliveToken alive = std::make_shared<std::atomic<bool>> (true);
};

struct Request
{
    juce::PluginDescription description;
    double rate;
    int block;
    juce::String markerAtRequest;
    juce::AudioPluginFormat::PluginCreationCallback callback;
};

class ProbesAlone : public ::testing::Test
{
protected:
    PluginProbes::Create recorder()
    {
        return [this] (const juce::PluginDescription& description, double rate, int block,
                       juce::AudioPluginFormat::PluginCreationCallback callback)
        { requests.push_back ({ description, rate, block, marker().loadFileAsString(), std::move (callback) }); };
    }

    int put (int channel, const PluginComponent& plugin)
    {
        context.strips[(size_t) channel].slots[0].plugin = plugin;
        return context.strips[(size_t) channel].slots[0].id;
    }

    testing_support::TempHome home;
    FakeProbeContext context;
    std::deque<Request> requests;   // a result can ask for the next creation while its callback runs
    std::unique_ptr<PluginProbes> probes = std::make_unique<PluginProbes> (context, recorder());
};
}

// Guards against a marker written after the load began or deleted before its result,
// a second creation before the first result, and a rate of 0 handed to a plugin.
TEST_F (ProbesAlone, EachCreationIsNamedByTheMarkerUntilItsResult)
{
    const auto gain = testPlugin ("TenvoraTestGain");
    const auto delay = testPlugin ("TenvoraTestDelay");
    const int first = put (0, gain);
    const int second = put (1, delay);
    probes->queueProbe (0, first);
    probes->queueProbe (1, second);

    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].markerAtRequest, markerText (gain));
    EXPECT_EQ (requests[0].rate, 48000.0);   // no rate requested
    EXPECT_EQ (requests[0].block, 128);
    EXPECT_EQ (requests[0].description.fileOrIdentifier, gain.identifier);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (marker().loadFileAsData (bytes));
    EXPECT_EQ (bytes.getSize(), (size_t) markerText (gain).getNumBytesAsUTF8());   // no byte-order mark, no line end after the name
    EXPECT_FALSE (marker().loadFileAsString().endsWith ("\n"));

    requests[0].callback (controller_test::makeInstance (gain), {});
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].markerAtRequest, markerText (delay));
    EXPECT_EQ (context.strips[0].slots[0].probedOutputs, 2);

    requests[1].callback (nullptr, {});
    EXPECT_FALSE (marker().exists());
    EXPECT_FALSE (probes->probing());
    ASSERT_TRUE (context.failure.has_value());
    EXPECT_EQ (context.failure->message, "Unknown error");
    EXPECT_EQ (context.failure->pluginName, "Tenvora Test Delay");
    EXPECT_TRUE (context.failure->whenChosen);
}

namespace
{
// The same, named for the concurrency step that runs under ThreadSanitizer.
class ProbeConcurrency : public ProbesAlone
{
};
}

// Guards against a result delivered on another thread that is handled there, lost, or
// handled after its owner has gone.
TEST_F (ProbeConcurrency, AResultFromAnotherThreadIsHandedToTheMessageThread)
{
    const auto gain = testPlugin ("TenvoraTestGain");
    const int id = put (0, gain);
    probes->queueProbe (0, id);
    ASSERT_EQ (requests.size(), 1u);

    auto instance = controller_test::makeInstance (gain);
    std::thread ([&] { requests[0].callback (std::move (instance), {}); }).join();
    EXPECT_TRUE (probes->probing());   // not yet: the result waits for the message thread
    EXPECT_EQ (context.strips[0].slots[0].probedOutputs, -1);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! probes->probing(); }));
    EXPECT_EQ (context.strips[0].slots[0].probedOutputs, 2);
    EXPECT_FALSE (marker().exists());

    // Once the owner is going, a late result changes nothing.
    probes->queueProbe (0, id);
    ASSERT_EQ (requests.size(), 2u);
    context.alive->store (false);
    context.strips[0].slots[0].probedOutputs = -1;
    auto late = controller_test::makeInstance (gain);
    std::thread ([&] { requests[1].callback (std::move (late), {}); }).join();
    runMessageLoopFor (50);
    requests[1].callback (controller_test::makeInstance (gain), {});
    EXPECT_EQ (context.strips[0].slots[0].probedOutputs, -1);
    EXPECT_TRUE (marker().existsAsFile());
    probes.reset();   // a normal end: the marker goes
    EXPECT_FALSE (marker().exists());
}

// Guards against the figures of one plugin recorded for another that the slot was given
// while the first was being probed, or the second never probed.
TEST_F (ProbesAlone, ASlotGivenAnotherPluginDuringItsProbeIsProbedForThatOne)
{
    const int id = put (0, testPlugin ("TenvoraTestGain"));
    probes->queueProbe (0, id);
    context.strips[0].slots[0].plugin = testPlugin ("TenvoraTestSidechain");
    probes->queueProbe (0, id);   // as setPlugin does: refused, the slot is being probed

    requests[0].callback (controller_test::makeInstance (testPlugin ("TenvoraTestGain")), {});
    EXPECT_FALSE (context.strips[0].slots[0].sidechainCapable);
    EXPECT_EQ (context.strips[0].slots[0].probedOutputs, -1);
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].description.fileOrIdentifier, testPlugin ("TenvoraTestSidechain").identifier);

    requests[1].callback (controller_test::makeInstance (testPlugin ("TenvoraTestSidechain")), {});
    EXPECT_TRUE (context.strips[0].slots[0].sidechainCapable);
    EXPECT_FALSE (probes->probing());
}

// Guards against probes of Audio Units (which this build cannot load) or while busy.
TEST_F (ProbesAlone, AudioUnitsAndBusyEnginesAreNotProbed)
{
    const int unit = put (0, controller_test::audioUnit ("Old Reverb"));
    probes->queueProbe (0, unit);
    EXPECT_TRUE (requests.empty());
    EXPECT_FALSE (probes->probing());
    EXPECT_TRUE (probes->probeSlots().empty());

    context.busy = true;
    probes->queueProbe (1, put (1, testPlugin ("TenvoraTestGain")));
    EXPECT_TRUE (requests.empty());
    EXPECT_EQ (context.displayChanges, 2);   // the unit's queueing and its passing over
}

//==============================================================================
namespace
{
struct GuardCase
{
    const char* name;
    const char* text;   // the marker's content; nullptr for no marker
    bool emptied;
};

// Test failures name the row.
void PrintTo (const GuardCase& row, std::ostream* out) { *out << row.name; }

const GuardCase guardCases[] = {
    { "TwoLinesNamingThePlugin", "%KEY%\r\nTenvora Test Gain", true },
    { "NoMarker", nullptr, false },
    { "OneLineOnly", "%KEY%", false },
    { "AnotherPlugin", "vst3:1:/elsewhere/Other.vst3\r\nOther", false },
};

class CrashGuard : public ::testing::TestWithParam<GuardCase>
{
protected:
    testing_support::TempHome home;
};
}

// Guards against a guard that misses a slot, takes out another plugin, acts on a
// malformed marker, keeps the marker, or names the plugin once per slot.
TEST_P (CrashGuard, EveryMatchingSlotOfEveryChannel)
{
    const auto& c = GetParam();
    const auto gain = testPlugin ("TenvoraTestGain");
    auto controller = std::make_unique<HostController>();
    controller_test::addPlugin (controller->channels[2], gain);
    controller_test::addPlugin (controller->channels[4], testPlugin ("TenvoraTestDelay"));
    controller_test::addPlugin (controller->channels[4], gain);
    controller_test::addPlugin (controller->channels[4], gain);
    if (c.text != nullptr)
    {
        ASSERT_TRUE (marker().getParentDirectory().createDirectory());
        ASSERT_TRUE (marker().replaceWithText (juce::String (c.text).replace ("%KEY%", pluginKey (gain))));
    }

    controller->rescueAfterCrash();

    EXPECT_FALSE (marker().exists());
    EXPECT_EQ (controller->channels[2].slots[0].isEmpty(), c.emptied);
    EXPECT_EQ (controller->channels[4].slots.size(), c.emptied ? 1u : 3u);
    EXPECT_TRUE (controller->channels[4].slots[0].plugin->isSamePlugin (testPlugin ("TenvoraTestDelay")));
    EXPECT_EQ (controller->noticeMessage,
               c.emptied ? "\"Tenvora Test Gain\" brought the app down while it was being loaded, so it was taken out of the channels."
                         : "");
    EXPECT_EQ (controller->autosaveDueAt(), 0.0);   // the session apply that calls it announces the change
    controller_test::release (controller);
}

INSTANTIATE_TEST_SUITE_P (Table, CrashGuard, ::testing::ValuesIn (guardCases),
                          [] (const ::testing::TestParamInfo<GuardCase>& row) { return std::string (row.param.name); });

// Guards against a crash while a chosen plugin loads that leaves no marker, or a marker
// the next start's guard cannot act on. The helper program probes the plugin that
// crashes as soon as it is loaded, and dies of it.
TEST (CrashGuardForReal, APluginThatBringsTheProbeDownIsTakenOutNextTime)
{
    testing_support::TempHome home;
    const auto bundle = testing_support::testPluginBundle ("TenvoraTestCrash");
    PluginComponent crash;
    crash.identifier = bundle.getFullPathName();
    crash.uniqueId = 4242;
    crash.name = "Tenvora Test Crash";

    juce::ChildProcess helper;
    ASSERT_TRUE (helper.start (juce::StringArray { TENVORA_PROBE_HELPER, crash.identifier, juce::String (crash.uniqueId), crash.name },
                               juce::ChildProcess::wantStdOut));
    ASSERT_TRUE (helper.waitForProcessToFinish (testing_support::patientMs));
    EXPECT_EQ (helper.readAllProcessOutput(), "");   // it said nothing: it died in the probe

    ASSERT_TRUE (marker().existsAsFile());
    EXPECT_EQ (marker().loadFileAsString(), markerText (crash));

    auto controller = std::make_unique<HostController>();
    controller_test::addPlugin (controller->channels[0], crash);
    controller_test::addPlugin (controller->channels[7], testPlugin ("TenvoraTestGain"));
    controller_test::addPlugin (controller->channels[7], crash);
    controller->rescueAfterCrash();

    EXPECT_TRUE (controller->channels[0].slots[0].isEmpty());
    ASSERT_EQ (controller->channels[7].slots.size(), 1u);
    EXPECT_TRUE (controller->channels[7].slots[0].plugin->isSamePlugin (testPlugin ("TenvoraTestGain")));
    EXPECT_EQ (controller->noticeMessage,
               "\"Tenvora Test Crash\" brought the app down while it was being loaded, so it was taken out of the channels.");
    EXPECT_FALSE (marker().exists());
    controller_test::release (controller);
}

// Guards against a helper that cannot tell a finished probe from a crash: a healthy
// plugin's probe ends and leaves no marker.
TEST (CrashGuardForReal, AHealthyPluginsProbeInTheHelperEndsWithoutAMarker)
{
    testing_support::TempHome home;
    const auto gain = testPlugin ("TenvoraTestGain");
    juce::ChildProcess helper;
    ASSERT_TRUE (helper.start (juce::StringArray { TENVORA_PROBE_HELPER, gain.identifier, juce::String (gain.uniqueId), gain.name },
                               juce::ChildProcess::wantStdOut));
    ASSERT_TRUE (helper.waitForProcessToFinish (testing_support::patientMs));
    EXPECT_EQ (helper.readAllProcessOutput(), "probe finished\n");
    EXPECT_FALSE (marker().exists());
    EXPECT_EQ (countLogLines ("Plugin \"Tenvora Test Gain\" looked at: 2 in / 2 out, latency 0 samples"), 1);
}
