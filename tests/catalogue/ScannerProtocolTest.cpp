// The bytes of the scanner pipe protocol, both ways.
#include "catalogue/ScannerProtocol.h"

#include <gtest/gtest.h>

using namespace ScannerProtocol;

namespace
{
// The explicit size keeps zero bytes inside the block; building the string from the pointer alone
// would stop at the first one and hide what these tests check.
std::string bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// The two ids differ on purpose (11 gives 12 as the deprecated one), so a reply that swapped them
// would fail the duplicate check.
juce::PluginDescription effect (const juce::String& name, int uid)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.manufacturerName = "Maker";
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = uid;
    d.deprecatedUid = uid + 1;
    return d;
}
}

TEST (ScannerProtocol, RequestIsFormatNameAndPathEachEndedByAZeroByte)
{
    const auto path = juce::String::fromUTF8 ("/home/me/.vst3/Gr\xc3\xbc\xc3\x9f" "e.vst3");
    const auto request = makeScanRequest ("VST3", path);
    // The literal is split before the last "e" because that letter is a hex digit and would
    // otherwise be read as part of the \x9f escape.
    static const char expected[] = "VST3\0/home/me/.vst3/Gr\xc3\xbc\xc3\x9f" "e.vst3\0";
    // sizeof also counts the terminator the compiler adds after the written \0, so taking one off
    // leaves exactly the path's own zero byte at the end.
    EXPECT_EQ (bytesOf (request), std::string (expected, sizeof (expected) - 1));

    const auto read = readScanRequest (request);
    EXPECT_EQ (read.formatName, "VST3");
    EXPECT_EQ (read.pluginPath, path);
}

TEST (ScannerProtocol, RequestWithOneStringReadsAsAnEmptyPath)
{
    // Five bytes are the four letters and their zero byte, so nothing is left for a path.
    juce::MemoryBlock onlyFormat ("VST3", 5);
    const auto read = readScanRequest (onlyFormat);
    EXPECT_EQ (read.formatName, "VST3");
    EXPECT_TRUE (read.pluginPath.isEmpty());

    // No final 0 byte at all: the text up to the end still counts.
    juce::MemoryBlock unterminated ("VST3", 4);
    EXPECT_EQ (readScanRequest (unterminated).formatName, "VST3");
    EXPECT_TRUE (readScanRequest (juce::MemoryBlock()).formatName.isEmpty());
}

TEST (ScannerProtocol, ReplyIsAnXmlListInJucesDefaultTextFormatWithoutAZeroByte)
{
    juce::OwnedArray<juce::PluginDescription> types;
    types.add (new juce::PluginDescription (effect ("Alpha", 11)));
    types.add (new juce::PluginDescription (effect ("Beta", 22)));

    const auto reply = makeScanReply (types);
    const auto text = bytesOf (reply);

    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix check.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<LIST>", 0), 0u) << text;
    EXPECT_NE (text.back(), '\0');
    EXPECT_NE (text.find ("\r\n"), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    const auto parsed = readScanReply (reply);
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->hasTagName ("LIST"));
    ASSERT_EQ (parsed->getNumChildElements(), 2);

    juce::PluginDescription first, second;
    ASSERT_TRUE (first.loadFromXml (*parsed->getChildElement (0)));
    ASSERT_TRUE (second.loadFromXml (*parsed->getChildElement (1)));
    // isDuplicateOf compares the file and both ids but no names, so the text fields are checked on
    // the second entry.
    EXPECT_TRUE (first.isDuplicateOf (effect ("Alpha", 11)));
    EXPECT_EQ (second.name, "Beta");
    EXPECT_EQ (second.manufacturerName, "Maker");
}

TEST (ScannerProtocol, NothingFoundIsAnEmptyList)
{
    // An empty list is still a document, which keeps "nothing found" distinct from the null of an
    // unreadable reply.
    const auto parsed = readScanReply (makeScanReply ({}));
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->hasTagName ("LIST"));
    EXPECT_EQ (parsed->getNumChildElements(), 0);
}

TEST (ScannerProtocol, AReplyThatIsNotXmlParsesAsNothing)
{
    // Fourteen bytes is the text without its terminator.
    EXPECT_EQ (readScanReply (juce::MemoryBlock ("not xml at all", 14)), nullptr);
    EXPECT_EQ (readScanReply (juce::MemoryBlock()), nullptr);
}
