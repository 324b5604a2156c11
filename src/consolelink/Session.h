#pragma once

#include "consolelink/Frame.h"

#include <functional>
#include <optional>
#include <vector>

namespace ProLink
{
// Turns one frame from the console into TENVORA's reply: the answer to its hello
// and to each remote command, with the notifications some of them call for. It
// knows nothing of the model: every effect goes through a handler, and an empty
// handler means the effect is not available (see each command in handle).
//
// Requests are checked against the arguments actually present before any handler
// runs, so a malformed or contradictory request is refused as a whole and changes
// nothing.
class Session
{
public:
    struct SnapshotName
    {
        int place = 0;
        juce::String name;
        bool operator== (const SnapshotName&) const = default;
    };

    // A host holds at most this many snapshot places, so a request naming more pairs
    // is refused before any is applied: each pair is one wait for the model.
    static constexpr int maxPairs = 200;

    Session();

    // The reply as complete frames to be sent in order; empty when there is none.
    juce::MemoryBlock handle (const Frame& frame);

    // The description of the one rack presented, led by the request id when given.
    std::vector<Argument> rackInfo (std::optional<int> requestId) const;

    std::function<std::vector<SnapshotName>()> getSnapshotNames;
    std::function<void (int place)> recallSnapshot;
    std::function<void (double bpm)> setTempo;
    std::function<bool (const juce::String& name)> loadSession;
    std::function<bool (const juce::String& name)> saveSession;
    std::function<int()> getSampleRate;
    std::function<bool (int place, const juce::String& name)> storeSnapshotAs;
    std::function<bool (int place, const juce::String& name)> insertSnapshot;
    std::function<bool (int place, const juce::String& name)> setSnapshotName;
    std::function<bool (int place)> deleteSnapshot;
    std::function<void (int value)> changeControllerValue;
    std::function<void (bool on)> switchControllerValue;
    std::function<void (int mode)> setOperationMode;
    std::function<void (const Message& message)> onUnhandledCommand;

    juce::String rackName { "TENVORA" };
    juce::String consoleName;

private:
    void answerHello (const Frame& frame, juce::MemoryBlock& reply);
    void answerCommand (const Message& request, int requestId, juce::MemoryBlock& reply);
    bool applyPairs (const Message& request, const std::function<bool (int, const juce::String&)>& handler) const;
    bool deletePlaces (const Message& request) const;
};
}
