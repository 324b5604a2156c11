#pragma once

#include "model/RoutingSession.h"

#include <juce_core/juce_core.h>

#include <optional>

// The session file: one RoutingSession as JSON text (UTF-8, no byte-order mark, CR LF
// line ends). The same text is a saved session, the autosave and a console session,
// and it is what the fingerprint compares. Both directions touch nothing but their
// arguments, so they may run on any thread.

// The document as JSON text. Never fails.
juce::String sessionToJson (const RoutingSession& session);

// The document in a text, or nothing with `error` set to the translated refusal
// ("The file isn't valid JSON (%1)." or "The file isn't a TENVORA session.").
// Wrong, missing or out-of-range values fall back to defaults, are clamped or drop
// only the record that holds them. On success `error` is left as it was.
std::optional<RoutingSession> sessionFromJson (const juce::String& text, juce::String& error);

// The keys of one stored plugin, written into / read from a JSON object. A channel
// object carries its first plugin's keys; "morePlugins" holds the others.
void writeSessionPlugin (const RoutingSession::Plugin& plugin, juce::DynamicObject& object);
RoutingSession::Plugin readSessionPlugin (const juce::var& object);

// The channel object's key for its first plugin's own bypass. The object's "bypass"
// key carries the channel's bypass (older files know only that one), so the first
// plugin's bypass is kept apart under this key whenever the channel holds a plugin.
extern const char* const firstPluginBypassKey;

// True when `value` is 1.0 within the tolerance the writer uses to leave out a tempo
// ratio: the difference is at most the smallest normal double, or at most the double
// epsilon times the larger magnitude of the two. A value that is not finite never is.
bool isApproximatelyOne (double value) noexcept;

// What the fingerprint compares: the text sessionToJson gives for a copy of the
// document without its view and with every channel plugin's state data emptied,
// made without copying the document (the snapshots' states stay in).
juce::String sessionToJsonWithoutViewOrChannelStates (const RoutingSession& session);
