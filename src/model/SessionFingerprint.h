#pragma once

#include "model/RoutingSession.h"

#include <juce_core/juce_core.h>

// A text that changes with everything a session file holds except the main window's
// view and the channel plugins' state data: device, format, routing, labels, colours,
// plugin choice and settings, MIDI mappings, snapshots with their stored states, the
// number of places and the current place. Two documents have equal fingerprints
// exactly when their session files would be equal apart from those. A plugin's
// parameter moves change only its state, so the caller tracks those itself. Changes
// nothing; may run on any thread.
juce::String sessionFingerprint (const RoutingSession& session);
