// The autosave against a program that is killed for real: the helper program
// autosaves in a loop, the test SIGKILLs it at 50 moments over its write cycle (half
// of them while its temporary exists), and each time a fresh controller restores the
// autosave. What it restores must be a complete session from an edit that was asked
// for, no older than the last one whose write had finished.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "model/Log.h"
#include "platform/DurableFile.h"
#include "platform/SpawnedProcess.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>

using testing_support::runMessageLoopUntil;

namespace
{
struct Progress
{
    int asked = 0;
    int done = 0;
};

Progress readProgress (const juce::File& file)
{
    Progress p;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    for (const auto& line : lines)
    {
        if (line.startsWith ("ask "))
            p.asked = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        else if (line.startsWith ("done "))
            p.done = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    }
    return p;
}

bool temporaryExists (const juce::File& target)
{
    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false,
                                                            durable_file::temporaryPrefix (target) + "*", juce::File::findFiles))
    {
        (void) entry;
        return true;
    }
    return false;
}

// Spins until the condition holds or the safety net runs out.
template <typename Condition>
bool spinUntil (Condition condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
    while (! condition())
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
    return true;
}
}

// Guards against an autosave that a crash can leave empty, truncated or older than a
// write that had finished, or a killed write's temporary being restored.
TEST (CrashRestore, AKilledAutosaveAlwaysRestoresACompleteRecentSession)
{
    testing_support::TempHome home;
    ASSERT_TRUE (appDataFolder().createDirectory());
    const auto autosave = HostController::autosaveFile();
    const auto progressFile = home.home().getChildFile ("progress.txt");
    int killedWithTemporary = 0;
    int restored = 0;

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        autosave.deleteFile();
        progressFile.deleteFile();

        SpawnedProcess helper;
        ASSERT_TRUE (helper.start ({ TENVORA_SESSION_HELPER, progressFile.getFullPathName() }));

        // A few finished writes first, then a moment that moves over the write cycle.
        const int warmUp = 1 + round % 3;
        ASSERT_TRUE (spinUntil ([&] { return readProgress (progressFile).done >= warmUp || ! helper.isRunning(); }));
        ASSERT_TRUE (helper.isRunning()) << "the helper ended by itself";

        if (round % 2 == 0)
        {
            ASSERT_TRUE (spinUntil ([&] { return temporaryExists (autosave); }));
        }
        else
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds ((round * 1237) % 40000);
            while (std::chrono::steady_clock::now() < until)
            {
            }
        }
        const bool hadTemporary = temporaryExists (autosave);
        helper.killAndReap();
        killedWithTemporary += hadTemporary ? 1 : 0;

        const auto progress = readProgress (progressFile);
        ASSERT_GE (progress.done, warmUp);

        auto controller = std::make_unique<HostController>();
        const int unreadableBefore = controller_test::countLogLines ("Ignoring unreadable autosave");
        controller->restoreAutosave (false);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! controller->applyingSession(); }));
        EXPECT_EQ (controller_test::countLogLines ("Ignoring unreadable autosave"), unreadableBefore);

        const int edit = controller->channels[0].label.getIntValue();
        EXPECT_GE (edit, progress.done);
        EXPECT_LE (edit, progress.asked);
        EXPECT_EQ (controller->channels[23].label, controller->channels[0].label);
        EXPECT_EQ (controller->sessionFile(), juce::File());
        restored += edit > 0 ? 1 : 0;
        controller_test::release (controller);
    }

    EXPECT_EQ (restored, 50);
    EXPECT_GE (killedWithTemporary, 25);
}
