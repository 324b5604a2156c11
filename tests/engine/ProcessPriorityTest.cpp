// The process priority while the engine runs: raised for every thread, restored
// afterwards, and a refusal by the system reported as one.
#include "engine/SystemAudioDevices.h"
#include "platform/ProcessPriority.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
int mainThread()
{
    return static_cast<int> (::getpid());
}

// Whether this process may lower nice values to the raised one: CAP_SYS_NICE, or an
// RLIMIT_NICE that reaches it (the limit is 20 - the lowest allowed nice value).
bool mayRaise()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("CapEff:"))
            if ((line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> 23) & 1)
                return true;

    rlimit limit {};
    return ::getrlimit (RLIMIT_NICE, &limit) == 0
        && (limit.rlim_cur == RLIM_INFINITY || static_cast<long> (limit.rlim_cur) >= 20 - ProcessPriority::raisedNiceValue);
}

// A thread that idles until the test is done with it and tells its thread id.
class IdleThread
{
public:
    IdleThread()
        : thread ([this] {
              idPromise.set_value (static_cast<int> (::syscall (SYS_gettid)));
              std::unique_lock lock (mutex);
              wake.wait (lock, [this] { return done; });
          })
    {
        id = idPromise.get_future().get();
    }

    ~IdleThread()
    {
        {
            const std::lock_guard lock (mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }

    int id = 0;

private:
    std::promise<int> idPromise;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};
}

TEST (ProcessPriority, RaisesEveryThreadAndRestoresEachOne)
{
    IdleThread worker;
    const int mainBefore = ProcessPriority::niceValueOf (mainThread());
    const int workerBefore = ProcessPriority::niceValueOf (worker.id);

    const auto outcome = ProcessPriority::raise();

    if (! mayRaise())
    {
        // Without the privilege the system refuses: that must be said, and nothing changed.
        std::cout << "[          ] the system refused the raise: " << outcome.error << std::endl;
        EXPECT_FALSE (outcome.raised);
        EXPECT_FALSE (outcome.error.isEmpty());
        EXPECT_EQ (ProcessPriority::niceValueOf (mainThread()), mainBefore);
        EXPECT_EQ (ProcessPriority::niceValueOf (worker.id), workerBefore);
        return;
    }

    ASSERT_TRUE (outcome.raised) << outcome.error;
    EXPECT_TRUE (ProcessPriority::isRaised());
    EXPECT_EQ (ProcessPriority::niceValueOf (mainThread()), std::min (mainBefore, ProcessPriority::raisedNiceValue));
    EXPECT_EQ (ProcessPriority::niceValueOf (worker.id), std::min (workerBefore, ProcessPriority::raisedNiceValue));

    // A thread started while raised, by a raised thread, runs raised and comes back to
    // the process's value.
    IdleThread late;
    EXPECT_EQ (ProcessPriority::niceValueOf (late.id), std::min (mainBefore, ProcessPriority::raisedNiceValue));

    // A second raise keeps what the first one will restore.
    EXPECT_TRUE (ProcessPriority::raise().raised);

    ProcessPriority::restore();
    EXPECT_FALSE (ProcessPriority::isRaised());
    EXPECT_EQ (ProcessPriority::niceValueOf (mainThread()), mainBefore);
    EXPECT_EQ (ProcessPriority::niceValueOf (worker.id), workerBefore);
    EXPECT_EQ (ProcessPriority::niceValueOf (late.id), mainBefore);
}

TEST (ProcessPriority, ARefusalIsReportedAndChangesNothing)
{
    // A child process without the privilege: no nice headroom, and not root.
    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::close (pipeFds[0]);
        const rlimit none { 0, 0 };
        ::setrlimit (RLIMIT_NICE, &none);
        if (::geteuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (3);

        const int before = ProcessPriority::niceValueOf (mainThread());
        const auto outcome = ProcessPriority::raise();
        const int after = ProcessPriority::niceValueOf (mainThread());
        const auto report = juce::String (outcome.raised ? 1 : 0) + "|" + juce::String (before) + "|"
                          + juce::String (after) + "|" + juce::String (ProcessPriority::isRaised() ? 1 : 0) + "|" + outcome.error;
        [[maybe_unused]] const auto written = ::write (pipeFds[1], report.toRawUTF8(), std::strlen (report.toRawUTF8()));
        ::_exit (0);
    }

    ::close (pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read (pipeFds[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, static_cast<size_t> (n));
    ::close (pipeFds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    ASSERT_TRUE (WIFEXITED (status));
    ASSERT_EQ (WEXITSTATUS (status), 0) << "the child could not drop its privileges";

    const auto fields = juce::StringArray::fromTokens (juce::String (text), "|", "");
    ASSERT_EQ (fields.size(), 5) << text;
    EXPECT_EQ (fields[0], "0") << "the raise claimed success";
    EXPECT_EQ (fields[1], fields[2]) << "the nice value changed";
    EXPECT_EQ (fields[3], "0");
    EXPECT_TRUE (fields[4].contains ("Permission denied")) << fields[4];
}

TEST (ProcessPriority, TheEnginesTokenRestoresOnlyARaise)
{
    testing_support::TempHome home;   // a refusal is logged
    const int before = ProcessPriority::niceValueOf (mainThread());

    restoreProcessPriority (false);
    EXPECT_EQ (ProcessPriority::niceValueOf (mainThread()), before);

    const bool token = raiseProcessPriority();
    EXPECT_EQ (token, ProcessPriority::isRaised());
    EXPECT_EQ (token, mayRaise());

    restoreProcessPriority (token);
    EXPECT_FALSE (ProcessPriority::isRaised());
    EXPECT_EQ (ProcessPriority::niceValueOf (mainThread()), before);
}
