#include "platform/DurableFile.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durable_file
{
namespace
{
// Flushes a folder's entries (the rename) to disk.
bool syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

// Hands what is written on to a thread of its own that writes it into the file, so
// that making the content (a session's states are Base64-encoded as they are written)
// and writing it to the file run side by side. Blocks of blockSize bytes, at most two
// waiting; after a failed file write the rest is dropped and every write reports it.
class HandOffStream final : public juce::OutputStream
{
public:
    static constexpr size_t blockSize = 1 << 20;

    explicit HandOffStream (juce::OutputStream& fileStream) : file (fileStream)
    {
        current.reserve (blockSize);
        writer = std::thread ([this] { writeBlocks(); });
    }

    ~HandOffStream() override { finish(); }

    // Passes on what is left and waits until the thread has written everything; true
    // when every write into the file succeeded.
    bool finish()
    {
        if (writer.joinable())
        {
            if (! current.empty())
                pass();
            {
                const std::lock_guard lock (mutex);
                done = true;
            }
            changed.notify_all();
            writer.join();
        }
        return ! failed.load();
    }

    bool write (const void* data, size_t size) override
    {
        auto* bytes = static_cast<const char*> (data);
        while (size > 0)
        {
            const size_t n = std::min (blockSize - current.size(), size);
            current.insert (current.end(), bytes, bytes + n);
            bytes += n;
            size -= n;
            written += (juce::int64) n;
            if (current.size() == blockSize)
                pass();
        }
        return ! failed.load();
    }

    void flush() override {}
    juce::int64 getPosition() override { return written; }
    bool setPosition (juce::int64) override { return false; }

private:
    void pass()
    {
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [this] { return waiting.size() < 2 || failed.load(); });
            waiting.push_back (std::move (current));
        }
        changed.notify_all();
        current = {};
        current.reserve (blockSize);
    }

    void writeBlocks()
    {
        for (;;)
        {
            std::vector<char> block;
            {
                std::unique_lock lock (mutex);
                changed.wait (lock, [this] { return ! waiting.empty() || done; });
                if (waiting.empty())
                    return;
                block = std::move (waiting.front());
                waiting.pop_front();
            }
            changed.notify_all();

            if (! failed.load() && ! file.write (block.data(), block.size()))
                failed.store (true);
        }
    }

    juce::OutputStream& file;
    std::vector<char> current;
    juce::int64 written = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> waiting;
    bool done = false;
    std::atomic<bool> failed { false };
    std::thread writer;
};

juce::File freshTemporary (const juce::File& target)
{
    static std::atomic<int> counter { 0 };
    const auto tail = juce::String ((int) ::getpid()) + "-" + juce::String (++counter) + "-"
                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    return target.getSiblingFile (temporaryPrefix (target) + tail);
}

// Temporaries of this target that an earlier write never finished.
void removeLeftovers (const juce::File& target)
{
    const auto prefix = temporaryPrefix (target);
    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, prefix + "*", juce::File::findFiles))
        entry.getFile().deleteFile();
}
}

juce::String temporaryPrefix (const juce::File& target) { return "." + target.getFileName() + ".part-"; }

bool write (const juce::File& target, const std::function<bool (juce::OutputStream&)>& produce)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return false;

    removeLeftovers (target);
    const auto temporary = freshTemporary (target);

    bool ok = false;
    {
        juce::FileOutputStream out (temporary, 16384);
        if (out.openedOk())
        {
            HandOffStream handOff (out);
            ok = produce (handOff);
            ok = handOff.finish() && ok;
            // JUCE's flush writes the buffer and syncs the file to disk; the status
            // says whether any write or the sync failed (a full disk shows here).
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
    }

    ok = ok && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
    {
        temporary.deleteFile();
        return false;
    }

    // The new entry itself must reach the disk, or a power cut may bring the old one back.
    return syncFolder (folder);
}

bool readRegularFile (const juce::File& file, juce::String& text)
{
    text.clear();

    // Non-blocking, so that a FIFO with no writer does not hold the caller; only a
    // regular file is read.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return false;
    }

    // Read straight into a block of the file's size (one byte more, so that the end is
    // seen without growing it): growing it 64 KiB at a time copied a large show's
    // gigabyte over and over. A file that grows while it is read still comes whole.
    juce::MemoryBlock bytes ((size_t) info.st_size + 1, false);
    size_t used = 0;
    bool ok = true;
    for (;;)
    {
        if (used == bytes.getSize())
            bytes.setSize (bytes.getSize() + bytes.getSize() / 2 + 65536, false);

        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + used, bytes.getSize() - used);
        if (got > 0)
            used += (size_t) got;
        else if (got == 0)
            break;
        else if (errno != EINTR)
        {
            ok = false;
            break;
        }
    }
    ::close (fd);

    // juce::String takes its size as an int.
    if (! ok || used > (size_t) std::numeric_limits<int>::max())
        return false;

    text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) used);
    return true;
}
}
