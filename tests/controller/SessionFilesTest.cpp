// The session files against a fake controller: what a background save does with the
// dirty flag when a plugin parameter moves while the setup is being captured.
#include "controller/SessionFiles.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>

using testing_support::runMessageLoopUntil;

namespace
{
class NoDialogs final : public FileDialogs
{
public:
    void choose (const Request&, Answer) override {}
};

// A controller whose capture reports a parameter move on another thread while the
// plugins are asked for their states, as a plugin changing itself from its audio
// thread does.
class MovingCapture final : public SessionFiles::Context
{
public:
    RoutingSession captureSession() const override
    {
        ++captures;
        dirty.store (true);
        return {};
    }
    void apply (const RoutingSession&, const juce::String&, bool) override {}
    void markSaved (const SessionFingerprint&) override {}
    bool takeDirty() override { return dirty.exchange (false); }
    void markDirty() override { dirty.store (true); }
    bool differsFromSaved() const override { return dirty.load(); }
    bool applying() const override { return false; }
    juce::String& errorMessage() override { return error; }
    void notifyChange (bool) override {}
    void sessionFileChanged (const juce::File&) override {}
    const AliveToken& aliveToken() const override { return alive; }

    mutable std::atomic<bool> dirty { true };
    mutable int captures = 0;
    juce::String error;
    AliveToken alive = std::make_shared<std::atomic<bool>> (true);
};
}

// Guards against a save clearing the dirty flag after its capture: a parameter moved
// during the capture, perhaps after its plugin's state was taken, must still count as
// unsaved once the save has ended, whether it wrote in the background or at once.
TEST (SessionFiles, AMoveDuringTheCaptureStaysUnsaved)
{
    struct Case
    {
        const char* name;
        bool background;
    };

    for (const auto& c : { Case { "background save", true }, Case { "synchronous save", false } })
    {
        SCOPED_TRACE (c.name);
        testing_support::TempHome home;
        testing_support::TempFolder folder;
        MovingCapture context;
        NoDialogs dialogs;
        SessionFiles files (context, dialogs, [] { return 0.0; });
        const auto file = folder.path().getChildFile ("Show.json");

        if (c.background)
        {
            files.writeSessionFileInBackground (file);
            ASSERT_TRUE (runMessageLoopUntil ([&files] { return ! files.writerBusy(); }));
        }
        else
        {
            ASSERT_TRUE (files.saveSession (file));
        }

        EXPECT_EQ (context.captures, 1);
        EXPECT_TRUE (context.error.isEmpty()) << context.error;
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (files.sessionFile(), file);
        EXPECT_TRUE (context.dirty.load());
    }
}
