// The check that XML from outside passes before JUCE's parser sees it.
#include "catalogue/CheckedXml.h"

#include <gtest/gtest.h>

namespace
{
juce::String repeated (const juce::String& piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << piece;
    return out.toString();
}

juce::String nested (int levels) { return repeated ("<a>", levels) + repeated ("</a>", levels); }

struct XmlCase
{
    const char* label;
    std::function<juce::String()> text;
    bool refused;
};

void PrintTo (const XmlCase& c, std::ostream* os) { *os << c.label; }
}

class CheckedXmlTexts : public ::testing::TestWithParam<XmlCase> {};

// Guards against texts that crash or stall JUCE's parser reaching it, and against the
// check turning away XML the program reads: an accepted text parses as JUCE alone
// parses it.
TEST_P (CheckedXmlTexts, AreRefusedOrParsedAsJuceParsesThem)
{
    const auto text = GetParam().text();
    const auto why = CheckedXml::checkBeforeParsing (text);
    EXPECT_EQ (why.isNotEmpty(), GetParam().refused) << why;

    const auto checked = CheckedXml::parse (text);
    if (GetParam().refused)
    {
        EXPECT_EQ (checked, nullptr);
        return;
    }

    const auto plain = juce::parseXML (text);
    ASSERT_EQ (checked == nullptr, plain == nullptr);
    if (plain != nullptr)
    {
        EXPECT_TRUE (checked->isEquivalentTo (plain.get(), false));
    }
}

INSTANTIATE_TEST_SUITE_P (Texts, CheckedXmlTexts, ::testing::Values (
    XmlCase { "APluginList", [] { return juce::String (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n  <PLUGIN name=\"A &amp; B &lt;1&gt; &quot;x&quot; &#9;\" file=\"/p/A.vst3\"/>\r\n"
        "  <PLUGIN name='Q' uid=\"1\"/>\r\n</KNOWNPLUGINS>\r\n"); }, false },
    XmlCase { "CommentsCdataAndInstructions", [] { return juce::String (
        "<?xml version=\"1.0\"?><!-- a > b --><LIST><?pi x?><!-- <a><a> --><![CDATA[<a><a><a>]]>text &#x41; &AMP;</LIST>"); }, false },
    XmlCase { "QuotedMarkup", [] { return juce::String ("<LIST a=\"<b><b>\" c='/>'><x/></LIST>"); }, false },
    XmlCase { "NotXml", [] { return juce::String ("garbage"); }, false },
    XmlCase { "UnclosedTags", [] { return juce::String ("<a><b><c>"); }, false },
    XmlCase { "NestedToTheLimit", [] { return nested (CheckedXml::maxNesting); }, false },
    XmlCase { "NestedOneTooDeep", [] { return nested (CheckedXml::maxNesting + 1); }, true },
    XmlCase { "NestedUnclosed", [] { return repeated ("<PLUGIN>", 100000); }, true },
    XmlCase { "NestedInsideAComment", [] { return "<a><!--" + repeated ("<a>", 1000) + "--></a>"; }, false },
    XmlCase { "NestedAfterAQuote", [] { return "<a x=\"\">" + repeated ("<a y='1'>", 1000); }, true },
    XmlCase { "DocumentType", [] { return juce::String ("<!DOCTYPE a [<!ENTITY e \"<a><a>\">]><a>&e;</a>"); }, true },
    XmlCase { "UnknownEntity", [] { return "<a>&" + repeated ("<a>", 100) + ";</a>"; }, true },
    XmlCase { "UnknownEntityInAnAttribute", [] { return juce::String ("<a x=\"&q\" y=\";\"/>"); }, true },
    XmlCase { "AmpersandsWithoutEnd", [] { return "<a>" + repeated ("&", 100000); }, true },
    XmlCase { "EndsInsideAHexReference", [] { return juce::String ("<a x=\"&#x4"); }, true },
    XmlCase { "AnInstructionInFrontOfText", [] { return juce::String ("<a><?pi?>text</a>"); }, true },
    XmlCase { "AnInstructionInFrontOfAnElement", [] { return juce::String ("<a><?pi?> <b/>text</a>"); }, false },
    XmlCase { "EndsInsideADecimalReference", [] { return juce::String ("<a x=\"&#4"); }, false }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

namespace
{
int elementDepth (const juce::XmlElement& e)
{
    if (e.isTextElement())
        return 0;
    int deepest = 0;
    for (const auto* child : e.getChildIterator())
        deepest = juce::jmax (deepest, elementDepth (*child));
    return deepest + 1;
}
}

// Guards against the check and JUCE's parser parting ways on some markup: over
// random mixes of the markup the parser treats specially (tags, quotes, comments,
// instructions, CDATA, entities), no text that passes nests deeper than the limit,
// and none makes either of them hang (the test would not end).
TEST (CheckedXmlRandomMarkup, NeverPassesTextThatNestsPastTheLimit)
{
    const char* pieces[] = { "<a>", "<a>", "<a>", "<a>", "</a>", "<a/>", "<a x=\"", "\"", "'", ">", "<!--", "-->",
                             "<?", "?>", "<![CDATA[", "]]>", "&amp;", "&#x41;", "&#65;", "&", ";", "<", "/", "=",
                             " ", "b", "x='", "<b y=\"1\">", "&lt;", "\r\n", "<?xml version=\"1.0\"?>" };
    juce::Random random (20240611);
    int passed = 0, parsedDeep = 0;

    for (int i = 0; i < 20000; ++i)
    {
        // Half of them start 27 levels down, so that a few more open tags reach the
        // limit; most end with enough closing tags for the parser to take them whole.
        auto text = i % 2 == 0 ? juce::String() : repeated ("<a>", 27);
        for (int n = 1 + random.nextInt (80); --n >= 0;)
            text << pieces[random.nextInt ((int) std::size (pieces))];
        if (random.nextInt (4) != 0)
            text << repeated ("</a>", 60);

        if (CheckedXml::checkBeforeParsing (text).isNotEmpty())
            continue;

        ++passed;
        if (const auto xml = juce::parseXML (text))
        {
            const auto depth = elementDepth (*xml);
            ASSERT_LE (depth, CheckedXml::maxNesting) << text;
            parsedDeep += depth > CheckedXml::maxNesting - 4 ? 1 : 0;
        }
    }

    // The mixes are not all refused, and some that parse come close to the limit.
    EXPECT_GT (passed, 5000);
    EXPECT_GT (parsedDeep, 50);
}

class CheckedXmlDepths : public ::testing::TestWithParam<int> {};

// Guards against a stack overflow in JUCE's parser: nesting far beyond the stack's
// reach is refused, in text and in a file.
TEST_P (CheckedXmlDepths, DeepNestingIsRefusedInTextAndFile)
{
    const auto text = "<?xml version=\"1.0\"?><KNOWNPLUGINS>" + repeated ("<PLUGIN>", GetParam());
    EXPECT_EQ (CheckedXml::parse (text), nullptr);

    const auto file = juce::File::createTempFile ("xml");
    ASSERT_TRUE (file.replaceWithText (text));
    EXPECT_EQ (CheckedXml::parse (file), nullptr);
    file.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (Levels, CheckedXmlDepths, ::testing::Values (1000, 100000, 1000000));

// Guards against the file form reading differently from the text: a list file in
// UTF-16 with its byte order mark reads as the same XML.
TEST (CheckedXmlFile, ReadsUtf16WithAByteOrderMarkAndMissingFilesAsNothing)
{
    const auto file = juce::File::createTempFile ("xml");
    ASSERT_TRUE (file.replaceWithText (juce::String::fromUTF8 ("<KNOWNPLUGINS><PLUGIN name=\"\xc3\xa9\"/></KNOWNPLUGINS>"), true, true));
    const auto xml = CheckedXml::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("name"), juce::String::fromUTF8 ("\xc3\xa9"));
    file.deleteFile();

    EXPECT_EQ (CheckedXml::parse (file), nullptr);
}
