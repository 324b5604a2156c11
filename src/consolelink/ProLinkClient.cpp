/*
 * Holds the link's settings and state, and carries calls between the connection thread and the
 * message thread. Setters store a value under lock, release it and wake the thread; notices are
 * encoded into outgoing, which takeOutgoing empties. In the other direction, post queues work for
 * the message thread without waiting, while ask waits for a result up to a time limit. Both check
 * the shared alive flag when called and again when the work is due, so the destructor clears that
 * flag before anything else.
 */
#include "consolelink/ProLinkClient.h"

#include "consolelink/ProLinkCodec.h"

#include <algorithm>
#include <cstring>

ProLinkClient::ProLinkClient() : ProLinkClient (Options {}) {}

ProLinkClient::ProLinkClient (Options opts)
    : juce::Thread ("ProLink"), options (opts), consoleSaysBudget (opts.consoleSaysLinesPerSecond)
{
    // A random identifier stands in until setIdentity supplies one; a UUID's 16 raw bytes fill the
    // array exactly.
    juce::Uuid fresh;
    std::memcpy (identifier.data(), fresh.getRawData(), identifier.size());
}

ProLinkClient::~ProLinkClient()
{
    alive->store (false);
    enabled = false;

    {
        // Releases a thread blocked in ask before it is told to stop. Otherwise a session load
        // could hold it for 15000 ms, while stopThread waits 5000 ms by default.
        std::lock_guard<std::mutex> pending (pendingLock);
        for (auto& answer : pendingAsks)
            answer->done.signal();
    }

    signalThreadShouldExit();
    wakeThread();
    stopThread (options.stopThreadTimeoutMs);
}

void ProLinkClient::wakeThread()
{
    notify();
}

void ProLinkClient::setIdentity (const std::array<juce::uint8, 16>& newIdentifier, const juce::String& name)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (identifier == newIdentifier && ownName == name)
            return;
        identifier = newIdentifier;
        ownName = name;
    }
    wakeThread();
}

void ProLinkClient::setConsoleAddress (const juce::String& hostAndPort)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (consoleAddress == hostAndPort)
            return;
        consoleAddress = hostAndPort;
    }
    wakeThread();
}

void ProLinkClient::setAdapter (const juce::String& adapterName)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (adapter == adapterName)
            return;
        adapter = adapterName;
    }
    // Set after the name is stored, so a thread that sees the request also finds the new adapter.
    reconnectRequested = true;
    wakeThread();
    // Called with the lock released: the mutex is not recursive, and a callback that used one of
    // the getters would deadlock.
    if (onAdapterChanged)
        onAdapterChanged (adapterName);
}

void ProLinkClient::setRelayEnabled (bool on)
{
    // exchange returns the previous value, so repeating the current setting wakes nobody and calls
    // nothing back.
    if (relayEnabled.exchange (on) == on)
        return;
    wakeThread();
    if (onRelayEnabledChanged)
        onRelayEnabledChanged (on);
}

void ProLinkClient::setEnabled (bool on)
{
    if (enabled.exchange (on) == on)
        return;

    if (on)
    {
        // The thread is started once, at the first switch-on. Switching off leaves it alive, and
        // later switch-ons just wake it.
        if (! threadStarted.exchange (true))
            startThread();
        wakeThread();
    }
    else
    {
        wakeThread();
        // The state changes here and now, so readers see off without waiting for the thread to
        // notice.
        setState (State::off, {});
    }

    if (onEnabledChanged)
        onEnabledChanged (on);
}

void ProLinkClient::reconnect()
{
    reconnectRequested = true;
    wakeThread();
}

void ProLinkClient::setSnapshotNames (std::vector<ProLink::Session::SnapshotName> names)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (snapshotNames == names)
            return;
        snapshotNames = std::move (names);
    }
    wakeThread();
}

void ProLinkClient::notifySnapshotDirty (bool dirty)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        // The test and the append share one lock with setState, which empties the queue on leaving
        // connected. A notice therefore cannot slip in after that and reach the next connection.
        if (state != State::connected)
            return;
        auto frame = ProLink::snapshotDirtyFrame (dirty);
        outgoing.append (frame.getData(), frame.getSize());
    }
    wakeThread();
}

void ProLinkClient::notifyTouchAndTurnOwnership()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (state != State::connected)
            return;
        auto frame = ProLink::touchAndTurnOwnershipFrame();
        outgoing.append (frame.getData(), frame.getSize());
    }
    wakeThread();
}

ProLinkClient::State ProLinkClient::getState() const
{
    std::lock_guard<std::mutex> guard (lock);
    return state;
}

juce::String ProLinkClient::getStateDetail() const
{
    std::lock_guard<std::mutex> guard (lock);
    return stateDetail;
}

juce::String ProLinkClient::getSessionName() const
{
    std::lock_guard<std::mutex> guard (lock);
    return sessionName;
}

juce::String ProLinkClient::getAdapter() const
{
    std::lock_guard<std::mutex> guard (lock);
    return adapter;
}

juce::String ProLinkClient::getRelayedRackName() const
{
    std::lock_guard<std::mutex> guard (lock);
    return relayedRackName;
}

juce::String ProLinkClient::getConsoleAddress() const
{
    std::lock_guard<std::mutex> guard (lock);
    return consoleAddress;
}

std::vector<ProLink::Session::SnapshotName> ProLinkClient::getSnapshotNames() const
{
    std::lock_guard<std::mutex> guard (lock);
    return snapshotNames;
}

std::array<juce::uint8, 16> ProLinkClient::getIdentifier() const
{
    std::lock_guard<std::mutex> guard (lock);
    return identifier;
}

juce::String ProLinkClient::getOwnName() const
{
    std::lock_guard<std::mutex> guard (lock);
    return ownName;
}

void ProLinkClient::setState (State newState, const juce::String& detail)
{
    bool leftConnected = false;
    {
        std::lock_guard<std::mutex> guard (lock);
        if (state == newState && stateDetail == detail)
            return;
        // Has to be worked out before state is overwritten; connected to looking gives true,
        // looking to off gives false.
        leftConnected = state == State::connected && newState != State::connected;
        state = newState;
        stateDetail = detail;
        if (newState != State::connected)
        {
            sessionName.clear();
            outgoing.reset();
        }
    }

    sendChangeMessage();

    // The console's hold on the controls ends with the connection.
    if (leftConnected)
        post ([this] { if (onOperationMode) onOperationMode (false); });
}

void ProLinkClient::setRelayedRackName (const juce::String& name)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (relayedRackName == name)
            return;
        relayedRackName = name;
    }
    sendChangeMessage();
}

juce::MemoryBlock ProLinkClient::takeOutgoing()
{
    std::lock_guard<std::mutex> guard (lock);
    juce::MemoryBlock taken;
    // Swapping keeps the lock short, and a notice queued from now on goes into the next batch.
    taken.swapWith (outgoing);
    return taken;
}

// True means the function was queued, not that it ran. The queued call holds its own share of the
// flag, so it can test it even after the client is gone.
bool ProLinkClient::post (std::function<void()> function)
{
    if (! alive->load())
        return false;

    return juce::MessageManager::callAsync ([flag = alive, f = std::move (function)]
    {
        if (flag->load())
            f();
    });
}

// Must not be called on the message thread: the wait would block the very queue that has to run
// the function, until the time-out.
bool ProLinkClient::ask (std::function<bool()> function, int timeoutMs)
{
    if (! alive->load())
        return false;

    // Shared with the queued call, which may still run after this method has timed out and
    // returned.
    auto answer = std::make_shared<Answer>();
    {
        std::lock_guard<std::mutex> pending (pendingLock);
        pendingAsks.push_back (answer);
    }

    auto forget = [this, &answer]
    {
        std::lock_guard<std::mutex> pending (pendingLock);
        pendingAsks.erase (std::remove (pendingAsks.begin(), pendingAsks.end(), answer), pendingAsks.end());
    };

    // Destruction may have begun between the check above and the registration; it
    // would then have missed this answer.
    if (! alive->load())
    {
        forget();
        return false;
    }

    const bool handedOver = juce::MessageManager::callAsync ([flag = alive, answer, f = std::move (function)]
    {
        int expected = Answer::waiting;
        // Asker and message thread both try to move the stage away from waiting, and just one
        // succeeds. If the time-out got there first, the function is skipped.
        if (flag->load() && f && answer->stage.compare_exchange_strong (expected, Answer::running))
            answer->result = f();
        // Signalled for a skipped function too, so the asker need not sit out its time limit.
        answer->done.signal();
    });

    bool signalled = handedOver && answer->done.wait (timeoutMs);
    if (! signalled)
    {
        // The console is told "failed" now and may ask again, so the work must not
        // happen later as well. One that has already begun finishes; its result is lost.
        int expected = Answer::waiting;
        answer->stage.compare_exchange_strong (expected, Answer::withdrawn);
    }

    forget();
    // The signal may have come from the destructor without a result, so alive is asked once more
    // before the answer counts.
    return signalled && alive->load() && answer->result.load();
}
