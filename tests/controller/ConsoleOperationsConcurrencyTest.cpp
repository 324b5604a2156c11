// The console's commands arriving on the link's thread while plugin threads grab
// parameters and the message thread's timer follows the touch and feeds the client;
// also run under ThreadSanitizer.
#include "ConsoleHost.h"

#include <atomic>
#include <thread>

using console_host::Arg;
using console_host::ConsoleHost;
using console_host::ok;
using controller_test::tick;

class ConsoleOperationsConcurrency : public ConsoleHost {};

// Guards against the console's commands, the touch tracking and the feeding of the
// client touching shared state off the message thread, or answers and lists that go
// out of step with the places while gestures come from other threads.
TEST_F (ConsoleOperationsConcurrency, CommandsGesturesAndFeedingMeetOnlyThroughTheirLocksAndAtomics)
{
    controller->setSnapshotsEnabled (true);
    start();
    connect();
    ASSERT_NE (link, nullptr);

    // Plugin threads grab every parameter of both plugins, over and over.
    std::atomic<bool> stop { false };
    std::vector<std::thread> grabbers;
    for (int c = 0; c < 2; ++c)
    {
        auto* plugin = instance (c);
        grabbers.emplace_back ([plugin, &stop]
        {
            while (! stop.load())
                for (auto* parameter : plugin->getParameters())
                {
                    parameter->beginChangeGesture();
                    parameter->endChangeGesture();
                }
        });
    }

    int id = 1, storedCount = 0;
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        EXPECT_EQ (reply ("StoreSnapshotAs", { Arg::i (id), Arg::i (1), Arg::i (storedCount), Arg::s ("Round " + std::to_string (round)) }),
                   ok (id, "StoreSnapshotAs"));
        ++id;
        ++storedCount;
        EXPECT_EQ (reply ("ChangeControllerValue", { Arg::i (id), Arg::i (round % 2 == 0 ? 1 : -1) }), ok (id, "ChangeControllerValue"));
        ++id;
        EXPECT_EQ (reply ("SetSnapshotName", { Arg::i (id), Arg::i (1), Arg::i (0), Arg::s ("First") }), ok (id, "SetSnapshotName"));
        ++id;
        if (round % 4 == 3)
        {
            EXPECT_EQ (reply ("DeleteSnapshot", { Arg::i (id), Arg::i (1), Arg::i (0) }), ok (id, "DeleteSnapshot"));
            ++id;
            --storedCount;
        }
        tick (*controller);
    }

    stop = true;
    for (auto& thread : grabbers)
        thread.join();

    // The console's list is the places, numbered by console index.
    std::string expected = "GiveListOfSnapshot [" + std::to_string (id) + ", " + std::to_string (storedCount);
    int index = 0;
    for (const auto& [place, name] : stored())
        expected += ", " + std::to_string (index++) + ", \"" + name + "\"";
    expected += "]";
    EXPECT_EQ (index, storedCount);
    EXPECT_EQ (reply ("GetListOfSnapshots", { Arg::i (id) }), expected);
}
