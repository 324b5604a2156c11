/*
 * One call fills both halves: it returns the outline and appends the snapshot states.
 */
#include "model/SessionFingerprint.h"

#include "model/SessionFile.h"

SessionFingerprint sessionFingerprint (const RoutingSession& session)
{
    std::vector<SharedBlock> states;
    auto outline = sessionOutlineWithoutViewOrChannelStates (session, states);
    return { std::move (outline), std::move (states) };
}
