// The background session writer against the message thread: requests while a write
// runs, synchronous saves that join it, its late and stale results, and a result that
// arrives after the controller is gone. The writes go to real files in a temporary
// folder; each result is posted, so a test that does not pump the message loop keeps
// the first write "under way" for as long as it likes.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "model/SessionFile.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
// Runs everything posted so far: the results of writes that have ended are posted
// before their thread ends, so after a join they are ahead of this marker.
bool runPostedCalls()
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return runMessageLoopUntil ([done] { return *done; });
}

juce::String labelIn (const juce::File& file)
{
    juce::String error;
    const auto session = sessionFromJson (file.loadFileAsString(), error);
    return session.has_value() ? session->channels.at (0).label : "unreadable: " + error;
}

class SessionWriterConcurrency : public ::testing::Test
{
protected:
    ~SessionWriterConcurrency() override { controller_test::release (controller); }

    juce::File path (const juce::String& name) const { return folder.path().getChildFile (name); }

    void label (const juce::String& text) { controller->setChannelLabel (0, text); }

    testing_support::TempHome home;
    testing_support::TempFolder folder;
    std::unique_ptr<HostController> controller = std::make_unique<HostController>();
};
}

// Guards against a writer that writes every request, loses the latest, or writes the
// latest before the first is done.
TEST_F (SessionWriterConcurrency, ThreeQuickSavesWriteTheFirstAndTheThird)
{
    label ("First");
    controller->writeSessionFileInBackground (path ("A.json"));
    label ("Second");
    controller->writeSessionFileInBackground (path ("B.json"));
    label ("Third");
    controller->writeSessionFileInBackground (path ("C.json"));
    EXPECT_TRUE (controller->writerBusy());

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->sessionFile() == path ("C.json") && ! controller->writerBusy(); }));
    EXPECT_EQ (labelIn (path ("A.json")), "First");
    EXPECT_FALSE (path ("B.json").exists());
    EXPECT_EQ (labelIn (path ("C.json")), "Third");
    EXPECT_FALSE (controller->hasUnsavedChanges());
}

// Guards against a synchronous save that does not wait for the running write, or a
// late result of that write taking the session file back.
TEST_F (SessionWriterConcurrency, ASynchronousSaveWaitsAndTheLateResultChangesNothing)
{
    juce::StringArray stored;
    controller->onSessionFileChanged = [&stored] (const juce::File& f) { stored.add (f.getFileName()); };

    label ("Background");
    controller->writeSessionFileInBackground (path ("A.json"));
    label ("Now");
    ASSERT_TRUE (controller->saveSession (path ("B.json")));
    EXPECT_EQ (labelIn (path ("A.json")), "Background");   // written before the save went on
    EXPECT_EQ (labelIn (path ("B.json")), "Now");

    ASSERT_TRUE (runPostedCalls());
    EXPECT_EQ (controller->sessionFile(), path ("B.json"));
    EXPECT_EQ (stored, juce::StringArray ({ "B.json" }));
    EXPECT_FALSE (controller->hasUnsavedChanges());
    EXPECT_FALSE (controller->writerBusy());
}

// Guards against a background save asked after a synchronous save (which joined a
// running write) being lost: the joined write's stale result must neither leave the
// writer busy nor drop the request.
TEST_F (SessionWriterConcurrency, ABackgroundSaveAfterASynchronousOneIsWritten)
{
    label ("A");
    controller->writeSessionFileInBackground (path ("A.json"));
    label ("B");
    ASSERT_TRUE (controller->saveSession (path ("B.json")));
    label ("C");
    controller->writeSessionFileInBackground (path ("C.json"));   // before A's result arrives

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->sessionFile() == path ("C.json") && ! controller->writerBusy(); }));
    EXPECT_EQ (labelIn (path ("C.json")), "C");
    EXPECT_FALSE (controller->hasUnsavedChanges());
}

// Guards against an autosave asked while a session write runs being dropped, or
// written at the same time as it.
TEST_F (SessionWriterConcurrency, AnAutosaveDuringAWriteComesAfterIt)
{
    label ("Saved");
    controller->writeSessionFileInBackground (path ("A.json"));
    label ("Autosaved");
    controller->autosave();
    EXPECT_FALSE (HostController::autosaveFile().exists());

    ASSERT_TRUE (runMessageLoopUntil ([] { return HostController::autosaveFile().existsAsFile(); }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->writerBusy(); }));
    EXPECT_EQ (labelIn (path ("A.json")), "Saved");
    EXPECT_EQ (labelIn (HostController::autosaveFile()), "Autosaved");
    EXPECT_EQ (controller->sessionFile(), path ("A.json"));
}

// Guards against a write's result touching a controller that is gone: the destructor
// joins the writer, the file is complete and the result does nothing.
TEST_F (SessionWriterConcurrency, AResultAfterTheControllerIsGoneDoesNothing)
{
    bool called = false;
    controller->onSessionFileChanged = [&called] (const juce::File&) { called = true; };
    label ("Last");
    controller->writeSessionFileInBackground (path ("A.json"));
    controller.reset();
    EXPECT_EQ (labelIn (path ("A.json")), "Last");
    ASSERT_TRUE (runPostedCalls());
    EXPECT_FALSE (called);
}

// Guards against the writer reading a capture that the message thread changes under it:
// the capture shares the slots' states and the places' lists, and while the file is
// written the places are stored again, renamed and cleared and the slot's state is
// replaced. The file holds the setup as it was when the save was asked for.
TEST_F (SessionWriterConcurrency, ThePlacesChangeWhileTheWriterReadsItsCopy)
{
    auto& strip = controller->channels[0];
    controller_test::addPlugin (strip, controller_test::testPlugin ("TenvoraTestGain"));
    strip.slots[0].state = SharedBlock ("before", 6);
    for (int place = 0; place < 8; ++place)
        controller->storeSnapshot (place, true);
    label ("Asked");

    controller->writeSessionFileInBackground (path ("A.json"));
    for (int round = 0; round < 50; ++round)
    {
        strip.slots[0].state = SharedBlock ("after", 5);
        for (int place = 0; place < 8; ++place)
        {
            controller->storeSnapshot (place, true);
            controller->renameSnapshot (place, "Round " + juce::String (round));
        }
        controller->clearSnapshot (7);
        label ("Round " + juce::String (round));
    }

    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->sessionFile() == path ("A.json") && ! controller->writerBusy(); }));
    juce::String error;
    const auto written = sessionFromJson (path ("A.json").loadFileAsString(), error);
    ASSERT_TRUE (written.has_value()) << error;
    EXPECT_EQ (written->channels[0].label, "Asked");
    EXPECT_EQ (written->channels[0].plugins[0].pluginStateData, SharedBlock ("before", 6));
    ASSERT_EQ (written->snapshots.size(), 8u);
    for (const auto& snapshot : written->snapshots)
    {
        EXPECT_FALSE (snapshot.name.startsWith ("Round")) << snapshot.name;
        EXPECT_EQ (snapshot.channels[0].at (0).state, SharedBlock ("before", 6));
    }
}

// Guards against a write still under way when another session is opened taking the
// session file back, or a save asked during it writing the opened setup into the
// earlier show's file.
TEST_F (SessionWriterConcurrency, OpeningASessionWhileAWriteRunsKeepsTheOpenedFileCurrent)
{
    label ("Other");
    ASSERT_TRUE (controller->saveSession (path ("B.json")));

    label ("Show");
    controller->writeSessionFileInBackground (path ("A.json"));
    controller->writeSessionFileInBackground (path ("A.json"));   // waits for the first
    controller->openSession (path ("B.json"), false);

    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession() && ! controller->writerBusy(); }));
    ASSERT_TRUE (runPostedCalls());
    EXPECT_EQ (controller->sessionFile(), path ("B.json"));
    EXPECT_EQ (labelIn (path ("A.json")), "Show");
    EXPECT_EQ (labelIn (path ("B.json")), "Other");
    EXPECT_EQ (controller->channels[0].label, "Other");
    EXPECT_FALSE (controller->hasUnsavedChanges());
}
