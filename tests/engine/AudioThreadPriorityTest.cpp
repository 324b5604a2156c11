// The real-time scheduling layer of the strip workers: what a thread gets with and
// without the privilege, and that releasing the task puts it back.
#include "EngineRig.h"

#include "platform/AudioThreadPriority.h"
#include "platform/PerformanceCounter.h"
#include "platform/WaitableWord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Reads the effective capability mask that the kernel prints in hex on the CapEff line and tests
// one bit of it: for bit 23 a mask of 0x800000 shifted right by 23 leaves 1, so true. If the file
// can't be read or has no such line the answer is false, and the tests that ask are skipped, not
// failed.
bool hasCapability (int bit)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("CapEff:"))
            return ((line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> bit) & 1) != 0;
    return false;
}

// The number of CAP_SYS_NICE in Linux's capability list, which is its bit position in the mask.
constexpr int capSysNice = 23;

// Gives text such as "fifo 7 nice 0". The tests compare this text literally and split reports at
// "|", so the wording and spacing are part of what they expect, and no part may contain a "|".
juce::String describe (const AudioThreadPriority::Scheduling& s)
{
    const char* policy = s.policy == SCHED_FIFO ? "fifo" : s.policy == SCHED_RR ? "rr" : s.policy == SCHED_OTHER ? "other" : "?";
    return juce::String (policy) + " " + juce::String (s.priority) + " nice " + juce::String (s.nice);
}

// On a fresh thread: the scheduling before, what enterProAudio gave ("none" when
// nothing), and the scheduling after the task was released.
juce::String enterAndRelease()
{
    juce::String result;
    // A thread of its own keeps the scheduling changes off the test's thread. It writes the
    // result, which is read only after the join.
    std::thread thread ([&]
    {
        const auto before = AudioThreadPriority::current();
        auto task = AudioThreadPriority::enterProAudio();
        const auto during = AudioThreadPriority::current();
        // The rank has to be read while the task is still held, since the reset on the next line
        // gives the scheduling back.
        const int rank = AudioThreadPriority::currentRank();
        task.reset();
        const auto after = AudioThreadPriority::current();
        // Normally four fields: before|during|rank|after. When no task came back, the rank is 0
        // and the nice value is unchanged, "none" is put in as a second field, making five:
        // before|none|during|rank|after. The callers tell the two cases apart by the field count.
        result = describe (before) + "|" + (task == nullptr && rank == 0 && during.nice == before.nice ? juce::String ("none|") : juce::String()) + describe (during)
               + "|" + juce::String (rank) + "|" + describe (after);
    });
    thread.join();
    return result;
}
}

TEST (AudioThreadPriority, WithThePrivilegeAThreadGetsTheHighestRealtimePriorityAndGivesItBack)
{
    if (! hasCapability (capSysNice))
        GTEST_SKIP() << "needs CAP_SYS_NICE";

    const auto fields = juce::StringArray::fromTokens (enterAndRelease(), "|", "");
    ASSERT_EQ (fields.size(), 4) << fields.joinIntoString ("|");
    EXPECT_TRUE (fields[0].startsWith ("other 0"));
    // What follows the first " 0" of the starting text is its nice part: "other 0 nice 0" leaves "
    // nice 0". The expected text thus has the new policy and priority but the old nice value.
    EXPECT_EQ (fields[1], "fifo " + juce::String (AudioThreadPriority::wantedRealtimePriority()) + fields[0].fromFirstOccurrenceOf (" 0", false, false));
    EXPECT_EQ (fields[2], juce::String (AudioThreadPriority::wantedRealtimePriority()));
    EXPECT_EQ (fields[3], fields[0]) << "released: back to what it had";
}

TEST (AudioThreadPriority, AThreadThatIsRealtimeAlreadyKeepsItsPriority)
{
    if (! hasCapability (capSysNice))
        GTEST_SKIP() << "needs CAP_SYS_NICE";

    std::thread thread ([]
    {
        sched_param param {};
        param.sched_priority = 30;
        // A failed ASSERT here returns from the lambda only; the join below still runs.
        ASSERT_EQ (::sched_setscheduler (0, SCHED_RR, &param), 0);
        {
            // The inner block ends the task's life before the checks that follow it, so they see
            // the state after the release.
            auto task = AudioThreadPriority::enterProAudio();
            ASSERT_NE (task, nullptr);
            EXPECT_TRUE (task->isRealtime());
            // Still round robin at 30: a thread that is already real-time is not moved to FIFO or
            // to the wanted priority, yet it does get a task.
            EXPECT_EQ (task->granted().policy, SCHED_RR);
            EXPECT_EQ (AudioThreadPriority::currentRank(), 30);
        }
        EXPECT_EQ (::sched_getscheduler (0), SCHED_RR) << "the release changes nothing it did not change";
        EXPECT_EQ (AudioThreadPriority::currentRank(), 30);
    });
    thread.join();
}

// One set of resource limits for a child process and the scheduling text expected under them.
struct LimitCase
{
    const char* name;
    long realtimeLimit;
    long niceLimit;
    const char* granted;   // the scheduling while entered; empty: nothing granted
};

// GoogleTest finds this by overload and prints the case's name instead of the bytes of the struct.
[[maybe_unused]] void PrintTo (const LimitCase& c, std::ostream* os) { *os << c.name; }

class WithoutRoot : public ::testing::TestWithParam<LimitCase> {};

TEST_P (WithoutRoot, AThreadGetsWhatItsLimitsAllowAndGivesItBack)
{
    const auto& c = GetParam();
    // Limits and privileges once given up can't simply be taken back, so they are dropped in a
    // child and only the report string returns to the test.
    const auto report = engine_test::inChildProcess ([&]
    {
        if (! engine_test::dropPrivileges (c.realtimeLimit, c.niceLimit))
            return std::string ("limits refused");
        return enterAndRelease().toStdString();
    });

    if (report == "limits refused")
        GTEST_SKIP() << "this system does not allow these limits to be set (no CAP_SYS_RESOURCE)";

    const auto fields = juce::StringArray::fromTokens (juce::String (report), "|", "");
    if (juce::String (c.granted).isEmpty())
    {
        // The fifth field is the extra "none", which shifts the later ones: 2 is the scheduling
        // while entered, 3 the rank, 4 the scheduling after the release.
        ASSERT_EQ (fields.size(), 5) << report;
        EXPECT_EQ (fields[1], "none") << "nothing could be granted";
        EXPECT_EQ (fields[2], fields[0]) << "and nothing changed";
        EXPECT_EQ (fields[3], "0");
        EXPECT_EQ (fields[4], fields[0]);
    }
    else
    {
        ASSERT_EQ (fields.size(), 4) << report;
        EXPECT_EQ (fields[1], c.granted);
        EXPECT_EQ (fields[3], fields[0]) << "released: back to what it had";
    }
}

// Linux turns a nice limit into the lowest nice value as 20 minus the limit, so 25 allows 20 - 25
// = -5. The last argument names each test after its case, so the names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (AudioThreadPriority, WithoutRoot,
                          ::testing::Values (LimitCase { "RealtimeUpToItsLimit", 7, 0, "fifo 7 nice 0" },
                                             LimitCase { "TheLowestNiceValueItsLimitAllows", 0, 25, "other 0 nice -5" },
                                             LimitCase { "NothingWithoutLimits", 0, 0, "" }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (AudioThreadPriority, RanksOrderTheClassesAsTheSchedulerDoes)
{
    // The nice value doesn't count in the rank: even -20 stays at 0, below any real-time priority.
    EXPECT_EQ (AudioThreadPriority::rank ({ SCHED_OTHER, 0, -20 }), 0);
    EXPECT_EQ (AudioThreadPriority::rank ({ SCHED_BATCH, 0, 0 }), 0);
    EXPECT_EQ (AudioThreadPriority::rank ({ SCHED_FIFO, 12, 0 }), 12);
    EXPECT_EQ (AudioThreadPriority::rank ({ SCHED_RR, 99, 0 }), 99);
    // Real-time priorities end at 99, so 100 puts the deadline class above them all.
    EXPECT_EQ (AudioThreadPriority::rank ({ 6 /* SCHED_DEADLINE */, 0, 0 }), 100);
}

//==============================================================================
TEST (WaitableWord, ASleeperIsWokenByTheNextValueAndNotByAnOldOne)
{
    WaitableWord word;
    const auto first = word.value();

    // The counter has already moved on: no sleep at all.
    word.advance();
    word.waitWhileEqual (first, 60000);

    std::atomic<bool> returned { false };
    const auto seen = word.value();
    std::thread sleeper ([&]
    {
        // A wait can also end by its timeout or without a reason, so the sleeper checks the value
        // again before it goes on.
        while (word.value() == seen)
            word.waitWhileEqual (seen, 60000);
        returned = true;
    });
    // Without this the advance could come before the sleeper waits, and the test would pass
    // without waking anyone.
    while (word.sleepers() == 0)
        std::this_thread::yield();
    EXPECT_FALSE (returned.load());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (word.advance(), seen + 1);
    sleeper.join();
    EXPECT_TRUE (returned.load());
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (30)) << "woken, not timed out";
    EXPECT_EQ (word.sleepers(), 0);
}

TEST (WaitableWord, AWaitEndsAtItsTimeOut)
{
    WaitableWord word;
    word.waitWhileEqual (word.value(), 1);   // returns: nobody advances it
    EXPECT_EQ (word.sleepers(), 0);
}

//==============================================================================
TEST (PerformanceCounter, CountsForwardAtTheRateItReports)
{
    // Each reading of the counter is taken between two readings of the steady clock, so
    // a thread kept off its CPU next to a reading widens the bracket instead of skewing
    // the result; a measurement is kept once both brackets are tight.
    struct Reading
    {
        std::chrono::steady_clock::time_point before, after;
        std::int64_t ticks = 0;
    };
    // Clock, counter, clock: the order matters, because the two clock readings have to enclose the
    // counter's.
    const auto read = []
    {
        Reading r;
        r.before = std::chrono::steady_clock::now();
        r.ticks = PerformanceCounter::now();
        r.after = std::chrono::steady_clock::now();
        return r;
    };
    const auto seconds = [] (std::chrono::steady_clock::duration d) { return std::chrono::duration<double> (d).count(); };

    Reading first, second;
    bool tight = false;
    for (int attempt = 0; attempt < 200 && ! tight; ++attempt)
    {
        first = read();
        // Spins instead of sleeping, timed from the end of the first reading.
        while (std::chrono::steady_clock::now() - first.after < std::chrono::milliseconds (30)) {}
        second = read();
        // The two bracket widths together must stay under 300 microseconds: 100 and 150 pass, 100
        // and 250 are measured again. That is about 1% of the 30 ms stretch, well inside the 10%
        // margin below.
        tight = (first.after - first.before) + (second.after - second.before) < std::chrono::microseconds (300);
    }
    ASSERT_TRUE (tight) << "no two readings of the clocks came close together";

    ASSERT_GT (second.ticks, first.ticks);
    // The counter measured a stretch that lies between the inner and the outer readings
    // of the steady clock, some 30 ms apart.
    const double counted = PerformanceCounter::toSeconds (second.ticks - first.ticks);
    // From the end of the first bracket to the start of the second, the least time that can lie
    // between the two counter readings; the next line takes the outer ends for the most.
    const double shortest = seconds (second.before - first.after);
    const double longest = seconds (second.after - first.before);
    EXPECT_GE (counted, 0.9 * shortest) << (PerformanceCounter::usesTimeStampCounter() ? "time-stamp counter" : "CLOCK_MONOTONIC")
                                         << " at " << PerformanceCounter::frequency() << " ticks per second";
    EXPECT_LE (counted, 1.1 * longest) << (PerformanceCounter::usesTimeStampCounter() ? "time-stamp counter" : "CLOCK_MONOTONIC")
                                        << " at " << PerformanceCounter::frequency() << " ticks per second";
}
