// The "ProLink" thread: finds or dials the console, identifies itself, answers the
// console's frames, keeps the connection alive and starts over after any failure.
// While a rack is relayed it presents the rack's hello instead of its own and passes
// the console's frames on to the rack. It owns every socket of the console link and
// reaches the model only through post and ask.
#include "consolelink/ConsoleConnection.h"
#include "consolelink/Discovery.h"
#include "consolelink/FrameReader.h"
#include "consolelink/ProLinkClient.h"
#include "model/Log.h"

#include <vector>

namespace
{
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

void logNotice (const juce::String& line)
{
    writeLogLine ("notice", ProLink::cappedLogLine (line));
}

bool isControllerValue (const ProLink::Frame& frame)
{
    if (! frame.message.has_value())
        return false;
    const auto command = frame.message->command();
    return command == "ChangeControllerValue" || command == "SwitchControllerValue";
}
}

ProLinkClient::Identity ProLinkClient::takeIdentity()
{
    std::lock_guard<std::mutex> guard (lock);
    return { consoleAddress, adapter, ownName, identifier };
}

void ProLinkClient::run()
{
    ownDeviceId = ProLink::ownDeviceId (getIdentifier());

    while (! threadShouldExit())
    {
        if (! enabled)
        {
            closeRelay();
            // Set here as well as by setEnabled: a switch-off that lands between this
            // thread's check of the switch and its "looking" would otherwise leave
            // "looking" showing while the link is off.
            setState (State::off, {});
            wait (-1);
            continue;
        }

        followRelaySwitch();
        setState (State::looking, {});

        const auto identity = takeIdentity();
        reconnectRequested = false;
        consoleKnown = false;

        const auto endpoint = identity.consoleAddress.isNotEmpty()
                                ? resolveConsoleAddress (identity.consoleAddress)
                                : discoverConsole (identity.adapter, ownDeviceId, options.discoveryReplyWindowMs);

        if (! endpoint.found || ! enabled || threadShouldExit())
        {
            waitWhilePumping (options.waitAfterNotFoundMs);
            continue;
        }

        setState (State::connecting, {});
        auto console = ProLink::connectToConsole (endpoint, options.connectTimeoutMs, [this] { return threadShouldExit(); });

        if (! console.isValid())
        {
            logNotice ("ProLink: could not connect to " + ProLink::escapedPeerText (endpoint.displayName));
            waitWhilePumping (options.waitAfterFailedConnectMs);
            continue;
        }

        serveConnection (console, endpoint, identity);
    }

    closeRelay();
}

void ProLinkClient::serveConnection (Socket& console, const ConsoleEndpoint& endpoint, const Identity& identity)
{
    // A rack that has said hello is presented to the console in this program's place.
    const bool relayingAtConnect = ! relay.rackHello.isEmpty();

    ProLink::Session session;
    fillHandlers (session, relayingAtConnect);
    ProLink::FrameReader reader;

    bool healthy = sendToConsole (console, relayingAtConnect ? relay.rackHello
                                                             : ProLink::makeHello (identity.identifier, identity.ownName));
    double lastDataTime = nowSeconds();
    double lastKeepAliveTime = 0.0;
    bool helloReceived = false;
    // Frames pass between console and rack once the console has answered the rack's hello.
    bool relayActive = false;

    std::vector<char> chunk ((size_t) options.receiveChunkBytes);
    const auto keepAlive = ProLink::makeFrame (ProLink::FrameKind::keepAlive, {});

    while (healthy && enabled && ! reconnectRequested && ! threadShouldExit())
    {
        if (pumpRelay (&console, relayActive))
        {
            const auto received = console.receive (chunk.data(), chunk.size());
            if (received <= 0)
                break;

            reader.append (chunk.data(), (size_t) received);

            // Only complete frames count as contact: a peer that trickles bytes into a
            // frame it never finishes is silent.
            while (auto frame = reader.next())
            {
                bool answered = false;

                if (frame->kind == ProLink::FrameKind::hello && ! helloReceived)
                {
                    consoleKnown = true;
                    consoleHello = frame->bytes;
                    consoleName = frame->helloName;

                    logNotice ("ProLink: connected to " + ProLink::escapedPeerText (frame->helloName)
                               + (relayingAtConnect ? " for " + ProLink::escapedPeerText (relay.rackName) : juce::String()));
                    setState (State::connected, frame->helloName);
                    helloReceived = true;

                    if (relayingAtConnect)
                    {
                        // The console's hello answers the rack's: the rack's own answers to
                        // the console, held until now, go out in its place.
                        relayActive = true;
                        const auto held = relay.heldFrames.isEmpty() ? ProLink::makeFrame (ProLink::FrameKind::helloReply, {})
                                                                     : relay.heldFrames;
                        relay.heldFrames.reset();
                        if (healthy)
                            healthy = sendToConsole (console, held);
                        answered = true;
                    }
                }

                if (! answered)
                {
                    if (frame->message.has_value())
                        logConsoleSays (*frame->message);

                    const bool controllerValue = isControllerValue (*frame);

                    if (! relayActive || (controllerValue && ! rackOwnsTouchAndTurn))
                    {
                        const auto reply = session.handle (*frame);
                        if (reply.getSize() > 0 && healthy)
                            healthy = sendToConsole (console, reply);
                    }
                    else
                    {
                        if (frame->kind != ProLink::FrameKind::hello && frame->kind != ProLink::FrameKind::keepAlive
                            && healthy && relay.hasRack())
                            healthy = sendToRack (frame->bytes);

                        // This program still follows the console; the rack answers it.
                        if (! controllerValue)
                            (void) session.handle (*frame);
                    }
                }

                // Taken after the handler: time spent waiting for the model to answer
                // is not the console's silence.
                lastDataTime = nowSeconds();
            }

            if (reader.isBroken())
                break;
        }

        logLeftOutLines (false);

        // A rack's hello came or went: the console must meet the new identity.
        if (relay.rackHello.isEmpty() == relayingAtConnect)
            break;

        const double now = nowSeconds();
        if (now - lastDataTime > options.silenceLimitSeconds)
            break;

        if (helloReceived && now - lastKeepAliveTime >= options.keepAliveIntervalSeconds)
        {
            if (healthy)
                healthy = sendToConsole (console, keepAlive);
            lastKeepAliveTime = now;
        }

        auto notices = takeOutgoing();

        if (relayActive && notices.getSize() > 0)
        {
            // The console hears the rack, not this program; only taking the
            // touch-and-turn control back is said, and it takes it from the rack.
            ProLink::FrameReader queued;
            queued.append (notices.getData(), notices.getSize());
            notices.reset();
            while (auto notice = queued.next())
                if (notice->message.has_value() && notice->message->command() == "NotifyTouchAndTurnControlOwnership")
                {
                    notices.append (notice->bytes.getData(), notice->bytes.getSize());
                    rackOwnsTouchAndTurn = false;
                }
        }

        if (notices.getSize() > 0 && healthy)
            healthy = sendToConsole (console, notices);
    }

    logLeftOutLines (true);

    if (helloReceived)
        logNotice ("ProLink: the connection to " + ProLink::escapedPeerText (endpoint.displayName) + " ended");

    console.close();
    consoleKnown = false;

    if (enabled && ! threadShouldExit())
    {
        setState (State::looking, {});
        if (! reconnectRequested)
            waitWhilePumping (options.waitAfterEndedMs);
    }
}

void ProLinkClient::fillHandlers (ProLink::Session& session, bool relaying)
{
    // The model's answer, or while relaying only the hand-over: the rack answers the
    // console, and the connection must not stop for the model.
    const auto askOrPost = [this, relaying] (std::function<bool()> function, int timeoutMs)
    {
        if (! relaying)
            return ask (std::move (function), timeoutMs);
        post ([f = std::move (function)] { (void) f(); });
        return true;
    };

    session.getSnapshotNames = [this] { return getSnapshotNames(); };
    session.getSampleRate = [this] { return sampleRate.load(); };

    session.recallSnapshot = [this] (int place)
    {
        post ([this, place] { if (onRecallSnapshot) onRecallSnapshot (place); });
    };

    session.setTempo = [this] (double bpm)
    {
        post ([this, bpm]
        {
            if (onTempo)
                onTempo (bpm);
            sendChangeMessage();
        });
    };

    const auto askPair = [this, askOrPost] (std::function<bool (int, const juce::String&)> ProLinkClient::* callback)
    {
        return [this, askOrPost, callback] (int place, const juce::String& name)
        {
            return askOrPost ([this, callback, place, name] { return (this->*callback) && (this->*callback) (place, name); },
                              options.storeAskTimeoutMs);
        };
    };

    session.storeSnapshotAs = askPair (&ProLinkClient::onStoreSnapshotAs);
    session.insertSnapshot = askPair (&ProLinkClient::onInsertSnapshot);
    session.setSnapshotName = askPair (&ProLinkClient::onSetSnapshotName);

    session.deleteSnapshot = [this, askOrPost] (int place)
    {
        return askOrPost ([this, place] { return onDeleteSnapshot && onDeleteSnapshot (place); }, options.storeAskTimeoutMs);
    };

    session.changeControllerValue = [this] (int value)
    {
        post ([this, value] { if (onChangeControllerValue) onChangeControllerValue (value); });
    };

    session.switchControllerValue = [this] (bool on)
    {
        post ([this, on] { if (onSwitchControllerValue) onSwitchControllerValue (on); });
    };

    session.setOperationMode = [this] (int mode)
    {
        post ([this, locked = mode != 0] { if (onOperationMode) onOperationMode (locked); });
    };

    const auto askSession = [this, askOrPost] (std::function<bool (const juce::String&)> ProLinkClient::* callback, int timeoutMs)
    {
        return [this, askOrPost, callback, timeoutMs] (const juce::String& name)
        {
            {
                std::lock_guard<std::mutex> guard (lock);
                sessionName = name;
            }
            sendChangeMessage();
            return askOrPost ([this, callback, name] { return (this->*callback) && (this->*callback) (name); }, timeoutMs);
        };
    };

    session.loadSession = askSession (&ProLinkClient::onLoadSession, options.loadSessionAskTimeoutMs);
    session.saveSession = askSession (&ProLinkClient::onSaveSession, options.saveSessionAskTimeoutMs);

    session.onUnhandledCommand = [this, relaying] (const ProLink::Message& message)
    {
        // While relaying the rack may know what this program does not.
        if (! relaying)
            logWithinBudget ("ProLink: the console asked for " + ProLink::escapedPeerText (message.address) + ", which is turned down");
    };
}

void ProLinkClient::waitWhilePumping (int milliseconds)
{
    if (threadShouldExit())
        return;

    const double end = nowSeconds() + milliseconds / 1000.0;
    while (nowSeconds() < end && enabled && ! threadShouldExit())
        pumpRelay (nullptr, false);
}

bool ProLinkClient::sendToConsole (Socket& console, const juce::MemoryBlock& block)
{
    return ProLink::sendAll (console, block.getData(), block.getSize(), options.sendChunkTimeoutMs,
                             [this] { return threadShouldExit(); });
}

void ProLinkClient::logConsoleSays (const ProLink::Message& message)
{
    logWithinBudget (ProLink::consoleSaysLine (message));
}

void ProLinkClient::logWithinBudget (const juce::String& line)
{
    logLeftOutLines (false);
    if (consoleSaysBudget.admit (nowSeconds()))
        logNotice (line);
}

void ProLinkClient::logLeftOutLines (bool force)
{
    if (const int count = consoleSaysBudget.takeLeftOut (nowSeconds(), force); count > 0)
        logNotice (ProLink::leftOutLine (count));
}
