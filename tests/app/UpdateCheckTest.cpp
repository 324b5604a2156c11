// The update check: the update file's reading and the version comparison (headless),
// the fetch through the real juce::URL against a server on 127.0.0.1 (redirect
// chains, replies at and over the size limit, a body that does not end, a closed
// port, a certificate trusted by nobody), and, with the application started in this
// process, the boxes that tell the outcome, one check at a time, a result that comes
// after shutdown, and the question asked once per start.
#include "AppRig.h"
#include "UpdateCheckTestServer.h"

#include "app/CommandTable.h"
#include "app/UpdateCheck.h"

using namespace testing_support;
using app_test::AppRig;
using update_test::TestHttpServer;

namespace
{
// Starts a check of the address by the command, as the menu does, and waits for the
// box that tells its outcome.
juce::AlertWindow* checkAndWaitForBox (TenvoraApplication& app, const juce::String& address)
{
    app.getUpdateMessageBox().close();
    app.updateAddress = address;
    app.getCommandManager().invokeDirectly (CommandTable::checkForUpdates, false);
    juce::AlertWindow* box = nullptr;
    runMessageLoopUntil ([&] { return ! app.isUpdateCheckRunning() && (box = app.getUpdateMessageBox().getWindow()) != nullptr; });
    return box;
}

const char* const upToDateTitle = "TENVORA Is Up to Date";
const char* const upToDateText = "You have the latest version, 1.3.0.";
const char* const newerTitle = "A New Version Is Available";
const char* const failedTitle = "Couldn't Check for Updates";
const char* const failedText = "TENVORA couldn't get an answer from tenvora.example. Check the internet connection and try again.";

juce::String newerText (const juce::String& version) { return "TENVORA " + version + " can be downloaded. You have 1.3.0."; }

struct BoxExpectation
{
    juce::String title, text;
    juce::MessageBoxIconType icon;
    juce::StringArray buttons;
};

BoxExpectation upToDate() { return { upToDateTitle, upToDateText, juce::MessageBoxIconType::InfoIcon, { "OK" } }; }
BoxExpectation newer (const juce::String& version)
{
    return { newerTitle, newerText (version), juce::MessageBoxIconType::InfoIcon, { "Download", "Later" } };
}
BoxExpectation failed() { return { failedTitle, failedText, juce::MessageBoxIconType::WarningIcon, { "OK" } }; }

void expectBox (juce::AlertWindow* box, const BoxExpectation& expected)
{
    ASSERT_NE (box, nullptr) << "no box";
    EXPECT_EQ (box->getName(), expected.title);
    EXPECT_EQ (app_test::alertText (*box), expected.title + ". " + expected.text);
    EXPECT_EQ (box->getAlertType(), expected.icon);
    EXPECT_EQ (box->getNumButtons(), expected.buttons.size());
    for (const auto& b : expected.buttons)
        EXPECT_NE (view_test::buttonWithText (*box, b), nullptr) << b;
}
}

//==============================================================================
// Guards against an update file read wrongly: a version not trimmed or accepted when
// blank, a reply that is not an object taken for one, a download address that is not
// exactly https passed on (the browser would fetch it in the clear), or a good one
// replaced.
TEST (UpdateFile, parseLatestTakesTheVersionAndOnlyAnHttpsAddress)
{
    struct Row { const char* text; bool usable; const char* version; juce::String url; };
    const Row rows[] = {
        { R"({"version":"1.4.0","url":"https://tenvora.example/get"})", true, "1.4.0", "https://tenvora.example/get" },
        { R"({"version":" 1.4.0 ","url":"  https://tenvora.example/get  "})", true, "1.4.0", "https://tenvora.example/get" },
        { R"({"version":1.5})", true, "1.5", webSiteAddress },
        { R"({"version":"2.0","url":"http://tenvora.example/get"})", true, "2.0", webSiteAddress },
        { R"({"version":"2.0","url":"HTTPS://tenvora.example/get"})", true, "2.0", webSiteAddress },
        { R"j({"version":"2.0","url":"javascript:alert(1)"})j", true, "2.0", webSiteAddress },
        { R"({"version":"2.0","url":""})", true, "2.0", webSiteAddress },
        { R"({"version":"2.0beta","other":[1,2]})", true, "2.0beta", webSiteAddress },
        { R"({"version":"   "})", false, "", {} },
        { R"({"version":""})", false, "", {} },
        { R"({"url":"https://tenvora.example/get"})", false, "", {} },
        { R"(["1.4.0"])", false, "", {} },
        { R"("1.4.0")", false, "", {} },
        { "<html>1.4.0</html>", false, "", {} },
        { "", false, "", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        const auto latest = UpdateCheck::parseLatest (row.text);
        ASSERT_EQ (latest.has_value(), row.usable);
        if (! row.usable)
            continue;
        EXPECT_EQ (latest->version, row.version);
        EXPECT_EQ (latest->url, row.url);
    }
}

// Guards against version numbers read otherwise than atol reads each dotted part
// (empty parts, suffixes, signs, blanks), a huge part that wraps round, and a
// comparison that is not zero-padded and lexicographic (1.10 below 1.9, 1.3 newer
// than 1.3.0).
TEST (UpdateFile, versionsCompareNumberByNumber)
{
    struct Row { const char* text; std::vector<int> numbers; };
    const Row rows[] = {
        { "1.3.0", { 1, 3, 0 } },     { "2.0beta", { 2, 0 } },   { "1..2", { 1, 0, 2 } },
        { " 1.4.0 ", { 1, 4, 0 } },   { "1.-2. 3", { 1, -2, 3 } }, { "v1.2", { 0, 2 } },
        { "1.", { 1, 0 } },           { "", {} },                { "99999999999.1", { INT_MAX, 1 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (UpdateCheck::parseVersion (row.text), row.numbers) << row.text;

    struct Pair { const char* version; bool newer; };
    const Pair pairs[] = { { "1.3", false }, { "1.3.0", false }, { "1.3.0.0", false }, { "1.3.0.1", true }, { "1.10.0", true },
                           { "1.2.9", false }, { "1.4", true }, { "2", true }, { "0.9.9", false }, { "1.3.1beta", true } };
    for (const auto& p : pairs)
        EXPECT_EQ (UpdateCheck::isNewer (p.version, "1.3.0"), p.newer) << p.version;
}

//==============================================================================
// Guards against a fetch that follows more than five redirects or fewer, that reads a
// reply of any length (a server that never stops sending would fill the memory), that
// refuses a reply of exactly the limit, or that reports an answer from a closed port.
TEST (UpdateFetch, redirectsSizesAndNoAnswer)
{
    TestHttpServer server;
    ASSERT_TRUE (server.started());

    struct Row { juce::String path; bool answered; };
    const Row rows[] = {
        { "/newer-1.10.0.json", true },
        { "/hop/5/newer-1.10.0.json", true },
        { "/hop/6/newer-1.10.0.json", false },
        { "/size/" + juce::String (UpdateCheck::maxReplyBytes), true },
        { "/size/" + juce::String (UpdateCheck::maxReplyBytes + 1), false },
        { "/endless", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        const auto reply = UpdateCheck::fetch (server.address (row.path));
        ASSERT_EQ (reply.has_value(), row.answered);
        if (row.answered)
            EXPECT_EQ (UpdateCheck::parseLatest (*reply).has_value(), true);
    }
    EXPECT_FALSE (server.endlessBodyFinished()) << "the endless body was read to its end";
    EXPECT_EQ (UpdateCheck::fetch (server.address ("/size/1000"))->length(), 1000);
    EXPECT_FALSE (UpdateCheck::fetch (update_test::closedAddress()).has_value());
}

//==============================================================================
// Guards against boxes with other titles, texts, icons or buttons than the outcome
// calls for, a version compared or shown untrimmed, and an unusable answer (not JSON,
// no version, empty, no server, an endless body, too many redirects) told as anything
// but the warning.
TEST (UpdateBoxes, theVersionTableThroughTheRealFetch)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TestHttpServer server;
    ASSERT_TRUE (server.started());
    AppRig rig;
    auto& app = rig.start();

    struct Row { juce::String address; BoxExpectation box; };
    const Row rows[] = {
        { server.address ("/up-to-date-1.3.json"), upToDate() },
        { server.address ("/newer-1.3.0.1.json"), newer ("1.3.0.1") },
        { server.address ("/newer-1.10.0.json"), newer ("1.10.0") },
        { server.address ("/older-1.2.9.json"), upToDate() },
        { server.address ("/blanks-1.4.0.json"), newer ("1.4.0") },
        { server.address ("/not-json.txt"), failed() },
        { server.address ("/no-version.json"), failed() },
        { server.address ("/blank-version.json"), failed() },
        { server.address ("/array.json"), failed() },
        { server.address ("/empty.json"), failed() },
        { server.address ("/missing.json"), failed() },
        { update_test::closedAddress(), failed() },
        { server.address ("/hop/5/newer-1.10.0.json"), newer ("1.10.0") },
        { server.address ("/hop/6/newer-1.10.0.json"), failed() },
        { server.address ("/endless"), failed() },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.address);
        expectBox (checkAndWaitForBox (app, row.address), row.box);
    }
    EXPECT_FALSE (server.endlessBodyFinished());
}

// Guards against a check that takes a certificate nobody trusts, or falls back to
// plain HTTP when TLS fails: the server's version would then be told as newer.
TEST (UpdateBoxes, anUntrustedCertificateGivesTheWarning)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    update_test::UntrustedHttpsServer server;
    ASSERT_TRUE (server.started()) << server.log();
    AppRig rig;
    auto& app = rig.start();

    expectBox (checkAndWaitForBox (app, server.address ("/newer-1.10.0.json")), failed());
    // The check reached the server and was sent its certificate, then asked for
    // nothing: the file was never served.
    EXPECT_TRUE (server.log().contains ("write certificate")) << server.log();
    EXPECT_FALSE (server.log().contains ("FILE:")) << server.log();
}

// Guards against a second check started while one is under way (two fetches, two
// boxes), and a check that cannot be started again once its result came.
TEST (UpdateBoxes, aSecondCheckWhileOneIsUnderWayDoesNothing)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TestHttpServer server;
    ASSERT_TRUE (server.started());
    AppRig rig;
    auto& app = rig.start();

    app.updateAddress = server.address ("/hold/newer-1.10.0.json");
    ASSERT_TRUE (rig.invoke (CommandTable::checkForUpdates));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.requests() == 1; }));
    EXPECT_TRUE (app.isUpdateCheckRunning());
    ASSERT_TRUE (rig.invoke (CommandTable::checkForUpdates));
    EXPECT_EQ (app.getUpdateMessageBox().getWindow(), nullptr);

    server.release();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app.getUpdateMessageBox().getWindow() != nullptr; }));
    EXPECT_FALSE (app.isUpdateCheckRunning());
    expectBox (app.getUpdateMessageBox().getWindow(), newer ("1.10.0"));

    // Once the result is in, the next command checks again: one more request, so the
    // second command above made none.
    expectBox (checkAndWaitForBox (app, server.address ("/hold/up-to-date-1.3.json")), upToDate());
    EXPECT_EQ (server.requests(), 2);
    EXPECT_EQ (app_test::alertWindows().size(), 1) << "the earlier box was not closed by the next";
}

// Guards against a result that arrives after shutdown and still runs: a box over a
// gone application, or the running flag touched in a deleted object.
TEST (UpdateBoxes, aResultAfterShutdownRunsNothing)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TestHttpServer server;
    ASSERT_TRUE (server.started());
    AppRig rig;
    auto& app = rig.start();

    app.updateAddress = server.address ("/hold/newer-1.10.0.json");
    ASSERT_TRUE (rig.invoke (CommandTable::checkForUpdates));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.requests() == 1; }));
    const auto flag = app.aliveFlag();
    rig.stop();
    ASSERT_FALSE (flag->load());

    // The thread and the call it posts each hold the flag; once both are gone, the
    // result has been delivered and dropped.
    server.release();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return flag.use_count() == 2; })) << flag.use_count();
    EXPECT_TRUE (app.isUpdateCheckRunning()) << "touched after shutdown";
    EXPECT_EQ (app.getUpdateMessageBox().getWindow(), nullptr);
    EXPECT_TRUE (app_test::alertWindows().isEmpty());
}

//==============================================================================
namespace
{
// Waits for the question sheet; the time it was first seen, or nothing.
std::optional<double> waitForQuestionSince (AppRig& rig, double since)
{
    std::optional<double> seen;
    runMessageLoopUntil ([&] {
        if (view_test::questionIn (view_test::newestSheet()) != nullptr)
            seen = juce::Time::getMillisecondCounterHiRes() - since;
        return seen.has_value();
    });
    (void) rig;
    return seen;
}
}

// Guards against a start-up question asked at once or not at all, with other texts or
// answers, a ticked box that is not stored on No, a question asked again at the next
// start after that, and a No that checks anyway; with the question off, the command
// still checks.
TEST (UpdateQuestion, askedAfterStartUpAndSwitchedOffForGoodOnNo)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TestHttpServer server;
    ASSERT_TRUE (server.started());
    AppRig rig (app_test::Settings { { "UpdateQuestionOff", "0" } });
    rig.app().updateAddress = server.address ("/newer-1.10.0.json");

    const auto before = juce::Time::getMillisecondCounterHiRes();
    rig.start();
    if (juce::Time::getMillisecondCounterHiRes() - before < 1000.0)
        EXPECT_EQ (view_test::questionIn (view_test::newestSheet()), nullptr) << "asked at once";
    const auto seen = waitForQuestionSince (rig, before);
    ASSERT_TRUE (seen.has_value()) << "never asked";
    EXPECT_GE (*seen, (double) TenvoraApplication::updateQuestionDelayMs);

    const auto& options = view_test::questionIn (view_test::newestSheet())->getOptions();
    EXPECT_EQ (options.title, "Check for a new version?");
    EXPECT_EQ (options.message, "Look on tenvora.example for a newer version of TENVORA now?");
    EXPECT_EQ (options.confirmText, "Yes");
    EXPECT_EQ (options.cancelText, "No");
    EXPECT_EQ (options.checkboxText, "Don't show this again");
    EXPECT_TRUE (options.checkboxOnCancel);
    EXPECT_FALSE (options.destructive);

    ASSERT_TRUE (rig.answer ("No", true));
    EXPECT_TRUE (rig.app().getSettings()->getBoolValue ("UpdateQuestionOff", false));
    EXPECT_FALSE (rig.app().isUpdateCheckRunning());

    // The next start asks nothing, though it waits past the question's time; the
    // command still checks.
    auto& next = rig.restart ({});
    EXPECT_EQ (app_test::readSettings()["UpdateQuestionOff"], "1");
    const auto restarted = juce::Time::getMillisecondCounterHiRes();
    runMessageLoopUntil ([&] {
        return juce::Time::getMillisecondCounterHiRes() - restarted > 2.0 * TenvoraApplication::updateQuestionDelayMs;
    });
    EXPECT_EQ (view_test::questionIn (view_test::newestSheet()), nullptr) << "asked again";
    EXPECT_EQ (server.requests(), 0) << "No checked";
    expectBox (checkAndWaitForBox (next, server.address ("/newer-1.10.0.json")), newer ("1.10.0"));
    EXPECT_EQ (server.requests(), 1);
}

// Guards against a Yes that does not check, and an unticked box that is stored.
TEST (UpdateQuestion, yesChecksAndAnUntickedBoxKeepsTheQuestion)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TestHttpServer server;
    ASSERT_TRUE (server.started());
    AppRig rig (app_test::Settings { { "UpdateQuestionOff", "0" } });
    rig.app().updateAddress = server.address ("/older-1.2.9.json");
    auto& app = rig.start();

    ASSERT_TRUE (rig.answer ("Yes"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app.getUpdateMessageBox().getWindow() != nullptr; }));
    expectBox (app.getUpdateMessageBox().getWindow(), upToDate());
    EXPECT_EQ (server.requests(), 1);
    EXPECT_FALSE (app.getSettings()->getBoolValue ("UpdateQuestionOff", false));
}
