#include "model/Log.h"

#include "model/Constants.h"

#include <unistd.h>

namespace
{
constexpr juce::int64 cutOverBytes = 1048576;

juce::CriticalSection& logLock()
{
    static juce::CriticalSection lock;   // made on first use, thread-safely
    return lock;
}
}

juce::File appDataFolder()
{
    // On Linux JUCE resolves this to ~/.config, following HOME (or the password
    // database when HOME is unset).
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    // With no home at all the path degrades to a folder at the file system's root;
    // use a per-user folder in the temporary directory instead, never the
    // current working directory.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home.getFullPathName().isEmpty() || home == juce::File ("/"))
        base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile (productFolderName + "-" + juce::String ((int) ::getuid()));

    return base.getChildFile (productFolderName);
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
