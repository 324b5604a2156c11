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

// The same text written into a stream as it is made, without the whole document as
// one string (a large show's text is over a gigabyte). Sets the stream's line end to
// CR LF; the stream's own status tells whether the bytes were written.
void writeSessionJson (const RoutingSession& session, juce::OutputStream& out);

// The document in a text, or nothing with `error` set to the translated refusal
// ("The file isn't valid JSON (%1).", "The file isn't a TENVORA session." or, past
// maxSessionEntries, "The file holds too many items to be a TENVORA session (more
// than %1 arrays, objects and array elements).").
// Wrong, missing or out-of-range values fall back to defaults, are clamped or drop
// only the record that holds them. On success `error` is left as it was.
std::optional<RoutingSession> sessionFromJson (const juce::String& text, juce::String& error);

// The most entries a session text may hold, and a document read from one may write:
// every array and object, and every element of an array that is neither (the reader
// makes a whole record of a plain value in "channels", "morePlugins" or a snapshot's
// list). The largest show the program writes (24 strips of 4 plugins, 200 snapshots
// of their 96 states) holds about 25 000, plus one for each MIDI mapping; this leaves
// room for every one of the 96 plugins to map ten thousand parameters. The text is
// counted before JUCE's parser builds anything, since each entry costs it tens to
// hundreds of bytes.
constexpr int maxSessionEntries = 1000000;

// What sessionFromJson does once the text is parsed: the session check and the
// reading, refusing as it does from there on (not a session, or a document past
// maxSessionEntries). The checks made on the text before parsing are not in it;
// sessionFromJson is the reader for texts.
std::optional<RoutingSession> sessionFromParsedJson (const juce::var& root, juce::String& error);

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

// The same text with each snapshot state written as its number of bytes instead of
// its Base64 text; the states are appended to snapshotStates in the order they stand.
juce::String sessionOutlineWithoutViewOrChannelStates (const RoutingSession& session,
                                                       std::vector<SharedBlock>& snapshotStates);
