// Hardware-change watching: the sound device folder, the JACK server's socket and the
// hand-over of every notification to the message thread.
#include "engine/SystemAudioDevices.h"
#include "platform/DeviceFolderWatcher.h"
#include "platform/JackServerWatch.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::TempFolder;

namespace
{
// How long to keep pumping after a call has arrived, to see that no second one follows.
constexpr int settleMs = 150;

// Counts the watcher's calls and checks that each comes on the message thread.
struct Calls
{
    // The returned function keeps a pointer to this object, so the Calls must outlive the watcher
    // that holds it. The tests declare it before the watcher, which is therefore destroyed first.
    std::function<void()> function()
    {
        return [this] {
            // A call from the wrong thread is recorded in a flag that the test reads later, and is
            // still counted.
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                offMessageThread = true;
            ++count;
        };
    }

    // Atomic because a call on a wrong thread would otherwise race with the test reading the
    // count.
    std::atomic<int> count { 0 };
    std::atomic<bool> offMessageThread { false };
};

// A change function called on a watcher's own thread, waited for with a deadline.
struct ThreadCalls
{
    std::function<void()> function()
    {
        // Captures this, so the object has to be declared before the watcher whose thread calls
        // it.
        return [this] {
            {
                // The inner scope releases the lock before the notify, so a woken waiter can take
                // the mutex straight away.
                const std::lock_guard lock (mutex);
                ++count;
            }
            changed.notify_all();
        };
    }

    // Waits for a total since construction, not for new calls: waitFor (2) returns at once if two
    // calls have already come. The predicate is checked before sleeping, so a call that arrives
    // early is not missed. Returns false if the deadline passes first.
    bool waitFor (int atLeast, int timeoutMs = testing_support::patientMs)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return count >= atLeast; });
    }

    int value()
    {
        const std::lock_guard lock (mutex);
        return count;
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex, for reading as well as writing.
    int count = 0;
};

// One way of changing the folder. prepare sets up the files before the watcher exists, so its own
// changes are not reported; change runs while the watcher is listening.
struct FolderChange
{
    const char* name;
    std::function<void (const juce::File& folder, const juce::File& outside)> prepare;
    std::function<void (const juce::File& folder, const juce::File& outside)> change;
};

// Lets GoogleTest print a case by its name when a test fails, instead of dumping the bytes of the
// struct.
std::ostream& operator<< (std::ostream& out, const FolderChange& c)
{
    return out << c.name;
}
}

class SoundFolderChange : public ::testing::TestWithParam<FolderChange>
{
};

TEST_P (SoundFolderChange, PostsOnceToTheMessageThread)
{
    TempFolder temp;
    const auto snd = temp.path().getChildFile ("snd");
    const auto outside = temp.path().getChildFile ("elsewhere");
    ASSERT_TRUE (snd.createDirectory());
    ASSERT_TRUE (outside.createDirectory());
    // Has to come before the watcher is made, or a file created here would count as the change
    // under test.
    GetParam().prepare (snd, outside);

    Calls calls;
    auto watcher = SystemAudioDevices::watchChanges (calls.function(), { snd, temp.path().getChildFile ("jack") });
    // The watch must already be in place, because a change made earlier would bring no call and
    // the wait below would time out.
    ASSERT_TRUE (watcher->isWatchingSoundDevices());

    GetParam().change (snd, outside);
    // Returns at the first call. The further pumping then gives a second one time to arrive, so
    // the exact count of 1 means something.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.count.load() >= 1; }));
    runMessageLoopFor (settleMs);
    EXPECT_EQ (calls.count.load(), 1);
    EXPECT_FALSE (calls.offMessageThread);
}

INSTANTIATE_TEST_SUITE_P (
    Entries, SoundFolderChange,
    ::testing::Values (
        FolderChange { "CreatingANode",
                       [] (const juce::File&, const juce::File&) {},
                       [] (const juce::File& snd, const juce::File&) { snd.getChildFile ("pcmC1D0p").create(); } },
        FolderChange { "RemovingANode",
                       [] (const juce::File& snd, const juce::File&) { snd.getChildFile ("pcmC1D0p").create(); },
                       [] (const juce::File& snd, const juce::File&) { snd.getChildFile ("pcmC1D0p").deleteFile(); } },
        FolderChange { "CreatingAFolder",
                       [] (const juce::File&, const juce::File&) {},
                       [] (const juce::File& snd, const juce::File&) { snd.getChildFile ("by-id").createDirectory(); } },
        FolderChange { "MovingANodeIn",
                       [] (const juce::File&, const juce::File& outside) { outside.getChildFile ("controlC1").create(); },
                       [] (const juce::File& snd, const juce::File& outside) {
                           // The file already exists in the sibling folder, so the watched folder
                           // sees an entry moved in rather than one created.
                           outside.getChildFile ("controlC1").moveFileTo (snd.getChildFile ("controlC1"));
                       } },
        FolderChange { "MovingANodeOut",
                       [] (const juce::File& snd, const juce::File&) { snd.getChildFile ("controlC1").create(); },
                       [] (const juce::File& snd, const juce::File& outside) {
                           snd.getChildFile ("controlC1").moveFileTo (outside.getChildFile ("controlC1"));
                       } }),
    [] (const ::testing::TestParamInfo<FolderChange>& p) { return std::string (p.param.name); });

TEST (DeviceWatcher, UsingANodeIsNoHardwareChange)
{
    TempFolder temp;
    const auto snd = temp.path().getChildFile ("snd");
    const auto node = snd.getChildFile ("pcmC0D0p");
    // create() also makes the missing snd folder, so both exist before the watcher starts.
    ASSERT_TRUE (node.create());

    Calls calls;
    auto watcher = SystemAudioDevices::watchChanges (calls.function(), { snd, temp.path().getChildFile ("jack") });

    {
        // The scope closes the stream, so the write is flushed and the file closed before it is
        // read back.
        juce::FileOutputStream out (node);
        ASSERT_TRUE (out.openedOk());
        out.writeText ("samples", false, false, nullptr);
    }
    // Read for its effect on the node, since opening and reading must not count as a change
    // either; the text itself is not needed.
    [[maybe_unused]] const auto read = node.loadFileAsString();
    runMessageLoopFor (settleMs);
    EXPECT_EQ (calls.count.load(), 0);

    // A real change must still get through. Without this, the zero above would also pass with a
    // watcher that reports nothing.
    ASSERT_TRUE (snd.getChildFile ("pcmC1D0p").create());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return calls.count.load() >= 1; }));
}

TEST (DeviceWatcher, NotificationsBeforeTheCallRunsAreFoldedIntoOne)
{
    TempFolder temp;
    Calls calls;
    // Nothing in the test touches this folder, so the calls counted come from the direct
    // notifications below.
    auto watcher = SystemAudioDevices::watchChanges (calls.function(), { temp.path(), temp.path() });

    // As a device type reporting several changes in a row would.
    for (int i = 0; i < 5; ++i)
        watcher->audioDeviceListChanged();

    // The message loop has not run during the five notifications, so they are all pending together
    // and must end as one call.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.count.load() >= 1; }));
    runMessageLoopFor (settleMs);
    EXPECT_EQ (calls.count.load(), 1);

    // A notification after the call has run posts again.
    watcher->audioDeviceListChanged();
    // The total goes from 1 to 2, which shows that the folding ends once the call has run.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return calls.count.load() >= 2; }));
}

TEST (DeviceWatcher, NothingIsCalledOnceTheWatcherIsGone)
{
    TempFolder temp;
    Calls calls;
    auto watcher = SystemAudioDevices::watchChanges (calls.function(), { temp.path(), temp.path() });
    watcher->audioDeviceListChanged();   // posted, not yet run
    // Destroyed while its call is still waiting in the message queue; pumping afterwards must not
    // run it.
    watcher.reset();

    runMessageLoopFor (settleMs);
    EXPECT_EQ (calls.count.load(), 0);
}

TEST (DeviceFolderWatcher, WaitsForAFolderThatDoesNotExistYetAndForItsReturn)
{
    TempFolder temp;
    const auto snd = temp.path().getChildFile ("snd");

    ThreadCalls calls;
    DeviceFolderWatcher watcher (snd, calls.function());
    // A missing folder is not a failure as long as its parent exists.
    EXPECT_FALSE (watcher.isWatchingFolder());
    EXPECT_FALSE (watcher.hasFailed());

    // The first sound card makes the folder.
    ASSERT_TRUE (snd.createDirectory());
    // Each step waits for its own call before the next change, so two changes cannot merge and the
    // totals stay predictable: 1 for the folder, 2 for the node, 3 and 4 for their removal, 5 and
    // 6 for their return.
    ASSERT_TRUE (calls.waitFor (1));
    // Read straight after the call, so the watcher has to update this state before it calls.
    EXPECT_TRUE (watcher.isWatchingFolder());

    ASSERT_TRUE (snd.getChildFile ("controlC0").create());
    ASSERT_TRUE (calls.waitFor (2));

    // The folder goes with the last card, and comes back with the next one.
    ASSERT_TRUE (snd.getChildFile ("controlC0").deleteFile());
    ASSERT_TRUE (calls.waitFor (3));
    // A folder can be deleted this way only when it is empty, hence the node goes first.
    ASSERT_TRUE (snd.deleteFile());
    ASSERT_TRUE (calls.waitFor (4));
    EXPECT_FALSE (watcher.isWatchingFolder());

    ASSERT_TRUE (snd.createDirectory());
    ASSERT_TRUE (calls.waitFor (5));
    EXPECT_TRUE (watcher.isWatchingFolder());
    ASSERT_TRUE (snd.getChildFile ("controlC1").create());
    EXPECT_TRUE (calls.waitFor (6));
    EXPECT_EQ (calls.value(), 6);
}

TEST (DeviceFolderWatcher, FailsOpenlyWhenNeitherTheFolderNorItsParentExist)
{
    TempFolder temp;
    ThreadCalls calls;
    // The folder "no" is missing too, which leaves no existing parent in which to wait for "snd".
    DeviceFolderWatcher watcher (temp.path().getChildFile ("no").getChildFile ("snd"), calls.function());
    EXPECT_TRUE (watcher.hasFailed());
    EXPECT_FALSE (watcher.isWatchingFolder());
}

TEST (JackServerWatch, OnlyTheServersOwnSocketCounts)
{
    TempFolder temp;
    const auto socket = JackServerWatch::socketName ("mine");
    // For user id 1000 this gives jack_mine_1000_0.
    EXPECT_EQ (socket, "jack_mine_" + juce::String (static_cast<int> (::getuid())) + "_0");

    ThreadCalls own, everything;
    JackServerWatch watch (own.function(), temp.path(), "mine");
    // An unfiltered watcher on the same folder. Its call shows that the foreign files did cause
    // events there.
    DeviceFolderWatcher all (temp.path(), everything.function());
    ASSERT_TRUE (watch.isWatching());

    // Another server's socket and the own server's other files.
    ASSERT_TRUE (temp.path().getChildFile (JackServerWatch::socketName ("other")).create());
    ASSERT_TRUE (temp.path().getChildFile ("jack_sem.0_mine_system").create());
    ASSERT_TRUE (everything.waitFor (1));

    ASSERT_TRUE (temp.path().getChildFile (socket).create());
    ASSERT_TRUE (own.waitFor (1));
    // The socket's removal counts as well as its creation.
    ASSERT_TRUE (temp.path().getChildFile (socket).deleteFile());
    ASSERT_TRUE (own.waitFor (2));
    // One creation and one removal; a call for either foreign file would push the total past 2.
    EXPECT_EQ (own.value(), 2);
}

TEST (JackServerWatch, FollowsTheServerThisProcessConnectsTo)
{
    const char* previous = std::getenv ("JACK_DEFAULT_SERVER");
    // Copied before the variable is changed, because setenv may invalidate the text that getenv
    // points to.
    const juce::String kept = previous != nullptr ? juce::String (previous) : juce::String();

    ::setenv ("JACK_DEFAULT_SERVER", "stage", 1);
    // The name must follow the environment at the time of each call; a value remembered from the
    // first call would fail the next check.
    EXPECT_EQ (JackServerWatch::currentServerName(), "stage");
    ::unsetenv ("JACK_DEFAULT_SERVER");
    EXPECT_EQ (JackServerWatch::currentServerName(), "default");

    // The old pointer is only compared with null here, and the text comes from the copy. If the
    // variable was not set before, the unsetenv above has already restored that.
    if (previous != nullptr)
        ::setenv ("JACK_DEFAULT_SERVER", kept.toRawUTF8(), 1);
}
