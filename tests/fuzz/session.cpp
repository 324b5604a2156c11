// libFuzzer target for the session file reader: any bytes must either be refused with
// a message or give a document, and a document's own text must always read back and
// settle (writing what was read a second time gives the same text).
#include "model/SessionFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what, const juce::String& detail)
{
    std::fprintf (stderr, "session fuzz: %s\n%s\n", what, detail.toRawUTF8());
    std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    juce::String error;
    const auto document = sessionFromJson (text, error);

    if (! document)
    {
        if (error.isEmpty())
            fail ("refused without a message", text);
        return 0;
    }

    const auto written = sessionToJson (*document);
    const auto again = sessionFromJson (written, error);
    if (! again)
        fail ("own text refused", error + "\n" + written);

    const auto rewritten = sessionToJson (*again);
    const auto third = sessionFromJson (rewritten, error);
    if (! third)
        fail ("own text refused on the second round", error + "\n" + rewritten);

    if (sessionToJson (*third) != rewritten)
        fail ("text does not settle", rewritten + "\n----\n" + sessionToJson (*third));

    return 0;
}
