#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// XML from outside the program (a scanner child's reply, the plugin list file) goes
// through JUCE's parser only after a check that walks the text the way that parser
// does. The parser recurses once per nested element, so a text of a few hundred
// thousand nested elements overflows the stack and ends the program; the plugin list
// and the scan replies nest two deep. The check also refuses what would make the
// parser nest or stall in other ways: a document type declaration (its entities can
// expand into elements), an entity other than XML's five and character references
// (the parser expands an unknown one from the text up to the next ";", and searches
// the rest of the text for that ";" at every "&"), a text that ends inside a
// hexadecimal character reference (the parser steps past its end there), and a
// processing instruction in front of text inside an element (the parser never gets
// past it).
namespace CheckedXml
{
constexpr int maxNesting = 32;

// Why the text must not be parsed; empty when it may be. Any text that passes is
// parsed with at most maxNesting levels of recursion.
juce::String checkBeforeParsing (const juce::String& text);

// The text parsed by JUCE's parser when it passes the check; null when it is refused
// or is not XML.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

// The file's text (read as JUCE reads an XML file: UTF-8, or UTF-16 with a byte
// order mark), parsed as above; null when the file is missing, refused or not XML.
std::unique_ptr<juce::XmlElement> parse (const juce::File& file);
}
