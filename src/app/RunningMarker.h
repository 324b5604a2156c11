#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// A small file that lies in the settings folder while the program runs and is removed
// at the end of its shutdown, holding whether the engine runs. Nothing outside the
// program restarts it after a crash, so the next start finds the marker of a run that
// never shut down and restores that run's autosave, with its engine state, instead of
// reopening the older session file. Written through a temporary, so a crash leaves
// either the former or the new state. Message thread only.
class RunningMarker
{
public:
    // The state words, the same as a restart after a crash is told.
    static constexpr const char* engineRunning = "running";
    static constexpr const char* engineStopped = "stopped";

    explicit RunningMarker (juce::File file);

    // The marker in the settings folder.
    static juce::File defaultFile();

    // What a marker left by an earlier run says: "running" when it says so, "stopped"
    // for any other content; empty when there is none (the last run shut down).
    juce::String earlierRunState() const;

    // Writes the marker with the engine's state; nothing when it already says so.
    // False when the write failed (the marker then stays as it was).
    bool mark (bool running);

    // The run has shut down: the marker goes.
    void remove();

    const juce::File& file() const noexcept { return path; }

private:
    const juce::File path;
    std::optional<bool> written;
    bool failureLogged = false;
};
