// The console link's log: the texts built from what a peer sends (escaped, capped,
// arguments in their written forms), the per-second budget of "the console says"
// lines, and the same seen end to end in Log.txt.
#include "consolelink/LinkTest.h"
#include "consolelink/ProLinkLog.h"

#include <chrono>
#include <regex>

using namespace bytes;
using peer::Arg;
using ProLink::Argument;
using testing_support::patientMs;
using testing_support::runMessageLoopUntil;

namespace
{
const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

struct ArgumentForm
{
    const char* name;
    std::vector<Argument> arguments;   // for the unit
    std::vector<Arg> wire;             // the same as the peer writes them
    const char* text;
};

void PrintTo (const ArgumentForm& f, std::ostream* os) { *os << f.name; }

const std::vector<ArgumentForm>& argumentForms()
{
    static const std::vector<ArgumentForm> forms {
        { "int", { 42 }, { Arg::i (42) }, "42" },
        { "negative_int", { -7 }, { Arg::i (-7) }, "-7" },
        { "float", { 120.5f }, { Arg::f (120.5f) }, "120.5" },
        { "float_shortest", { 0.1f }, { Arg::f (0.1f) }, "0.1" },
        { "text", { "text" }, { Arg::s ("text") }, "\"text\"" },
        { "bools", { true, false }, { Arg::T(), Arg::F() }, "T, F" },
        { "array", { ProLink::ArrayBegin {}, 1, "a", ProLink::ArrayEnd {} }, { Arg::open(), Arg::i (1), Arg::s ("a"), Arg::close() }, "[, 1, \"a\", ]" },
        { "empty_array", { ProLink::ArrayBegin {}, ProLink::ArrayEnd {} }, { Arg::open(), Arg::close() }, "[, ]" },
        { "nothing", {}, {}, "" },
    };
    return forms;
}
}

class ProLinkLogArguments : public ::testing::TestWithParam<ArgumentForm> {};

// Guards against an argument written in another form than the log promises.
TEST_P (ProLinkLogArguments, AreWrittenInTheirForms)
{
    EXPECT_EQ (ProLink::argumentsText (GetParam().arguments), GetParam().text);
    const ProLink::Message m { peer::prefix + "SetTempo", GetParam().arguments };
    EXPECT_EQ (ProLink::consoleSaysLine (m), juce::String ("ProLink: the console says SetTempo [") + GetParam().text + "]");
}

INSTANTIATE_TEST_SUITE_P (ProLinkLog, ProLinkLogArguments, ::testing::ValuesIn (argumentForms()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Guards against a peer's control characters reaching the log as they are (a CR LF
// forges a line of its own, an ESC drives the terminal that shows the log).
TEST (ProLinkLog, ControlCharactersAreEscaped)
{
    struct Row { juce::String in; juce::String out; };
    const Row rows[] {
        { "Desk", "Desk" },
        { "Desk\r\n2026-01-01 00:00:00 notice forged", "Desk\\x0D\\x0A2026-01-01 00:00:00 notice forged" },
        { "A\x1b[2JB", "A\\x1B[2JB" },
        { juce::String ("tab\there"), "tab\\x09here" },
        { juce::String::charToString (0x7f) + juce::String::charToString (0x85) + juce::String::charToString (0x9f), "\\x7F\\x85\\x9F" },
        { juce::String::fromUTF8 ("Bühne \xe2\x80\x94 \xe5\x8f\xb0"), juce::String::fromUTF8 ("Bühne \xe2\x80\x94 \xe5\x8f\xb0") },
        { juce::String::charToString (0xa0) + "x", juce::String::charToString (0xa0) + "x" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.out);
        EXPECT_EQ (ProLink::escapedPeerText (row.in), row.out);
    }
}

// Guards against unbounded lines from a peer's long texts, and against cutting a
// line that fits.
TEST (ProLinkLog, LinesAreCappedAtAThousandCharacters)
{
    const auto fits = juce::String::repeatedString ("x", 1000);
    EXPECT_EQ (ProLink::cappedLogLine (fits), fits);
    EXPECT_EQ (ProLink::cappedLogLine (fits + "y"), fits + ellipsis);

    // A message of 300 texts of 100 characters gives one capped line.
    ProLink::Message m { peer::prefix + "SetTempo", {} };
    for (int i = 0; i < 300; ++i)
        m.arguments.emplace_back (juce::String::repeatedString ("a", 100));
    const auto line = ProLink::consoleSaysLine (m);
    EXPECT_EQ (line.length(), 1001);
    EXPECT_TRUE (line.endsWith (ellipsis));
    EXPECT_TRUE (line.startsWith ("ProLink: the console says SetTempo [\"aaa"));

    // Escaping lengthens a text fourfold; the cap holds after it.
    ProLink::Message controls { peer::prefix + "SetTempo", { juce::String::repeatedString ("\n", 600) } };
    EXPECT_EQ (ProLink::consoleSaysLine (controls).length(), 1001);
    EXPECT_FALSE (ProLink::consoleSaysLine (controls).containsChar ('\n'));
}

// Guards against the budget admitting more than its lines in a second, losing count
// of those left out, or never starting a new second.
TEST (ProLinkLog, BudgetAdmitsItsLinesPerSecondAndCountsTheRest)
{
    ProLink::LogLineBudget budget (20);
    int admitted = 0;
    for (int i = 0; i < 10000; ++i)
        admitted += budget.admit (100.0 + i * 0.00005) ? 1 : 0;   // 10 000 in half a second
    EXPECT_EQ (admitted, 20);

    EXPECT_EQ (budget.takeLeftOut (100.9), 0);    // the second has not passed
    EXPECT_EQ (budget.takeLeftOut (101.0), 9980);
    EXPECT_EQ (budget.takeLeftOut (101.5), 0);    // reported once

    // A new second: twenty again.
    admitted = 0;
    for (int i = 0; i < 30; ++i)
        admitted += budget.admit (101.5 + i * 0.01) ? 1 : 0;
    EXPECT_EQ (admitted, 20);
    EXPECT_EQ (budget.takeLeftOut (101.6, true), 10);   // at the connection's end, whatever the time

    // Quiet seconds admit everything.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (budget.admit (200.0 + i * 2.0));
    EXPECT_EQ (budget.takeLeftOut (300.0, true), 0);
}

// Guards against lines written during a second whose left-out count is still
// unreported: the count line must come before any later line, or it counts wrong.
TEST (ProLinkLog, BudgetHoldsBackLinesUntilTheCountIsReported)
{
    ProLink::LogLineBudget budget (2);
    EXPECT_TRUE (budget.admit (0.0));
    EXPECT_TRUE (budget.admit (0.1));
    EXPECT_FALSE (budget.admit (0.2));
    EXPECT_FALSE (budget.admit (1.5));   // the second has passed, but its count is not out yet
    EXPECT_EQ (budget.takeLeftOut (1.5), 2);
    EXPECT_TRUE (budget.admit (1.6));
    EXPECT_EQ (ProLink::leftOutLine (9980), "ProLink: 9980 more messages from the console were not logged");
}

class ProLinkLogOnTheWire : public LinkTest {};

// Guards against the log line of a received message differing from the forms the
// unit promises (the whole path: bytes in, line in Log.txt).
TEST_F (ProLinkLogOnTheWire, ConsoleSaysLinesShowEachArgumentForm)
{
    auto options = quickOptions();
    options.consoleSaysLinesPerSecond = 1000;
    start (options);
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    int id = 1;
    for (const auto& form : argumentForms())
    {
        SCOPED_TRACE (form.name);
        std::vector<Arg> wire { Arg::i (id) };
        wire.insert (wire.end(), form.wire.begin(), form.wire.end());
        ASSERT_TRUE (c->send (peer::message ("HighlightSnapshot", wire)));
        const std::string text = form.text;
        EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the console says HighlightSnapshot [" + std::to_string (id)
                                               + (text.empty() ? "" : ", " + text) + "]"));
        ++id;
    }
}

// Guards against a peer's CR LF or ESC splitting or forging log lines: each peer
// text gives exactly one line, escaped, and every line of the file is a real one.
TEST_F (ProLinkLogOnTheWire, PeerTextsWithControlCharactersGiveOneEscapedLineEach)
{
    start();
    auto c = acceptAndGreet ("Desk\r\n2026-01-01 00:00:00 notice forged\x1b[2J");
    ASSERT_NE (c, nullptr);
    ASSERT_TRUE (c->send (peer::message ("SetTempo", { Arg::i (1), Arg::s ("a\r\nb") })));
    ASSERT_TRUE (c->send (peer::messageTo ("/x/Make\x1b" "Coffee\r\n", { Arg::i (2) })));
    ASSERT_TRUE (pumpUntilReplies (*c, 2));

    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: connected to Desk\\x0D\\x0A2026-01-01 00:00:00 notice forged\\x1B[2J"));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the console says SetTempo [1, \"a\\x0D\\x0Ab\"]"));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the console says Make\\x1BCoffee\\x0D\\x0A [2]"));
    EXPECT_TRUE (logfile::pumpUntilLogged ("ProLink: the console asked for /x/Make\\x1BCoffee\\x0D\\x0A, which is turned down"));

    for (const auto& line : logfile::rawLines())
    {
        SCOPED_TRACE (line);
        EXPECT_TRUE (std::regex_search (line, std::regex ("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} notice ProLink: ")));
        EXPECT_EQ (line.find_first_of ("\r\n\x1b"), std::string::npos);
    }
}

// Guards against a burst of messages filling the log (and rolling it over, losing
// what came before): per second only the budget's lines, then one line counting the
// rest; no message is neither logged nor counted.
TEST_F (ProLinkLogOnTheWire, TenThousandMessagesGiveTheCappedLinesAndOneCountLine)
{
    start();
    std::atomic<int> values { 0 };
    client->onChangeControllerValue = [&] (int) { ++values; };
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    // Long lines: written in full, 10 000 of them would be some 2.5 MB.
    constexpr int total = 10000;
    Bytes burst;
    for (int i = 0; i < total; ++i)
    {
        const auto m = peer::message ("ChangeControllerValue", { Arg::i (i + 1), Arg::i (i), Arg::s (std::string (200, 'v')) });
        burst.insert (burst.end(), m.begin(), m.end());
    }

    const auto started = std::chrono::steady_clock::now();
    size_t offset = 0;
    ASSERT_TRUE (c->pumpUntil ([&]
    {
        offset += c->sendSome (burst.data() + offset, burst.size() - offset);
        return c->frames().size() - c->keepAliveCount() >= 8 + (size_t) total;
    }));
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    // Every message is either written or counted, once its second is over.
    const std::string says = "ProLink: the console says ChangeControllerValue [";
    const std::string countStart = "ProLink: ", countEnd = " more messages from the console were not logged";
    int written = 0, counted = 0, countLines = 0, sinceCount = 0, mostInASecond = 0;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        written = counted = countLines = sinceCount = mostInASecond = 0;
        for (const auto& m : logfile::messages())
        {
            if (m.rfind (says, 0) == 0)
            {
                ++written;
                mostInASecond = std::max (mostInASecond, ++sinceCount);
            }
            else if (m.size() > countEnd.size() && m.compare (m.size() - countEnd.size(), countEnd.size(), countEnd) == 0)
            {
                counted += std::stoi (m.substr (countStart.size()));
                ++countLines;
                sinceCount = 0;
            }
        }
        return written + counted == total;
    })) << written << " written, " << counted << " counted";

    EXPECT_LE (mostInASecond, 20);
    EXPECT_GE (countLines, 1);
    if (seconds < 1.0)
    {
        // The whole burst fell within one second.
        EXPECT_EQ (written, 20);
        EXPECT_EQ (countLines, 1);
    }
    EXPECT_LT (logfile::path().getSize(), 64 * 1024);
    EXPECT_FALSE (logfile::path().getSiblingFile ("Log.old.txt").exists());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return values.load() == total; }));
}

// Guards against a flood of commands the host turns down filling the log: the
// "turned down" lines share the budget of the console's message lines.
TEST_F (ProLinkLogOnTheWire, TurnedDownCommandsShareTheBudget)
{
    start();
    auto c = acceptAndGreet();
    ASSERT_NE (c, nullptr);

    constexpr int total = 10000;
    Bytes burst;
    for (int i = 0; i < total; ++i)
    {
        const auto m = peer::message ("Reboot" + std::string (200, 'x'), { Arg::i (i + 1) });
        burst.insert (burst.end(), m.begin(), m.end());
    }

    size_t offset = 0;
    ASSERT_TRUE (c->pumpUntil ([&]
    {
        offset += c->sendSome (burst.data() + offset, burst.size() - offset);
        return c->frames().size() - c->keepAliveCount() >= 8 + (size_t) total;
    }));

    // Each command gives two lines about it: what the console said and its refusal.
    const std::string countEnd = " more messages from the console were not logged";
    int turnedDown = 0, accounted = 0;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        turnedDown = accounted = 0;
        for (const auto& m : logfile::messages())
        {
            if (m.find (", which is turned down") != std::string::npos)
                ++turnedDown, ++accounted;
            else if (m.rfind ("ProLink: the console says Reboot", 0) == 0)
                ++accounted;
            else if (m.size() > countEnd.size() && m.compare (m.size() - countEnd.size(), countEnd.size(), countEnd) == 0)
                accounted += std::stoi (m.substr (std::string ("ProLink: ").size()));
        }
        return accounted == 2 * total;
    })) << accounted << " of " << 2 * total << " lines written or counted";

    EXPECT_LT (turnedDown, total / 10);
    EXPECT_LT (logfile::path().getSize(), 64 * 1024);
    EXPECT_FALSE (logfile::path().getSiblingFile ("Log.old.txt").exists());
}
