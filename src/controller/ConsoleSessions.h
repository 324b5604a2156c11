#pragma once

#include "controller/ControllerTypes.h"
#include "controller/FileDialogs.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

// The console's sessions: one session file per name the console gives, in the folder
// TENVORA of the user's Documents. Loading a name with no file asks the user once
// for the file to take, and remembers the pick for the run.
//
// A name becomes a file name by JUCE's legal-name rule with ".json" appended (unless
// it already ends so): appending, not replacing, keeps "Show 2.1" and "Show 2.2"
// apart. A name whose legal form is empty, "." or "..", or begins with "~", would name
// the folder itself, its parent or a home folder, and is refused; so is any file that
// would not lie directly in the folder.
//
// Message thread only.
class ConsoleSessions
{
public:
    class Context
    {
    public:
        virtual ~Context() = default;
        // The engine is running or starting.
        virtual bool engineBusy() const = 0;
        // The session file last opened or saved, none at first.
        virtual const juce::File& sessionFile() const = 0;
        virtual void openSession (const juce::File& file, bool start) = 0;
        virtual bool saveSession (const juce::File& file) = 0;
        // The console link drops its connection and makes it again.
        virtual void reconnectConsole() = 0;
        virtual const AliveToken& aliveToken() const = 0;
    };

    ConsoleSessions (Context& context, FileDialogs& dialogs);

    // Documents/TENVORA. Without a usable home folder (HOME empty, relative or the
    // root) the password database's home, else a per-user folder in the temporary
    // directory: never a folder resolved against the working directory.
    static juce::File folder();
    // The file for a console name, none when the name is refused.
    static std::optional<juce::File> fileFor (const juce::String& name);

    // The console's load: true when the request was handled (also while the chooser
    // is still open, and when the name is the current session's); false for a refused
    // name, with nothing opened.
    bool open (const juce::String& name);
    // The console's save: false for an empty or refused name and for a failed write.
    bool save (const juce::String& name);

    // The files the user picked, by the console's name exactly as it came.
    const std::map<juce::String, juce::File>& picks() const noexcept { return picked; }

private:
    static juce::String fileNameFor (const juce::String& text);

    Context& context;
    FileDialogs& dialogs;
    std::map<juce::String, juce::File> picked;

    JUCE_DECLARE_NON_COPYABLE (ConsoleSessions)
};
