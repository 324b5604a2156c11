// The console's sessions by name, through the real console link and under a
// temporary HOME: SaveSession and LoadSession from a console peer, the chooser behind
// the dialog seam, the remembered picks, the restart of a running engine, and the
// names that must not become files outside Documents/TENVORA.
#include "ConsoleHost.h"
#include "support/TestMidiInputs.h"

#include <cstdlib>
#include <set>

#include <pwd.h>
#include <unistd.h>

using console_host::Arg;
using console_host::ConsoleHost;
using console_host::failed;
using console_host::ok;
using testing_support::runMessageLoopUntil;
using testing_support::runPostedCalls;

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// The names of the .json files directly in a folder.
std::set<std::string> jsonFilesIn (const juce::File& folder)
{
    std::set<std::string> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().endsWith (".json"))
            names.insert (entry.getFile().getFileName().toStdString());
    return names;
}

// Every file under a folder, as paths relative to it, leaving out the subfolder given.
std::set<std::string> filesUnder (const juce::File& folder, const juce::String& leftOut)
{
    std::set<std::string> paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        const auto relative = entry.getFile().getRelativePathFrom (folder);
        if (! relative.startsWith (leftOut + "/"))
            paths.insert (relative.toStdString());
    }
    return paths;
}
}

class ConsoleNamedSessions : public ConsoleHost
{
protected:
    juce::File folder() const { return home.home().getChildFile ("Documents").getChildFile ("TENVORA"); }

    std::string save (int id, const std::string& name)
    {
        return answerTo (peer::message ("SaveSession", { Arg::i (id), Arg::s (name) }), { "ResultCommand [" });
    }

    std::string load (int id, const std::string& name)
    {
        return answerTo (peer::message ("LoadSession", { Arg::i (id), Arg::s (name) }), { "ResultCommand [" });
    }

    void waitForApply() { ASSERT_TRUE (runMessageLoopUntil ([this] { return ! controller->applyingSession(); })); }

    const juce::String& label() const { return controller->channels[0].label; }
};

// Guards against the console's save going anywhere but Documents/TENVORA under the
// name's legal form, and against a load of the session already open reloading it.
TEST_F (ConsoleNamedSessions, SaveWritesTheLegalNameAndLoadingTheCurrentOneDoesNothing)
{
    EXPECT_EQ (HostController::consoleSessionFolder(), folder());
    connect();
    ASSERT_NE (link, nullptr);

    controller->channels[0].setLabel ("Saved");
    EXPECT_EQ (save (1, "Show: A/1"), ok (1, "SaveSession"));
    const auto file = folder().getChildFile ("Show A1.json");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (controller->sessionFile(), file);
    EXPECT_EQ (jsonFilesIn (folder()), (std::set<std::string> { "Show A1.json" }));

    // An open would bring the saved label back.
    controller->channels[0].setLabel ("Changed");
    EXPECT_EQ (load (2, " Show A1 "), ok (2, "LoadSession"));
    runPostedCalls();
    EXPECT_FALSE (controller->applyingSession());
    EXPECT_EQ (label(), "Changed");

    // The current session is a file of that name elsewhere: still the one the console
    // names, so the folder's file is not opened in its place.
    testing_support::TempFolder elsewhere;
    const auto sameName = elsewhere.path().getChildFile ("Show A1.json");
    controller->channels[0].setLabel ("Elsewhere");
    ASSERT_TRUE (controller->saveSession (sameName));
    EXPECT_EQ (load (3, "Show A1"), ok (3, "LoadSession"));
    runPostedCalls();
    EXPECT_FALSE (controller->applyingSession());
    EXPECT_EQ (controller->sessionFile(), sameName);
    EXPECT_EQ (label(), "Elsewhere");
    EXPECT_TRUE (dialogs.requests.empty());
}

// Guards against an unknown name opening nothing or something unasked, the pick not
// being opened, remembered or reused, the link not starting over after a pick (or
// starting over after a dismissal), and a running engine left stopped after a load.
TEST_F (ConsoleNamedSessions, AnUnknownNameAsksOnceAndThePickIsReusedUntilItIsGone)
{
    testing_support::TempFolder elsewhere;
    const auto picked = elsewhere.path().getChildFile ("Picked.json");
    const auto other = elsewhere.path().getChildFile ("Other.json");
    controller->channels[0].setLabel ("Picked");
    ASSERT_TRUE (controller->saveSession (picked));
    controller->channels[0].setLabel ("Other");
    ASSERT_TRUE (controller->saveSession (other));

    start();
    connect();
    ASSERT_NE (link, nullptr);

    // Unknown: the chooser opens in the folder; the console is answered at once.
    dialogs.answers.push_back (picked);
    EXPECT_EQ (load (1, "Encore"), ok (1, "LoadSession"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return controller->sessionFile() == picked; }));
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests[0].title, utf8 ("Open the session for “Encore” on the console"));
    EXPECT_EQ (dialogs.requests[0].start, folder());
    EXPECT_EQ (dialogs.requests[0].filter, "*.json");
    EXPECT_FALSE (dialogs.requests[0].save);
    EXPECT_EQ (controller->consoleSessionFiles().at ("Encore"), picked);

    // The link starts over with the new session: this connection ends, a new one comes.
    EXPECT_TRUE (link->pumpUntil ([this] { return link->ended(); }));
    link = greetNext();
    ASSERT_NE (link, nullptr);

    // The running engine plays the picked session's strips.
    waitForApply();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return controller->running() && ! controller->starting(); }));
    EXPECT_EQ (label(), "Picked");
    EXPECT_NE (controller->findInstance (controller->channels[0].slots[0].id), nullptr);

    // Asked again while the pick is the open session: it is not opened again.
    controller->channels[0].setLabel ("Edited");
    EXPECT_EQ (load (2, "Encore"), ok (2, "LoadSession"));
    runPostedCalls();
    EXPECT_FALSE (controller->applyingSession());
    EXPECT_EQ (label(), "Edited");

    // Another session is open now: the same name opens the pick again, without asking.
    controller->openSession (other, false);
    waitForApply();
    ASSERT_EQ (label(), "Other");
    EXPECT_EQ (load (3, "Encore"), ok (3, "LoadSession"));
    waitForApply();
    EXPECT_EQ (label(), "Picked");
    EXPECT_EQ (dialogs.requests.size(), 1u);

    // The pick is gone: the chooser again, and dismissed, nothing changes.
    controller->openSession (other, false);
    waitForApply();
    ASSERT_TRUE (picked.deleteFile());
    EXPECT_EQ (load (4, "Encore"), ok (4, "LoadSession"));
    runPostedCalls();
    EXPECT_EQ (dialogs.requests.size(), 2u);
    EXPECT_FALSE (controller->applyingSession());
    EXPECT_EQ (controller->sessionFile(), other);
    EXPECT_EQ (label(), "Other");
    // The link did not start over: the same connection still answers.
    EXPECT_EQ (reply ("GetListOfSnapshots", { Arg::i (5) }), "GiveListOfSnapshot [5, 0]");
    EXPECT_FALSE (link->ended());

    // With the pick gone, the folder's own file for the name is the one opened.
    controller->channels[0].setLabel ("Folder's");
    ASSERT_TRUE (controller->saveConsoleSession ("Encore"));
    controller->openSession (other, false);
    waitForApply();
    EXPECT_EQ (load (6, "Encore"), ok (6, "LoadSession"));
    waitForApply();
    EXPECT_EQ (controller->sessionFile(), folder().getChildFile ("Encore.json"));
    EXPECT_EQ (label(), "Folder's");
    EXPECT_EQ (dialogs.requests.size(), 2u);
}

// Guards against names that JUCE's file rules turn into the folder itself, its
// parent or a home folder (a save there writes Documents.json, TENVORA.json or a file
// beside the home), and against "Show 2.1" and "Show 2.2" sharing "Show 2.json".
TEST_F (ConsoleNamedSessions, NamesStayFilesInTheFolderAndKeepTheirDots)
{
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
    const auto jsonInWorkingDirectory = jsonFilesIn (workingDirectory);
    connect();
    ASSERT_NE (link, nullptr);

    struct Row
    {
        const char* name;
        bool saved;
        bool loadAnswered;   // true when the load counts as handled
    };
    const Row rows[] {
        { ".", false, false },
        { "..", false, false },
        { "~", false, false },
        { "~x", false, false },
        { "::", false, false },
        { "  ", false, true },   // an empty name: nothing to do
        { "Show 2.1", true, true },
        { "Show 2.2", true, true },
        { "Show.json", true, true },
    };

    int id = 1;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        controller->channels[0].setLabel (row.name);
        EXPECT_EQ (save (id, row.name), row.saved ? ok (id, "SaveSession") : failed (id, "SaveSession"));
        ++id;
    }

    // Loaded back in another order, each name brings its own file.
    for (const char* name : { "Show 2.1", "Show.json", "Show 2.2" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (load (id, name), ok (id, "LoadSession"));
        ++id;
        waitForApply();
        EXPECT_EQ (label(), name);
    }

    // Refused names open nothing, not even the chooser.
    for (const auto& row : rows)
    {
        if (row.saved)
            continue;
        SCOPED_TRACE (row.name);
        EXPECT_EQ (load (id, row.name), row.loadAnswered ? ok (id, "LoadSession") : failed (id, "LoadSession"));
        ++id;
    }
    runPostedCalls();
    EXPECT_TRUE (dialogs.requests.empty());
    EXPECT_EQ (label(), "Show 2.2");

    EXPECT_EQ (filesUnder (home.home(), ".config"),
               (std::set<std::string> { "Documents/TENVORA/Show 2.1.json", "Documents/TENVORA/Show 2.2.json",
                                        "Documents/TENVORA/Show.json" }));
    // Beside the home folder ("~") and in the working directory ("~x", a path JUCE
    // leaves relative when no user of that name exists).
    EXPECT_FALSE (home.home().getSiblingFile (home.home().getFileName() + ".json").exists());
    EXPECT_FALSE (workingDirectory.getChildFile ("~x.json").exists());
    EXPECT_EQ (jsonFilesIn (workingDirectory), jsonInWorkingDirectory);
}

// Guards against the folder being resolved against the working directory or the
// root when HOME is unset, empty, relative or the root.
TEST_F (ConsoleNamedSessions, WithoutAUsableHomeTheFolderIsTheUsersOwn)
{
    struct passwd* entry = ::getpwuid (::getuid());
    const juce::String databaseHome = entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/'
                                          && juce::String (entry->pw_dir) != "/"
                                        ? juce::String (entry->pw_dir)
                                        : juce::String();
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();

    struct Row
    {
        const char* what;
        const char* home;   // null: unset
    };
    const Row rows[] { { "empty", "" }, { "relative", "relative/home" }, { "root", "/" }, { "unset", nullptr } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        if (row.home != nullptr)
            ::setenv ("HOME", row.home, 1);
        else
            ::unsetenv ("HOME");

        const auto folderNow = HostController::consoleSessionFolder();
        EXPECT_FALSE (folderNow.isAChildOf (workingDirectory)) << folderNow.getFullPathName();
        EXPECT_NE (folderNow.getParentDirectory(), juce::File ("/"));
        EXPECT_EQ (folderNow.getFileName(), "TENVORA");
        if (databaseHome.isNotEmpty())
            EXPECT_TRUE (folderNow.isAChildOf (juce::File (databaseHome))) << folderNow.getFullPathName();
        else
            EXPECT_TRUE (folderNow.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));
    }
}
