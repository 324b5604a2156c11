#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
// A fresh HOME for one test: the settings, log and session folders all resolve
// inside it, and the previous HOME comes back when it goes out of scope.
class TempHome
{
public:
    TempHome();
    ~TempHome();

    juce::File home() const { return folder; }
    // ~/.config, where the program's application-data folder lies on Linux.
    juce::File configFolder() const { return folder.getChildFile (".config"); }

private:
    juce::File folder;
    juce::String previousHome;
    bool hadHome = false;
    juce::String previousConfigHome;
    bool hadConfigHome = false;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};

// A temporary folder removed with its content at the end of the scope.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    juce::File path() const { return folder; }

private:
    juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};
}
