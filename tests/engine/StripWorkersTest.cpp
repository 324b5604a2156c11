// The strip workers: every entry exactly once per pass, whichever policy and whether or
// not the workers help; the help rule that lets idle workers sleep; the workers' names,
// numbers and scheduling, and the rule that a worker ranked below the waiting thread
// stays out.
#include "EngineRig.h"

#include "engine/StripWorkers.h"
#include "platform/AudioThreadPriority.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Whether this process may give threads a real-time class.
bool mayUseRealtime()
{
    rlimit limit {};
    return ::geteuid() == 0 || (::getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0);
}

// The entries' clock in these tests: each thread's own count of microseconds, moved on
// by the entries it runs, so a pass's measured work is what its entries declare and
// not what a loaded machine makes of it.
thread_local std::int64_t testMicros = 0;
std::int64_t testClock() noexcept { return testMicros; }

void useTestClock (StripWorkers& workers)
{
    workers.clock = &testClock;
    workers.clockFrequency = 1000000;
}

// A 64-frame block at 48 kHz in testClock ticks: 1333.
constexpr std::int64_t blockMicros = 64 * 1000000 / 48000;

// Waits for the condition, polling every millisecond, at most the long safety net.
template <typename Condition>
bool waitFor (Condition&& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool waitForRanks (const StripWorkers& workers)
{
    for (int tries = 0; tries < 5000; ++tries)
    {
        bool all = true;
        for (int i = 0; i < workers.size(); ++i)
            all = all && workers.worker (i)->rank() >= 0;
        if (all)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}
}

//==============================================================================
struct PassCase
{
    const char* name;
    int workers;
    int entries;
    double spinBlocks;
    StripWorkers::Policy policy;
    // Whether the entries turn heavy and light by turns, and the policy flips, so that
    // the workers start and stop helping many times within the run; and how many times
    // at least. (With two entries a heavy pass counts towards spinning only when the
    // audio thread takes both, which a worker woken in time can prevent.)
    bool switching = false;
    int minimumTurns = 0;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const PassCase& c, std::ostream* os) { *os << c.name; }

class StripWorkersConcurrency : public ::testing::TestWithParam<PassCase> {};

TEST_P (StripWorkersConcurrency, EveryEntryRunsExactlyOncePerPass)
{
    const auto& c = GetParam();
    constexpr int minimumPasses = 3000;
    const bool workersExpected = c.workers > 0 && c.entries > 1;

    StripWorkers workers;
    std::vector<std::atomic<int>> lastPass ((size_t) c.entries);
    std::atomic<int> wrong { 0 }, offAudioThread { 0 };
    std::atomic<std::int64_t> entryMicros { 0 };   // what each entry declares it took
    int pass = 0;   // written by the audio thread before each pass
    std::thread::id audioThread;

    workers.job = [&] (int i)
    {
        int expected = pass - 1;
        if (i < 0 || i >= c.entries || ! lastPass[(size_t) i].compare_exchange_strong (expected, pass))
            ++wrong;
        if (std::this_thread::get_id() != audioThread)
            ++offAudioThread;

        // A few microseconds of work, as a plugin chain would take: with an empty job the
        // audio thread can finish a two-entry pass before a woken worker gets to claim
        // anything, and on a loaded machine that can hold for every pass.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (5);
        while (std::chrono::steady_clock::now() < until) {}
        testMicros += entryMicros.load();
    };
    useTestClock (workers);
    workers.policy = c.policy;
    workers.spinBlocks = c.spinBlocks;
    workers.holdSeconds = workers.probeSeconds = 20.0 * 64 / 48000;   // 20 passes: many turns within the run
    workers.start (c.workers, 48000.0, 64);
    ASSERT_EQ (workers.size(), c.workers);
    // Threads that have not started yet cannot take part in the first passes.
    ASSERT_TRUE (waitForRanks (workers));

    // At least minimumPasses; where workers are expected to take part, on until one has
    // (a loaded machine may keep them off a CPU for a while). Switching: every 100
    // passes the entries turn heavy (a whole block of work per pass) or light, every
    // 350 the policy flips.
    int passes = 0, turns = 0;
    std::thread audio ([&]
    {
        audioThread = std::this_thread::get_id();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
        bool wasHelping = workers.helping();
        for (pass = 1;; ++pass)
        {
            if (c.switching)
            {
                entryMicros = (pass / 100) % 2 == 0 ? 0 : blockMicros / c.entries + 1;
                workers.policy = (pass / 350) % 2 == 0 ? c.policy : StripWorkers::Policy::alwaysHelp;
            }
            workers.runAll (c.entries);
            if (workers.helping() != wasHelping)
            {
                wasHelping = ! wasHelping;
                ++turns;
            }
            if (pass >= minimumPasses && (! workersExpected || offAudioThread.load() > 0 || std::chrono::steady_clock::now() > giveUp))
                break;
        }
        passes = pass;
    });
    audio.join();

    EXPECT_EQ (wrong.load(), 0) << "an entry ran twice in a pass or was missed in one";
    for (int i = 0; i < c.entries; ++i)
        EXPECT_EQ (lastPass[(size_t) i].load(), passes) << "entry " << i;
    if (! workersExpected)
    {
        EXPECT_EQ (offAudioThread.load(), 0) << "without workers, or for one entry, everything runs on the audio thread";
    }
    else
    {
        EXPECT_GT (offAudioThread.load(), 0) << "the workers never took part";
    }
    if (c.switching)
    {
        EXPECT_GE (turns, c.minimumTurns) << "the workers did not start and stop helping by turns";
    }

    workers.clearWorkers();
    EXPECT_EQ (workers.size(), 0);
}

constexpr auto always = StripWorkers::Policy::alwaysHelp;
constexpr auto whenNeeded = StripWorkers::Policy::helpWhenNeeded;

INSTANTIATE_TEST_SUITE_P (Passes, StripWorkersConcurrency,
                          ::testing::Values (PassCase { "NoWorkers", 0, 24, 1.5, whenNeeded },
                                             PassCase { "OneEntryStaysOnTheAudioThread", 3, 1, 1.5, always },
                                             PassCase { "TwoEntriesThreeWorkers", 3, 2, 1.5, always },
                                             PassCase { "MoreEntriesThanThreads", 3, 24, 1.5, always },
                                             PassCase { "SevenWorkers", 7, 24, 1.5, always },
                                             PassCase { "FourteenWorkers", 14, 24, 1.5, always },
                                             PassCase { "SleepingHandOffOnly", 7, 24, 0.0, always },
                                             PassCase { "ManyEntries", 5, 200, 1.5, always },
                                             PassCase { "HelpComingAndGoingThreeWorkers", 3, 24, 1.5, whenNeeded, true, 10 },
                                             PassCase { "HelpComingAndGoingSevenWorkers", 7, 24, 1.5, whenNeeded, true, 10 },
                                             PassCase { "HelpComingAndGoingTwoEntries", 3, 2, 1.5, whenNeeded, true }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// The help rule pass by pass, with a heavy pass 10 ticks beyond its longest entry, a
// release threshold of 5, a hold of 4 passes and a probe every 4. Each character of passes is one pass:
// 's' shared with spinning workers, and passes the waiting thread started alone: '.'
// light (0 ticks), 'b' busy (7 ticks, above the release threshold), 'H' heavy (it called
// the workers in; 24 ticks, 12 beyond its longest entry), 'L' long by one entry (it
// called; 12 ticks, all in one entry), 'm' as much work as a heavy one without calling. Each character of expected says what comes after
// that pass: 'S' a shared pass, 'p' a probe (alone, the workers spinning), '-' a pass
// alone with the workers asleep.
struct RuleCase
{
    const char* name;
    const char* passes;
    const char* expected;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const RuleCase& c, std::ostream* os) { *os << c.name; }

class HelpRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P (HelpRule, DecidesFromThePassesRunAloneWhetherTheWorkersSpin)
{
    const auto& c = GetParam();
    StripWorkers::HelpRule rule;
    rule.reset (10, 5, 4, 4);
    ASSERT_TRUE (rule.shareNext()) << "a start begins with the workers spinning";

    std::string after;
    for (const char* p = c.passes; *p != 0; ++p)
    {
        if (*p == 's')
            rule.noteShared();
        else if (*p == 'H')
            rule.noteAlone (true, 24, 12);
        else if (*p == 'L')
            rule.noteAlone (true, 12, 0);
        else if (*p == 'm')
            rule.noteAlone (false, 20, 12);
        else
            rule.noteAlone (false, *p == 'b' ? 7 : 0, 0);
        after += rule.shareNext() ? 'S' : rule.helping() ? 'p' : '-';
    }
    EXPECT_EQ (after, c.expected) << c.passes;
}

INSTANTIATE_TEST_SUITE_P (StripWorkers, HelpRule,
                          ::testing::Values (
                              // Idle workers must go to sleep once a probe after a hold finds the passes light.
                              RuleCase { "ALightProbeLetsTheWorkersSleep", "ssss...", "SSSp---" },
                              // The workers must stay while the probe needs them or is busy, and probe again a hold later.
                              RuleCase { "AProbeThatCalledKeepsThemSpinning", "ssssHssss.", "SSSpSSSSp-" },
                              RuleCase { "ABusyProbeKeepsThemSpinning", "ssssbsss", "SSSpSSSS" },
                              // One pass kept off its CPU must not set every worker spinning.
                              RuleCase { "OneHeavyPassDoesNotStartTheSpinning", "ssss.H....", "SSSp------" },
                              RuleCase { "PassesLongByOneEntryDoNot", "ssss.LL.L", "SSSp-----" },
                              // Heavy strips must bring the spinning back.
                              RuleCase { "TwoHeavyPassesWithinTheHoldStartIt", "ssss.H..H", "SSSp----S" },
                              RuleCase { "HeavyPassesFartherApartThanTheHoldDoNot", "ssss.H....H", "SSSp-------" },
                              // Work between the thresholds, never calling, must not start it either.
                              RuleCase { "BusyPassesAloneNeverStartIt", "ssss.bbbbbb", "SSSp-------" },
                              RuleCase { "PassesThatDidNotCallNeverStartIt", "ssss.mm.m", "SSSp-----" },
                              // Passes heavy now and then keep it, one probe after another.
                              RuleCase { "ProbesThatCallHoldItOnAndOn", "ssss.H.HssssHssssH", "SSSp---SSSSpSSSSpS" }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Idle workers must sleep instead of spinning (a running engine with light strips kept
// every worker's core busy) and take no part in light passes; they must come back to
// help once the strips turn heavy.
TEST (StripWorkersHelpConcurrency, WorkersSleepThroughLightPassesAndHelpWithHeavyOnes)
{
    constexpr int count = 3, entries = 24;
    StripWorkers workers;
    std::atomic<int> offAudio { 0 };
    std::atomic<std::int64_t> entryMicros { 0 };
    std::thread::id audioThread;
    workers.job = [&] (int)
    {
        if (std::this_thread::get_id() != audioThread)
            ++offAudio;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (5);
        while (std::chrono::steady_clock::now() < until) {}
        testMicros += entryMicros.load();
    };
    useTestClock (workers);
    workers.holdSeconds = workers.probeSeconds = 30.0 * 64 / 48000;   // 30 passes
    constexpr int hold = 30;
    workers.start (count, 48000.0, 64);
    ASSERT_TRUE (waitForRanks (workers));
    EXPECT_EQ (workers.takingPart(), std::nullopt) << "before any pass the workers do not know the audio thread's scheduling";

    std::vector<std::string> seen;
    std::thread audio ([&]
    {
        audioThread = std::this_thread::get_id();
        const auto look = [&] (const char* what) { seen.push_back (std::string (what) + (workers.helping() ? " helping" : " alone")); };

        // Light passes: the help goes after the hold, and the passes stay on this thread.
        for (int pass = 0; pass < hold; ++pass)
            workers.runAll (entries);
        look ("a hold of light passes");
        workers.runAll (entries);
        look ("one more");
        seen.push_back (waitFor ([&] { return workers.sleeping() == count; }) ? "asleep" : "awake");
        offAudio = 0;
        for (int pass = 0; pass < 500; ++pass)
            workers.runAll (entries);
        seen.push_back (offAudio.load() == 0 ? "light passes alone" : "light passes shared");

        // Heavy passes, a whole block of work each: shared from the third on, and the
        // workers take part (a loaded machine may keep them off a CPU for a while).
        entryMicros = blockMicros / entries + 1;
        workers.runAll (entries);
        look ("one heavy pass");
        workers.runAll (entries);
        look ("two");
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
        for (int pass = 0; pass < 300 || (offAudio.load() == 0 && std::chrono::steady_clock::now() < giveUp); ++pass)
            workers.runAll (entries);
        look ("heavy passes");
        seen.push_back (offAudio.load() > 0 ? "workers took part" : "workers stayed out");

        // Light again: back to sleep.
        entryMicros = 0;
        for (int pass = 0; pass <= hold; ++pass)
            workers.runAll (entries);
        look ("light again");
        seen.push_back (waitFor ([&] { return workers.sleeping() == count; }) ? "asleep" : "awake");
    });
    audio.join();

    EXPECT_EQ (seen, (std::vector<std::string> { "a hold of light passes helping", "one more alone", "asleep", "light passes alone",
                                                 "one heavy pass alone", "two helping", "heavy passes helping", "workers took part",
                                                 "light again alone", "asleep" }));
    EXPECT_EQ (workers.takingPart(), count) << "all workers run at the audio thread's scheduling";
}

// A long pass among light ones, with the workers asleep, must call them in for the
// entries left (heavy strips now and then would otherwise run on the audio thread
// alone), and must not set them spinning.
TEST (StripWorkersHelpConcurrency, ALongPassCallsTheSleepingWorkersIn)
{
    constexpr int count = 3, entries = 24;
    StripWorkers workers;
    std::atomic<int> offAudio { 0 };
    std::atomic<bool> heavy { false };
    std::thread::id audioThread;
    workers.job = [&] (int)
    {
        if (std::this_thread::get_id() != audioThread)
            ++offAudio;
        // Heavy entries take long enough for a woken worker to find some left.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (heavy.load() ? 100 : 2);
        while (std::chrono::steady_clock::now() < until) {}
        testMicros += heavy.load() ? blockMicros / 8 : 0;
    };
    useTestClock (workers);
    // One pass: only two heavy passes running would start the spinning; a probe in every
    // pass while they spin.
    workers.holdSeconds = workers.probeSeconds = 0.0;
    workers.start (count, 48000.0, 64);
    ASSERT_TRUE (waitForRanks (workers));

    int heavyPasses = 0, lightPassesShared = 0, spinning = 0;
    std::thread audio ([&]
    {
        audioThread = std::this_thread::get_id();
        // The first passes go to the spinning workers until the first probe.
        for (int pass = 0; pass < 3; ++pass)
            workers.runAll (entries);
        offAudio = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
        // On until a worker has helped with a long pass (a loaded machine may keep the
        // woken workers off a CPU for a while).
        while (offAudio.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        {
            // Light passes until the workers sleep (a worker woken late by the last long
            // pass may still join the first of them), then, asleep, light passes stay on
            // the audio thread, then one heavy pass.
            heavy = false;
            waitFor ([&] {
                workers.runAll (entries);
                return workers.sleeping() == count;
            });
            for (int light = 0; light < 3; ++light)
            {
                offAudio = 0;
                workers.runAll (entries);
                lightPassesShared += offAudio.load() > 0 ? 1 : 0;
            }
            offAudio = 0;
            heavy = true;
            workers.runAll (entries);
            ++heavyPasses;
            spinning += workers.helping() ? 1 : 0;
        }
    });
    audio.join();

    EXPECT_GT (heavyPasses, 0);
    EXPECT_GT (offAudio.load(), 0) << "no worker came to help with " << heavyPasses << " long passes";
    EXPECT_EQ (lightPassesShared, 0) << "light passes must stay on the audio thread";
    EXPECT_EQ (spinning, 0) << "one long pass set the workers spinning";
}

//==============================================================================
TEST (StripWorkers, StartsNumberedNamedWorkersInARealtimeClassAndStopsThem)
{
    StripWorkers workers;
    workers.job = [] (int) {};
    workers.start (3, 48000.0, 256);

    ASSERT_EQ (workers.size(), 3);
    ASSERT_TRUE (waitForRanks (workers));
    for (int i = 0; i < 3; ++i)
    {
        const auto* worker = workers.worker (i);
        EXPECT_EQ (worker->getThreadName(), "TENVORA strip worker " + juce::String (i + 1));
        EXPECT_EQ (worker->number(), i + 1);
        EXPECT_TRUE (worker->isThreadRunning());
        if (mayUseRealtime())
        {
            EXPECT_TRUE (worker->isRealtimeNow()) << "rank " << worker->rank();
        }
    }

    // A new start replaces them.
    workers.start (2, 44100.0, 128);
    EXPECT_EQ (workers.size(), 2);
    workers.clearWorkers();
    EXPECT_EQ (workers.size(), 0);
}

struct NoWorkerCase
{
    const char* name;
    int count;
    double sampleRate;
    int blockSize;
};

// Shown in the test list by its name.
[[maybe_unused]] void PrintTo (const NoWorkerCase& c, std::ostream* os) { *os << c.name; }

class NoWorkers : public ::testing::TestWithParam<NoWorkerCase> {};

TEST_P (NoWorkers, AStartWithoutCountRateOrBlockOnlyDeletesTheWorkers)
{
    const auto& c = GetParam();
    StripWorkers workers;
    workers.job = [] (int) {};
    workers.start (2, 48000.0, 256);
    workers.start (c.count, c.sampleRate, c.blockSize);
    EXPECT_EQ (workers.size(), 0);

    int ran = 0;
    workers.job = [&] (int) { ++ran; };
    workers.runAll (5);
    EXPECT_EQ (ran, 5);
}

INSTANTIATE_TEST_SUITE_P (StripWorkers, NoWorkers,
                          ::testing::Values (NoWorkerCase { "NoCount", 0, 48000.0, 256 },
                                             NoWorkerCase { "NoRate", 2, 0.0, 256 },
                                             NoWorkerCase { "NoBlock", 2, 48000.0, 0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (StripWorkers, APassWithoutAJobOrEntriesDoesNothing)
{
    StripWorkers workers;
    workers.runAll (4);   // no job
    int ran = 0;
    workers.job = [&] (int) { ++ran; };
    workers.runAll (0);
    workers.runAll (-3);
    EXPECT_EQ (ran, 0);
}

// The workers take the waiting thread's scheduling: a spinning worker above it could
// keep the audio thread off a CPU, one below it could be kept off by the audio thread.
TEST (StripWorkers, TheWorkersFollowTheSchedulingOfTheThreadThatWaitsForThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "moving threads between real-time priorities needs the privilege";

    StripWorkers workers;
    std::atomic<int> offAudio { 0 };
    std::thread::id audioThread;
    workers.job = [&] (int)
    {
        if (std::this_thread::get_id() != audioThread)
            ++offAudio;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (20);
        while (std::chrono::steady_clock::now() < until) {}
    };
    // Every pass shared, however light: the workers' rank is under test, not the help rule.
    workers.policy = StripWorkers::Policy::alwaysHelp;
    workers.start (2, 48000.0, 256);
    ASSERT_TRUE (waitForRanks (workers));
    EXPECT_EQ (workers.worker (0)->rank(), AudioThreadPriority::wantedRealtimePriority()) << "before the first pass";

    std::vector<std::string> seen;
    std::thread audio ([&]
    {
        audioThread = std::this_thread::get_id();
        for (const int priority : { 0, 30 })
        {
            sched_param param {};
            param.sched_priority = priority;
            ::sched_setscheduler (0, priority > 0 ? SCHED_FIFO : SCHED_OTHER, &param);
            // The waiter's scheduling is read again every few hundred passes, and a worker
            // switches when it next looks for work, which a loaded machine can put off:
            // on until both workers run at the waiter's rank and one has joined a pass
            // since.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
            bool followed = false;
            for (int pass = 0;; ++pass)
            {
                if (! followed && workers.worker (0)->rank() == priority && workers.worker (1)->rank() == priority)
                {
                    followed = true;
                    offAudio = 0;
                }
                workers.runAll (8);
                if ((pass >= 600 && followed && offAudio.load() > 0) || std::chrono::steady_clock::now() > giveUp)
                    break;
            }
            seen.push_back (std::to_string (workers.worker (0)->rank()) + "/" + std::to_string (workers.worker (1)->rank())
                            + (offAudio.load() > 0 ? " joined" : " stayed out"));
        }
    });
    audio.join();

    EXPECT_EQ (seen, (std::vector<std::string> { "0/0 joined", "30/30 joined" }));
}

// An audio thread at real-time priority 20 and workers that could get no more than the
// normal class (a process without the privilege): the audio thread must do its passes
// alone, as its spinning could otherwise keep a worker that holds an entry off the CPU.
// Once it runs in the normal class too, the workers join in.
TEST (StripWorkers, AWorkerRankedBelowTheWaitingThreadStaysOutOfItsPasses)
{
    if (! mayUseRealtime())
        GTEST_SKIP() << "the audio thread cannot be given a real-time class here";

    const auto report = engine_test::inChildProcess ([]
    {
        std::atomic<int> stage { 0 };   // 1: audio thread raised, 2: workers started
        std::string text;
        StripWorkers workers;
        std::atomic<int> offAudio { 0 };
        std::thread::id audioThread;
        workers.job = [&] (int)
        {
            if (std::this_thread::get_id() != audioThread)
                ++offAudio;
            // Long enough for a worker to claim some of the entries.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (20);
            while (std::chrono::steady_clock::now() < until) {}
        };
        // Every pass shared, however light: the workers' rank is under test, not the help rule.
        workers.policy = StripWorkers::Policy::alwaysHelp;

        std::thread audio ([&]
        {
            audioThread = std::this_thread::get_id();
            sched_param param {};
            param.sched_priority = 20;
            const bool raised = ::sched_setscheduler (0, SCHED_FIFO, &param) == 0;
            stage = 1;
            while (stage.load() < 2)
                std::this_thread::yield();
            text += std::string (raised ? "fifo" : "refused");
            for (const bool lowered : { false, true })
            {
                if (lowered)
                {
                    param.sched_priority = 0;
                    ::sched_setscheduler (0, SCHED_OTHER, &param);   // lowering is always allowed
                }
                // The audio thread's rank is looked up again every few hundred passes. Ranked
                // below it, the workers must stay out of passes 300 to 600; once it is
                // lowered, the passes go on until a worker has joined one after pass 300
                // and both have taken its rank (a loaded machine may keep the workers off a
                // CPU for a while).
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing_support::patientMs);
                for (int pass = 0;; ++pass)
                {
                    if (pass == 300)
                        offAudio = 0;
                    workers.runAll (8);
                    if (pass + 1 >= 600 && (! lowered || (offAudio.load() > 0 && workers.takingPart() == 2)
                                            || std::chrono::steady_clock::now() > giveUp))
                        break;
                }
                const auto takingPart = workers.takingPart();
                text += "|" + std::to_string (offAudio.load()) + "|" + (takingPart ? std::to_string (*takingPart) : std::string ("unknown"));
            }
        });

        while (stage.load() < 1)
            std::this_thread::yield();
        const bool dropped = engine_test::dropPrivileges();
        workers.start (2, 48000.0, 256);
        const bool ranked = workers.size() == 2 && waitForRanks (workers);
        const std::string ranks = ranked ? std::to_string (workers.worker (0)->rank()) + "|" + std::to_string (workers.worker (1)->rank())
                                         : std::string ("none|none");
        stage = 2;
        audio.join();
        return (dropped ? "" : "not dropped|") + ranks + "|" + text;
    });

    const auto fields = juce::StringArray::fromTokens (juce::String (report), "|", "");
    ASSERT_EQ (fields.size(), 7) << report;
    EXPECT_EQ (fields[0], "0") << "without the privilege the workers run in the normal class";
    EXPECT_EQ (fields[1], "0");
    EXPECT_EQ (fields[2], "fifo");
    EXPECT_EQ (fields[3], "0") << "a worker below the waiting thread took part in its passes";
    // What the start's log line counts: none of them while they stay out, both once they join.
    EXPECT_EQ (fields[4], "0") << "workers that stay out were counted as taking part";
    EXPECT_GT (fields[5].getIntValue(), 0) << "workers of the same rank never took part";
    EXPECT_EQ (fields[6], "2");
}
