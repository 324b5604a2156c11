/*
 * Redirects HOME and XDG_CONFIG_HOME to a new temporary folder while an object lives, then
 * restores both and deletes the folder. The environment belongs to the whole process, so nested
 * objects must end in reverse order of creation.
 */
#include "support/TempHome.h"

#include <cstdlib>

namespace testing_support
{
namespace
{
juce::File makeUniqueTempFolder (const char* prefix)
{
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile (juce::String (prefix) + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}, false);
    f.createDirectory();
    return f;
}

// Copies the value, as the later setenv may invalidate getenv's pointer; had tells an empty
// variable from an unset one.
void remember (const char* name, juce::String& value, bool& had)
{
    if (const char* v = std::getenv (name))
    {
        value = v;
        had = true;
    }
}

void restore (const char* name, const juce::String& value, bool had)
{
    if (had)
        ::setenv (name, value.toRawUTF8(), 1);
    else
        ::unsetenv (name);
}
}

TempHome::TempHome()
{
    remember ("HOME", previousHome, hadHome);
    remember ("XDG_CONFIG_HOME", previousConfigHome, hadConfigHome);
    // Must precede both setenv calls, as configFolder() is derived from folder.
    folder = makeUniqueTempFolder ("tenvora-home-");
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", configFolder().getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    restore ("HOME", previousHome, hadHome);
    restore ("XDG_CONFIG_HOME", previousConfigHome, hadConfigHome);
    folder.deleteRecursively();
}

TempFolder::TempFolder() : folder (makeUniqueTempFolder ("tenvora-test-")) {}
TempFolder::~TempFolder() { folder.deleteRecursively(); }
}
