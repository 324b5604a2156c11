#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Files that must survive a crash or a power cut whole: a write goes into a temporary
// beside the target, is flushed to disk, renamed over the target and the folder entry
// is flushed too, so the target holds either its old bytes or all of the new ones. A
// temporary left behind by a write that was killed has a name no reader opens, and
// the next write of the same target removes it.
namespace durable_file
{
// Writes the target through a fresh temporary; `produce` writes the content into the
// stream and returns false to give up. A thread of the call's own writes the file
// while `produce` goes on making the content. True only when every byte
// reached the disk and the rename was made; on any failure the target is left as it
// was and the temporary is gone.
bool write (const juce::File& target, const std::function<bool (juce::OutputStream&)>& produce);

// The name pattern of the target's temporaries (".<name>.part-" followed by a unique tail).
juce::String temporaryPrefix (const juce::File& target);

// Reads a regular file whole as UTF-8 text. Anything else (missing, a folder, a FIFO,
// a device) is refused at once without waiting for a writer: false and `text` empty.
bool readRegularFile (const juce::File& file, juce::String& text);
}
