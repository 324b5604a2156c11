// Sessions through the controller's operations: applying a session document (the
// places at once, the device after a scan, the strips once the catalogue answered),
// capturing the live setup, session files saved and opened, the unsaved-changes test,
// the save dialog through the dialog seam, the autosave on an injected clock and its
// restore. Real files in a temporary HOME, the project's test plugins, a scripted
// device type for the device list.
#include "ControllerTestSupport.h"
#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "model/Log.h"
#include "model/SessionFile.h"
#include "model/SessionFingerprint.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>

using controller_test::countLogLines;
using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

ScriptedDevice box()
{
    ScriptedDevice d;
    d.name = "Box";
    d.inputs = 4;
    d.outputs = 4;
    d.sampleRates = { 48000.0 };
    return d;
}

const DeviceEntry boxEntry { "Scripted:Box", "Box", 4, 4 };

// The dialogs a test answers: each request is kept, each answer taken from a queue
// (none left: dismissed).
class AnsweredDialogs final : public FileDialogs
{
public:
    void choose (const Request& request, Answer answer) override
    {
        requests.push_back (request);
        std::optional<juce::File> next;
        if (! answers.empty())
        {
            next = answers.front();
            answers.pop_front();
        }
        juce::MessageManager::callAsync ([answer = std::move (answer), next] { answer (next); });
    }

    std::vector<Request> requests;
    std::deque<std::optional<juce::File>> answers;
};

juce::MemoryBlock gainState (float gain)
{
    auto instance = controller_test::makeInstance (testPlugin ("TenvoraTestGain"));
    EXPECT_TRUE (controller_test::setParameter (*instance, "Gain", gain));
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

RoutingSession::Plugin storedPlugin (const PluginComponent& plugin)
{
    RoutingSession::Plugin p;
    p.pluginFormat = juce::String ("VST3");
    p.pluginIdentifier = plugin.identifier;
    p.pluginUniqueId = plugin.uniqueId;
    p.pluginName = plugin.name;
    return p;
}

RoutingSession::Channel storedChannel (std::vector<RoutingSession::Plugin> plugins)
{
    RoutingSession::Channel c;
    c.plugins = std::move (plugins);
    return c;
}

class Sessions : public ::testing::Test
{
protected:
    Sessions() { controller = make(); }
    ~Sessions() override { controller_test::release (controller); }

    std::unique_ptr<HostController> make()
    {
        HostController::Options options;
        options.autosaveClock = [this] { return clockNow; };
        options.fileDialogs = &dialogs;
        return std::make_unique<HostController> (options);
    }

    // Applies and waits until the strips are rebuilt.
    void applyAndWait (const RoutingSession& session, bool start = false)
    {
        controller->apply (session, "the test", start);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));
    }

    void waitForWriter()
    {
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->writerBusy(); }));
    }

    juce::File sessionPath (const juce::String& name) const { return folder.path().getChildFile (name); }

    testing_support::TempHome home;
    testing_support::TempFolder folder;
    ScopedDeviceType type { SystemAudioDevices::types(), std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box() }) };
    double clockNow = 1000.0;
    AnsweredDialogs dialogs;
    std::unique_ptr<HostController> controller;
};

// The setup the round trip saves: routing, labels, colours, two plugins with state, a
// sidechain fed by another strip's plugin, quick controls, a MIDI mapping, snapshots.
void buildShow (HostController& c)
{
    c.selectDevice (boxEntry);
    auto& vocals = c.channels[0];
    route (vocals, 0, 0);
    vocals.setLabel ("Vocals");
    vocals.colour = 3;
    const int gainId = controller_test::addPlugin (vocals, testPlugin ("TenvoraTestGain"));
    vocals.slots[0].state = gainState (0.25f);

    auto& keyed = c.channels[1];
    route (keyed, 1, 1, true);
    keyed.setLabel ("Keyed");
    keyed.compensated = false;
    const int sideId = controller_test::addPlugin (keyed, testPlugin ("TenvoraTestSidechain"));
    controller_test::addPlugin (keyed, testPlugin ("TenvoraTestGain"));
    keyed.slots[1].state = gainState (0.75f);
    keyed.slots[1].bypass = true;
    keyed.slots[0].sidechainSource = gainId;
    keyed.slots[0].sidechainCapable = true;
    keyed.slots[1].tempoRatio = 0.5;

    ASSERT_TRUE (c.addQuickControl (0, gainId, "gain"));
    MidiMapping mapping;
    mapping.source = "cc:1:7";
    mapping.param = "gain";
    mapping.index = 0;
    mapping.name = "Gain";
    mapping.mode = MidiMapping::Mode::Pickup;
    keyed.slots[1].midiMappings.push_back (mapping);
    (void) sideId;

    c.storeSnapshot (2, true);
    c.renameSnapshot (2, "Verse");
    c.storeSnapshot (5, true);
}
}

// Guards against a save/open round trip that loses or alters anything the file holds
// (routing, chains, states, sidechains, quick controls, mappings, snapshots), or that
// writes LF line ends or a byte-order mark.
TEST_F (Sessions, RoundTripThroughAFileKeepsTheWholeSetup)
{
    buildShow (*controller);
    const auto saved = controller->captureSession();
    const auto file = sessionPath ("Show.json");
    ASSERT_TRUE (controller->saveSession (file)) << controller->errorMessage;
    EXPECT_EQ (controller->sessionFile(), file);
    EXPECT_FALSE (controller->hasUnsavedChanges());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto* text = static_cast<const unsigned char*> (bytes.getData());
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_FALSE (text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF);
    int lineEnds = 0;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (text[i] == '\n')
        {
            ++lineEnds;
            ASSERT_TRUE (i > 0 && text[i - 1] == '\r') << "a bare LF at byte " << i;
        }
    EXPECT_GT (lineEnds, 10);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) text, (int) bytes.getSize()), sessionToJson (saved));

    controller_test::release (controller);
    controller = make();
    controller->openSession (file, false);
    EXPECT_EQ (controller->sessionFile(), file);   // current at once, before the rebuild
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));

    const auto again = controller->captureSession();
    EXPECT_EQ (sessionFingerprint (again), sessionFingerprint (saved));
    EXPECT_EQ (sessionToJson (again), sessionToJson (saved));
    ASSERT_EQ (again.channels.size(), 24u);
    EXPECT_EQ (again.channels[0].plugins[0].pluginStateData, saved.channels[0].plugins[0].pluginStateData);
    EXPECT_EQ (again.channels[1].plugins[1].pluginStateData, saved.channels[1].plugins[1].pluginStateData);
    EXPECT_EQ (again.channels[1].plugins[0].sidechainFromChannel, std::optional<int> (0));
    EXPECT_EQ (again.channels[1].plugins[0].sidechainFromPlugin, std::optional<int> (0));
    ASSERT_TRUE (controller->selectedDevice().has_value());
    EXPECT_EQ (controller->selectedDevice()->id, boxEntry.id);
    EXPECT_EQ (controller->placeAt (2)->name, "Verse");
    EXPECT_FALSE (controller->hasUnsavedChanges());
}

namespace
{
struct ApplyCase
{
    const char* name;
    std::function<RoutingSession()> session;
    std::function<void (HostController&)> check;
};

std::ostream& operator<< (std::ostream& out, const ApplyCase& c) { return out << c.name; }

RoutingSession withSnapshots (int count, std::vector<int> stored, int current)
{
    RoutingSession s;
    s.snapshotCount = count;
    for (int place : stored)
        s.snapshots.push_back ({ place, "P" + juce::String (place), {}, {}, {} });
    s.currentSnapshot = current;
    return s;
}

RoutingSession withFrames (juce::uint32 frames)
{
    RoutingSession s;
    s.bufferFrames = frames;
    return s;
}

RoutingSession withChannels (int count)
{
    RoutingSession s;
    for (int i = 0; i < count; ++i)
    {
        auto c = storedChannel ({ RoutingSession::Plugin {} });
        c.label = "C" + juce::String (i + 1);
        c.inputChannel = 3;
        c.outputChannel = 3;
        s.channels.push_back (c);
    }
    return s;
}

const juce::String notConnected = utf8 ("“Desk” from the test isn't connected - it'll be selected as soon as it is, or pick another device.");

const std::vector<ApplyCase> applyCases {
    { "FiveSnapshotsGiveSixteenPlaces", [] { return withSnapshots (5, { 3 }, 3); },
      [] (HostController& c)
      {
          EXPECT_EQ (c.snapshotPlaces().size(), 16u);
          EXPECT_EQ (c.currentPlace(), 3);
      } },
    { "ThreeHundredGiveTwoHundredAndAPlaceOutsideIsDropped", [] { return withSnapshots (300, { 199, 250 }, 250); },
      [] (HostController& c)
      {
          EXPECT_EQ (c.snapshotPlaces().size(), 200u);
          EXPECT_NE (c.placeAt (199), nullptr);
          EXPECT_EQ (c.currentPlace(), -1);
      } },
    { "PlaceTwentyOfSixteenIsDropped", [] { return withSnapshots (16, { 20, 1 }, 20); },
      [] (HostController& c)
      {
          EXPECT_EQ (c.snapshotPlaces().size(), 16u);
          EXPECT_NE (c.placeAt (1), nullptr);
          EXPECT_EQ (c.currentPlace(), -1);
      } },
    { "CurrentOnAnEmptyPlaceIsNone", [] { return withSnapshots (16, { 1 }, 2); },
      [] (HostController& c) { EXPECT_EQ (c.currentPlace(), -1); } },
    { "Frames1000Give512", [] { return withFrames (1000); }, [] (HostController& c) { EXPECT_EQ (c.bufferSize(), 512); } },
    { "Frames20Give16", [] { return withFrames (20); }, [] (HostController& c) { EXPECT_EQ (c.bufferSize(), 16); } },
    { "Frames40Give32", [] { return withFrames (40); }, [] (HostController& c) { EXPECT_EQ (c.bufferSize(), 32); } },
    { "Frames256Stay", [] { return withFrames (256); }, [] (HostController& c) { EXPECT_EQ (c.bufferSize(), 256); } },
    { "ThirtyChannelsFillTheStrips", [] { return withChannels (30); },
      [] (HostController& c)
      {
          EXPECT_EQ (c.channels[23].label, "C24");
          EXPECT_EQ (c.channels[23].inputChannel, std::optional<int> (3));
      } },
    { "ThreeChannelsResetTheRestAutoRouted", [] { return withChannels (3); },
      [] (HostController& c)
      {
          EXPECT_EQ (c.channels[2].label, "C3");
          EXPECT_EQ (c.channels[2].inputChannel, std::optional<int> (3));
          EXPECT_TRUE (c.channels[3].label.isEmpty());
          EXPECT_EQ (c.channels[3].inputChannel, std::optional<int> (3));   // auto-routed on the 4-channel box
          EXPECT_EQ (c.channels[3].outputChannel, std::optional<int> (3));
          EXPECT_EQ (c.channels[5].inputChannel, std::nullopt);
          EXPECT_EQ (c.channels[3].colour, 0);
          EXPECT_TRUE (c.channels[3].slots[0].isEmpty());
      } },
    { "FourteenCharacterLabelKeepsTen",
      []
      {
          auto s = withChannels (1);
          s.channels[0].label = "Background Vox";
          return s;
      },
      [] (HostController& c) { EXPECT_EQ (c.channels[0].label, "Background"); } },
    { "MissingFirstPluginClosesUpAndTheSidechainStillReachesPositionOne",
      []
      {
          RoutingSession s;
          auto missing = storedPlugin (testPlugin ("TenvoraTestGain"));
          missing.pluginIdentifier = juce::String ("/nowhere/Gone.vst3");
          missing.pluginName = juce::String ("Gone");
          s.channels.push_back (storedChannel ({ missing, storedPlugin (testPlugin ("TenvoraTestGain")) }));
          auto keyed = storedPlugin (testPlugin ("TenvoraTestSidechain"));
          keyed.sidechainFromChannel = 0;
          keyed.sidechainFromPlugin = 1;
          s.channels.push_back (storedChannel ({ keyed }));
          return s;
      },
      [] (HostController& c)
      {
          ASSERT_EQ (c.channels[0].slots.size(), 1u);
          EXPECT_EQ (c.channels[0].slots[0].plugin->name, testPlugin ("TenvoraTestGain").name);
          EXPECT_EQ (c.channels[1].slots[0].sidechainSource, c.channels[0].slots[0].id);
          EXPECT_EQ (c.noticeMessage, utf8 ("Not installed, left empty: “Gone” (channel 1)."));
      } },
    { "UnconnectedDeviceAndMissingPluginJoinTheirNotices",
      []
      {
          RoutingSession s;
          s.deviceUID = juce::String ("Scripted:Desk");
          s.deviceName = juce::String ("Desk");
          auto missing = storedPlugin (testPlugin ("TenvoraTestGain"));
          missing.pluginIdentifier = juce::String ("/nowhere/Gone.vst3");
          missing.pluginName.reset();
          s.channels.push_back (storedChannel ({}));
          s.channels.push_back (storedChannel ({ missing }));
          return s;
      },
      [] (HostController& c)
      {
          EXPECT_FALSE (c.selectedDevice().has_value());
          EXPECT_EQ (c.wantedDeviceId(), std::optional<juce::String> ("Scripted:Desk"));
          EXPECT_EQ (c.noticeMessage, notConnected + utf8 (" Not installed, left empty: “?” (channel 2)."));
      } },
    { "ABundleOutsideTheCatalogueStillLoads",
      []
      {
          RoutingSession s;
          auto p = storedPlugin (testPlugin ("TenvoraTestGain"));
          p.pluginName = juce::String ("Named In File");
          s.channels.push_back (storedChannel ({ p }));
          return s;
      },
      [] (HostController& c)
      {
          ASSERT_TRUE (c.channels[0].slots[0].plugin.has_value());
          EXPECT_EQ (c.channels[0].slots[0].plugin->name, "Named In File");
          EXPECT_EQ (c.channels[0].slots[0].plugin->identifier, testPlugin ("TenvoraTestGain").identifier);
          EXPECT_TRUE (c.noticeMessage.isEmpty());
      } },
    { "APluginWithoutIdentityMakesNoSlotAndNoNotice",
      []
      {
          RoutingSession s;
          auto p = storedPlugin (testPlugin ("TenvoraTestGain"));
          p.pluginUniqueId.reset();
          s.channels.push_back (storedChannel ({ p, storedPlugin (testPlugin ("TenvoraTestDelay")) }));
          return s;
      },
      [] (HostController& c)
      {
          ASSERT_EQ (c.channels[0].slots.size(), 1u);
          EXPECT_EQ (c.channels[0].slots[0].plugin->name, testPlugin ("TenvoraTestDelay").name);
          EXPECT_TRUE (c.noticeMessage.isEmpty());
      } },
};

class ApplyEdges : public Sessions, public ::testing::WithParamInterface<ApplyCase>
{
};
}

// Guards against apply rules broken at their edges: place counts, the current place,
// buffer sizes, channel counts and auto-routing, labels, missing plugins with their
// sidechains and notices, bundles outside the catalogue, plugins without identity.
TEST_P (ApplyEdges, AppliesAsTheRulesSay)
{
    controller->setAutoRouting (true);
    controller->selectDevice (boxEntry);
    for (auto& strip : controller->channels)
        strip.setLabel ("old");
    applyAndWait (GetParam().session());
    GetParam().check (*controller);
}

INSTANTIATE_TEST_SUITE_P (Cases, ApplyEdges, ::testing::ValuesIn (applyCases),
                          [] (const ::testing::TestParamInfo<ApplyCase>& row) { return std::string (row.param.name); });

// Guards against a capture that writes fields the slot leaves at their defaults (an
// empty slot with identity, a tempo ratio of 1, a sidechain input of -1).
TEST_F (Sessions, CaptureWritesOnlyTheFieldsThatAreSet)
{
    const auto session = controller->captureSession();
    ASSERT_EQ (session.channels.size(), 24u);
    const auto& p = session.channels[0].plugins.at (0);
    EXPECT_FALSE (p.pluginName.has_value());
    EXPECT_FALSE (p.pluginFormat.has_value());
    EXPECT_FALSE (p.pluginUniqueId.has_value());
    EXPECT_FALSE (p.tempoRatio.has_value());
    EXPECT_FALSE (p.sidechainInput.has_value());
    EXPECT_FALSE (p.bypass.has_value());
    EXPECT_FALSE (p.probedLatency.has_value());
    EXPECT_FALSE (session.view.has_value());

    controller->getView = [] { return RoutingSession::View { 8, 1200, 800, 1.25 }; };
    EXPECT_EQ (controller->captureSession().view->channelsPerPage, 8);
}

// Guards against a capture that copies the plugins' states on the message thread: with
// no instance running, the session, the snapshots and the fingerprint of a background
// save all hold the slot's very bytes.
TEST_F (Sessions, TheCaptureSharesTheStatesItDoesNotHaveToAskFor)
{
    buildShow (*controller);
    const auto& slotState = controller->channels[0].slots[0].state;
    ASSERT_FALSE (slotState.isEmpty());

    const auto session = controller->captureSession();
    EXPECT_TRUE (session.channels[0].plugins[0].pluginStateData.sharesWith (slotState));
    ASSERT_FALSE (session.snapshots.empty());
    EXPECT_TRUE (session.snapshots[0].channels[0][0].state.sharesWith (slotState));

    controller->writeSessionFileInBackground (sessionPath ("Shared.json"));
    waitForWriter();
    const auto& saved = controller->savedFingerprint().snapshotStates();
    ASSERT_FALSE (saved.empty());
    EXPECT_TRUE (saved[0].sharesWith (slotState));
    EXPECT_FALSE (controller->hasUnsavedChanges());

    // Stored again from other bytes: a change, though the state's size is the same.
    controller->channels[0].slots[0].state = gainState (0.5f);
    controller->storeSnapshot (2, true);
    EXPECT_TRUE (controller->hasUnsavedChanges());
}

// Guards against the view hook not being called with the session's view.
TEST_F (Sessions, ApplyHandsTheViewToTheApplication)
{
    std::optional<RoutingSession::View> seen;
    controller->applyView = [&seen] (const RoutingSession::View& v) { seen = v; };
    RoutingSession s;
    s.view = RoutingSession::View { 6, 1000, 700, 1.5 };
    controller->apply (s, "the test", false);
    ASSERT_TRUE (seen.has_value());   // at once, before the device scan
    EXPECT_EQ (seen->channelsPerPage, 6);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));
}

// Guards against the unsaved-changes test answering true without a current file, or
// missing an edit or a plugin parameter change.
TEST_F (Sessions, UnsavedChangesFollowEditsAndTheDirtyFlag)
{
    controller->setChannelLabel (0, "Drums");
    EXPECT_FALSE (controller->hasUnsavedChanges());   // no session file current

    ASSERT_TRUE (controller->saveSession (sessionPath ("A.json")));
    EXPECT_FALSE (controller->hasUnsavedChanges());
    controller->setChannelLabel (0, "Bass");
    EXPECT_TRUE (controller->hasUnsavedChanges());
    controller->setChannelLabel (0, "Drums");
    EXPECT_FALSE (controller->hasUnsavedChanges());

    // A plugin parameter moved: only the dirty flag knows.
    controller->channels[2].slots[0].state = gainState (0.1f);
    EXPECT_FALSE (controller->hasUnsavedChanges());   // channel states are not in the fingerprint
    EXPECT_FALSE (controller->markClean());
}

// Guards against save errors that are not reported, a file made anyway, or a session
// file that changes although nothing was saved.
TEST_F (Sessions, SavingIntoAMissingFolderFailsWithTheErrorLine)
{
    const auto good = sessionPath ("Good.json");
    ASSERT_TRUE (controller->saveSession (good));
    const auto missing = folder.path().getChildFile ("nowhere").getChildFile ("Show.json");

    EXPECT_FALSE (controller->saveSession (missing));
    EXPECT_EQ (controller->errorMessage, utf8 ("Failed to save session to “Show.json”."));
    EXPECT_EQ (controller->sessionFile(), good);

    controller->errorMessage.clear();
    controller->writeSessionFileInBackground (missing);
    waitForWriter();
    EXPECT_EQ (controller->errorMessage, utf8 ("Failed to save session to “Show.json”."));
    EXPECT_EQ (controller->sessionFile(), good);
    EXPECT_FALSE (missing.exists());
    EXPECT_FALSE (missing.getParentDirectory().exists());
}

// Guards against a file that is not a session being applied, or the reader's message
// not reaching the error line.
TEST_F (Sessions, OpeningAFileThatIsNotJsonShowsTheReadersMessage)
{
    const auto file = sessionPath ("Broken.json");
    ASSERT_TRUE (file.replaceWithText ("{ not json"));
    controller->setChannelLabel (0, "Keep");
    controller->openSession (file, false);
    EXPECT_TRUE (controller->errorMessage.startsWith ("Failed to open session: The file isn't valid JSON ("))
        << controller->errorMessage;
    EXPECT_EQ (controller->channels[0].label, "Keep");
    EXPECT_EQ (controller->sessionFile(), juce::File());
    EXPECT_FALSE (controller->applyingSession());
}

// Guards against a FIFO (named like a session, or chosen in the dialog) freezing the
// message thread: only a regular file is read, anything else is unreadable.
TEST_F (Sessions, AFifoIsNeverWaitedFor)
{
    const auto fifo = sessionPath ("Pipe.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    controller->openSession (fifo, false);
    EXPECT_TRUE (controller->errorMessage.startsWith ("Failed to open session: ")) << controller->errorMessage;

    appDataFolder().createDirectory();
    const auto autosaveFifo = HostController::autosaveFile();
    ASSERT_EQ (::mkfifo (autosaveFifo.getFullPathName().toRawUTF8(), 0600), 0);
    controller->restoreAutosave (false);
    EXPECT_EQ (countLogLines ("Ignoring unreadable autosave: "), 1);
    EXPECT_FALSE (controller->applyingSession());
}

// Guards against an unreadable autosave changing the setup, and against the earlier
// program's autosave not being restored (as "the last session", with no session file).
TEST_F (Sessions, RestoreAutosaveTakesTheOlderFolderAndIgnoresAnUnreadableOne)
{
    appDataFolder().createDirectory();
    ASSERT_TRUE (HostController::autosaveFile().replaceWithText ("[1, 2"));
    controller->setChannelLabel (0, "Keep");
    controller->restoreAutosave (false);
    EXPECT_EQ (countLogLines ("Ignoring unreadable autosave: The file isn't valid JSON ("), 1);
    EXPECT_EQ (controller->channels[0].label, "Keep");
    EXPECT_FALSE (controller->applyingSession());

    ASSERT_TRUE (HostController::autosaveFile().deleteFile());
    RoutingSession older = withChannels (2);
    older.deviceUID = juce::String ("Scripted:Desk");
    older.deviceName = juce::String ("Desk");
    const auto olderFile = appDataFolder().getSiblingFile ("ORVANTE").getChildFile ("Autosave.json");
    ASSERT_TRUE (olderFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (olderFile.replaceWithText (sessionToJson (older)));

    controller->restoreAutosave (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));
    EXPECT_EQ (controller->channels[1].label, "C2");
    EXPECT_EQ (controller->noticeMessage,
               utf8 ("“Desk” from the last session isn't connected - it'll be selected as soon as it is, or pick another device."));
    EXPECT_EQ (controller->sessionFile(), juce::File());
}

// Guards against the autosave being written on every edit, before the burst is over, or
// never; and against the periodic one missing its 600 s.
TEST_F (Sessions, AutosaveFollowsTheLastEditAndThePeriod)
{
    const auto file = HostController::autosaveFile();
    controller->setPeriodicAutosave (false);

    for (int i = 0; i < 3; ++i)
    {
        clockNow = 1000.0 + 0.5 * i;
        controller->setChannelLabel (0, "Edit " + juce::String (i));
    }
    clockNow = 1001.99;
    controller_test::tick (*controller);
    EXPECT_FALSE (controller->writerBusy());
    EXPECT_FALSE (file.exists());

    clockNow = 1002.0;
    controller_test::tick (*controller);
    EXPECT_TRUE (controller->writerBusy());
    waitForWriter();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (controller->autosaveDueAt(), 0.0);
    juce::String error;
    EXPECT_EQ (sessionFromJson (file.loadFileAsString(), error)->channels[0].label, "Edit 2");

    clockNow = 1003.0;
    controller_test::tick (*controller);
    EXPECT_FALSE (controller->writerBusy());   // one autosave for the burst
    EXPECT_EQ (controller->sessionFile(), juce::File());   // and it never becomes the session file

    ASSERT_TRUE (file.deleteFile());
    controller->setPeriodicAutosave (true);
    EXPECT_EQ (controller->nextPeriodicAutosave(), 1603.0);
    clockNow = 1602.9;
    controller_test::tick (*controller);
    EXPECT_FALSE (controller->writerBusy());
    clockNow = 1603.0;
    controller_test::tick (*controller);
    EXPECT_TRUE (controller->writerBusy());
    waitForWriter();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (controller->nextPeriodicAutosave(), 2203.0);
}

// Guards against the quit path's autosave returning before the file is written.
TEST_F (Sessions, TheSynchronousAutosaveIsWrittenWhenItReturns)
{
    controller->setChannelLabel (3, "Quit");
    controller->writeSessionFileInBackground (sessionPath ("Running.json"));
    ASSERT_TRUE (controller->autosaveNow());
    juce::String error;
    const auto written = sessionFromJson (HostController::autosaveFile().loadFileAsString(), error);
    ASSERT_TRUE (written.has_value()) << error;
    EXPECT_EQ (written->channels[3].label, "Quit");
    EXPECT_TRUE (sessionPath ("Running.json").existsAsFile());   // the running write finished first
    waitForWriter();
}

// Guards against Save As writing Show.txt as Show.json over an existing Show.json the
// dialog never warned about.
TEST_F (Sessions, AChosenOtherExtensionAsksAgainForAnExistingJsonFile)
{
    const auto json = sessionPath ("Show.json");
    ASSERT_TRUE (json.replaceWithText ("old"));
    dialogs.answers = { sessionPath ("Show.txt") };
    controller->saveSessionWithDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialogs.requests.size() == 2; }));
    EXPECT_EQ (dialogs.requests[0].title, "Save TENVORA Session");
    EXPECT_EQ (dialogs.requests[0].start,
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("TENVORA Session.json"));
    EXPECT_TRUE (dialogs.requests[1].save);
    EXPECT_EQ (dialogs.requests[1].start, json);
    runMessageLoopUntil ([this] { return ! controller->writerBusy(); }, 200);
    EXPECT_EQ (json.loadFileAsString(), "old");   // dismissed the second time
    EXPECT_FALSE (sessionPath ("Show.txt").exists());

    dialogs.answers = { json };
    controller->saveSessionWithDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this, json] { return controller->sessionFile() == json && ! controller->writerBusy(); }));
    EXPECT_NE (json.loadFileAsString(), "old");

    // A new name in another extension is written as json at once.
    dialogs.answers = { sessionPath ("Encore.txt") };
    controller->saveSessionWithDialog();
    EXPECT_EQ (dialogs.requests.back().start, json);   // the current file is proposed
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->sessionFile() == sessionPath ("Encore.json"); }));
    EXPECT_EQ (dialogs.requests.size(), 4u);
}

// Guards against the open dialog applying a dismissed choice or starting the engine.
TEST_F (Sessions, TheOpenDialogOpensTheChosenFileWithoutStarting)
{
    const auto file = sessionPath ("Open.json");
    ASSERT_TRUE (file.replaceWithText (sessionToJson (withChannels (1))));
    controller->loadSessionWithDialog();   // dismissed
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialogs.requests.size() == 1; }));
    EXPECT_FALSE (dialogs.requests[0].save);
    EXPECT_EQ (dialogs.requests[0].title, "Open TENVORA Session");

    dialogs.answers = { file };
    juce::File stored;
    controller->onSessionFileChanged = [&stored] (const juce::File& f) { stored = f; };
    controller->loadSessionWithDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this, file] { return controller->sessionFile() == file; }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));
    EXPECT_EQ (stored, file);
    EXPECT_EQ (controller->channels[0].label, "C1");
    EXPECT_FALSE (controller->running() || controller->starting());
}

// Guards against a write capturing a half-applied setup: the new places with the old
// strips. While the device scan is held, the autosave and a background save wait and a
// synchronous save fails; all run once the strips follow.
TEST_F (Sessions, NoWriteCapturesAHalfAppliedSetup)
{
    controller->selectDevice (boxEntry);
    controller->setChannelLabel (0, "Old");
    const auto showFile = sessionPath ("Show.json");
    ASSERT_TRUE (controller->saveSession (showFile));
    const auto before = showFile.loadFileAsString();

    auto next = withSnapshots (16, { 4 }, 4);
    next.channels.push_back (storedChannel ({}));
    next.channels[0].label = "New";

    // The buffer-size probe of the choice makes the device too: the held one is the scan's.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->supportedBufferRange().has_value(); }));
    type->holdNextConstruction ("Box");
    controller->apply (next, "the test", false);
    ASSERT_TRUE (type->waitForHeldConstruction (testing_support::patientMs));
    ASSERT_NE (controller->placeAt (4), nullptr);   // the places changed at once
    EXPECT_EQ (controller->channels[0].label, "Old");

    controller->autosave();
    controller->writeSessionFileInBackground (sessionPath ("Later.json"));
    EXPECT_FALSE (controller->writerBusy());
    EXPECT_FALSE (controller->saveSession (showFile));
    EXPECT_EQ (controller->errorMessage, utf8 ("Failed to save session to “Show.json”."));
    EXPECT_EQ (showFile.loadFileAsString(), before);
    EXPECT_FALSE (HostController::autosaveFile().exists());

    type->releaseHeldConstruction();
    ASSERT_TRUE (runMessageLoopUntil ([this] {
        return ! controller->applyingSession() && controller->sessionFile() == sessionPath ("Later.json") && ! controller->writerBusy();
    }));
    ASSERT_TRUE (runMessageLoopUntil ([] { return HostController::autosaveFile().existsAsFile(); }));
    waitForWriter();

    juce::String error;
    for (const auto& written : { sessionPath ("Later.json"), HostController::autosaveFile() })
    {
        const auto session = sessionFromJson (written.loadFileAsString(), error);
        ASSERT_TRUE (session.has_value()) << error;
        EXPECT_EQ (session->channels[0].label, "New") << written.getFileName();
        EXPECT_EQ (session->currentSnapshot, 4);
    }
}

// Guards against a start made while an apply waited (here the rebuild of the apply
// before it) playing the strips the rebuild replaced: what plays must be what is shown.
TEST_F (Sessions, AStartDuringTheWaitEndsWithTheNewStripsPlaying)
{
    const auto showWith = [] (const juce::String& label)
    {
        RoutingSession s;
        s.deviceUID = boxEntry.id;
        s.deviceName = boxEntry.name;
        auto c = storedChannel ({ storedPlugin (testPlugin ("TenvoraTestGain")) });
        c.inputChannel = 0;
        c.outputChannel = 0;
        c.label = label;
        s.channels.push_back (c);
        return s;
    };

    controller->apply (showWith ("First"), "the test", true);
    controller->apply (showWith ("Second"), "the test", false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running() && ! controller->starting(); }))
        << controller->errorMessage;

    EXPECT_EQ (controller->channels[0].label, "Second");
    EXPECT_NE (controller->findInstance (controller->channels[0].slots[0].id), nullptr);
}

// Guards against the streamed file text differing from the session text by a byte
// (the fingerprint and every reader rely on the one form).
TEST_F (Sessions, TheWrittenFileIsByteForByteTheSessionText)
{
    const auto golden = juce::File (TENVORA_SOURCE_DIR).getChildFile ("tests/fixtures/session/full-session.json");
    juce::String error;
    const auto session = sessionFromJson (golden.loadFileAsString(), error);
    ASSERT_TRUE (session.has_value()) << error;

    juce::MemoryOutputStream streamed;
    writeSessionJson (*session, streamed);
    EXPECT_EQ (streamed.toUTF8(), sessionToJson (*session));

    appDataFolder().createDirectory();
    controller->apply (*session, "the test", false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); }));
    ASSERT_TRUE (controller->autosaveNow());
    juce::MemoryBlock written;
    ASSERT_TRUE (HostController::autosaveFile().loadFileAsData (written));
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) written.getData(), (int) written.getSize()),
               sessionToJson (controller->captureSession()));
}

// Guards against the catalogue's entry (its name and manufacturer) being passed over
// for a bundle it lists with the same unique id and file.
TEST_F (Sessions, ACataloguedBundleTakesTheCataloguesEntry)
{
    auto listed = testPlugin ("TenvoraTestGain");
    listed.name = "Catalogue Gain";
    listed.manufacturer = "Catalogue Maker";
    auto& catalogue = PluginCatalog::getInstance().vst3;
    const auto before = catalogue;
    catalogue.push_back (listed);

    RoutingSession s;
    auto p = storedPlugin (testPlugin ("TenvoraTestGain"));
    p.pluginName = juce::String ("Name In File");
    s.channels.push_back (storedChannel ({ p }));
    applyAndWait (s);
    catalogue = before;

    ASSERT_TRUE (controller->channels[0].slots[0].plugin.has_value());
    EXPECT_EQ (controller->channels[0].slots[0].plugin->name, "Catalogue Gain");
    EXPECT_EQ (controller->channels[0].slots[0].plugin->manufacturer, "Catalogue Maker");
}
