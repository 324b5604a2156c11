// The client's thread against the message thread: asks that time out, run long or
// are cut short by destruction, and the setters racing the thread's own turns.
#include "consolelink/LinkTest.h"

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include <pthread.h>
#include <sched.h>

using namespace bytes;
using peer::Arg;
using testing_support::patientMs;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
std::string ok (int id, const std::string& command)
{
    return "ResultCommand [" + std::to_string (id) + ", 0, \"" + peer::prefix + command + " succeeded\"]";
}

std::string failed (int id, const std::string& command)
{
    return "ResultCommand [" + std::to_string (id) + ", 14, \"" + peer::prefix + command + " failed\"]";
}

void flushMessages()
{
    std::atomic<bool> reached { false };
    juce::MessageManager::callAsync ([&] { reached = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reached.load(); }));
}

// Waits without running the message loop.
bool holdUntil (const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (patientMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Catches what JUCE writes to its logger (it says so when it kills a thread by force).
struct LoggerRecorder : juce::Logger
{
    LoggerRecorder() { juce::Logger::setCurrentLogger (this); }
    ~LoggerRecorder() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        messages.add (message);
    }
    juce::StringArray taken()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return messages;
    }
    std::mutex lock;
    juce::StringArray messages;
};
}

class ProLinkAskConcurrency : public LinkTest {};

// Guards against an ask that timed out still running when the message thread gets
// to it: the console was told "failed" and asks again, and two inserts would make
// two places.
TEST_F (ProLinkAskConcurrency, AskThatTimedOutIsFailedAndNeverRunsLater)
{
    auto options = quickOptions();
    options.storeAskTimeoutMs = 200;
    start (options);
    std::atomic<int> inserts { 0 };
    client->onInsertSnapshot = [&] (int, const juce::String&) { ++inserts; return true; };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    // The message thread is busy (not pumped) for longer than the ask waits.
    ASSERT_TRUE (c->send (peer::message ("InsertSnapshot", { Arg::i (1), Arg::i (0), Arg::s ("A") })));
    ASSERT_TRUE (c->blockUntil ([&] { return afterGreeting (*c).size() >= 1; }));
    EXPECT_EQ (afterGreeting (*c), std::vector<std::string> { failed (1, "InsertSnapshot") });

    flushMessages();
    EXPECT_EQ (inserts.load(), 0);

    // The console tries again, and this time the message thread answers.
    ASSERT_TRUE (c->send (peer::message ("InsertSnapshot", { Arg::i (2), Arg::i (0), Arg::s ("A") })));
    ASSERT_TRUE (pumpUntilReplies (*c, 2));
    flushMessages();
    EXPECT_EQ (afterGreeting (*c).back(), ok (2, "InsertSnapshot"));
    EXPECT_EQ (inserts.load(), 1);
}

// Guards against a session load that outlasts its ask being cut off or answered
// twice: the console gets "failed" at the deadline, and the load still completes.
TEST_F (ProLinkAskConcurrency, LoadSessionPastItsDeadlineIsFailedAndStillFinishes)
{
    auto options = quickOptions();
    options.loadSessionAskTimeoutMs = 300;
    start (options);

    std::atomic<bool> failedSeen { false }, finished { false };
    std::atomic<int> loads { 0 };
    juce::String loaded;
    client->onLoadSession = [&] (const juce::String& name)
    {
        ++loads;
        // Runs until the console has been told "failed".
        holdUntil ([&] { return failedSeen.load(); });
        loaded = name;
        finished = true;
        return true;
    };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    ASSERT_TRUE (c->send (peer::message ("LoadSession", { Arg::i (1), Arg::s ("Show") })));
    std::thread reader ([&]
    {
        c->blockUntil ([&] { return afterGreeting (*c).size() >= 5; });
        failedSeen = true;
    });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return finished.load(); }));
    reader.join();

    EXPECT_EQ (afterGreeting (*c), (std::vector<std::string> { "NotifySyncStatus [0]", failed (1, "LoadSession"),
                                                              "NotifyRemoteOperation [6, 602]", "NotifyProgress [100]",
                                                              "NotifySessionDirty [F]" }));
    EXPECT_EQ (loaded, "Show");
    EXPECT_EQ (loads.load(), 1);
    EXPECT_EQ (client->getSessionName(), "Show");
    EXPECT_EQ (client->getState(), State::connected);
}

// Guards against the time the thread spends waiting for the model counting as the
// console's silence: a long callback must not cost the connection.
TEST_F (ProLinkAskConcurrency, CallbackLongerThanTheSilenceLimitLeavesTheLinkUp)
{
    auto options = quickOptions();
    options.silenceLimitSeconds = 1.0;
    start (options);
    client->onStoreSnapshotAs = [] (int, const juce::String&)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2500));   // the slow model
        return true;
    };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    // The console goes on talking all the while, as a live one does.
    std::atomic<bool> stop { false };
    std::thread talker ([&]
    {
        while (! stop)
        {
            c->sendSome (peer::keepAlive.data(), peer::keepAlive.size());
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    });

    EXPECT_TRUE (c->send (peer::message ("StoreSnapshotAs", { Arg::i (1), Arg::i (1), Arg::i (0), Arg::s ("A") })));
    EXPECT_TRUE (pumpUntilReplies (*c, 1));
    EXPECT_TRUE (c->send (peer::message ("GetRacksInfo", { Arg::i (2) })));
    EXPECT_TRUE (pumpUntilReplies (*c, 2));
    stop = true;
    talker.join();

    const auto replies = afterGreeting (*c);
    ASSERT_EQ (replies.size(), 2u);
    EXPECT_EQ (replies[0], ok (1, "StoreSnapshotAs"));
    EXPECT_EQ (replies[1].rfind ("GiveRackInfo [2, ", 0), 0u);
    EXPECT_FALSE (c->ended());
    EXPECT_EQ (logfile::countStartingWith ("ProLink: the connection to"), 0);
    EXPECT_EQ (console.tryAccept(), nullptr);
}

// Guards against destruction waiting out a session load's ask (far longer than the
// thread is given to stop) and then killing the thread by force.
TEST_F (ProLinkAskConcurrency, DestructionDuringALoadSessionAskEndsTheThreadByItself)
{
    LoggerRecorder juceLog;
    auto options = quickOptions();
    options.stopThreadTimeoutMs = ProLinkClient::Options().stopThreadTimeoutMs;
    ASSERT_GT (options.loadSessionAskTimeoutMs, options.stopThreadTimeoutMs);
    start (options);
    std::atomic<int> loads { 0 };
    client->onLoadSession = [&] (const juce::String&) { ++loads; return true; };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);
    ASSERT_EQ (threads::named ("ProLink").size(), 1u);
    const int tid = threads::named ("ProLink")[0];

    // The message loop is not run from here on, so the ask stays unanswered; wait
    // for the thread to be waiting in it.
    ASSERT_TRUE (c->send (peer::message ("LoadSession", { Arg::i (1), Arg::s ("Show") })));
    ASSERT_TRUE (holdUntil ([&] { return client->getSessionName() == "Show" && threads::waitingWithTimeout (tid); }));

    client->removeChangeListener (&changes);
    client.reset();

    EXPECT_TRUE (threads::named ("ProLink").empty());
    EXPECT_FALSE (juceLog.taken().joinIntoString ("\n").contains ("killing thread by force"));
    // The thread went through the end of its connection, which a killed one never does.
    EXPECT_EQ (logfile::count ("ProLink: the connection to 127.0.0.1 ended"), 1);
    EXPECT_TRUE (c->blockUntil ([&] { return c->ended(); }));
    flushMessages();
    EXPECT_EQ (loads.load(), 0);
}

class ProLinkSetterConcurrency : public LinkTest {};

// Guards against a repeated switch-off calling back again, or not ending the
// connection the first time.
TEST_F (ProLinkSetterConcurrency, SwitchingOffTwiceWhileConnectedCallsBackOnce)
{
    start();
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);
    std::vector<bool> switched;
    client->onEnabledChanged = [&] (bool on) { switched.push_back (on); };

    client->setEnabled (false);
    client->setEnabled (false);
    EXPECT_EQ (switched, std::vector<bool> { false });
    ASSERT_TRUE (c->pumpUntil ([&] { return c->ended(); }));
    ASSERT_TRUE (threads::pumpUntilParked ("ProLink"));
    EXPECT_EQ (client->getState(), State::off);
    EXPECT_EQ (switched, std::vector<bool> { false });
}

// Guards against choosing the same adapter again dropping a working connection,
// and a new adapter not reconnecting.
TEST_F (ProLinkSetterConcurrency, SameAdapterDoesNothingANewOneReconnects)
{
    start();
    std::vector<std::string> adapters;
    client->onAdapterChanged = [&] (const juce::String& name) { adapters.push_back (name.toStdString()); };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    client->setAdapter ({});
    EXPECT_FALSE (client->reconnectRequested.load());
    runMessageLoopFor (300);   // thirty poll cycles
    c->read();
    EXPECT_FALSE (c->ended());
    EXPECT_EQ (console.tryAccept(), nullptr);
    EXPECT_TRUE (adapters.empty());

    client->setAdapter ("lo");
    EXPECT_EQ (adapters, std::vector<std::string> { "lo" });
    ASSERT_TRUE (c->pumpUntil ([&] { return c->ended(); }));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the connection to 127.0.0.1 ended"));
    auto again = console.accept();
    ASSERT_NE (again, nullptr);
    ASSERT_TRUE (again->pumpUntil ([&] { return again->received().size() >= expectedHello().size(); }));
    EXPECT_EQ (dump (again->received()), dump (expectedHello()));
}

// Guards against "looking" left showing while the link is off, by a switch-off
// that lands between the thread's check of the switch and its "looking". The
// thread here goes round its turns without pause while two readers keep the
// client's lock held (a long snapshot list copied again and again), so the thread
// spends much of each turn queued for the lock on its way to "looking". The
// switching thread runs at a real-time priority while it switches: the kernel hands
// a freed lock to the waiter of highest priority first, so its "off" often gets in
// ahead of the queued "looking" it was meant to follow.
TEST_F (ProLinkSetterConcurrency, SwitchingOffWhileTheThreadStartsATurnEndsOff)
{
    auto options = quickOptions();
    options.waitAfterNotFoundMs = 0;
    makeClient (options, nowhere());
    client->setSnapshotNames (std::vector<ProLink::Session::SnapshotName> (100000, { 0, "Snapshot" }));

    std::atomic<bool> stop { false };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back ([&]
        {
            while (! stop)
                (void) client->getSnapshotNames();
        });

    // The message thread's own scheduling comes back at the end of the test.
    struct Restore
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        int policy = SCHED_OTHER;
        sched_param parameters {};
        bool changed = false;
        ~Restore()
        {
            if (changed)
                pthread_setschedparam (pthread_self(), policy, &parameters);
            stop = true;
            for (auto& t : threads)
                t.join();
        }
    } restore { stop, readers };
    pthread_getschedparam (pthread_self(), &restore.policy, &restore.parameters);
    const sched_param realTime { 1 };
    restore.changed = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realTime) == 0;
    if (! restore.changed)
        std::cout << "[   NOTE   ] no real-time priority here: the race is tried at normal priority\n";

    std::mt19937 random (20);
    for (int i = 0; i < 200; ++i)
    {
        SCOPED_TRACE (i);
        client->setEnabled (true);
        const auto spin = std::chrono::microseconds (std::uniform_int_distribution<int> (0, 2000) (random));
        const auto until = std::chrono::steady_clock::now() + spin;
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        client->setEnabled (false);

        ASSERT_TRUE (threads::pumpUntilParked ("ProLink"));
        ASSERT_EQ (client->getState(), State::off);
    }
}

// Guards against a switch-off during the wait before a reconnect leaving any state
// but "off", or the thread dialling again.
TEST_F (ProLinkSetterConcurrency, SwitchingOffDuringAReconnectEndsOff)
{
    auto options = quickOptions();
    options.waitAfterEndedMs = 10 * patientMs;   // the thread waits here until switched off
    start (options);
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    c->close();
    ASSERT_TRUE (logfile::pumpUntilLogged ("ProLink: the connection to 127.0.0.1 ended"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getState() == State::looking; }));

    client->setEnabled (false);
    ASSERT_TRUE (threads::pumpUntilParked ("ProLink"));
    EXPECT_EQ (client->getState(), State::off);
    EXPECT_EQ (console.tryAccept(), nullptr);
}
