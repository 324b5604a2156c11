/*
 * Plays an audio driver from a script: the type lists the scripted devices and makes fake ones
 * that open, start and close as their entry says. The type and its devices share one State, which
 * holds the script, the counters, the event log and the list of live devices, so a device can
 * outlive its type. A scan copies the script into the list, and only listed devices can be made,
 * so a scan has to come first. Calls that act as the driver find the open device by name and then
 * work on it without the mutex, since they run callbacks.
 */
#include "support/ScriptedDeviceType.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support
{
struct ScriptedDeviceType::State
{
    // Guards the fields of this struct. A device's own callback, rate and open flag are not
    // covered by it.
    mutable std::mutex mutex;
    std::condition_variable changed;

    std::vector<ScriptedDevice> script;
    std::vector<ScriptedDevice> listed;   // the script as of the last scan
    bool scanned = false;

    // Raised when a construction begins, so a held one is already counted; live rises only when it
    // ends.
    std::map<juce::String, int> constructionCounts;
    int live = 0;
    int scanCount = 0;
    int panelsShown = 0;
    juce::StringArray eventLog;

    juce::String holdName;      // the next construction of this device is held
    bool holding = false;       // a held construction has begun and waits
    bool released = false;

    std::vector<juce::AudioIODevice*> liveList;                     // made and not yet deleted
    std::map<juce::String, std::function<void()>> closeFunctions;   // by device name
};

namespace
{
juce::StringArray numberedNames (const juce::String& stem, int count)
{
    juce::StringArray names;
    // Counts from 1: the stem "in" with 2 gives "in 1" and "in 2", and a count of 0 gives no
    // names.
    for (int i = 1; i <= count; ++i)
        names.add (stem + " " + juce::String (i));
    return names;
}

// Works from its own copy of the script entry, so a later setScript does not change a device
// already made. At most one of callback and paused is set: stopPlaying and resumePlaying move the
// pointer between them, and stop() clears both.
class ScriptedAudioDevice final : public juce::AudioIODevice
{
public:
    ScriptedAudioDevice (const juce::String& nameOfType, const ScriptedDevice& d, std::shared_ptr<ScriptedDeviceType::State> s)
        : juce::AudioIODevice (d.name, nameOfType), script (d), state (std::move (s)), rate (d.currentSampleRate)
    {
    }

    ~ScriptedAudioDevice() override
    {
        // Must come before the lock: close() takes the same mutex, which is not recursive, and
        // runs foreign code.
        close();
        const std::lock_guard lock (state->mutex);
        --state->live;
        state->eventLog.add ("delete " + script.name);
        state->liveList.erase (std::remove (state->liveList.begin(), state->liveList.end(), this), state->liveList.end());
    }

    // What its driver does on its own.
    bool stopPlaying()
    {
        if (callback == nullptr)
            return false;
        // Moved away before the call, so the callback already sees isPlaying() as false.
        paused = std::exchange (callback, nullptr);
        paused->audioDeviceStopped();
        return true;
    }

    bool resumePlaying()
    {
        if (paused == nullptr)
            return false;
        callback = std::exchange (paused, nullptr);
        callback->audioDeviceAboutToStart (this);
        return true;
    }

    bool reportError (const juce::String& message)
    {
        if (callback == nullptr)
            return false;
        callback->audioDeviceError (message);
        return true;
    }

    bool restartAt (double newRate, int newBufferSize)
    {
        if (callback == nullptr)
            return false;
        // Set before the call, so a callback that reads the device gets the new figures. They are
        // not checked against the script's lists, and no audioDeviceStopped comes first.
        rate = newRate;
        bufferSize = newBufferSize;
        callback->audioDeviceAboutToStart (this);
        return true;
    }

    juce::AudioIODeviceCallback* currentCallback() const noexcept { return callback; }

    juce::StringArray getOutputChannelNames() override { return numberedNames ("out", script.outputs); }
    juce::StringArray getInputChannelNames() override { return numberedNames ("in", script.inputs); }
    juce::Array<double> getAvailableSampleRates() override { return script.sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return script.bufferSizes; }
    int getDefaultBufferSize() override { return script.defaultBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override
    {
        // Comes before the checks, so a refused open leaves the device closed even if it was open
        // before.
        close();

        // The highest channel counts, not the number of channels: bits 0 and 5 ask for 6, and an
        // empty set gives -1 + 1 = 0.
        const auto asked = [] (const juce::BigInteger& bits) { return bits.getHighestBit() + 1; };
        if ((script.acceptedInputs >= 0 && asked (inputChannels) > script.acceptedInputs)
            || (script.acceptedOutputs >= 0 && asked (outputChannels) > script.acceptedOutputs)
            || script.refusedBufferSizes.contains (bufferSizeSamples))
            return script.openError;

        activeInputs = inputChannels;
        // Drops channels the device lacks. With 2 inputs and bits 0 to 3 asked, it clears 4 - 2 =
        // 2 bits from bit 2 on; with only bit 0 asked, 1 - 2 is raised to 0 and nothing is
        // cleared.
        activeInputs.setRange (script.inputs, juce::jmax (0, activeInputs.getHighestBit() + 1 - script.inputs), false);
        activeOutputs = outputChannels;
        activeOutputs.setRange (script.outputs, juce::jmax (0, activeOutputs.getHighestBit() + 1 - script.outputs), false);
        // runsAt wins over everything. Otherwise the asked rate is taken if it is listed or
        // nothing is listed, else the first listed one: 96000 with the default list gives 44100.
        rate = script.runsAt > 0.0 ? script.runsAt
             : script.sampleRates.contains (sampleRate) || script.sampleRates.isEmpty()
                   ? sampleRate
                   : script.sampleRates.getFirst();
        // The same idea with another fallback: 1024 with the default list gives 256, the default
        // size, not the first entry.
        bufferSize = script.bufferSizes.contains (bufferSizeSamples) || script.bufferSizes.isEmpty()
                         ? bufferSizeSamples
                         : script.defaultBufferSize;
        isOpenNow = true;
        lateReadsLeft = script.channelsLateByReads;
        return {};
    }

    void close() override
    {
        // A device that is not open leaves the stored function waiting, so the close at the
        // beginning of a first open() does not use it up.
        if (isOpenNow)
        {
            std::function<void()> function;
            {
                const std::lock_guard lock (state->mutex);
                const auto found = state->closeFunctions.find (script.name);
                if (found != state->closeFunctions.end())
                {
                    // Taken out under the lock but called after it is released, because the
                    // function may call back into the type. As the entry is gone by then, a
                    // close() from inside the function does not run it again.
                    function = std::move (found->second);
                    state->closeFunctions.erase (found);
                }
            }
            if (function)
                function();
            if (script.niceWhenClosed != nullptr)
            {
                errno = 0;
                // On Linux the nice value belongs to a thread, hence the thread id. It is read
                // before stop(), while the device still counts as open.
                script.niceWhenClosed->store (::getpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid)));
            }
        }
        stop();
        isOpenNow = false;
    }

    bool isOpen() override { return isOpenNow; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // An unsuitable start is ignored without an error; isPlaying() tells the caller whether it
        // took effect. Starting the current callback again does not notify it twice.
        if (! isOpenNow || newCallback == nullptr || newCallback == callback || ! script.plays)
            return;
        // The old callback hears that it was stopped before the new one is prepared. This also
        // forgets a paused callback, so resumePlaying cannot bring it back.
        stop();
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
    }

    void stop() override
    {
        // A paused callback was already told by stopPlaying, so it is dropped without a second
        // audioDeviceStopped.
        paused = nullptr;
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return script.lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    // Only reads of the inputs count down. With channelsLateByReads at 2, the outputs stay empty
    // until the inputs have been read twice, however often the outputs are read.
    juce::BigInteger getActiveOutputChannels() const override { return lateReadsLeft > 0 ? juce::BigInteger() : activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override
    {
        if (lateReadsLeft > 0)
        {
            --lateReadsLeft;
            return {};
        }
        return activeInputs;
    }
    int getXRunCount() const noexcept override { return script.xruns != nullptr ? script.xruns->load() : -1; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    bool hasControlPanel() const override { return script.controlPanel; }

    bool showControlPanel() override
    {
        const std::lock_guard lock (state->mutex);
        ++state->panelsShown;
        return true;
    }

private:
    const ScriptedDevice script;
    const std::shared_ptr<ScriptedDeviceType::State> state;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioIODeviceCallback* paused = nullptr;   // the callback while its driver stopped playing by itself
    juce::BigInteger activeInputs, activeOutputs;
    double rate = 0.0;
    int bufferSize = 0;
    bool isOpenNow = false;
    // Mutable because the const getter for the active inputs counts it down.
    mutable int lateReadsLeft = 0;
};
}

ScriptedDeviceType::ScriptedDeviceType (const juce::String& nameOfType, std::vector<ScriptedDevice> devices)
    : juce::AudioIODeviceType (nameOfType), state (std::make_shared<State>())
{
    // listed stays empty here, so until the first scan there are no names and createDevice returns
    // null.
    state->script = std::move (devices);
}

ScriptedDeviceType::~ScriptedDeviceType()
{
    // A construction still held must not wait for a type that is gone.
    releaseHeldConstruction();
}

void ScriptedDeviceType::setScript (std::vector<ScriptedDevice> devices)
{
    const std::lock_guard lock (state->mutex);
    state->script = std::move (devices);
}

void ScriptedDeviceType::holdNextConstruction (const juce::String& deviceName)
{
    const std::lock_guard lock (state->mutex);
    state->holdName = deviceName;
    state->holding = false;
    // Without this reset, an earlier release would let the next held construction straight
    // through.
    state->released = false;
}

bool ScriptedDeviceType::waitForHeldConstruction (int timeoutMs)
{
    std::unique_lock lock (state->mutex);
    // Also returns at once when the construction is already waiting. It has to be called before
    // the release, since holding turns false again when the construction goes on.
    return state->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return state->holding; });
}

void ScriptedDeviceType::releaseHeldConstruction()
{
    {
        const std::lock_guard lock (state->mutex);
        state->released = true;
        // A release that comes before the construction has begun cancels the hold.
        state->holdName.clear();
    }
    // Wakes all, because the test waiting for the hold and the construction waiting for the
    // release share this condition variable.
    state->changed.notify_all();
}

namespace
{
// The open device of that name; probes make devices of the same name that are never opened.
ScriptedAudioDevice* openDevice (ScriptedDeviceType::State& state, const juce::String& deviceName)
{
    // The lock ends with this function, so callers use the device without it and its callbacks may
    // call the type. In return the device must not be deleted or closed by another thread
    // meanwhile.
    const std::lock_guard lock (state.mutex);
    for (auto* device : state.liveList)
        if (device->getName() == deviceName && device->isOpen())
            return static_cast<ScriptedAudioDevice*> (device);
    return nullptr;
}
}

bool ScriptedDeviceType::stopPlaying (const juce::String& deviceName)
{
    auto* device = openDevice (*state, deviceName);
    return device != nullptr && device->stopPlaying();
}

bool ScriptedDeviceType::resumePlaying (const juce::String& deviceName)
{
    auto* device = openDevice (*state, deviceName);
    return device != nullptr && device->resumePlaying();
}

bool ScriptedDeviceType::reportError (const juce::String& deviceName, const juce::String& message)
{
    auto* device = openDevice (*state, deviceName);
    return device != nullptr && device->reportError (message);
}

bool ScriptedDeviceType::restartAt (const juce::String& deviceName, double sampleRate, int bufferSize)
{
    auto* device = openDevice (*state, deviceName);
    return device != nullptr && device->restartAt (sampleRate, bufferSize);
}

juce::AudioIODeviceCallback* ScriptedDeviceType::callbackOf (const juce::String& deviceName) const
{
    auto* device = openDevice (*state, deviceName);
    // Also null while the device is paused by stopPlaying, although it is still open.
    return device != nullptr ? device->currentCallback() : nullptr;
}

void ScriptedDeviceType::runWhenClosed (const juce::String& deviceName, std::function<void()> function)
{
    const std::lock_guard lock (state->mutex);
    // Needs no open device yet. There is one function for each name, and a later one replaces it.
    state->closeFunctions[deviceName] = std::move (function);
}

int ScriptedDeviceType::constructions (const juce::String& deviceName) const
{
    const std::lock_guard lock (state->mutex);
    const auto found = state->constructionCounts.find (deviceName);
    return found != state->constructionCounts.end() ? found->second : 0;
}

int ScriptedDeviceType::liveDevices() const
{
    const std::lock_guard lock (state->mutex);
    return state->live;
}

int ScriptedDeviceType::scans() const
{
    const std::lock_guard lock (state->mutex);
    return state->scanCount;
}

int ScriptedDeviceType::controlPanelsShown() const
{
    const std::lock_guard lock (state->mutex);
    return state->panelsShown;
}

juce::StringArray ScriptedDeviceType::events() const
{
    const std::lock_guard lock (state->mutex);
    return state->eventLog;
}

void ScriptedDeviceType::scanForDevices()
{
    const std::lock_guard lock (state->mutex);
    // From here on the devices follow the new script; those already made keep their old entry.
    state->listed = state->script;
    state->scanned = true;
    ++state->scanCount;
    state->eventLog.add ("scan");
}

juce::StringArray ScriptedDeviceType::getDeviceNames (bool wantInputNames) const
{
    const std::lock_guard lock (state->mutex);
    juce::StringArray names;
    for (const auto& d : state->listed)
        if (wantInputNames ? d.listedAsInput : d.listedAsOutput)
            names.add (d.name);
    return names;
}

int ScriptedDeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int ScriptedDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // An index into the filtered list, so one device can have different positions as input and as
    // output. The match is by name alone; an unlisted device gives -1, as null does.
    return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
}

bool ScriptedDeviceType::hasSeparateInputsAndOutputs() const
{
    return true;
}

juce::AudioIODevice* ScriptedDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    std::unique_lock lock (state->mutex);

    const ScriptedDevice* found = nullptr;
    // Runs to the end without a break: if the two names match different entries, the one later in
    // the list is made.
    for (const auto& d : state->listed)
        if ((d.listedAsOutput && d.name == outputDeviceName) || (d.listedAsInput && d.name == inputDeviceName))
            found = &d;

    // Returns before anything is counted or logged, so a refused construction leaves no trace in
    // constructions() or events().
    if (found == nullptr || ! found->makeable)
        return nullptr;

    // A copy, because found points into listed, and a scan can replace that list while the wait
    // below has given up the mutex.
    const ScriptedDevice device = *found;
    ++state->constructionCounts[device.name];
    state->eventLog.add ("begin " + device.name);

    if (state->holdName.isNotEmpty() && state->holdName == device.name)
    {
        // Cleared at once, so only this construction is held and another of the same name passes.
        state->holdName.clear();
        state->holding = true;
        state->changed.notify_all();
        // Waiting releases the mutex, so scans, queries and other constructions go on in the
        // meantime. The predicate guards against spurious wakeups.
        state->changed.wait (lock, [this] { return state->released; });
        state->holding = false;
    }

    state->eventLog.add ("end " + device.name);
    ++state->live;
    // Built with the mutex held, so the device's constructor must not lock it. The caller owns the
    // result; liveList only observes it, and the device's destructor takes it out again.
    auto* made = new ScriptedAudioDevice (getTypeName(), device, state);
    state->liveList.push_back (made);
    return made;
}

//==============================================================================
ScopedDeviceType::ScopedDeviceType (juce::OwnedArray<juce::AudioIODeviceType>& types,
                                    std::unique_ptr<ScriptedDeviceType> t, Where where)
    : list (types), type (t.release())
{
    // As the device layer does with every type when it makes its list.
    type->scanForDevices();
    // OwnedArray appends when the index is -1. The list owns the type from here on, and the member
    // pointer only refers to it.
    list.insert (where == Where::front ? 0 : -1, type);
}

ScopedDeviceType::~ScopedDeviceType()
{
    // Removes and deletes the type, so the list must outlive this object and must not have dropped
    // the type before.
    list.removeObject (type, true);
}
}
