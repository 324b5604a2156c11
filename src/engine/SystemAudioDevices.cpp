/*
 * Finds, probes and makes ALSA and JACK devices by text id, and tells a listener when the hardware
 * changes. An id's prefix picks the device type and the rest is the name the type knows it by. Two
 * locks divide the work: probeLock is held while listDevices and bufferSizeRange make their
 * devices, and the registry's own mutex guards the open counts and cached results. createDevice
 * raises an ALSA id's count and releaseDevice lowers it; while it is above 0, both probes answer
 * from what an earlier probe stored. Change notices from several sources meet in
 * ChangeWatcher::post, which merges them into calls on the message thread.
 */
#include "engine/SystemAudioDevices.h"

#include "engine/RescanningDeviceType.h"
#include "model/Log.h"
#include "platform/DeviceFolderWatcher.h"
#include "platform/JackServerWatch.h"
#include "platform/ProcessPriority.h"

#include <thread>

namespace
{
juce::String prefixOf (const juce::AudioIODeviceType& type)
{
    // The colon belongs to the prefix, so a type whose name merely starts with another type's name
    // does not match that type's ids.
    return type.getTypeName() + ":";
}

bool matches (const juce::AudioIODeviceType& type, const juce::String& id)
{
    return id.startsWith (prefixOf (type));
}

// Cuts at the first prefix only, so colons inside the device name survive: "ALSA:Card: Front"
// gives "Card: Front". An id without the prefix gives an empty string, so callers check matches or
// findType first.
juce::String deviceNameIn (const juce::AudioIODeviceType& type, const juce::String& id)
{
    return id.fromFirstOccurrenceOf (prefixOf (type), false, false);
}

juce::AudioIODeviceType* findType (const juce::String& id)
{
    for (auto* type : SystemAudioDevices::types())
        if (matches (*type, id))
            return type;
    return nullptr;
}

// Tries for the lock in 1 ms steps until the wait is over, measured on the steady
// clock. (timed_mutex::try_lock_for would do, but ThreadSanitizer cannot follow the
// pthread_mutex_clocklock it is built on and reports every later unlock.)
bool lockWithin (std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The deadline is looked at only after a failed try, so even a wait of 0 ms makes one attempt.
    while (! lock.try_lock())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

juce::OwnedArray<juce::AudioIODeviceType> makeTypes()
{
    juce::OwnedArray<juce::AudioIODeviceType> made;

    // The array takes ownership of both types. A null from either factory is skipped, which leaves
    // the other type usable alone.
    auto alsa = RescanningDeviceType::create ([] {
        return std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    });
    if (alsa != nullptr)
        made.add (alsa.release());

    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        made.add (jack);

    // JUCE expects a scan before a type is asked for its names or for a device, so each type has
    // one behind it before anyone can reach it.
    for (auto* type : made)
        type->scanForDevices();

    return made;
}
}

juce::OwnedArray<juce::AudioIODeviceType>& SystemAudioDevices::types()
{
    // A function-local static: the first caller pays for the scan, and threads that arrive
    // meanwhile wait until it is done.
    static juce::OwnedArray<juce::AudioIODeviceType> made = makeTypes();
    return made;
}

juce::String SystemAudioDevices::deviceId (const juce::String& typeName, const juce::String& deviceName)
{
    return typeName + ":" + deviceName;
}

bool SystemAudioDevices::isExclusive (const juce::String& id)
{
    // This text has to equal the ALSA type's name plus the colon that deviceId adds; otherwise its
    // devices would get no open count.
    return id.startsWith ("ALSA:");
}

std::timed_mutex& SystemAudioDevices::probeLock()
{
    static std::timed_mutex lock;
    return lock;
}

SystemAudioDevices::Registry& SystemAudioDevices::registry()
{
    static Registry r;
    return r;
}

bool SystemAudioDevices::isDeviceOpen (const juce::String& id)
{
    auto& r = registry();
    const std::lock_guard lock (r.mutex);
    const auto found = r.openCounts.find (id);
    return found != r.openCounts.end() && found->second > 0;
}

// Hands out a copy made under the mutex, so the caller holds no reference into a map that another
// thread may change.
std::optional<DeviceEntry> SystemAudioDevices::cachedEntry (const juce::String& id)
{
    auto& r = registry();
    const std::lock_guard lock (r.mutex);
    if (const auto found = r.entries.find (id); found != r.entries.end())
        return found->second;
    return std::nullopt;
}

std::optional<SystemAudioDevices::BufferRange> SystemAudioDevices::cachedBufferRange (const juce::String& id)
{
    auto& r = registry();
    const std::lock_guard lock (r.mutex);
    if (const auto found = r.bufferRanges.find (id); found != r.bufferRanges.end())
        return found->second;
    return std::nullopt;
}

std::vector<DeviceEntry> SystemAudioDevices::listDevices()
{
    struct Candidate
    {
        juce::AudioIODeviceType* type;
        juce::String name;
    };

    // Names are gathered first and probed later, so the lock is free between two devices and an
    // engine start need not wait for the whole list.
    std::vector<Candidate> candidates;
    {
        // A scan rewrites a type's name lists, which making a device reads: the start
        // must not make its device in the middle of it.
        const std::lock_guard lock (probeLock());

        for (auto* type : types())
        {
            type->scanForDevices();
            auto names = type->getDeviceNames (false);
            // A device with both directions appears in both name lists; the check keeps it to one
            // candidate.
            for (const auto& input : type->getDeviceNames (true))
                if (! names.contains (input))
                    names.add (input);

            for (const auto& name : names)
                candidates.push_back ({ type, name });
        }
    }

    std::vector<DeviceEntry> result;

    for (const auto& candidate : candidates)
    {
        const auto id = deviceId (candidate.type->getTypeName(), candidate.name);

        // Asked before locking so that an open device costs no wait. One that was never probed
        // before it was opened has no cached entry and is left out of this list.
        if (isDeviceOpen (id))
        {
            if (auto entry = cachedEntry (id))
                result.push_back (*entry);
            continue;
        }

        const std::lock_guard lock (probeLock());

        // The engine may have opened it while this job waited for the lock.
        if (isDeviceOpen (id))
        {
            if (auto entry = cachedEntry (id))
                result.push_back (*entry);
            continue;
        }

        // The same name serves as output and input, so one instance reports the channels of both
        // directions.
        std::unique_ptr<juce::AudioIODevice> device (candidate.type->createDevice (candidate.name, candidate.name));
        if (device == nullptr)
            continue;

        const DeviceEntry entry { id, candidate.name,
                                  device->getInputChannelNames().size(),
                                  device->getOutputChannelNames().size() };
        // The entry already holds all that is needed. Deleting the device here frees the card
        // while probeLock is still held, and before the registry mutex is taken.
        device.reset();

        // A device that shows no channels is neither listed nor cached, so an entry stored by an
        // earlier, successful probe stays as it was.
        if (entry.inputChannels > 0 || entry.outputChannels > 0)
        {
            result.push_back (entry);
            auto& r = registry();
            const std::lock_guard registryLock (r.mutex);
            r.entries[id] = entry;
        }
    }

    return result;
}

std::unique_ptr<juce::AudioIODevice> SystemAudioDevices::createDevice (const juce::String& id, std::chrono::milliseconds lockWait)
{
    auto* type = findType (id);
    if (type == nullptr)
        return {};

    const auto name = deviceNameIn (*type, id);

    // A probe that holds the lock for longer than the wait does not keep the engine
    // from starting.
    std::unique_lock lock (probeLock(), std::defer_lock);
    // The result changes nothing below: the unique_lock unlocks at the end only if it got the
    // lock.
    [[maybe_unused]] const bool hadLock = lockWithin (lock, lockWait);

    type->scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device (type->createDevice (name, name));

    // Counted while the lock, if obtained, is still held: a probe waiting for it then sees the id
    // as open in its second check and makes no rival instance.
    if (device != nullptr && isExclusive (id))
    {
        auto& r = registry();
        const std::lock_guard registryLock (r.mutex);
        ++r.openCounts[id];
    }

    return device;
}

void SystemAudioDevices::releaseDevice (const juce::String& id)
{
    auto& r = registry();
    const std::lock_guard lock (r.mutex);
    // Ids without a count, such as those of JACK devices, pass through unchanged. A count of 2
    // drops to 1 and stays; a count of 1 drops to 0 and is erased.
    if (const auto found = r.openCounts.find (id); found != r.openCounts.end())
        if (--found->second <= 0)
            r.openCounts.erase (found);
}

std::optional<SystemAudioDevices::BufferRange> SystemAudioDevices::bufferSizeRange (const juce::String& id)
{
    for (auto* type : types())
    {
        if (! matches (*type, id))
            continue;

        if (isDeviceOpen (id))
            return cachedBufferRange (id);

        const std::lock_guard lock (probeLock());

        // The state may have changed during the wait for the lock, so it is checked again before a
        // device is made.
        if (isDeviceOpen (id))
            return cachedBufferRange (id);

        const auto name = deviceNameIn (*type, id);
        std::unique_ptr<juce::AudioIODevice> device (type->createDevice (name, name));
        if (device == nullptr)
            continue;

        const auto sizes = device->getAvailableBufferSizes();
        device.reset();

        // An empty list has no first or last size; going on would cache a range of 0 to 0.
        if (sizes.isEmpty())
            continue;

        // The ends of the list as the driver orders it, not a computed minimum and maximum: 64,
        // 128, 256 gives 64 to 256.
        const BufferRange range { sizes.getFirst(), sizes.getLast() };
        auto& r = registry();
        const std::lock_guard registryLock (r.mutex);
        r.bufferRanges[id] = range;
        return range;
    }

    return std::nullopt;
}

bool SystemAudioDevices::showControlPanel (const juce::String& id)
{
    for (auto* type : types())
    {
        if (! matches (*type, id))
            continue;

        const auto name = deviceNameIn (*type, id);
        // This instance exists only for the panel and is deleted on return. The first matching
        // device that has a panel settles the answer.
        std::unique_ptr<juce::AudioIODevice> device (type->createDevice (name, name));
        if (device != nullptr && device->hasControlPanel())
            return device->showControlPanel();
    }

    return false;
}

std::shared_ptr<SystemAudioDevices::ChangeWatcher> SystemAudioDevices::watchChanges (std::function<void()> onChange)
{
    return watchChanges (std::move (onChange), WatchPaths {});
}

std::shared_ptr<SystemAudioDevices::ChangeWatcher> SystemAudioDevices::watchChanges (std::function<void()> onChange, const WatchPaths& paths)
{
    return std::make_shared<ChangeWatcher> (std::move (onChange), paths);
}

//==============================================================================
SystemAudioDevices::ChangeWatcher::ChangeWatcher (std::function<void()> onChange, const WatchPaths& paths)
    : shared (std::make_shared<Shared>())
{
    // Stored before any listener or watcher exists, since each of them may call post as soon as it
    // is set up.
    shared->function = std::move (onChange);

    for (auto* type : types())
        type->addListener (this);

    soundDevices = std::make_unique<DeviceFolderWatcher> (paths.soundDeviceFolder, [this] { post(); });
    jackServer = std::make_unique<JackServerWatch> ([this] { post(); }, paths.jackSocketFolder);
}

SystemAudioDevices::ChangeWatcher::~ChangeWatcher()
{
    // Cleared first, so a call already queued on the message thread finds it false and leaves the
    // function alone. Since that call also runs on the message thread, it cannot be halfway
    // through here.
    shared->alive = false;

    // Their threads end here, before anything they call is gone.
    jackServer.reset();
    soundDevices.reset();

    for (auto* type : types())
        type->removeListener (this);
}

void SystemAudioDevices::ChangeWatcher::audioDeviceListChanged()
{
    post();
}

void SystemAudioDevices::ChangeWatcher::post()
{
    // One call on the message thread answers every notification before it.
    if (shared->pending.exchange (true))
        return;

    // The queued call shares ownership of the state and does not capture this, so it can outlive
    // the watcher. Of three changes before it runs, the first finds pending false and posts; the
    // other two return early.
    const bool posted = juce::MessageManager::callAsync ([s = shared] {
        if (! s->alive)
            return;
        // Cleared before the function runs, so a change that arrives during it posts a further
        // call and is not lost.
        s->pending = false;
        if (s->function != nullptr)
            s->function();
    });

    // If the message could not be queued, nothing else would clear the flag, and every later
    // notification would return early.
    if (! posted)
        shared->pending = false;
}

bool SystemAudioDevices::ChangeWatcher::isWatchingSoundDevices() const
{
    return soundDevices != nullptr && soundDevices->isWatchingFolder();
}

bool SystemAudioDevices::ChangeWatcher::isWatchingJackServer() const
{
    return jackServer != nullptr && jackServer->isWatching();
}

//==============================================================================
bool raiseProcessPriority()
{
    const auto outcome = ProcessPriority::raise();
    if (! outcome.raised)
        writeLogLine ("notice", "The system did not allow a higher process priority (" + outcome.error
                                    + ") - the engine runs at normal priority");
    return outcome.raised;
}

void restoreProcessPriority (bool token)
{
    // A false token means nothing was raised, so there is nothing to undo.
    if (token)
        ProcessPriority::restore();
}
