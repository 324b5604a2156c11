#include "model/Log.h"

#include "model/Constants.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace
{
constexpr juce::int64 cutOverBytes = 1048576;

juce::CriticalSection& logLock()
{
    // Made on first use, thread-safely, and never destroyed: objects that end in static
    // destructors (the catalogue stopping its scan at exit) may still log after this
    // file's statics are gone.
    static auto* lock = new juce::CriticalSection();
    return *lock;
}

// A home folder the program can use: an absolute path other than the root.
bool isUsableHome (const char* path)
{
    return path != nullptr && path[0] == '/' && juce::File (juce::CharPointer_UTF8 (path)) != juce::File ("/");
}

// The home folder in the password database (thread-safe form of the lookup).
juce::String passwordDatabaseHome()
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer (16384);

    if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && isUsableHome (found->pw_dir))
        return juce::String (juce::CharPointer_UTF8 (found->pw_dir));

    return {};
}
}

juce::File userProductFolder (juce::File::SpecialLocationType location, const char* homeSubfolder,
                              const char* tempSubfolder)
{
    // JUCE's folders on Linux are "~/.config", "~/Documents" and so on (or the lines of
    // ~/.config/user-dirs.dirs; no environment variable but HOME is read), "~" being
    // HOME, or the password database's home when HOME is unset.
    const char* home = std::getenv ("HOME");

    if (isUsableHome (home) || (home == nullptr && passwordDatabaseHome().isNotEmpty()))
        return juce::File::getSpecialLocation (location).getChildFile (productFolderName);

    // HOME empty, relative or "/": JUCE would resolve it against the current working
    // directory or the root. Take the password database's home instead, and with no
    // home at all a per-user folder in the temporary directory.
    if (const auto databaseHome = passwordDatabaseHome(); databaseHome.isNotEmpty())
        return juce::File (databaseHome).getChildFile (homeSubfolder).getChildFile (productFolderName);

    auto own = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile (productFolderName + "-" + juce::String ((int) ::getuid()));
    if (tempSubfolder != nullptr)
        own = own.getChildFile (tempSubfolder);
    return own.getChildFile (productFolderName);
}

juce::File appDataFolder()
{
    return userProductFolder (juce::File::userApplicationDataDirectory, ".config", nullptr);
}

void writeLogLine (const char* level, const juce::String& message)
{
    const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S")
                    + " " + juce::String (level) + " " + message;
    juce::Logger::outputDebugString (line);

    const juce::ScopedLock sl (logLock());

    const auto file = appDataFolder().getChildFile ("Log.txt");
    file.getParentDirectory().createDirectory();

    if (file.existsAsFile() && file.getSize() > cutOverBytes)
    {
        const auto old = file.getSiblingFile ("Log.old.txt");
        old.deleteFile();
        file.moveFileTo (old);   // on failure the line goes into the large file
    }

    juce::FileOutputStream out (file, 16384);
    if (out.openedOk())
        out.writeText (line + "\n", false, false, "\r\n");
}

void AsioLog::logMessage (const juce::String& message)
{
    if (message.startsWith ("ASIO:"))
        writeLogLine ("notice", message);
}
