// The relay's side of the "ProLink" thread's poll cycle: discovery answered as if
// this program were the console, the one rack taken in and shown the console's
// hello, the rack's frames passed to the console or held until the console has
// answered the rack's hello, keep-alives to the rack, and the rack's departure.
#include "consolelink/ConsoleConnection.h"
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

enum Polled { consoleEntry, listenerEntry, discoveryEntry, rackEntry };
}

bool ProLinkClient::pumpRelay (Socket* console, bool forward)
{
    // The switch is followed at every cycle, so that turning the relay off while a
    // console is connected takes effect at once rather than at the next connection.
    followRelaySwitch();

    const Socket* consoleSocket = console != nullptr && console->isValid() ? console : nullptr;
    const std::vector<const Socket*> sockets { consoleSocket, &relay.listener, &relay.discoverySocket, &relay.rackSocket };

    if (consoleSocket == nullptr && ! relay.isOpen())
    {
        wait (options.pollCycleMs);
        return false;
    }

    std::vector<bool> readable;
    Socket::waitAnyReadable (sockets, options.pollCycleMs, readable);

    if (readable[discoveryEntry])
        answerDiscovery();

    if (readable[listenerEntry])
        acceptRack();

    bool lost = readable[rackEntry] && ! readRack (console, forward);

    if (! lost && relay.hasRack())
    {
        const double now = nowSeconds();

        // Racks send keep-alives: one that says nothing is gone, even if TCP has not
        // noticed (it would go on being shown to the console for minutes).
        if (relay.rackHello.isEmpty() && now - relay.connectedAt > options.rackHelloLimitSeconds)
            lost = true;
        else if (now - relay.lastRackFrame > options.rackSilenceLimitSeconds)
            lost = true;
        else if (now - relay.lastKeepAlive >= options.rackKeepAliveIntervalSeconds)
        {
            relay.lastKeepAlive = now;
            lost = ! sendToRack (ProLink::makeFrame (ProLink::FrameKind::keepAlive, {}));
        }
    }

    if (lost)
        loseRack();

    return readable[consoleEntry];
}

void ProLinkClient::followRelaySwitch()
{
    if (relayEnabled)
        relay.open();
    else if (relay.isOpen())
        closeRelay();

    relayPort = relay.listener.isValid() ? relay.port : 0;
}

void ProLinkClient::closeRelay()
{
    // As when the rack leaves: a console shown the rack's hello meets this program's
    // own again at once.
    if (! relay.rackHello.isEmpty())
        reconnectRequested = true;

    relay.close();
    relayPort = 0;
    setRelayedRackName ({});
    rackOwnsTouchAndTurn = false;
}

void ProLinkClient::answerDiscovery()
{
    juce::uint8 datagram[Relay::discoveryDatagramBytes];
    SocketAddress from;
    const auto size = relay.discoverySocket.receiveFrom (datagram, sizeof (datagram), from);

    if (size <= 0 || ! ProLink::isDiscoveryRequest (datagram, (size_t) size))
        return;

    // Only a console that is there, or that a relayed rack is waiting for, is offered.
    if (consoleName.isEmpty() || ! (consoleKnown || relay.hasRack()))
        return;

    const auto reply = ProLink::makeDiscoveryReply (relay.port, ownDeviceId, consoleName + " (TENVORA)",
                                                    relay.hasRack() ? std::optional<ProLink::RelayBlock> (relay.rackBlock)
                                                                    : std::nullopt);
    relay.discoverySocket.sendTo (reply.getData(), reply.getSize(), from);
}

void ProLinkClient::acceptRack()
{
    SocketAddress peer;
    auto socket = relay.listener.accept (&peer);
    if (! socket.isValid())
        return;

    // One rack at a time, and none before there is a console's hello to show it; the
    // refused connection closes as it goes out of scope.
    if (relay.hasRack() || consoleHello.isEmpty() || ! socket.setNonBlocking())
        return;

    socket.setNoDelay();
    relay.dropRack();
    relay.rackSocket = std::move (socket);

    relay.rackBlock[0] = (juce::uint8) (relay.port >> 8);
    relay.rackBlock[1] = (juce::uint8) relay.port;
    const auto address = peer.ipv6Bytes();
    std::copy (address.begin(), address.end(), relay.rackBlock.begin() + 2);

    const double now = nowSeconds();
    relay.lastKeepAlive = now;
    relay.connectedAt = now;
    relay.lastRackFrame = now;

    if (! sendToRack (consoleHello))
        loseRack();
}

bool ProLinkClient::readRack (Socket* console, bool forward)
{
    std::vector<char> chunk ((size_t) options.receiveChunkBytes);
    const auto received = relay.rackSocket.receive (chunk.data(), chunk.size());
    if (received <= 0)
        return false;

    relay.rackReader.append (chunk.data(), (size_t) received);

    while (auto frame = relay.rackReader.next())
    {
        relay.lastRackFrame = nowSeconds();
        if (! takeRackFrame (*frame, console, forward))
            return false;
    }

    return ! relay.rackReader.isBroken();
}

bool ProLinkClient::takeRackFrame (const ProLink::Frame& frame, Socket* console, bool forward)
{
    if (frame.kind == ProLink::FrameKind::keepAlive)
        return true;

    if (frame.kind == ProLink::FrameKind::hello)
    {
        relay.rackHello = frame.bytes;
        relay.rackName = frame.helloName;
        logNotice ("ProLink: " + ProLink::escapedPeerText (frame.helloName) + " connects to the console through TENVORA");
        setRelayedRackName (frame.helloName);
        reconnectRequested = true;
        return true;
    }

    const bool saidHello = ! relay.rackHello.isEmpty();

    // Only the rack that has said who it is speaks for the console's rack: a peer
    // that has merely connected neither takes the controls nor renames snapshots.
    if (saidHello && frame.message.has_value())
    {
        const auto command = frame.message->command();

        if (command == "NotifyTouchAndTurnControlOwnership")
        {
            rackOwnsTouchAndTurn = true;
        }
        else if (command == "GiveListOfSnapshot")
        {
            if (auto names = ProLink::rackSnapshotNames (*frame.message))
                post ([this, list = std::move (*names)] { if (onRackSnapshotNames) onRackSnapshotNames (list); });
        }
    }

    if (forward && console != nullptr)
    {
        // A failed send shows on the console's side by its own sends and silence.
        (void) sendToConsole (*console, frame.bytes);
        return true;
    }

    if (! saidHello)
        return true;

    if (relay.heldFrames.getSize() + frame.bytes.getSize() > options.heldFramesLimitBytes)
        return false;

    relay.heldFrames.append (frame.bytes.getData(), frame.bytes.getSize());
    return true;
}

void ProLinkClient::loseRack()
{
    logNotice ("ProLink: " + (relay.rackName.isEmpty() ? juce::String ("a rack") : ProLink::escapedPeerText (relay.rackName))
               + " left TENVORA's relay");

    // A rack that said hello is shown to the console, or is about to be: the console
    // must meet this program's own hello again.
    const bool presented = ! relay.rackHello.isEmpty();
    relay.dropRack();
    setRelayedRackName ({});
    rackOwnsTouchAndTurn = false;
    if (presented)
        reconnectRequested = true;
}

bool ProLinkClient::sendToRack (const juce::MemoryBlock& block)
{
    return ProLink::sendAll (relay.rackSocket, block.getData(), block.getSize(), options.sendChunkTimeoutMs,
                             [this] { return threadShouldExit(); });
}
