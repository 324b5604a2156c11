/*
 * Writes log lines into a temporary home folder and checks the resulting files byte by byte. The
 * tests cover where the folder lies, the form of a line, writing from many threads, moving a full
 * log aside to a second file, and the logger that passes on only some of JUCE's messages. The
 * log's path follows the home folder, so a TempHome has to exist before anything is written, or
 * the lines would go to the user's own log.
 */
#include "model/Log.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Worked out anew on each call, because every test has another home folder; a stored path would
// point into an earlier one.
juce::File logFile() { return appDataFolder().getChildFile ("Log.txt"); }
juce::File oldLogFile() { return appDataFolder().getChildFile ("Log.old.txt"); }

// Loads the file as data, so line ends arrive exactly as stored. A missing file gives an empty
// string.
std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data.toString().toStdString();
}

// The file's physical lines, split at CR LF only.
std::vector<std::string> crLfLines (const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each round continues after the CR LF just found. A lone LF is no separator and stays inside
    // its line, where the patterns below reject it.
    for (size_t at; (at = text.find ("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back (text.substr (start, at - start));
    // Only text that ends in CR LF brings start to the end: "a\r\nb" leaves it at 3 with a size of
    // 4.
    EXPECT_EQ (start, text.size()) << "text after the last CR LF";
    return lines;
}

const std::regex timedLine (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (notice|error) .*$)");

// GoogleTest's ASSERT macros need a void function, and a failure here leaves only this helper, not
// the calling test. The folder is created first, since the file cannot be written without it.
void fillWithBytes (const juce::File& f, size_t size, char c)
{
    f.getParentDirectory().createDirectory();
    const std::string content (size, c);
    ASSERT_TRUE (f.replaceWithData (content.data(), content.size()));
    ASSERT_EQ ((size_t) f.getSize(), size);
}

// Sets HOME for the scope (inside a TempHome, which restores the original).
struct ScopedHome
{
    explicit ScopedHome (const char* value) { ::setenv ("HOME", value, 1); }
};
}

TEST (LogFile, FolderIsTheProgramsChildOfTheConfigFolder)
{
    testing_support::TempHome home;
    EXPECT_EQ (appDataFolder(), home.configFolder().getChildFile ("TENVORA"));
    EXPECT_FALSE (appDataFolder().exists());   // not made by asking
}

TEST (LogFile, FolderWithoutAUsableHomeIsNeverTheWorkingDirectory)
{
    testing_support::TempHome home;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // An empty or relative home could resolve against the working directory, and "/" would give
    // /.config/TENVORA, the one path ruled out by name below.
    for (const char* value : { "", "relative/home", "/" })
    {
        ScopedHome scoped (value);
        const auto folder = appDataFolder();
        EXPECT_TRUE (juce::File::isAbsolutePath (folder.getFullPathName())) << value;
        EXPECT_EQ (folder.getFileName(), "TENVORA") << value;
        EXPECT_FALSE (folder.isAChildOf (cwd)) << value << " -> " << folder.getFullPathName();
        EXPECT_NE (folder, juce::File ("/.config/TENVORA")) << value;
    }
}

TEST (LogFile, FirstLineMakesTheFolderAndTheFile)
{
    testing_support::TempHome home;
    ASSERT_FALSE (appDataFolder().exists());

    writeLogLine ("notice", "Engine started");
    writeLogLine ("error", "Autosave failed");

    const auto lines = crLfLines (bytesOf (logFile()));
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_TRUE (std::regex_match (lines[0], std::regex (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} notice Engine started$)"))) << lines[0];
    EXPECT_TRUE (std::regex_match (lines[1], std::regex (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} error Autosave failed$)"))) << lines[1];
    // These three bytes are the UTF-8 byte order mark; the file has to begin directly with the
    // time.
    EXPECT_NE (bytesOf (logFile()).substr (0, 3), "\xef\xbb\xbf");

    // The time is local time, as juce::Time formats it.
    const auto now = juce::Time::getCurrentTime();
    // The date takes 10 characters, the blank 1 and the time 8, together 19.
    const auto stamp = juce::String (lines[0].substr (0, 19));
    const auto year = stamp.substring (0, 4).getIntValue();
    // Last year is accepted too, in case midnight on New Year's Eve falls between writing the line
    // and reading the clock.
    EXPECT_TRUE (year == now.getYear() || year == now.getYear() - 1) << stamp;
}

TEST (LogFile, LineBreaksInAMessageBecomeCrLfLines)
{
    testing_support::TempHome home;

    writeLogLine ("notice", "first\nsecond");
    writeLogLine ("notice", "kept\r\nas it was");

    const auto lines = crLfLines (bytesOf (logFile()));
    ASSERT_EQ (lines.size(), 4u);
    EXPECT_TRUE (std::regex_match (lines[0], timedLine));
    // The length is checked first, because size() - 6 would wrap around on a shorter line.
    EXPECT_TRUE (lines[0].size() > 6 && lines[0].substr (lines[0].size() - 6) == " first");
    EXPECT_EQ (lines[1], "second");        // no time or level of its own
    EXPECT_TRUE (std::regex_match (lines[2], timedLine));
    EXPECT_EQ (lines[3], "as it was");
    // A message that already holds CR LF must not have its LF expanded again into CR CR LF.
    EXPECT_EQ (bytesOf (logFile()).find ("\r\r"), std::string::npos);
}

TEST (LogFile, LinesFromManyThreadsNeverInterleave)
{
    testing_support::TempHome home;
    // The total has to stay below one mebibyte, or the log would be moved aside midway and lines
    // would be missing. The longest line is about 506 bytes, so 1200 lines come to roughly 607,000
    // at most.
    constexpr int threads = 8, linesPerThread = 150;

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([t]
        {
            // The run of x differs per writer, from 200 for writer 0 to 459 for writer 7, so a
            // line that is cut or mixed with another one fails the length check below.
            for (int n = 0; n < linesPerThread; ++n)
                writeLogLine ("notice", "writer " + juce::String (t) + " line " + juce::String (n) + " "
                                            + juce::String::repeatedString ("x", 200 + 37 * t));
        });
    for (auto& w : writers)
        w.join();

    const auto lines = crLfLines (bytesOf (logFile()));
    ASSERT_EQ (lines.size(), (size_t) (threads * linesPerThread));

    std::set<std::pair<int, int>> seen;
    const std::regex shape (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} notice writer (\d+) line (\d+) (x+)$)");
    for (const auto& line : lines)
    {
        std::smatch m;
        ASSERT_TRUE (std::regex_match (line, m, shape)) << line.substr (0, 80);
        const int t = std::stoi (m[1]);
        EXPECT_EQ (m[3].length(), 200 + 37 * t);
        seen.insert ({ t, std::stoi (m[2]) });
    }
    // The line count alone would miss one line lost and another written twice; the set of distinct
    // pairs does not.
    EXPECT_EQ (seen.size(), (size_t) (threads * linesPerThread));
}

struct CutOverCase { const char* name; size_t sizeBefore; bool moves; };

class LogCutOver : public ::testing::TestWithParam<CutOverCase> {};

// The size is judged before the new line is added: a log of exactly 1048576 bytes still takes the
// line and grows past the limit, while one byte more sends it to the old file first.
TEST_P (LogCutOver, MovesTheLogAsideOnlyAboveOneMebibyte)
{
    testing_support::TempHome home;
    const auto& c = GetParam();
    fillWithBytes (logFile(), c.sizeBefore, 'a');
    // An old log is already there, so the move has to replace an existing file and not just rename
    // to a free name.
    fillWithBytes (oldLogFile(), 10, 'o');

    writeLogLine ("notice", "next");

    const auto current = bytesOf (logFile());
    const auto old = bytesOf (oldLogFile());

    if (c.moves)
    {
        EXPECT_EQ (old, std::string (c.sizeBefore, 'a'));     // the earlier "Log.old.txt" is replaced
        ASSERT_EQ (crLfLines (current).size(), 1u);
        EXPECT_TRUE (std::regex_match (crLfLines (current)[0], timedLine));
    }
    else
    {
        EXPECT_EQ (old, std::string (10, 'o'));
        // The filler has no line break, so the new line follows it directly and only the leading
        // bytes can be compared.
        EXPECT_EQ (current.substr (0, c.sizeBefore), std::string (c.sizeBefore, 'a'));
        EXPECT_GT (current.size(), c.sizeBefore);
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, LogCutOver,
                          ::testing::Values (CutOverCase { "OneMebibyteStays", 1048576, false },
                                             CutOverCase { "OneByteMoreMoves", 1048577, true }),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (LogFile, ManyThreadsAtTheLimitCutOverOnce)
{
    testing_support::TempHome home;
    // One byte over the limit, so whichever thread writes first has to move the file, and the
    // others must then see the new, short log.
    fillWithBytes (logFile(), 1048577, 'a');

    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back ([t]
        {
            for (int n = 0; n < 20; ++n)
                writeLogLine ("notice", "writer " + juce::String (t) + " line " + juce::String (n));
        });
    for (auto& w : writers)
        w.join();

    // A second move would replace this file with the short new log, and the filler would be gone.
    EXPECT_EQ (bytesOf (oldLogFile()), std::string (1048577, 'a'));
    // 6 writers with 20 lines each: no line may be lost around the move.
    EXPECT_EQ (crLfLines (bytesOf (logFile())).size(), 120u);
}

TEST (AsioLogForwarder, PassesOnlyMessagesBeginningWithAsioInCapitals)
{
    struct Case { const char* message; bool written; };
    const Case cases[] = {
        { "ASIO: driver opened", true },
        { "ASIO:", true },
        { "asio: driver opened", false },
        { "Asio: driver opened", false },
        { " ASIO: leading blank", false },
        { "JUCE v7.0.5", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        // A new home for each case means that a log file can exist only if this very message was
        // written.
        testing_support::TempHome home;
        AsioLog log;
        log.logMessage (c.message);

        if (! c.written)
        {
            EXPECT_FALSE (logFile().exists()) << c.message;
            continue;
        }

        const auto lines = crLfLines (bytesOf (logFile()));
        ASSERT_EQ (lines.size(), 1u) << c.message;
        // The message goes into the pattern unescaped, so a new written case must not contain
        // characters with a meaning in regular expressions.
        EXPECT_TRUE (std::regex_match (lines[0], std::regex (std::string (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} notice )") + c.message + "$")))
            << lines[0];
    }
}

TEST (AsioLogForwarder, WorksAsJucesCurrentLogger)
{
    testing_support::TempHome home;
    AsioLog log;
    juce::Logger::setCurrentLogger (&log);
    juce::Logger::writeToLog ("ASIO: buffer size 256");
    juce::Logger::writeToLog ("something else");
    // JUCE keeps only a plain pointer to the logger, so it has to be cleared before log goes out
    // of scope.
    juce::Logger::setCurrentLogger (nullptr);

    const auto lines = crLfLines (bytesOf (logFile()));
    // One line from two messages: the filter applies on this path too.
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("notice ASIO: buffer size 256"), std::string::npos);
}
