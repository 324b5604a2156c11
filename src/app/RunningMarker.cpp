#include "app/RunningMarker.h"

#include "model/Log.h"
#include "platform/DurableFile.h"

RunningMarker::RunningMarker (juce::File file) : path (std::move (file)) {}

juce::File RunningMarker::defaultFile() { return appDataFolder().getChildFile ("running"); }

juce::String RunningMarker::earlierRunState() const
{
    // A folder or a device under the name is no marker of ours.
    if (! path.existsAsFile())
        return {};
    juce::String text;
    durable_file::readRegularFile (path, text);
    // A marker whose content was lost still tells of a run that did not shut down;
    // only its own word restarts the engine.
    return text.trim() == engineRunning ? engineRunning : engineStopped;
}

bool RunningMarker::mark (bool running)
{
    if (written == running)
        return true;

    path.getParentDirectory().createDirectory();
    const juce::String word (running ? engineRunning : engineStopped);
    const bool ok = durable_file::write (path, [&word] (juce::OutputStream& out) { return out.writeText (word, false, false, nullptr); });
    if (ok)
        written = running;
    else if (! failureLogged)
        writeLogLine ("error", "Could not write " + path.getFullPathName());
    // Tried again at the next change; told once, as every change message would repeat it.
    failureLogged = failureLogged || ! ok;
    return ok;
}

void RunningMarker::remove()
{
    path.deleteFile();
    written.reset();
}
