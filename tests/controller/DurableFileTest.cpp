// Durable writes of session files and the autosave on a real file system: the order of
// the file sync, the rename and the folder sync (seen through an interposer on fsync
// and rename in this test program), failed writes that leave the target byte for byte
// and no temporary, a full disk (a 1 MiB tmpfs mounted by the test), and a temporary
// left by a killed write that no reader opens and the next write removes.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "model/Log.h"
#include "model/SessionFile.h"
#include "platform/DurableFile.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TENVORA_WATCH_SYNCS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TENVORA_WATCH_SYNCS 0
#endif
#endif
#ifndef TENVORA_WATCH_SYNCS
#define TENVORA_WATCH_SYNCS 1
#endif

namespace
{
std::atomic<bool> watching { false };
std::mutex eventsLock;
std::vector<std::string> events;

void record (std::string event)
{
    if (! watching.load())
        return;
    const std::lock_guard lock (eventsLock);
    events.push_back (std::move (event));
}
}

#if TENVORA_WATCH_SYNCS
// Every fsync and rename of this program passes here while a test watches.
extern "C" int fsync (int fd)
{
    using Real = int (*) (int);
    static const auto real = reinterpret_cast<Real> (dlsym (RTLD_NEXT, "fsync"));
    struct stat info {};
    if (::fstat (fd, &info) == 0)
        record (S_ISDIR (info.st_mode) ? "folder sync" : "file sync");
    return real (fd);
}

extern "C" int rename (const char* from, const char* to)
{
    using Real = int (*) (const char*, const char*);
    static const auto real = reinterpret_cast<Real> (dlsym (RTLD_NEXT, "rename"));
    record ("rename");
    return real (from, to);
}
#endif

namespace
{
std::vector<juce::File> temporariesBeside (const juce::File& target)
{
    std::vector<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false,
                                                            durable_file::temporaryPrefix (target) + "*", juce::File::findFiles))
        found.push_back (entry.getFile());
    return found;
}

bool writeText (const juce::File& target, const juce::String& text)
{
    return durable_file::write (target, [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); });
}

class DurableFile : public ::testing::Test
{
protected:
    testing_support::TempFolder folder;
    juce::File target = folder.path().getChildFile ("Show.json");
};
}

// Guards against a rename before the data is on disk, or a rename whose folder entry
// is never synced (either can bring back an empty or old file after a power cut).
TEST_F (DurableFile, SyncsTheFileThenRenamesThenSyncsTheFolder)
{
#if ! TENVORA_WATCH_SYNCS
    GTEST_SKIP() << "the sanitizers intercept fsync and rename themselves";
#endif
    {
        const std::lock_guard lock (eventsLock);
        events.clear();
    }
    watching = true;
    const bool ok = writeText (target, "{}");
    watching = false;
    ASSERT_TRUE (ok);
    const std::lock_guard lock (eventsLock);
    EXPECT_EQ (events, (std::vector<std::string> { "file sync", "rename", "folder sync" }));
}

// Guards against a failed write that damages the target or leaves its temporary behind.
TEST_F (DurableFile, AFailedWriteLeavesTheTargetByteForByte)
{
    ASSERT_TRUE (writeText (target, "old\r\ncontent"));
    const bool ok = durable_file::write (target, [] (juce::OutputStream& out)
                                         {
                                             out.writeText ("half of the new", false, false, nullptr);
                                             return false;
                                         });
    EXPECT_FALSE (ok);
    EXPECT_EQ (target.loadFileAsString(), "old\r\ncontent");
    EXPECT_TRUE (temporariesBeside (target).empty());

    EXPECT_FALSE (writeText (folder.path().getChildFile ("missing").getChildFile ("Show.json"), "x"));
    EXPECT_FALSE (folder.path().getChildFile ("missing").exists());
}

// Guards against a full disk reported as success, or one that leaves a truncated
// target or a temporary eating the last space.
TEST_F (DurableFile, AFullDiskLeavesTheOldTargetAndNoTemporary)
{
    const auto mountPoint = folder.path().getChildFile ("small");
    ASSERT_TRUE (mountPoint.createDirectory());
    if (::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs a right this test does not have";

    const auto onSmall = mountPoint.getChildFile ("Show.json");
    const bool wroteOld = writeText (onSmall, "old");
    const juce::String large = juce::String::repeatedString ("0123456789abcdef", 2 * 65536);   // 2 MiB
    const bool wroteLarge = writeText (onSmall, large);
    const auto after = onSmall.loadFileAsString();
    const auto left = temporariesBeside (onSmall);
    ::umount (mountPoint.getFullPathName().toRawUTF8());

    EXPECT_TRUE (wroteOld);
    EXPECT_FALSE (wroteLarge);
    EXPECT_EQ (after, "old");
    EXPECT_TRUE (left.empty());
}

// Guards against a temporary left by a killed write being read as the autosave, or
// piling up: it is never opened, and the next write of that target removes it.
TEST_F (DurableFile, AKilledWritesTemporaryIsNeverReadAndGoesWithTheNextWrite)
{
    testing_support::TempHome home;
    appDataFolder().createDirectory();
    const auto autosave = HostController::autosaveFile();

    RoutingSession left;
    left.channels.emplace_back().label = "Left over";
    const auto leftover = autosave.getSiblingFile (durable_file::temporaryPrefix (autosave) + "4242-1-abc");
    ASSERT_TRUE (leftover.replaceWithText (sessionToJson (left)));

    auto controller = std::make_unique<HostController>();
    controller->restoreAutosave (false);
    EXPECT_FALSE (controller->applyingSession());   // nothing to restore
    EXPECT_TRUE (controller->channels[0].label.isEmpty());

    controller->setChannelLabel (0, "Written");
    ASSERT_TRUE (controller->autosaveNow());
    EXPECT_FALSE (leftover.exists());
    EXPECT_TRUE (temporariesBeside (autosave).empty());
    controller_test::release (controller);
}

// Guards against a reader that waits on a FIFO, or reads a folder as empty text.
TEST_F (DurableFile, OnlyARegularFileIsRead)
{
    juce::String text;
    ASSERT_TRUE (writeText (target, "content"));
    EXPECT_TRUE (durable_file::readRegularFile (target, text));
    EXPECT_EQ (text, "content");

    const auto fifo = folder.path().getChildFile ("Pipe.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (durable_file::readRegularFile (fifo, text));
    EXPECT_TRUE (text.isEmpty());
    EXPECT_FALSE (durable_file::readRegularFile (folder.path(), text));
    EXPECT_FALSE (durable_file::readRegularFile (folder.path().getChildFile ("none.json"), text));
}

// Guards against a reader that loses or repeats bytes around its buffer's sizes, or
// that trusts the size the file system reports: a file larger than one read, one of a
// whole number of reads, and a file whose reported size is 0 although it has content.
TEST_F (DurableFile, ARegularFileIsReadWholeWhateverItsSize)
{
    for (const int size : { 0, 1, 65536, 65537, 3 * 1024 * 1024 + 7 })
    {
        std::string letters ((size_t) size, ' ');
        for (int i = 0; i < size; ++i)
            letters[(size_t) i] = (char) ('a' + i % 26);
        const juce::String written (letters);
        ASSERT_TRUE (writeText (target, written));

        juce::String text;
        EXPECT_TRUE (durable_file::readRegularFile (target, text)) << size;
        EXPECT_EQ (text.length(), size);
        EXPECT_TRUE (text == written) << size;
    }

    juce::String status;
    EXPECT_TRUE (durable_file::readRegularFile (juce::File ("/proc/self/status"), status));
    EXPECT_TRUE (status.startsWith ("Name:")) << status.substring (0, 40);
    EXPECT_TRUE (status.contains ("VmRSS:"));
}
