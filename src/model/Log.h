#pragma once

#include <juce_core/juce_core.h>

// The program's folder in the user's application-data folder, where the settings,
// the autosave, the plugin list and the log lie. Not created by this call.
juce::File appDataFolder();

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
