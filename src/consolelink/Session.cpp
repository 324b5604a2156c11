#include "consolelink/Session.h"

#include "consolelink/ProLinkCodec.h"

#include <algorithm>

namespace ProLink
{
namespace
{
Message notice (const char* command, std::vector<Argument> arguments = {})
{
    return { addressOf (command), std::move (arguments) };
}

// A place names a snapshot by its 0-based position in the console's list; a
// negative one names nothing and never reaches a handler.
std::optional<int> placeArgument (const Message& request, size_t index)
{
    const auto place = request.getInt (index);
    return place.has_value() && *place >= 0 ? place : std::nullopt;
}
}

Session::Session() = default;

std::vector<Argument> Session::rackInfo (std::optional<int> requestId) const
{
    std::vector<Argument> arguments;
    if (requestId.has_value())
        arguments.emplace_back (*requestId);

    for (Argument a : { Argument (1), Argument (ArrayBegin {}), Argument (0), Argument (rackName),
                        Argument (1), Argument (1), Argument (100), Argument (100), Argument (-1), Argument (-1),
                        Argument (false), Argument (true), Argument (0), Argument (ArrayEnd {}) })
        arguments.push_back (std::move (a));

    return arguments;
}

juce::MemoryBlock Session::handle (const Frame& frame)
{
    juce::MemoryBlock reply;

    if (frame.kind == FrameKind::hello)
    {
        answerHello (frame, reply);
    }
    else if (frame.kind == FrameKind::message && frame.message.has_value())
    {
        // A request without its id cannot be answered, so it is not acted on either.
        if (const auto requestId = frame.message->getInt (0))
            answerCommand (*frame.message, *requestId, reply);
    }

    return reply;
}

void Session::answerHello (const Frame& frame, juce::MemoryBlock& reply)
{
    consoleName = frame.helloName;

    const auto helloReply = makeFrame (FrameKind::helloReply, {});
    reply.append (helloReply.getData(), helloReply.getSize());

    appendMessage (reply, notice ("NotifySyncStatus", { 0 }));
    appendMessage (reply, notice ("NotifyIOBoxStatus", { true }));
    appendMessage (reply, notice ("NotifySGSStatus", { false }));
    appendMessage (reply, notice ("NotifyRemoteOperation", { 6, 602 }));
    appendMessage (reply, notice ("NotifySnapshotDirty", { false }));
    appendMessage (reply, notice ("NotifyRacksConfigChanged", rackInfo (std::nullopt)));
}

void Session::answerCommand (const Message& request, int requestId, juce::MemoryBlock& reply)
{
    const auto command = request.command();
    auto ok = [&] { appendMessage (reply, resultSucceeded (requestId, request)); };
    auto outcome = [&] (bool succeeded)
    {
        appendMessage (reply, succeeded ? resultSucceeded (requestId, request) : resultFailed (requestId, request));
    };

    if (command == "RecallSnapshot")
    {
        if (const auto place = placeArgument (request, 1); place && recallSnapshot)
            recallSnapshot (*place);
        ok();
    }
    else if (command == "SetTempo")
    {
        if (const auto bpm = request.getInt (1); bpm && setTempo)
            setTempo ((double) *bpm);
        ok();
    }
    else if (command == "GetListOfSnapshots")
    {
        const auto names = getSnapshotNames ? getSnapshotNames() : std::vector<SnapshotName> {};

        Message list = notice ("GiveListOfSnapshot");
        list.arguments.reserve (2 + 2 * names.size());
        list.arguments.emplace_back (requestId);
        list.arguments.emplace_back ((std::int32_t) names.size());
        for (const auto& n : names)
        {
            list.arguments.emplace_back (n.place);
            list.arguments.emplace_back (n.name);
        }
        appendMessage (reply, list);
    }
    else if (command == "GetRacksInfo")
    {
        appendMessage (reply, notice ("GiveRackInfo", rackInfo (requestId)));
    }
    else if (command == "LoadSession")
    {
        const auto name = request.getString (1);
        const bool succeeded = name && loadSession && loadSession (*name);

        appendMessage (reply, notice ("NotifySyncStatus", { getSampleRate ? getSampleRate() : 0 }));
        outcome (succeeded);
        appendMessage (reply, notice ("NotifyRemoteOperation", { 6, 602 }));
        appendMessage (reply, notice ("NotifyProgress", { 100 }));
        appendMessage (reply, notice ("NotifySessionDirty", { false }));
    }
    else if (command == "SaveSession")
    {
        const auto name = request.getString (1);
        outcome (name && saveSession && saveSession (*name));
    }
    else if (command == "HighlightSnapshot")
    {
        ok();
    }
    else if (command == "ChangeControllerValue")
    {
        if (const auto value = request.getInt (1); value && changeControllerValue)
            changeControllerValue (*value);
        ok();
    }
    else if (command == "SwitchControllerValue")
    {
        if (const auto on = request.getBool (1); on && switchControllerValue)
            switchControllerValue (*on);
        ok();
    }
    else if (command == "SetOperationMode")
    {
        if (const auto mode = request.getInt (1); mode && setOperationMode)
            setOperationMode (*mode);
        ok();
    }
    else if (command == "InsertSnapshot")
    {
        const auto place = placeArgument (request, 1);
        outcome (place && insertSnapshot && insertSnapshot (*place, request.getString (2).value_or (juce::String())));
    }
    else if (command == "StoreSnapshotAs")
    {
        outcome (applyPairs (request, storeSnapshotAs));
    }
    else if (command == "SetSnapshotName")
    {
        outcome (applyPairs (request, setSnapshotName));
    }
    else if (command == "DeleteSnapshot")
    {
        outcome (deletePlaces (request));
    }
    else
    {
        if (onUnhandledCommand)
            onUnhandledCommand (request);
        outcome (false);
    }
}

bool Session::applyPairs (const Message& request, const std::function<bool (int, const juce::String&)>& handler) const
{
    const auto count = request.getInt (1);
    if (! count || *count <= 0 || *count > maxPairs || ! handler)
        return false;

    // Pair i holds its place at 2i+2 and its name at 2i+3. The count comes from the
    // network: it must fit the arguments present, and every place must be there,
    // before the first pair is applied, so a short request changes nothing.
    const auto pairs = (size_t) *count;
    if (pairs > (request.arguments.size() - 1) / 2)
        return false;

    std::vector<std::pair<int, juce::String>> work;
    work.reserve (pairs);

    for (size_t i = 0; i < pairs; ++i)
    {
        const auto place = placeArgument (request, 2 * i + 2);
        if (! place)
            return false;
        work.emplace_back (*place, request.getString (2 * i + 3).value_or (juce::String()));
    }

    for (const auto& [place, name] : work)
        if (! handler (place, name))
            return false;

    return true;
}

bool Session::deletePlaces (const Message& request) const
{
    const auto count = request.getInt (1).value_or (0);

    // Exactly `count` places must follow; a count beyond the arguments present can
    // never be met and is refused before anything is read.
    if (count <= 0 || ! deleteSnapshot || (size_t) count > request.arguments.size() - 2)
        return false;

    std::vector<int> places;
    places.reserve ((size_t) count);

    for (size_t i = 0; i < (size_t) count; ++i)
        if (const auto place = request.getInt (i + 2))
            places.push_back (*place);

    if (places.size() != (size_t) count)
        return false;

    // Highest first, so that deleting one place does not renumber those still to go.
    std::sort (places.begin(), places.end(), std::greater<>());

    // Each place is deleted by its number after the higher ones went: naming a place
    // twice would delete whatever moved into it, and a negative one names nothing.
    if (places.back() < 0 || std::adjacent_find (places.begin(), places.end()) != places.end())
        return false;

    for (const int place : places)
        if (! deleteSnapshot (place))
            return false;

    return true;
}
}
