// The main() of every test program: the main thread becomes JUCE's message thread
// for the whole run, as it is in the application, so that plugin hosting, timers and
// callAsync behave as they do there.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <sched.h>
#include <sys/mount.h>

extern "C" void tenvoraPrepareXlibForTests (void);

namespace
{
// Gives this process (and the programs it starts) a /dev/shm of its own, where the
// system allows it (root, or the capability). JACK keeps its server registry, its
// metadata database, its semaphores and its server sockets there, shared by every
// process of the user: with test programs running side by side, one of them opening
// a JACK client (every scan of JUCE's JACK device type does) while another's server
// comes or goes can catch the database half made, and then every later JACK client
// and server of the machine dies of SIGBUS; a server that dies so, or is killed,
// also keeps its slot in the registry, which has eight. Done before any thread starts,
// as every later thread takes the mount namespace of the one that makes it.
void useAPrivateSharedMemoryFolder()
{
    if (::unshare (CLONE_NEWNS) != 0)
        return;   // not allowed here: the machine's /dev/shm it is
    // Mounts made here stay here.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    ::mount ("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}
}

int main (int argc, char** argv)
{
    useAPrivateSharedMemoryFolder();
    tenvoraPrepareXlibForTests();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
