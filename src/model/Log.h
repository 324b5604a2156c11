#pragma once

#include <juce_core/juce_core.h>

// The program's folder in the user's application-data folder, where the settings,
// the autosave, the plugin list and the log lie. Not created by this call.
juce::File appDataFolder();

// The program's folder inside one of the user's folders (JUCE's `location`, which lies
// at `homeSubfolder` of the home), never resolved against the working directory or the
// root: without a usable HOME, the password database's home, else a per-user folder in
// the temporary directory (with `tempSubfolder` inside it when given). Not created.
juce::File userProductFolder (juce::File::SpecialLocationType location, const char* homeSubfolder,
                              const char* tempSubfolder);

// Appends one line to "Log.txt" in appDataFolder(): local time, the level word
// ("notice" or "error"), the message, CR LF. Callable from any thread, never from
// real-time code; lines never interleave. Failures are silent and lose that line.
void writeLogLine (const char* level, const juce::String& message);

// JUCE's logger while the application runs: forwards the audio-device layer's own
// diagnostics (messages beginning "ASIO:") into the log and drops everything else.
class AsioLog final : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override;
};
