#pragma once

#include "consolelink/ConsoleEndpoint.h"
#include "consolelink/ProLinkCodec.h"
#include "consolelink/ProLinkLog.h"
#include "consolelink/Relay.h"
#include "consolelink/Session.h"
#include "platform/Socket.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The console link as the rest of the program sees it: identity, addresses and
// switches set by the application, the snapshot list, sample rate and notices fed
// by the host, the connection state read by the views. Everything the console asks
// of the model crosses to the message thread through post or ask, both behind one
// shared alive flag so that nothing runs once destruction has begun.
class ProLinkClient : public juce::ChangeBroadcaster,
                      private juce::Thread
{
public:
    enum class State { off = 0, looking = 1, connecting = 2, connected = 3 };

    // Timings of the connection thread; tests shorten them.
    struct Options
    {
        int receiveChunkBytes = 8192;
        int pollCycleMs = 100;
        double silenceLimitSeconds = 5.0;
        double keepAliveIntervalSeconds = 1.0;
        int waitAfterNotFoundMs = 2000;
        int waitAfterFailedConnectMs = 2000;
        int waitAfterEndedMs = 1000;
        int connectTimeoutMs = 3000;
        int sendChunkTimeoutMs = 2000;
        int storeAskTimeoutMs = 3000;
        int loadSessionAskTimeoutMs = 15000;
        int saveSessionAskTimeoutMs = 3000;
        int stopThreadTimeoutMs = 5000;
        int discoveryReplyWindowMs = 1500;
        // Lines about the console's messages ("the console says", "turned down")
        // written per second at most; the rest are counted.
        int consoleSaysLinesPerSecond = 20;
        // The relay: a keep-alive to the rack at least this often. A peer that has not
        // said hello, or a rack that has sent no complete frame, for longer than its
        // limit is dropped, and so is a rack whose frames held for the console would
        // pass the bound: one silent or flooding peer must not hold the only place.
        double rackKeepAliveIntervalSeconds = 0.5;
        double rackHelloLimitSeconds = 5.0;
        double rackSilenceLimitSeconds = 5.0;
        size_t heldFramesLimitBytes = 0x100000;
    };

    ProLinkClient();
    explicit ProLinkClient (Options options);
    ~ProLinkClient() override;

    // Set-up (message thread).
    void setIdentity (const std::array<juce::uint8, 16>& identifier, const juce::String& name);
    void setConsoleAddress (const juce::String& hostAndPort);
    void setAdapter (const juce::String& adapterName);
    void setRelayEnabled (bool on);
    void setEnabled (bool on);
    void reconnect();

    // Feeding (message thread).
    void setSnapshotNames (std::vector<ProLink::Session::SnapshotName> names);
    void notifySnapshotDirty (bool dirty);
    void notifyTouchAndTurnOwnership();

    // Reading (any thread).
    State getState() const;
    juce::String getStateDetail() const;
    juce::String getSessionName() const;
    juce::String getAdapter() const;
    juce::String getRelayedRackName() const;
    juce::String getConsoleAddress() const;
    std::vector<ProLink::Session::SnapshotName> getSnapshotNames() const;
    std::array<juce::uint8, 16> getIdentifier() const;
    juce::String getOwnName() const;

    // Used by the connection thread and the relay.
    void setState (State newState, const juce::String& detail);
    void setRelayedRackName (const juce::String& name);
    bool post (std::function<void()> function);
    bool ask (std::function<bool()> function, int timeoutMs);
    // The encoded notices queued so far, leaving the queue empty.
    juce::MemoryBlock takeOutgoing();
    // The thread has been started (it then lives until destruction).
    bool isThreadStarted() const { return threadStarted; }

    std::atomic<bool> enabled { false };
    std::atomic<int> sampleRate { 0 };
    std::atomic<bool> reconnectRequested { false };
    std::atomic<bool> relayEnabled { true };
    std::atomic<int> relayPort { 0 };
    std::atomic<bool> rackOwnsTouchAndTurn { false };

    std::function<void (bool)> onEnabledChanged;
    std::function<void (int place)> onRecallSnapshot;
    std::function<void (double bpm)> onTempo;
    std::function<bool (int place, const juce::String& name)> onStoreSnapshotAs;
    std::function<bool (int place, const juce::String& name)> onInsertSnapshot;
    std::function<bool (int place, const juce::String& name)> onSetSnapshotName;
    std::function<bool (int place)> onDeleteSnapshot;
    std::function<void (int)> onChangeControllerValue;
    std::function<void (bool)> onSwitchControllerValue;
    std::function<void (bool)> onOperationMode;
    std::function<void (bool)> onRelayEnabledChanged;
    std::function<void (const juce::StringArray&)> onRackSnapshotNames;
    std::function<bool (const juce::String& name)> onLoadSession;
    std::function<bool (const juce::String& name)> onSaveSession;
    std::function<void (const juce::String& adapterName)> onAdapterChanged;

    const Options options;

private:
    struct Answer
    {
        // An ask runs at most once, and never after its asker gave up on it.
        enum Stage { waiting, running, withdrawn };
        std::atomic<int> stage { waiting };
        std::atomic<bool> result { false };
        juce::WaitableEvent done;
    };

    // What one connection attempt works with, copied under the lock.
    struct Identity
    {
        juce::String consoleAddress, adapter, ownName;
        ProLink::Identifier identifier {};
    };

    void run() override;
    void wakeThread();
    Identity takeIdentity();
    void serveConnection (Socket& console, const ConsoleEndpoint& endpoint, const Identity& identity);
    // While relaying, what would be asked of the model is only posted and answered
    // true at once: the rack answers the console.
    void fillHandlers (ProLink::Session& session, bool relaying);
    // One poll cycle over the console socket (when given) and the relay's sockets:
    // answers discovery, takes a rack in, passes the rack's frames to the console
    // (forward) or holds them, keeps the rack alive. With nothing to poll it sleeps
    // the cycle on the thread's wake. True when the console socket is readable.
    bool pumpRelay (Socket* console, bool forward);
    // Opens or closes the relay as its switch says and publishes its port.
    void followRelaySwitch();
    void closeRelay();
    void answerDiscovery();
    void acceptRack();
    // Both false when the rack is lost: its stream ended or broke, or what it would
    // have held for the console passes the bound.
    bool readRack (Socket* console, bool forward);
    bool takeRackFrame (const ProLink::Frame& frame, Socket* console, bool forward);
    void loseRack();
    bool sendToRack (const juce::MemoryBlock& block);
    // Waits this long, or until the link is switched off or the thread must exit.
    void waitWhilePumping (int milliseconds);
    bool sendToConsole (Socket& console, const juce::MemoryBlock& block);
    void logConsoleSays (const ProLink::Message& message);
    // Lines the console's messages cause share one budget per second, so a flood of
    // messages cannot push the log over its size.
    void logWithinBudget (const juce::String& line);
    void logLeftOutLines (bool force);

    mutable std::mutex lock;
    State state = State::off;
    juce::String stateDetail, sessionName, consoleAddress, adapter, relayedRackName;
    std::vector<ProLink::Session::SnapshotName> snapshotNames;
    std::array<juce::uint8, 16> identifier {};
    juce::String ownName { "TENVORA" };
    juce::MemoryBlock outgoing;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // Asks waiting for their answer, so that destruction can release them: a
    // session load may be asked for longer than the thread is given to stop.
    std::mutex pendingLock;
    std::vector<std::shared_ptr<Answer>> pendingAsks;

    std::atomic<bool> threadStarted { false };

    // The connection thread's own; no other thread touches them.
    ProLink::LogLineBudget consoleSaysBudget;
    Relay relay;
    juce::String ownDeviceId;
    juce::String consoleName;          // from the console's last hello
    bool consoleKnown = false;         // the console said hello on the current connection
    juce::MemoryBlock consoleHello;    // the console's first hello on the last connection, raw

    JUCE_DECLARE_NON_COPYABLE (ProLinkClient)
};
