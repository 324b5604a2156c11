// Opening a download address: with a fake xdg-open first on PATH that records how it
// was started, an address from the update file reaches it as exactly one argument with
// nothing in it run by a shell, and an address that is not https is never opened.
#include "AppRig.h"
#include "UpdateCheckTestServer.h"

#include "app/CommandTable.h"
#include "app/UpdateCheck.h"

using namespace testing_support;
using app_test::AppRig;
using update_test::FakeXdgOpen;
using update_test::TestHttpServer;

namespace
{
// The outcome box of a check of the address, and its Download pressed.
bool checkAndDownload (TenvoraApplication& app, const juce::String& address)
{
    app.getUpdateMessageBox().close();
    app.updateAddress = address;
    app.getCommandManager().invokeDirectly (CommandTable::checkForUpdates, false);
    juce::AlertWindow* box = nullptr;
    if (! runMessageLoopUntil ([&] { return ! app.isUpdateCheckRunning() && (box = app.getUpdateMessageBox().getWindow()) != nullptr; }))
        return false;
    auto* download = view_test::buttonWithText (*box, "Download");
    if (download == nullptr)
        return false;
    download->triggerClick();
    return runMessageLoopUntil ([&] { return app.getUpdateMessageBox().getWindow() == nullptr; });
}
}

// Guards against a download address handed to a shell (JUCE's launchInDefaultBrowser
// runs `sh -c 'xdg-open "<url>"'`): "$(...)" would run and the quote would end the
// argument. The address must arrive whole, as one argument, with no file "pwned".
TEST (UpdateDownload, aHostileAddressArrivesAsOneArgumentAndRunsNothing)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    TestHttpServer server;
    ASSERT_TRUE (server.started());
    AppRig rig;
    auto& app = rig.start();
    FakeXdgOpen xdgOpen;

    ASSERT_TRUE (checkAndDownload (app, server.address ("/hostile-url.json")));
    ASSERT_TRUE (xdgOpen.waitForStarts (1));
    const auto starts = xdgOpen.starts();
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_EQ (starts[0], juce::StringArray { "https://tenvora.example/$(touch pwned)\"x" });
    EXPECT_FALSE (xdgOpen.workingFolder().getChildFile ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (app_test::programBinary().getSiblingFile ("pwned").exists());
}

// Guards against an address that is not exactly https being opened (a local file, a
// script, plain HTTP), and an update file's http address handed on instead of the web
// site's.
TEST (UpdateDownload, onlyHttpsAddressesAreOpened)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    FakeXdgOpen xdgOpen;
    for (const char* address : { "http://tenvora.example/", "HTTPS://tenvora.example/", " https://tenvora.example/",
                                 "file:///etc/passwd", "javascript:alert(1)", "-https://x", "" })
        EXPECT_FALSE (UpdateCheck::openInBrowser (address)) << address;

    TestHttpServer server;
    ASSERT_TRUE (server.started());
    AppRig rig;
    auto& app = rig.start();
    ASSERT_TRUE (checkAndDownload (app, server.address ("/http-url.json")));
    ASSERT_TRUE (xdgOpen.waitForStarts (1));
    const auto starts = xdgOpen.starts();
    ASSERT_EQ (starts.size(), 1u) << "an address that is not https was opened";
    EXPECT_EQ (starts[0], juce::StringArray { webSiteAddress });
}
