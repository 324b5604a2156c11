// The built-in Spanish and Chinese texts against the program's sources, headless:
// every text the sources hand to the translate functions (directly, or marked with
// NEEDS_TRANS where it reaches them through a table or a variable) has a line in both
// files with the same placeholders, no line translates a text the sources no longer
// have, the files are in the framework's form (headers, CR LF, escapes) and read back
// by the framework as written, and every character of every translation is drawn from
// a real glyph of the theme's typeface.
#include "app/InterfaceLanguage.h"
#include "ui/kit/MergedTypeface.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
//==============================================================================
// The sources, read as C++ tokens.

struct Token
{
    enum Kind { identifier, literal, punctuation, other } kind;
    std::string text;   // a literal: its bytes after escapes are resolved
    int line;
};

bool isIdentifierChar (char c) { return std::isalnum ((unsigned char) c) || c == '_'; }

int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char buffer[8] = {};
    auto* p = buffer;
    juce::CharPointer_UTF8 writer (p);
    writer.write (c);
    writer.writeNull();
    out += buffer;
}

// The bytes of a string literal's body (between its quotes); false for an escape this
// reader does not know, which the test then names.
bool unescape (const std::string& body, std::string& out)
{
    for (size_t i = 0; i < body.size(); ++i)
    {
        const char c = body[i];
        if (c != '\\')
        {
            out += c;
            continue;
        }
        if (++i >= body.size())
            return false;
        switch (const char e = body[i])
        {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case '?': out += '?'; break;
            case 'x':
            {
                int value = 0, digits = 0;
                while (i + 1 < body.size() && hexValue (body[i + 1]) >= 0)
                    value = value * 16 + hexValue (body[++i]), ++digits;
                if (digits == 0 || value > 0xff)
                    return false;
                out += (char) value;
                break;
            }
            case 'u':
            case 'U':
            {
                const size_t digits = e == 'u' ? 4 : 8;
                if (i + digits >= body.size())
                    return false;
                int value = 0;
                for (size_t k = 0; k < digits; ++k)
                {
                    const int h = hexValue (body[i + 1 + k]);
                    if (h < 0)
                        return false;
                    value = value * 16 + h;
                }
                i += digits;
                appendUtf8 (out, (juce::juce_wchar) value);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

struct ScannedFile
{
    std::vector<Token> tokens;
    std::vector<juce::String> problems;
};

ScannedFile tokenise (const std::string& source)
{
    ScannedFile result;
    int line = 1;
    size_t i = 0;
    const auto n = source.size();
    auto at = [&] (size_t k) { return k < n ? source[k] : '\0'; };

    while (i < n)
    {
        const char c = source[i];
        if (c == '\n')
        {
            ++line;
            ++i;
        }
        else if (std::isspace ((unsigned char) c))
        {
            ++i;
        }
        else if (c == '/' && at (i + 1) == '/')
        {
            while (i < n && source[i] != '\n')
                ++i;
        }
        else if (c == '/' && at (i + 1) == '*')
        {
            i += 2;
            while (i < n && ! (source[i] == '*' && at (i + 1) == '/'))
                line += source[i++] == '\n' ? 1 : 0;
            i += 2;
        }
        else if (c == '"' || ((c == 'u' || c == 'U' || c == 'L') && at (i + 1) == '"')
                 || (c == 'u' && at (i + 1) == '8' && at (i + 2) == '"'))
        {
            while (source[i] != '"')
                ++i;
            const size_t start = ++i;
            while (i < n && source[i] != '"' && source[i] != '\n')
                i += source[i] == '\\' ? 2 : 1;
            Token t { Token::literal, {}, line };
            if (i >= n || source[i] != '"' || ! unescape (source.substr (start, i - start), t.text))
                result.problems.push_back ("line " + juce::String (line) + ": a string literal this test cannot read");
            ++i;
            result.tokens.push_back (std::move (t));
        }
        else if (c == 'R' && at (i + 1) == '"')
        {
            // A raw literal: R"delimiter( ... )delimiter".
            const size_t open = source.find ('(', i);
            const auto delimiter = ")" + source.substr (i + 2, open - i - 2) + "\"";
            const size_t close = source.find (delimiter, open);
            Token t { Token::literal, source.substr (open + 1, close - open - 1), line };
            for (size_t k = i; k < close && k < n; ++k)
                line += source[k] == '\n' ? 1 : 0;
            i = close == std::string::npos ? n : close + delimiter.size();
            result.tokens.push_back (std::move (t));
        }
        else if (c == '\'')
        {
            // A character literal.
            ++i;
            while (i < n && source[i] != '\'' && source[i] != '\n')
                i += source[i] == '\\' ? 2 : 1;
            ++i;
            result.tokens.push_back ({ Token::other, "'", line });
        }
        else if (std::isdigit ((unsigned char) c))
        {
            // Numbers, digit separators included.
            const size_t start = i;
            while (i < n && (isIdentifierChar (source[i]) || source[i] == '.' || (source[i] == '\'' && isIdentifierChar (at (i + 1)))))
                ++i;
            result.tokens.push_back ({ Token::other, source.substr (start, i - start), line });
        }
        else if (isIdentifierChar (c))
        {
            const size_t start = i;
            while (i < n && isIdentifierChar (source[i]))
                ++i;
            result.tokens.push_back ({ Token::identifier, source.substr (start, i - start), line });
        }
        else
        {
            result.tokens.push_back ({ Token::punctuation, std::string (1, c), line });
            ++i;
        }
    }
    return result;
}

// The functions that translate the text of their first argument.
const std::set<std::string> translateFunctions {
    "translate", "TRANS", "NEEDS_TRANS", "translateText", "translateWith", "translateWith2", "translateWith3",
    "translateWithInt", "translateWithStringInt", "translateWithIntString", "translateWithInts",
    "translateWithArgs3", "translateWithArgs4",
};

// A call's argument: its tokens up to the next comma or closing bracket at its own depth.
struct Argument
{
    size_t begin = 0, end = 0;
};

std::vector<Argument> argumentsOf (const std::vector<Token>& tokens, size_t openBracket, size_t& closeBracket)
{
    std::vector<Argument> arguments;
    int depth = 0;
    size_t begin = openBracket + 1;
    for (size_t k = openBracket; k < tokens.size(); ++k)
    {
        const auto& t = tokens[k];
        if (t.kind != Token::punctuation)
            continue;
        if (t.text == "(" || t.text == "[" || t.text == "{")
            ++depth;
        else if (t.text == ")" || t.text == "]" || t.text == "}")
        {
            if (--depth == 0)
            {
                arguments.push_back ({ begin, k });
                closeBracket = k;
                return arguments;
            }
        }
        else if (t.text == "," && depth == 1)
        {
            arguments.push_back ({ begin, k });
            begin = k + 1;
        }
    }
    closeBracket = tokens.size();
    return arguments;
}

// Every run of adjacent literals within an argument is one text.
std::vector<std::string> textsIn (const std::vector<Token>& tokens, Argument argument)
{
    std::vector<std::string> texts;
    bool inRun = false;
    for (size_t k = argument.begin; k < argument.end; ++k)
    {
        if (tokens[k].kind == Token::literal)
        {
            if (! inRun)
                texts.emplace_back();
            texts.back() += tokens[k].text;
            inRun = true;
        }
        else
        {
            inRun = false;
        }
    }
    return texts;
}

std::string spelled (const std::vector<Token>& tokens, Argument argument)
{
    std::string s;
    for (size_t k = argument.begin; k < argument.end; ++k)
        s += tokens[k].kind == Token::literal ? "\"" + tokens[k].text + "\"" : tokens[k].text;
    return s;
}

// The places where a translate function is handed a text that is not written in the
// call: each is listed with where its texts are written. An empty helper and list:
// the texts are marked with NEEDS_TRANS where they are written.
struct IndirectSite
{
    const char* file;       // under src/
    const char* argument;   // the argument as written, without blanks
    const char* helper;     // the texts are the literal arguments of this function's calls in the file
    std::vector<const char*> texts;   // or these, each written as a literal in the file
};

const std::vector<IndirectSite> indirectSites {
    { "app/TenvoraApplication.cpp", "text", nullptr, {} },
    { "app/TenvoraApplicationCommands.cpp", "juce::String::fromUTF8(entry->name)", nullptr, {} },
    { "app/TenvoraApplicationCommands.cpp", "juce::String::fromUTF8(entry->description)", nullptr, {} },
    { "app/CommandTable.cpp", "words[n-1]", nullptr, {} },
    { "ui/main/MainComponent.cpp", "text", "tip", {} },
    { "ui/main/MainComponent.cpp", "title", "tip", {} },
    { "ui/main/MainComponentPainting.cpp", "text", nullptr, { "Load", "Save As", "Save" } },
};

// Where the translate functions are defined rather than used.
bool isDefinitionFile (const juce::String& relative) { return relative.startsWith ("model/TranslateWithArgs."); }

struct SourceTexts
{
    std::map<juce::String, juce::String> texts;   // text -> where first met
    std::vector<juce::String> problems;
};

SourceTexts scanSources()
{
    SourceTexts result;
    const juce::File root (juce::String (TENVORA_SOURCE_DIR) + "/src");
    auto add = [&] (const std::string& bytes, const juce::String& where)
    {
        const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
        if (text.isEmpty())
            return;
        result.texts.emplace (text, where);
    };

    std::vector<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*.cpp;*.h", juce::File::findFiles))
        files.push_back (entry.getFile());
    std::sort (files.begin(), files.end());

    for (const auto& file : files)
    {
        const auto relative = file.getRelativePathFrom (root);
        if (isDefinitionFile (relative))
            continue;
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        const auto scanned = tokenise (data.toString().toStdString());
        for (const auto& p : scanned.problems)
            result.problems.push_back (relative + ", " + p);
        const auto& tokens = scanned.tokens;

        std::set<std::string> helpersHere;
        for (const auto& site : indirectSites)
            if (relative == site.file && site.helper != nullptr)
                helpersHere.insert (site.helper);

        for (size_t k = 0; k + 1 < tokens.size(); ++k)
        {
            const auto& t = tokens[k];
            if (t.kind != Token::identifier || tokens[k + 1].text != "(")
                continue;
            const bool translating = translateFunctions.count (t.text) > 0;
            const bool helper = helpersHere.count (t.text) > 0;
            if (! translating && ! helper)
                continue;

            size_t close = 0;
            const auto arguments = argumentsOf (tokens, k + 1, close);
            if (arguments.empty())
                continue;
            const auto where = relative + ":" + juce::String (t.line);

            if (helper)
            {
                for (const auto& argument : arguments)
                    for (const auto& text : textsIn (tokens, argument))
                        add (text, where);
                continue;
            }

            const auto texts = textsIn (tokens, arguments.front());
            for (const auto& text : texts)
                add (text, where);
            if (! texts.empty())
                continue;

            // No text in the call: it must be a listed site.
            const auto spelling = spelled (tokens, arguments.front());
            bool listed = false;
            for (const auto& site : indirectSites)
                listed = listed || (relative == site.file && spelling == site.argument);
            if (! listed)
                result.problems.push_back (where + ": " + juce::String (t.text) + " (" + juce::String (spelling)
                                           + ") is handed a text that is not written there; mark its texts with NEEDS_TRANS "
                                             "or list the place in this test");
        }

        for (const auto& site : indirectSites)
            if (relative == site.file)
                for (const auto* text : site.texts)
                {
                    bool written = false;
                    for (const auto& token : tokens)
                        written = written || (token.kind == Token::literal && token.text == text);
                    if (! written)
                        result.problems.push_back (relative + ": \"" + text + "\" is no longer written there");
                    add (text, relative);
                }
    }
    return result;
}

//==============================================================================
// The translation texts.

struct TranslationFile
{
    juce::StringArray lines;               // without their CR LF
    std::map<juce::String, juce::String> entries;
    std::vector<juce::String> problems;
};

bool unescapeEntryText (const juce::String& escaped, juce::String& out)
{
    for (auto p = escaped.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '"')
            return false;   // a quote must be escaped
        if (*p != '\\')
        {
            out += juce::String::charToString (*p);
            continue;
        }
        ++p;
        if (*p == '"')
            out += "\"";
        else if (*p == 'n')
            out += "\n";
        else
            return false;
    }
    return true;
}

TranslationFile readTranslation (const juce::String& text)
{
    TranslationFile file;
    if (! text.endsWith ("\r\n"))
        file.problems.push_back ("the last line is not ended by CR LF");
    auto body = text.dropLastCharacters (text.endsWith ("\r\n") ? 2 : 0);
    file.lines.addTokens (body, "\r\n", {});
    // addTokens splits at each of CR and LF: every line break must be exactly CR LF.
    juce::StringArray crlf;
    for (int start = 0;;)
    {
        const int at = body.indexOf (start, "\r\n");
        crlf.add (body.substring (start, at < 0 ? body.length() : at));
        if (at < 0)
            break;
        start = at + 2;
    }
    for (const auto& line : crlf)
        if (line.containsAnyOf ("\r\n"))
            file.problems.push_back ("a line break that is not CR LF near: " + line.substring (0, 60));
    file.lines = crlf;

    for (int i = 2; i < file.lines.size(); ++i)
    {
        const auto& line = file.lines[i];
        // "key" = "translation", with \" and \n inside.
        const int separator = line.indexOf ("\" = \"");
        juce::String key, value;
        if (! line.startsWith ("\"") || ! line.endsWith ("\"") || separator < 1
            || ! unescapeEntryText (line.substring (1, separator), key)
            || ! unescapeEntryText (line.substring (separator + 5, line.length() - 1), value) || key.isEmpty()
            || value.isEmpty())
        {
            file.problems.push_back ("line " + juce::String (i + 1) + " is not of the form \"text\" = \"translation\": " + line);
            continue;
        }
        if (! file.entries.emplace (key, value).second)
            file.problems.push_back ("line " + juce::String (i + 1) + " translates a text a second time: " + key);
    }
    return file;
}

std::set<juce::String> placeholdersIn (const juce::String& text)
{
    std::set<juce::String> found;
    for (int i = 0; i + 1 < text.length(); ++i)
        if (text[i] == '%' && juce::CharacterFunctions::isDigit (text[i + 1]))
            found.insert (text.substring (i, i + 2));
    return found;
}

juce::String describe (const std::set<juce::String>& placeholders)
{
    juce::StringArray a;
    for (const auto& p : placeholders)
        a.add (p);
    return "{" + a.joinIntoString (" ") + "}";
}

struct Language
{
    const char* code;
    const char* header;
    const char* countries;
};

const Language translations[] = { { "es", "language: Spanish", "countries: es" }, { "zh", "language: Chinese", "countries: cn" } };

class TranslationFiles : public ::testing::TestWithParam<Language>
{
};
}

// Guards against a scanner that misses texts: the forms the sources use (adjacent
// literals over lines, escapes, the UTF-8 helpers, a choice between two texts, a
// NEEDS_TRANS table, a helper's arguments) are each found, and comments are not.
TEST (TranslatedSourceTexts, theScannerFindsEveryFormOfText)
{
    const std::string source = "// translateText (\"in a comment\")\n"
                               "auto a = translateText (\"one \"\n   \"text\");\n"
                               "auto b = translateWith (utf8 (\"\\xe2\\x80\\x9c%1\\xe2\\x80\\x9d\"), x);\n"
                               "auto c = translateText (flag ? \"Yes\" : juce::String (juce::CharPointer_UTF8 (\"No\\xe2\\x80\\xa6\")));\n"
                               "const char* d[] = { NEEDS_TRANS (\"Marked\") }; char q = '\"'; int e = 1'000;\n"
                               "/* translateText (\"also a comment\") */ auto f = x.translated (\"not a call of ours\");\n";
    const auto scanned = tokenise (source);
    EXPECT_TRUE (scanned.problems.empty());
    std::vector<std::string> found;
    for (size_t k = 0; k + 1 < scanned.tokens.size(); ++k)
        if (scanned.tokens[k].kind == Token::identifier && translateFunctions.count (scanned.tokens[k].text) > 0
            && scanned.tokens[k + 1].text == "(")
        {
            size_t close = 0;
            for (const auto& text : textsIn (scanned.tokens, argumentsOf (scanned.tokens, k + 1, close).front()))
                found.push_back (text);
        }
    const std::vector<std::string> expected { "one text", "\xe2\x80\x9c%1\xe2\x80\x9d", "Yes", "No\xe2\x80\xa6", "Marked" };
    EXPECT_EQ (found, expected);
}

// Guards against a text of the program that a translation lacks, or translates with
// other placeholders (a filled-in value then goes missing or lands twice), a line left
// for a text the program no longer has, and a call handing over a text from elsewhere
// that no one marked, so that a new text could slip past this test.
TEST_P (TranslationFiles, translateEveryTextOfTheSourcesWithItsPlaceholders)
{
    const auto sources = scanSources();
    for (const auto& problem : sources.problems)
        ADD_FAILURE() << problem;
    ASSERT_GT (sources.texts.size(), 150u) << "the sources' texts were not found";

    const auto file = readTranslation (builtInTranslation (GetParam().code));
    juce::StringArray missing;
    for (const auto& [text, where] : sources.texts)
    {
        const auto found = file.entries.find (text);
        if (found == file.entries.end())
        {
            missing.add (where + ": \"" + text.replace ("\n", "\\n") + "\"");
            continue;
        }
        EXPECT_EQ (describe (placeholdersIn (found->second)), describe (placeholdersIn (text)))
            << "the translation of \"" << text << "\" (" << where << ") is \"" << found->second << "\"";
    }
    EXPECT_TRUE (missing.isEmpty()) << missing.size() << " texts have no line:\n" << missing.joinIntoString ("\n");

    for (const auto& [text, translation] : file.entries)
        EXPECT_EQ (sources.texts.count (text), 1u) << "a line for a text the sources do not have: \"" << text << "\"";
}

// Guards against a file the framework reads otherwise than it is meant (a header in
// the wrong place, a bare LF, an unescaped quote, keys compared without case) and a
// file that is not CR LF throughout.
TEST_P (TranslationFiles, areInTheFrameworksFormAndReadBackAsWritten)
{
    const auto text = builtInTranslation (GetParam().code);
    const auto file = readTranslation (text);
    for (const auto& problem : file.problems)
        ADD_FAILURE() << problem;
    ASSERT_GE (file.lines.size(), 2);
    EXPECT_EQ (file.lines[0], GetParam().header);
    EXPECT_EQ (file.lines[1], GetParam().countries);

    const juce::LocalisedStrings framework (text, false);
    EXPECT_EQ (framework.getLanguageName(), juce::String (GetParam().header).fromFirstOccurrenceOf (": ", false, false));
    for (const auto& [key, value] : file.entries)
    {
        EXPECT_EQ (framework.translate (key, "(none)"), value) << key;
        // Case counts: the same text in other case is not translated.
        if (key.toUpperCase() != key && file.entries.count (key.toUpperCase()) == 0)
        {
            EXPECT_EQ (framework.translate (key.toUpperCase(), "(none)"), "(none)") << key;
        }
    }
}

// Guards against a translation drawn with the missing-character box: every character
// must come from the Latin or the Chinese face of the theme's typeface, bold as well.
TEST_P (TranslationFiles, drawEveryCharacterFromARealGlyph)
{
    const auto file = readTranslation (builtInTranslation (GetParam().code));
    for (const bool bold : { false, true })
    {
        auto typeface = Theme::MergedTypeface::get (bold);
        auto* merged = dynamic_cast<Theme::MergedTypeface*> (typeface.get());
        ASSERT_NE (merged, nullptr) << "the theme's typeface is not installed";
        std::set<juce::juce_wchar> missing;
        for (const auto& [key, value] : file.entries)
            for (auto p = value.getCharPointer(); ! p.isEmpty(); ++p)
                if (*p != '\n' && merged->sourceOf (*p) == Theme::MergedTypeface::Source::none)
                    missing.insert (*p);
        juce::String list;
        for (auto c : missing)
            list << juce::String::charToString (c) << " (U+" << juce::String::toHexString ((int) c).toUpperCase() << ") ";
        EXPECT_TRUE (missing.empty()) << (bold ? "bold: " : "regular: ") << list;
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltIn, TranslationFiles, ::testing::ValuesIn (translations),
                          [] (const ::testing::TestParamInfo<Language>& param) { return std::string (param.param.code); });
