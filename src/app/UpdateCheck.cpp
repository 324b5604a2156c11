#include "app/UpdateCheck.h"

#include "model/Constants.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace UpdateCheck
{
std::optional<Latest> parseLatest (const juce::String& text)
{
    const auto parsed = juce::JSON::parse (text);
    if (! parsed.isObject())
        return std::nullopt;

    Latest latest;
    latest.version = parsed.getProperty ("version", {}).toString().trim();
    if (latest.version.isEmpty())
        return std::nullopt;

    latest.url = parsed.getProperty ("url", {}).toString().trim();
    // Only an address the browser fetches over TLS is handed on; the web site
    // stands in for anything else.
    if (! latest.url.startsWith ("https://"))
        latest.url = webSiteAddress;
    return latest;
}

std::vector<int> parseVersion (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text.trim(), ".", "");

    std::vector<int> numbers;
    numbers.reserve ((size_t) parts.size());
    for (const auto& part : parts)
    {
        // atol's reading (blanks and a sign first, digits up to the first other
        // character), but a number too large for an int stops at its limit instead
        // of wrapping round into a small or negative one.
        const long value = std::strtol (part.toRawUTF8(), nullptr, 10);
        numbers.push_back ((int) std::clamp (value, (long) INT_MIN, (long) INT_MAX));
    }
    return numbers;
}

bool isNewer (const juce::String& version, const juce::String& current)
{
    auto a = parseVersion (version);
    auto b = parseVersion (current);
    const auto length = std::max (a.size(), b.size());
    a.resize (length, 0);
    b.resize (length, 0);
    return std::lexicographical_compare (b.begin(), b.end(), a.begin(), a.end());
}

std::optional<juce::String> fetch (const juce::String& address)
{
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (connectionTimeoutMs)
                             .withNumRedirectsToFollow (maxRedirects);
    auto stream = juce::URL (address).createInputStream (options);
    if (stream == nullptr)
        return std::nullopt;

    juce::MemoryOutputStream reply;
    char buffer[4096];
    for (;;)
    {
        const int got = stream->read (buffer, (int) sizeof (buffer));
        if (got <= 0)
            break;
        if (reply.getDataSize() + (size_t) got > (size_t) maxReplyBytes)
            return std::nullopt;
        reply.write (buffer, (size_t) got);
    }
    // Read as the framework reads a whole stream into text (UTF-8, or UTF-16 with
    // its byte-order mark).
    return reply.toString();
}

bool openInBrowser (const juce::String& address)
{
    if (! address.startsWith ("https://"))
        return false;

    // The browsers started so far, kept until they have ended so that each one is
    // reaped (asking whether one still runs reaps it once it has ended).
    static std::vector<std::unique_ptr<juce::ChildProcess>> started;
    started.erase (std::remove_if (started.begin(), started.end(), [] (const auto& p) { return ! p->isRunning(); }),
                   started.end());

    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start (juce::StringArray { "xdg-open", address }, 0))
        return false;
    started.push_back (std::move (process));
    return true;
}

juce::String hostName (const juce::String& address)
{
    return juce::URL (address).getDomain();
}
}
