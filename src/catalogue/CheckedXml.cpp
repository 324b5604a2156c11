/*
 * Decides whether a text may go to JUCE's recursive XML parser, and parses it only then. Parsing a
 * file goes through the text overload, which asks checkBeforeParsing first; that makes one Walk
 * over the text. The walk builds no elements: readNextElement and readChildElements call each
 * other for nested elements, moving one shared position and passing the depth down as an argument.
 * Once a refusal is set, the calls return one after another until run hands it back. Malformed
 * text that merely makes the parser stop is not refused here.
 */
#include "catalogue/CheckedXml.h"

namespace CheckedXml
{
namespace
{
using juce::CharacterFunctions;
using juce::CharPointer_ASCII;

// The characters JUCE's parser takes into a tag or attribute name.
bool isIdentifierChar (juce::juce_wchar c) noexcept
{
    // Below 160 only ASCII letters, digits and four signs count: "a:b-c" is one name, while "a$b"
    // ends at the "$".
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';

    return CharacterFunctions::isLetterOrDigit (c);
}

// Follows JUCE 7's XmlDocument step by step (the same pointer moves, the same places
// where it gives up or carries on after an error), keeping only the nesting. Its own
// recursion stops at maxNesting, so it cannot overflow the stack either.
class Walk
{
public:
    explicit Walk (juce::String::CharPointerType text) : input (text) {}

    juce::String run()
    {
        if (input.isEmpty() || ! parseHeader())
            return {};   // the parser gives up before any element

        // Needs a test of its own, since the walk would let it through: with a "!" after the "<",
        // readNextElement finds no name and returns false, refusal still empty.
        if (CharacterFunctions::compareUpTo (input, CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return "a document type declaration";

        readNextElement (1);
        return refusal;
    }

private:
    juce::String::CharPointerType input;
    // Set on reaching the end of the text and never cleared.
    bool outOfData = false;
    juce::String refusal;

    bool refused() const noexcept { return refusal.isNotEmpty(); }

    juce::juce_wchar readNextChar() noexcept
    {
        // getAndAdvance also steps over the terminating zero, so the position is put back on it;
        // later reads then meet the end again instead of memory behind the text.
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    bool parseHeader()
    {
        skipNextWhiteSpace();

        if (CharacterFunctions::compareUpTo (input, CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            const auto headerEnd = CharacterFunctions::find (input, CharPointer_ASCII ("?>"));
            if (headerEnd.isEmpty())
                return false;

            input = headerEnd + 2;
            skipNextWhiteSpace();
        }

        return true;
    }

    // White space, comments and processing instructions.
    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();

            if (input.isEmpty())
            {
                outOfData = true;
                break;
            }

            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    // Skipping all four characters first keeps the opening dashes from closing the
                    // comment: in "<!-->" the search starts at the ">" and finds no end.
                    input += 4;
                    const auto closeComment = input.indexOf (CharPointer_ASCII ("-->"));
                    if (closeComment < 0)
                    {
                        outOfData = true;
                        break;
                    }
                    input += closeComment + 3;
                    continue;
                }

                if (input[1] == '?')
                {
                    input += 2;
                    const auto closeBracket = input.indexOf (CharPointer_ASCII ("?>"));
                    if (closeBracket < 0)
                    {
                        outOfData = true;
                        break;
                    }
                    input += closeBracket + 2;
                    continue;
                }
            }

            break;
        }
    }

    // At an "&", in an attribute value or in text.
    void readEntity()
    {
        ++input;

        // The lengths include the ";", so "&ampere;" does not match "amp;" and is refused below.
        if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("amp;"), 4) == 0)   { input += 4; return; }
        if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("quot;"), 5) == 0)  { input += 5; return; }
        if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("apos;"), 5) == 0)  { input += 5; return; }
        if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("lt;"), 3) == 0)    { input += 3; return; }
        if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("gt;"), 3) == 0)    { input += 3; return; }

        if (*input != '#')
        {
            refusal = "an entity other than amp, quot, apos, lt and gt";
            return;
        }

        ++input;

        if (*input == 'x' || *input == 'X')
        {
            ++input;
            int numChars = 0;

            while (input[0] != ';')
            {
                // Tested here because the step after the loop would move past the terminating
                // zero.
                if (input[0] == 0)
                {
                    refusal = "the text ends inside a character reference";
                    return;
                }

                // Eight digits are allowed; a ninth ends the loop, as does the first character
                // that is no hex digit. "&#x41;" runs to its ";", "&#x4g;" stops at the "g".
                if (CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                    break;   // the parser notes the error, steps over this character and goes on

                ++input;
            }

            ++input;
            return;
        }

        if (input[0] >= '0' && input[0] <= '9')
        {
            int numChars = 0;

            for (;;)
            {
                const auto c = input[0];
                // Stays on the zero, so that the caller's loop meets the end itself.
                if (c == 0)
                    return;
                if (c == ';' || ++numChars > 12)
                    break;
                ++input;
            }

            ++input;
        }
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();

        while (! outOfData && ! refused())
        {
            const auto c = readNextChar();
            if (c == quote)
                break;

            // Puts the character back: readEntity must start on the "&", and the loop below looks
            // at the character again.
            --input;

            if (c == '&')
            {
                readEntity();
                continue;
            }

            for (;;)
            {
                const auto character = *input;

                if (character == quote)
                {
                    ++input;
                    return;
                }

                if (character == '&')
                    break;

                if (character == 0)
                {
                    outOfData = true;
                    break;
                }

                ++input;
            }
        }
    }

    // True when the parser makes an element here (it may still have noted an error).
    bool readNextElement (int level)
    {
        skipNextWhiteSpace();

        if (outOfData || *input != '<')
            return false;

        ++input;
        auto endOfToken = findEndOfToken (input);

        // Blanks after the "<" are allowed for: in "< a>" the name is empty at first and found on
        // the second try.
        if (endOfToken == input)
        {
            skipNextWhiteSpace();
            endOfToken = findEndOfToken (input);

            if (endOfToken == input)
                return false;
        }

        input = endOfToken;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = *input;

            if (c == '/' && input[1] == '>')
            {
                input += 2;
                break;
            }

            if (c == '>')
            {
                ++input;
                readChildElements (level);
                break;
            }

            if (isIdentifierChar (c))
            {
                const auto attNameEnd = findEndOfToken (input);

                if (attNameEnd != input)
                {
                    input = attNameEnd;
                    skipNextWhiteSpace();

                    // The parser has already made the element, hence true: the caller goes on with
                    // its children from here, although the tag was not finished.
                    if (readNextChar() != '=')
                        return true;

                    skipNextWhiteSpace();
                    const auto nextChar = *input;

                    if (nextChar == '"' || nextChar == '\'')
                    {
                        readQuotedString();
                        if (refused())
                            return true;
                        continue;
                    }
                }
            }

            break;
        }

        return true;
    }

    // Reads the content of an element whose start tag has just ended. It returns after a closing
    // tag, at the end of the text, on a refusal, or when readNextElement makes no element.
    void readChildElements (int level)
    {
        for (;;)
        {
            if (refused())
                return;

            // Kept for the case that text follows: the run is then read from here, white space and
            // comments included.
            const auto preWhitespaceInput = input;
            skipNextWhiteSpace();

            if (outOfData)
                return;

            if (*input == '<')
            {
                const auto c1 = input[1];

                if (c1 == '/')
                {
                    // The name is not compared, so "</b>" also ends an "a". Without a ">" the
                    // position stays on the "</", and the enclosing calls return in turn.
                    const auto closeTag = input.indexOf ((juce::juce_wchar) '>');
                    if (closeTag >= 0)
                        input += closeTag + 1;
                    return;
                }

                if (c1 == '!' && CharacterFunctions::compareUpTo (input + 2, CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    // Moves past the nine characters of "<![CDATA[". Tags up to the "]]>" are
                    // plain characters and add no depth.
                    input += 9;

                    for (;;)
                    {
                        const auto c0 = *input;

                        if (c0 == 0)
                        {
                            outOfData = true;
                            break;
                        }

                        if (c0 == ']' && input[1] == ']' && input[2] == '>')
                        {
                            input += 3;
                            break;
                        }

                        ++input;
                    }
                    continue;
                }

                // Tested before the call, which bounds the walk's own recursion: an element at
                // level 32 is walked, a child of it would be at 33 and is refused.
                if (level + 1 > maxNesting)
                {
                    refusal = "elements are nested more than " + juce::String (maxNesting) + " deep";
                    return;
                }

                // False means that no name followed the "<"; the parser reads no more children of
                // this element.
                if (! readNextElement (level + 1))
                    return;

                continue;
            }

            // A run of text, up to the next element or the end.
            input = preWhitespaceInput;

            // The parser skips a processing instruction in front of text, finds the
            // text, goes back to before the instruction to read it, stops at the
            // instruction again, and so on for ever.
            if (*input == '<' && input[1] == '?')
            {
                refusal = "a processing instruction in front of text";
                return;
            }

            for (;;)
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        // A comment does not end the run: in "a<!--<b>-->c" the "<b>" adds no
                        // depth.
                        input += 4;
                        const auto closeComment = input.indexOf (CharPointer_ASCII ("-->"));
                        if (closeComment < 0)
                        {
                            outOfData = true;
                            return;
                        }
                        input += closeComment + 3;
                        continue;
                    }

                    break;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return;
                }

                if (c == '&')
                {
                    readEntity();   // XML's own entities stand for one character, never for elements
                    if (refused())
                        return;
                    continue;
                }

                // Stops at the three characters that the loop around it handles, so the position
                // cannot pass the zero.
                while (*input != '<' && *input != '&' && *input != 0)
                    ++input;
            }
        }
    }

    // Gives back p itself when no name starts there, which is how callers recognise an empty name.
    static juce::String::CharPointerType findEndOfToken (juce::String::CharPointerType p) noexcept
    {
        while (isIdentifierChar (*p))
            ++p;
        return p;
    }
};
}

juce::String checkBeforeParsing (const juce::String& text)
{
    // The walk keeps a pointer into text, which is valid because the walk ends within this call.
    return Walk (text.getCharPointer()).run();
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    if (checkBeforeParsing (text).isNotEmpty())
        return nullptr;

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parse (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;

    // Read once into memory, so the text that is checked is the same one that is parsed, even if
    // the file changes meanwhile.
    return parse (file.loadFileAsString());
}
}
