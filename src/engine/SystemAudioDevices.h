#pragma once

#include "engine/DeviceEntry.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DeviceFolderWatcher;
class JackServerWatch;

// The program's thin layer over JUCE's audio device types: ALSA and JACK, each device
// named by one text id (type name, ":" and device name). It lists the devices with
// their channel counts, makes the device the engine opens, answers the buffer sizes a
// device offers and reports hardware changes.
//
// ALSA devices are exclusive: a second open of a card fails while one is open. So
// while the engine holds an ALSA device, probes of that id are answered from the
// caches of earlier probes and never make a second instance. JACK devices are shared
// and are probed as they are.
//
// Probes (device list, buffer sizes) run on background jobs and may take long; every
// device made only to be probed is made under probeLock, which they wait for as long
// as it takes. The engine's start waits for the lock at most startLockWait, then makes
// its device anyway.
class SystemAudioDevices
{
public:
    struct BufferRange
    {
        int min = 0;   // the first size the device offers
        int max = 0;   // the last
        bool operator== (const BufferRange& other) const { return min == other.min && max == other.max; }
    };

    class ChangeWatcher;

    // Where hardware changes are looked for; tests put temporary folders here.
    struct WatchPaths
    {
        juce::File soundDeviceFolder { "/dev/snd" };
        juce::File jackSocketFolder { "/dev/shm" };
    };

    static constexpr std::chrono::milliseconds startLockWait { 4000 };

    // The device types in their order (ALSA, then JACK; one that JUCE cannot make is
    // absent), made and scanned once on first use, destroyed at exit.
    static juce::OwnedArray<juce::AudioIODeviceType>& types();

    static juce::String deviceId (const juce::String& typeName, const juce::String& deviceName);

    // Ids whose devices are exclusive and get open counts: those of ALSA devices.
    static bool isExclusive (const juce::String& id);

    // Every device with at least one channel, each type's output names first, then
    // its input-only names. Blocks on probeLock; for background jobs.
    static std::vector<DeviceEntry> listDevices();

    // Makes the device for the engine to open (message thread): waits for probeLock at
    // most lockWait. An exclusive id is counted as open. Null when no type matches
    // the id or the type makes none.
    static std::unique_ptr<juce::AudioIODevice> createDevice (const juce::String& id,
                                                              std::chrono::milliseconds lockWait = startLockWait);

    // Once for every device made by createDevice, when it has been closed and deleted.
    static void releaseDevice (const juce::String& id);

    static bool isDeviceOpen (const juce::String& id);

    // The first and last buffer size the device offers. Blocks on probeLock; for
    // background jobs.
    static std::optional<BufferRange> bufferSizeRange (const juce::String& id);

    // Shows the driver's own settings window, when the device has one.
    static bool showControlPanel (const juce::String& id);

    // Calls onChange on the message thread after the audio hardware may have changed:
    // an entry of the sound device folder came or went, the JACK server started or
    // stopped, or a device type reported a change. Notifications that arrive before
    // the call has run are folded into it. Release the watcher on the message thread.
    static std::shared_ptr<ChangeWatcher> watchChanges (std::function<void()> onChange);
    static std::shared_ptr<ChangeWatcher> watchChanges (std::function<void()> onChange, const WatchPaths& paths);

    // The one lock that serialises making devices to probe them with making the
    // engine's device.
    static std::timed_mutex& probeLock();

    SystemAudioDevices() = delete;

private:
    struct Registry
    {
        std::mutex mutex;   // guards the three maps only; never held while a driver is called
        std::map<juce::String, int> openCounts;           // exclusive ids, while above 0
        std::map<juce::String, DeviceEntry> entries;      // the last entry probed per id
        std::map<juce::String, BufferRange> bufferRanges; // the last range probed per id
    };

    static Registry& registry();
    static std::optional<DeviceEntry> cachedEntry (const juce::String& id);
    static std::optional<BufferRange> cachedBufferRange (const juce::String& id);
};

// Watches for audio hardware changes for as long as it lives; see watchChanges.
class SystemAudioDevices::ChangeWatcher : public juce::AudioIODeviceType::Listener
{
public:
    ChangeWatcher (std::function<void()> onChange, const WatchPaths& paths);
    ~ChangeWatcher() override;

    void audioDeviceListChanged() override;

    bool isWatchingSoundDevices() const;
    bool isWatchingJackServer() const;

private:
    struct Shared
    {
        std::function<void()> function;
        std::atomic<bool> alive { true };
        std::atomic<bool> pending { false };
    };

    void post();

    std::shared_ptr<Shared> shared;
    std::unique_ptr<DeviceFolderWatcher> soundDevices;
    std::unique_ptr<JackServerWatch> jackServer;

    JUCE_DECLARE_NON_COPYABLE (ChangeWatcher)
};

// The process priority while the engine runs. raiseProcessPriority gives the token to
// hand back to restoreProcessPriority: true when the priority was raised, false when
// the system refused (which is logged; the engine then runs at normal priority).
bool raiseProcessPriority();
void restoreProcessPriority (bool token);
