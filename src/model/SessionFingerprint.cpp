#include "model/SessionFingerprint.h"

#include "model/SessionFile.h"

juce::String sessionFingerprint (const RoutingSession& session)
{
    return sessionToJsonWithoutViewOrChannelStates (session);
}
