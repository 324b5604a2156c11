// The client's own state and hand-overs, with the message loop pumped: the
// no-change rule of the setters, notices only while connected, the state's change
// messages, and post and ask behind the alive flag.
#include "consolelink/ProLinkClient.h"
#include "consolelink/ProLinkCodec.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testing_support::patientMs;
using testing_support::runMessageLoopUntil;

namespace
{
struct ChangeCounter : juce::ChangeListener
{
    std::atomic<int> count { 0 };
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// Flushes change messages and posted calls made so far: a post made now runs after them.
void flushMessages()
{
    std::atomic<bool> reached { false };
    juce::MessageManager::callAsync ([&] { reached = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reached.load(); }));
}
}

// Guards against a setter calling back or asking for a reconnect when its value is unchanged.
TEST (ProLinkClient, SettersDoNothingWhenUnchanged)
{
    ProLinkClient client;
    int adapterCalls = 0, relayCalls = 0, enabledCalls = 0;
    client.onAdapterChanged = [&] (const juce::String&) { ++adapterCalls; };
    client.onRelayEnabledChanged = [&] (bool) { ++relayCalls; };
    client.onEnabledChanged = [&] (bool) { ++enabledCalls; };

    client.setAdapter ({});
    EXPECT_FALSE (client.reconnectRequested.load());
    EXPECT_EQ (adapterCalls, 0);
    client.setAdapter ("eth0");
    EXPECT_TRUE (client.reconnectRequested.load());
    EXPECT_EQ (client.getAdapter(), "eth0");
    client.reconnectRequested = false;
    client.setAdapter ("eth0");
    EXPECT_FALSE (client.reconnectRequested.load());
    EXPECT_EQ (adapterCalls, 1);

    client.setRelayEnabled (true);
    EXPECT_EQ (relayCalls, 0);
    client.setRelayEnabled (false);
    client.setRelayEnabled (false);
    EXPECT_EQ (relayCalls, 1);

    client.setEnabled (false);
    EXPECT_EQ (enabledCalls, 0);
    EXPECT_FALSE (client.isThreadStarted());
    client.setEnabled (true);
    EXPECT_TRUE (client.isThreadStarted());
    client.setEnabled (false);
    client.setEnabled (false);
    EXPECT_EQ (enabledCalls, 2);
    EXPECT_EQ (client.getState(), ProLinkClient::State::off);
}

// Guards against notices piling up while no console is there to receive them, and
// against a queue surviving the connection it was meant for.
TEST (ProLinkClient, NoticesQueueOnlyWhileConnected)
{
    ProLinkClient client;
    client.notifySnapshotDirty (true);
    client.notifyTouchAndTurnOwnership();
    EXPECT_EQ (client.takeOutgoing().getSize(), 0u);

    client.setState (ProLinkClient::State::looking, {});
    client.notifySnapshotDirty (true);
    EXPECT_EQ (client.takeOutgoing().getSize(), 0u);

    client.setState (ProLinkClient::State::connected, "Desk");
    client.notifySnapshotDirty (true);
    client.notifyTouchAndTurnOwnership();
    juce::MemoryBlock expected = ProLink::snapshotDirtyFrame (true);
    expected.append (ProLink::touchAndTurnOwnershipFrame().getData(), ProLink::touchAndTurnOwnershipFrame().getSize());
    EXPECT_EQ (client.takeOutgoing(), expected);
    EXPECT_EQ (client.takeOutgoing().getSize(), 0u);

    client.notifySnapshotDirty (false);
    client.setState (ProLinkClient::State::looking, {});
    EXPECT_EQ (client.takeOutgoing().getSize(), 0u);
    flushMessages();
}

// Guards against change messages for a state that did not change, and against the
// console's hold on the controls outliving the connection (exactly one release).
TEST (ProLinkClient, SetStateSendsChangesAndReleasesControlsOnce)
{
    ProLinkClient client;
    ChangeCounter changes;
    client.addChangeListener (&changes);
    std::vector<bool> modes;
    client.onOperationMode = [&] (bool on) { modes.push_back (on); };

    client.setState (ProLinkClient::State::looking, {});
    flushMessages();
    EXPECT_EQ (changes.count.load(), 1);
    client.setState (ProLinkClient::State::looking, {});
    flushMessages();
    EXPECT_EQ (changes.count.load(), 1);

    client.setState (ProLinkClient::State::connected, "Desk");
    flushMessages();
    EXPECT_EQ (changes.count.load(), 2);
    EXPECT_EQ (client.getStateDetail(), "Desk");
    client.setState (ProLinkClient::State::connected, "Desk 2");
    flushMessages();
    EXPECT_EQ (changes.count.load(), 3);
    EXPECT_TRUE (modes.empty());

    client.setState (ProLinkClient::State::looking, {});
    client.setState (ProLinkClient::State::connecting, {});
    flushMessages();
    flushMessages();
    EXPECT_EQ (modes, std::vector<bool> { false });
    client.removeChangeListener (&changes);
}

// Guards against an ask that hands its function over but never returns its answer,
// or that answers true for an empty function.
TEST (ProLinkClient, AskReturnsTheMessageThreadsAnswer)
{
    ProLinkClient client;
    struct Case { std::function<bool()> function; bool expected; };
    const std::vector<Case> cases { { [] { return true; }, true },
                                    { [] { return false; }, false },
                                    { {}, false } };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        std::atomic<int> result { -1 };
        std::atomic<bool> ranOnMessageThread { false };
        auto function = cases[i].function;
        std::thread asker ([&]
        {
            result = client.ask (function ? std::function<bool()> ([&, function] {
                                                ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                                                return function(); })
                                          : std::function<bool()>(),
                                 patientMs) ? 1 : 0;
        });
        EXPECT_TRUE (runMessageLoopUntil ([&] { return result.load() != -1; }));
        asker.join();
        EXPECT_EQ (result.load(), cases[i].expected ? 1 : 0);
        if (function)
        {
            EXPECT_TRUE (ranOnMessageThread.load());
        }
    }
}

// Guards against posted or asked functions running on a client that is being destroyed.
TEST (ProLinkClient, PostAndAskAreDroppedOnceDestructionBegins)
{
    auto client = std::make_unique<ProLinkClient>();
    std::atomic<int> runs { 0 };
    EXPECT_TRUE (client->post ([&] { ++runs; }));
    EXPECT_TRUE (client->post ([&] { ++runs; }));
    client.reset();
    flushMessages();
    EXPECT_EQ (runs.load(), 0);
}

// Guards against the thread needing a forced kill: switched on, parked, then destroyed.
TEST (ProLinkClient, ThreadStartsAtFirstSwitchOnAndEndsByItself)
{
    auto client = std::make_unique<ProLinkClient>();
    client->setEnabled (true);
    client->setEnabled (false);
    client->setEnabled (true);
    EXPECT_TRUE (client->isThreadStarted());
    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) patientMs);
}
