#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The update file on the program's web site and what is done with it: reading it,
// comparing its version with the program's, and opening an address in the user's
// browser. The fetch blocks and belongs on a background thread; the rest is plain
// text work that any thread may do.
namespace UpdateCheck
{
// What the update file says: its version without surrounding white space (never
// empty) and the download address, which always begins "https://".
struct Latest
{
    juce::String version;
    juce::String url;
};

// The update file's JSON object; nothing for anything else or without a non-blank
// "version". A "url" that does not begin exactly with "https://" gives webSiteAddress.
std::optional<Latest> parseLatest (const juce::String& text);

// The numbers of a version text: split at every ".", an empty part counting as 0,
// each part read as atol reads it ("2.0beta" gives 2, 0). Empty text gives none.
std::vector<int> parseVersion (const juce::String& text);

// Whether `version` is newer than `current`: both padded with zeros to the longer
// length, the first differing number decides; all equal is not newer.
bool isNewer (const juce::String& version, const juce::String& current);

// The update file holds a few short keys; a longer reply is no update file, and
// reading stops there, so that a broken or hostile server cannot fill the memory.
inline constexpr int maxReplyBytes = 64 * 1024;
inline constexpr int connectionTimeoutMs = 8000;
inline constexpr int maxRedirects = 5;

// A plain GET of the address, following at most maxRedirects redirects: the whole
// reply as text, or nothing when no answer came (no network, time-out, refused
// certificate, too many redirects) or the reply is longer than maxReplyBytes. Blocks.
std::optional<juce::String> fetch (const juce::String& address);

// Opens an https address in the user's browser with xdg-open, the address handed to
// it as one argument and no shell in between, so that nothing in the address is ever
// run as a command. Any other address is not opened. True when xdg-open was started.
bool openInBrowser (const juce::String& address);

// The host name of an address ("tenvora.example" of "https://tenvora.example/").
juce::String hostName (const juce::String& address);
}
