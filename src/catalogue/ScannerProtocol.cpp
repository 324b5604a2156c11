/*
 * Turns scan requests and replies into bytes and back. The application makes a request and reads
 * its reply; the child does the reverse. Malformed input raises no error here: a short request
 * reads as empty strings and a bad reply as null, so the caller has to check what it gets.
 */
#include "catalogue/ScannerProtocol.h"

#include "catalogue/CheckedXml.h"

namespace ScannerProtocol
{
namespace
{
void appendTerminated (juce::MemoryBlock& block, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    block.append (utf8, std::strlen (utf8) + 1);
}

// The UTF-8 text from offset up to the next 0 byte (or the end); moves offset past it.
juce::String readTerminated (const juce::MemoryBlock& block, size_t& offset)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = block.getSize();
    if (offset >= size)
        return {};

    size_t end = offset;
    while (end < size && bytes[end] != 0)
        ++end;

    auto text = juce::String::fromUTF8 (bytes + offset, (int) (end - offset));
    // Steps over the 0 byte. "VST3" and "/a.vst3" fill 13 bytes: the reads leave offset at 5, then
    // 13. Without a last 0 it ends past the size, so a further read gives empty text.
    offset = end + 1;
    return text;
}
}

juce::MemoryBlock makeScanRequest (const juce::String& formatName, const juce::String& pluginPath)
{
    juce::MemoryBlock block;
    appendTerminated (block, formatName);
    appendTerminated (block, pluginPath);
    return block;
}

ScanRequest readScanRequest (const juce::MemoryBlock& message)
{
    size_t offset = 0;
    ScanRequest request;
    request.formatName = readTerminated (message, offset);
    request.pluginPath = readTerminated (message, offset);
    return request;
}

juce::MemoryBlock makeScanReply (const juce::OwnedArray<juce::PluginDescription>& types)
{
    juce::XmlElement list ("LIST");
    for (const auto* type : types)
        list.addChildElement (type->createXml().release());

    const auto text = list.toString();
    // The length is in bytes, not characters, as a name may hold multi-byte UTF-8.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

std::unique_ptr<juce::XmlElement> readScanReply (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return nullptr;

    return CheckedXml::parse (message.toString());
}
}
