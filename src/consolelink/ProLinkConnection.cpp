// The "ProLink" thread: finds or dials the console, identifies itself, answers the
// console's frames, keeps the connection alive and starts over after any failure.
// It owns every socket of the console link and reaches the model only through post
// and ask.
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
}

ProLinkClient::Identity ProLinkClient::takeIdentity()
{
    std::lock_guard<std::mutex> guard (lock);
    return { consoleAddress, adapter, ownName, identifier };
}

void ProLinkClient::run()
{
    const auto ownDeviceId = ProLink::ownDeviceId (getIdentifier());

    while (! threadShouldExit())
    {
        if (! enabled)
        {
            setRelayedRackName ({});
            // Set here as well as by setEnabled: a switch-off that lands between this
            // thread's check of the switch and its "looking" would otherwise leave
            // "looking" showing while the link is off.
            setState (State::off, {});
            wait (-1);
            continue;
        }

        relayPort = 0;
        setState (State::looking, {});

        const auto identity = takeIdentity();
        reconnectRequested = false;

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

    relayPort = 0;
}

void ProLinkClient::serveConnection (Socket& console, const ConsoleEndpoint& endpoint, const Identity& identity)
{
    ProLink::Session session;
    fillHandlers (session);
    ProLink::FrameReader reader;

    bool healthy = sendToConsole (console, ProLink::makeHello (identity.identifier, identity.ownName));
    double lastDataTime = nowSeconds();
    double lastKeepAliveTime = 0.0;
    bool helloReceived = false;

    std::vector<char> chunk ((size_t) options.receiveChunkBytes);
    const auto keepAlive = ProLink::makeFrame (ProLink::FrameKind::keepAlive, {});

    while (healthy && enabled && ! reconnectRequested && ! threadShouldExit())
    {
        if (pumpRelay (&console))
        {
            const auto received = console.receive (chunk.data(), chunk.size());
            if (received <= 0)
                break;

            reader.append (chunk.data(), (size_t) received);

            // Only complete frames count as contact: a peer that trickles bytes into a
            // frame it never finishes is silent.
            while (auto frame = reader.next())
            {
                if (frame->kind == ProLink::FrameKind::hello && ! helloReceived)
                {
                    logNotice ("ProLink: connected to " + ProLink::escapedPeerText (frame->helloName));
                    setState (State::connected, frame->helloName);
                    helloReceived = true;
                }

                if (frame->message.has_value())
                    logConsoleSays (*frame->message);

                const auto reply = session.handle (*frame);
                if (reply.getSize() > 0 && healthy)
                    healthy = sendToConsole (console, reply);

                // Taken after the handler: time spent waiting for the model to answer
                // is not the console's silence.
                lastDataTime = nowSeconds();
            }

            if (reader.isBroken())
                break;
        }

        logLeftOutLines (false);

        const double now = nowSeconds();
        if (now - lastDataTime > options.silenceLimitSeconds)
            break;

        if (helloReceived && now - lastKeepAliveTime >= options.keepAliveIntervalSeconds)
        {
            if (healthy)
                healthy = sendToConsole (console, keepAlive);
            lastKeepAliveTime = now;
        }

        const auto notices = takeOutgoing();
        if (notices.getSize() > 0 && healthy)
            healthy = sendToConsole (console, notices);
    }

    logLeftOutLines (true);

    if (helloReceived)
        logNotice ("ProLink: the connection to " + ProLink::escapedPeerText (endpoint.displayName) + " ended");

    console.close();

    if (enabled && ! threadShouldExit())
    {
        setState (State::looking, {});
        if (! reconnectRequested)
            waitWhilePumping (options.waitAfterEndedMs);
    }
}

void ProLinkClient::fillHandlers (ProLink::Session& session)
{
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

    const auto askPair = [this] (std::function<bool (int, const juce::String&)> ProLinkClient::* callback)
    {
        return [this, callback] (int place, const juce::String& name)
        {
            return ask ([this, callback, place, name] { return (this->*callback) && (this->*callback) (place, name); },
                        options.storeAskTimeoutMs);
        };
    };

    session.storeSnapshotAs = askPair (&ProLinkClient::onStoreSnapshotAs);
    session.insertSnapshot = askPair (&ProLinkClient::onInsertSnapshot);
    session.setSnapshotName = askPair (&ProLinkClient::onSetSnapshotName);

    session.deleteSnapshot = [this] (int place)
    {
        return ask ([this, place] { return onDeleteSnapshot && onDeleteSnapshot (place); }, options.storeAskTimeoutMs);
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

    const auto askSession = [this] (std::function<bool (const juce::String&)> ProLinkClient::* callback, int timeoutMs)
    {
        return [this, callback, timeoutMs] (const juce::String& name)
        {
            {
                std::lock_guard<std::mutex> guard (lock);
                sessionName = name;
            }
            sendChangeMessage();
            return ask ([this, callback, name] { return (this->*callback) && (this->*callback) (name); }, timeoutMs);
        };
    };

    session.loadSession = askSession (&ProLinkClient::onLoadSession, options.loadSessionAskTimeoutMs);
    session.saveSession = askSession (&ProLinkClient::onSaveSession, options.saveSessionAskTimeoutMs);

    session.onUnhandledCommand = [this] (const ProLink::Message& message)
    {
        logWithinBudget ("ProLink: the console asked for " + ProLink::escapedPeerText (message.address) + ", which is turned down");
    };
}

bool ProLinkClient::pumpRelay (const Socket* console)
{
    if (console == nullptr || ! console->isValid())
    {
        wait (options.pollCycleMs);
        return false;
    }

    std::vector<bool> readable;
    return Socket::waitAnyReadable ({ console }, options.pollCycleMs, readable) && readable[0];
}

void ProLinkClient::waitWhilePumping (int milliseconds)
{
    if (threadShouldExit())
        return;

    const double end = nowSeconds() + milliseconds / 1000.0;
    while (nowSeconds() < end && enabled && ! threadShouldExit())
        pumpRelay (nullptr);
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
