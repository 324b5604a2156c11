/*
 * Exchanges framed messages with a scanner child over two named FIFOs. A frame is the magic number
 * and the length, each 32 bits in little-endian order, followed by the message bytes. send writes
 * one frame in as many pieces as the FIFO takes, and receive gathers bytes in incoming and hands
 * on the frames that are complete. Once broken is set both refuse to work, since the start of the
 * next frame can no longer be found.
 */
#include "catalogue/ScannerPipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// juce::InterprocessConnection's magic number for coordinator-worker connections.
constexpr juce::uint32 magicHeader = 0x712baf04;
constexpr size_t headerBytes = 8;
// What one receive takes at most, so that a child that writes without pause cannot
// hold the reader.
constexpr size_t maxBytesPerReceive = 4u * 1024u * 1024u;

juce::uint32 readLittleEndian (const char* bytes)
{
    return juce::ByteOrder::littleEndianInt (bytes);
}

void appendLittleEndian (juce::MemoryBlock& block, juce::uint32 value)
{
    const juce::uint32 le = juce::ByteOrder::swapIfBigEndian (value);
    block.append (&le, sizeof (le));
}

juce::uint64 randomNumber()
{
    std::random_device device;
    return ((juce::uint64) device() << 32) ^ (juce::uint64) device();
}
}

// Eight characters each, without a terminating zero, as isMessage compares the exact size and
// bytes.
const juce::MemoryBlock ScannerPipe::startMessage ("__ipc_st", 8);
const juce::MemoryBlock ScannerPipe::killMessage ("__ipc_k_", 8);
const juce::MemoryBlock ScannerPipe::pingMessage ("__ipc_p_", 8);

ScannerPipe::ScannerPipe()
{
    // A name that is taken costs one attempt. If all 8 fail, the object stays closed, and send and
    // receive return false.
    for (int attempt = 0; attempt < 8 && ! isOpen(); ++attempt)
    {
        name = "p" + juce::String::toHexString ((juce::int64) randomNumber());
        inPath = juce::File ("/tmp/" + name + "_in");
        outPath = juce::File ("/tmp/" + name + "_out");

        // Only this user may open them; a name that exists already is not taken over.
        madeIn = ::mkfifo (inPath.getFullPathName().toRawUTF8(), 0600) == 0;
        // The two flags record which names were made here, so that removeNames does not unlink a
        // FIFO that belongs to someone else.
        madeOut = madeIn && ::mkfifo (outPath.getFullPathName().toRawUTF8(), 0600) == 0;

        if (madeIn && madeOut)
        {
            // On Linux, opening read-write succeeds at once, without waiting for the child to open
            // its side. O_CLOEXEC keeps these descriptors out of programs started later.
            readEnd = ::open (inPath.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            writeEnd = ::open (outPath.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }

        if (! isOpen())
        {
            if (readEnd >= 0) ::close (readEnd);
            if (writeEnd >= 0) ::close (writeEnd);
            readEnd = writeEnd = -1;
            removeNames();
        }
    }
}

ScannerPipe::~ScannerPipe()
{
    removeNames();
    if (readEnd >= 0) ::close (readEnd);
    if (writeEnd >= 0) ::close (writeEnd);
}

// Unlinking takes away only the names; ends that are already open go on working.
void ScannerPipe::removeNames()
{
    if (madeIn) ::unlink (inPath.getFullPathName().toRawUTF8());
    if (madeOut) ::unlink (outPath.getFullPathName().toRawUTF8());
    madeIn = madeOut = false;
}

bool ScannerPipe::isMessage (const juce::MemoryBlock& message, const juce::MemoryBlock& special)
{
    return message.getSize() == special.getSize()
        && std::memcmp (message.getData(), special.getData(), special.getSize()) == 0;
}

bool ScannerPipe::send (const juce::MemoryBlock& message, int timeoutMs, const std::function<bool()>& shouldStop)
{
    if (! isOpen() || broken)
        return false;

    juce::MemoryBlock frame;
    appendLittleEndian (frame, magicHeader);
    appendLittleEndian (frame, (juce::uint32) message.getSize());
    frame.append (message.getData(), message.getSize());

    const auto* bytes = static_cast<const char*> (frame.getData());
    size_t written = 0;
    const auto start = juce::Time::getMillisecondCounter();

    while (written < frame.getSize())
    {
        const auto n = ::write (writeEnd, bytes + written, frame.getSize() - written);

        if (n > 0)
        {
            written += (size_t) n;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;

        // The FIFO is full: the child is not reading. Wait for room in short steps.
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
        // The limit is looked at only when the FIFO has no room, so a frame that fits is sent even
        // with a time-out of 0.
        if (elapsed >= timeoutMs || (shouldStop != nullptr && shouldStop()))
            break;

        // Waits 50 ms at most, so that shouldStop is asked again soon; with 30 ms left it waits
        // 30.
        pollfd entry { writeEnd, POLLOUT, 0 };
        ::poll (&entry, 1, juce::jmin (50, timeoutMs - elapsed));
    }

    if (written == frame.getSize())
        return true;

    // If nothing was written the pipe stays usable, and the message can be sent again.
    broken = written > 0;   // half a frame on the wire: nothing after it can be read
    return false;
}

bool ScannerPipe::receive (int timeoutMs, const std::function<void (juce::MemoryBlock&&)>& onMessage)
{
    if (! isOpen() || broken)
        return false;

    pollfd entry { readEnd, POLLIN, 0 };
    if (::poll (&entry, 1, juce::jmax (0, timeoutMs)) > 0)
    {
        char buffer[65536];
        size_t taken = 0;

        // The limit is tested before each read, so a call can pass it by less than one buffer.
        // What is left stays in the FIFO for the next call.
        while (taken < maxBytesPerReceive)
        {
            const auto n = ::read (readEnd, buffer, sizeof (buffer));

            if (n > 0)
            {
                incoming.insert (incoming.end(), buffer, buffer + n);
                taken += (size_t) n;
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            break;   // nothing more for now (the ends are read-write, so never an end of file)
        }
    }

    // Counts the bytes of the frames dealt with, so that incoming is erased once at the end and
    // not after each message.
    size_t used = 0;

    while (incoming.size() - used >= headerBytes)
    {
        const auto* header = incoming.data() + used;

        if (readLittleEndian (header) != magicHeader)
        {
            broken = true;
            break;
        }

        const auto length = readLittleEndian (header + 4);
        // Tested before the body is waited for, so a wrong length cannot make incoming grow
        // towards it.
        if (length > maxMessageBytes)
        {
            broken = true;
            break;
        }

        // The header stays in incoming and is read again next time. With 20 bytes held and a
        // length of 16, only 12 follow the header, so the frame waits.
        if (incoming.size() - used - headerBytes < length)
            break;   // the rest has not come yet

        juce::MemoryBlock message (header + headerBytes, length);
        used += headerBytes + length;

        // The message is a copy and outlasts the erase below. The callback must not call receive
        // on this object, because incoming is still being walked.
        if (length > 0)   // JUCE delivers no empty messages
            onMessage (std::move (message));
    }

    incoming.erase (incoming.begin(), incoming.begin() + (std::ptrdiff_t) used);
    // Good messages ahead of a bad header have been delivered by now, even when this returns
    // false.
    return ! broken;
}
