#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The application's end of the pipe pair that a juce::ChildProcessWorker joins by
// name: JUCE's coordinator-worker connection on Linux, spoken here with calls that
// never wait longer than they are told. (juce::ChildProcessCoordinator writes with
// JUCE's 8 s pipe time-out and cannot be interrupted, so a child that never opens
// its end holds the writing thread for 8 s at every message.)
//
// The pair is two FIFOs, "/tmp/<name>_in" (the child writes, this end reads) and
// "/tmp/<name>_out" (this end writes, the child reads), the paths JUCE's NamedPipe
// gives a name without a folder. Both are opened read-write here, so writes never
// wait for the child to open its end (they wait in the FIFO until it does) and
// reading never sees an end of file: the application learns that a child has ended
// from the child process itself, not from the pipe.
//
// Messages are framed as juce::InterprocessConnection frames them: a 32-bit magic
// number and a 32-bit length, both little-endian, then the bytes.
class ScannerPipe
{
public:
    // JUCE 7's coordinator-worker messages of eight bytes each.
    static const juce::MemoryBlock startMessage, killMessage, pingMessage;

    // A message longer than this breaks the connection instead of being read (the
    // reply for a file of 20 000 plugin types is about 10 MB; parsing 16 MB takes
    // the scan thread a fraction of a second).
    static constexpr juce::uint32 maxMessageBytes = 16u * 1024u * 1024u;

    // Makes the pair under a new random name ("p" and a 64-bit number in lower-case
    // hexadecimal, as JUCE names them); check isOpen.
    ScannerPipe();
    ~ScannerPipe();

    bool isOpen() const noexcept { return readEnd >= 0 && writeEnd >= 0; }
    const juce::String& getName() const noexcept { return name; }

    // Removes the two names; the open ends stay usable. Done once the child has
    // opened its ends, and by the destructor.
    void removeNames();

    // Writes one message, waiting at most timeoutMs for room in the FIFO and giving
    // up early when shouldStop says so. False when it was not written whole (the
    // connection is then broken).
    bool send (const juce::MemoryBlock& message, int timeoutMs, const std::function<bool()>& shouldStop = {});

    // Waits at most timeoutMs for bytes, takes what has come, and hands each whole
    // message to onMessage in order. False once the stream is broken (a frame that
    // does not begin with the magic number, or one longer than maxMessageBytes).
    bool receive (int timeoutMs, const std::function<void (juce::MemoryBlock&&)>& onMessage);

    static bool isMessage (const juce::MemoryBlock& message, const juce::MemoryBlock& special);

private:
    juce::String name;
    juce::File inPath, outPath;
    bool madeIn = false, madeOut = false;
    int readEnd = -1, writeEnd = -1;
    std::vector<char> incoming;
    bool broken = false;

    JUCE_DECLARE_NON_COPYABLE (ScannerPipe)
};
