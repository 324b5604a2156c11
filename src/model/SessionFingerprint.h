#pragma once

#include "model/RoutingSession.h"
#include "model/SharedBlock.h"

#include <juce_core/juce_core.h>

#include <vector>

// What changes with everything a session file holds except the main window's view and
// the channel plugins' state data: device, format, routing, labels, colours, plugin
// choice and settings, MIDI mappings, snapshots with their stored states, the number
// of places and the current place. Two documents have equal fingerprints exactly when
// their session files would be equal apart from those. A plugin's parameter moves
// change only its state, so the caller tracks those itself.
//
// It is held in two halves so that a show's snapshots (hundreds of megabytes of
// states) are neither encoded nor copied to take or compare it: the outline is the
// text sessionToJsonWithoutViewOrChannelStates gives with each snapshot state written
// as its size, and the snapshot states themselves are kept as the shared blocks they
// are, in the order the text holds them. Equal outlines and equal blocks mean equal
// texts and the other way round; blocks still shared with the saved setup compare by
// reference.
class SessionFingerprint
{
public:
    SessionFingerprint() = default;
    SessionFingerprint (juce::String outlineToHold, std::vector<SharedBlock> statesToHold)
        : outlineText (std::move (outlineToHold)), states (std::move (statesToHold)) {}

    const juce::String& outline() const noexcept { return outlineText; }
    const std::vector<SharedBlock>& snapshotStates() const noexcept { return states; }

    bool operator== (const SessionFingerprint& other) const noexcept
    {
        return outlineText == other.outlineText && states == other.states;
    }
    bool operator!= (const SessionFingerprint& other) const noexcept { return ! operator== (other); }

private:
    juce::String outlineText;
    std::vector<SharedBlock> states;
};

// Changes nothing; may run on any thread.
SessionFingerprint sessionFingerprint (const RoutingSession& session);
