#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The two messages the application and its scanner child exchange over JUCE's
// coordinator-worker pipe, one pair per plugin file, one pair at a time.
//
// Scan request (to the child): the format name in UTF-8 and a 0 byte, then the
// plugin file's full path in UTF-8 and a 0 byte.
// Scan reply (to the application): the UTF-8 text of an XML document, no 0 byte at
// the end: a root "LIST" with one "PLUGIN" element per type found (empty when none),
// in JUCE's default XML text format.
namespace ScannerProtocol
{
struct ScanRequest
{
    juce::String formatName;
    juce::String pluginPath;
};

juce::MemoryBlock makeScanRequest (const juce::String& formatName, const juce::String& pluginPath);

// Reads the two 0-terminated strings; a missing one (or a missing 0) reads as empty.
ScanRequest readScanRequest (const juce::MemoryBlock& message);

juce::MemoryBlock makeScanReply (const juce::OwnedArray<juce::PluginDescription>& types);

// The reply parsed as XML; null when it is empty, not XML, or refused before parsing
// (nested too deep and the like: see CheckedXml).
std::unique_ptr<juce::XmlElement> readScanReply (const juce::MemoryBlock& message);
}
