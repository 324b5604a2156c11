/*
 * Keeps the device list and the chosen device current, learns the buffer sizes a device offers and
 * restarts the engine after a device failure. Slow system queries run on background threads and
 * post their results to the message thread, where the alive token is checked before this object is
 * touched. A scan settles the choice in applyDeviceList before its queued continuations run. A
 * failure tears the engine down, waits, scans again and restarts on the device with the same id,
 * within a limit. The chosen entry is the device present now; the wanted id outlives its absence.
 */
#include "controller/DeviceControl.h"

#include "engine/SystemAudioDevices.h"
#include "model/Log.h"
#include "model/TranslateWithArgs.h"

#include <algorithm>

namespace
{
juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }

// Texts with characters beyond ASCII (the typographic quotes) are written as UTF-8.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

void logNotice (const juce::String& message) { writeLogLine ("notice", message); }
}

// scheduleRecovery reads this clock for its restart window; rescans go by hostNowSeconds()
// instead.
DeviceControl::DeviceControl (Context& owner, std::function<double()> clock) : context (owner), recoveryClock (std::move (clock)) {}

// Gives background jobs up to jobWaitMs to end, polling each millisecond, so that a query that
// hangs cannot hold up destruction for good.
DeviceControl::~DeviceControl()
{
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + jobWaitMs;
    while (jobsRunning->load() > 0 && juce::Time::getMillisecondCounterHiRes() < giveUpAt)
        juce::Thread::sleep (1);
}

//==============================================================================
// Device list, device choice and buffer sizes.

void DeviceControl::refreshDevicesThen (std::function<void()> then)
{
    // An empty function asks for a scan alone and queues nothing.
    if (then)
        deviceScanContinuations.push_back (std::move (then));

    if (deviceScanRunning)
    {
        // The scan under way may have read the system before the change that led to this call, so
        // another follows it. Three calls during one scan still give a single further scan.
        deviceScanAgain = true;
        return;
    }

    deviceScanRunning = true;
    deviceScanAgain = false;

    // The job touches nothing of the controller; its result is dropped once the
    // controller is gone.
    ++*jobsRunning;
    const bool launched = juce::Thread::launch (
        [this, alive = context.aliveToken(), jobs = jobsRunning]
        {
            auto list = SystemAudioDevices::listDevices();
            juce::MessageManager::callAsync (
                [this, alive, list = std::move (list)]() mutable
                {
                    if (alive->load())
                        deviceScanFinished (std::move (list));
                });
            // Counted down last, so that the count covers the posting too, and through the job's
            // own copy of the handle rather than through this.
            --*jobs;
        });
    if (! launched)
        --*jobsRunning;
}

void DeviceControl::deviceScanFinished (std::vector<DeviceEntry> list)
{
    applyDeviceList (std::move (list));
    // Cleared only after the list is applied: a refresh asked for from within applyDeviceList is
    // then noted as a further scan instead of starting a second one alongside.
    deviceScanRunning = false;

    if (deviceScanAgain)
    {
        // The queued continuations wait for this further scan.
        refreshDevicesThen ({});
        return;
    }

    // Taken out of the member first, because a continuation may call refreshDevicesThen, which
    // appends to that vector and would invalidate the loop.
    auto continuations = std::exchange (deviceScanContinuations, {});
    for (auto& continuation : continuations)
        continuation();
}

void DeviceControl::applyDeviceList (std::vector<DeviceEntry> list)
{
    // Compared place by place, so a mere reordering counts as a change too. The result decides
    // only whether the log line is written.
    bool differs = list.size() != deviceList.size();
    for (size_t i = 0; ! differs && i < list.size(); ++i)
        differs = list[i].id != deviceList[i].id;
    if (differs)
        logNotice ("Device list changed: " + juce::String ((int) deviceList.size()) + " -> " + juce::String ((int) list.size())
                   + " devices");
    deviceList = std::move (list);

    // Returns a pointer into deviceList, valid until the list is next replaced; entries to be kept
    // are copied from it.
    const auto listed = [this] (const juce::String& id) -> const DeviceEntry*
    {
        for (const auto& entry : deviceList)
            if (entry.id == id)
                return &entry;
        return nullptr;
    };

    if (chosen.has_value())
    {
        const auto* entry = listed (chosen->id);
        if (entry == nullptr)
        {
            const bool wasActive = context.engineRunning() || context.engineStarting();
            const auto name = chosen->name;
            logNotice ("Selected device " + quoted (name) + " (uid " + chosen->id + ") is missing from a device list of "
                       + juce::String ((int) deviceList.size()) + " - running: " + (wasActive ? "true" : "false"));
            if (wasActive)
            {
                context.tearDown();
                context.errorMessage() = translateWith (utf8 ("“%1” was disconnected - playback was stopped."), name);
            }
            else
            {
                context.errorMessage() = translateWith (utf8 ("“%1” was disconnected."), name);
            }
            // The wanted id stays set, so a later list with the device in it chooses it again.
            chosen.reset();
            // Makes the answer to a buffer size query still in flight stale; it would otherwise
            // fill in the range of a device that has gone.
            ++deviceQueryGeneration;
            bufferRange.reset();
        }
        else if (*entry != *chosen)
        {
            // Same id but other details: the copy is renewed and the buffer sizes are asked for
            // again, while the strips' routing stays as it is.
            chosen = *entry;
            updateSupportedBufferRange();
        }
    }
    else if (! wantedId.has_value())
    {
        // Nothing is chosen or wanted, so the first device listed is taken as if it had been
        // selected, automatic routing included.
        if (! deviceList.empty())
            selectDevice (deviceList.front());
    }
    else if (const auto* entry = listed (*wantedId))
    {
        // The wanted device is back. It is set directly rather than through selectDevice, which
        // could reroute the strips, and the engine is not started here.
        chosen = *entry;
        wantedName = entry->name;
        updateSupportedBufferRange();
        context.errorMessage().clear();
        context.noticeMessage().clear();
    }

    context.notifyChange (false);
}

// Whether the engine was active is read on entry. An active engine is started on the new device,
// or torn down when none is given; an idle one stays idle. Passing no device also forgets the
// wanted one.
void DeviceControl::selectDevice (std::optional<DeviceEntry> device)
{
    const bool wasActive = context.engineRunning() || context.engineStarting();

    chosen = device;
    if (device.has_value())
    {
        wantedId = device->id;
        wantedName = device->name;
    }
    else
    {
        wantedId.reset();
        wantedName.reset();
    }
    context.noticeMessage().clear();

    // Choosing no device leaves the strips' routing as it is, so that choosing the
    // device again finds it.
    if (autoRoutingOn && device.has_value())
        autoRoute (0);

    updateSupportedBufferRange();
    context.notifyChange (true);

    if (wasActive)
    {
        if (device.has_value())
            context.startEngine (false);
        else
            context.tearDown();
    }
}

// Only records what to look for; the device becomes the chosen one when applyDeviceList next finds
// it listed while none is chosen.
void DeviceControl::setWantedDevice (std::optional<juce::String> id, std::optional<juce::String> name)
{
    wantedId = std::move (id);
    wantedName = std::move (name);
}

// Gives each strip from firstChannel on the device channel of its own number, or none beyond the
// device's count. With 2 inputs and 4 outputs, strip index 2 gets no input and output 2. Strips
// before firstChannel are untouched.
void DeviceControl::autoRoute (int firstChannel)
{
    if (! chosen.has_value())
        return;

    auto& channels = context.channels();
    for (int i = juce::jmax (0, firstChannel); i < (int) channels.size(); ++i)
    {
        auto& channel = channels[(size_t) i];
        channel.inputChannel = i < chosen->inputChannels ? std::optional<int> (i) : std::nullopt;
        channel.outputChannel = i < chosen->outputChannels ? std::optional<int> (i) : std::nullopt;
        channel.inputFromAbove = false;
    }
}

void DeviceControl::updateSupportedBufferRange()
{
    // Raised even when no device is chosen, so that an earlier query cannot bring back a range
    // after the reset below.
    const int queryGeneration = ++deviceQueryGeneration;

    if (! chosen.has_value())
    {
        bufferRange.reset();
        return;
    }

    ++*jobsRunning;
    // The id is copied here because the job must not read chosen, which the message thread may
    // change meanwhile.
    const bool launched = juce::Thread::launch (
        [this, alive = context.aliveToken(), jobs = jobsRunning, queryGeneration, id = chosen->id]
        {
            const auto range = SystemAudioDevices::bufferSizeRange (id);
            juce::MessageManager::callAsync (
                [this, alive, queryGeneration, range]
                {
                    // The token comes first: the generation is a member and may be read only while
                    // this object exists. If a second query raised it from 5 to 6, the answer
                    // carrying 5 is dropped.
                    if (! alive->load() || queryGeneration != deviceQueryGeneration)
                        return;
                    if (range.has_value())
                        bufferRange = std::make_pair (range->min, range->max);
                    else
                        bufferRange.reset();
                    logNotice (
                        "Buffer sizes the device offers: "
                        + (range.has_value() ? juce::String (range->min) + " - " + juce::String (range->max) : juce::String ("unknown")));
                    context.notifyChange (false);
                });
            --*jobs;
        });
    // A thread that never started cannot count itself down, and the destructor would wait its full
    // time for it.
    if (! launched)
        --*jobsRunning;
}

void DeviceControl::setSupportedBufferRange (std::pair<int, int> range) { bufferRange = range; }

void DeviceControl::setSampleRate (double rate)
{
    requestedRate = rate;
    context.notifyChange (true);
}

void DeviceControl::setBufferSize (int frames)
{
    requestedBufferSize = frames;
    context.notifyChange (true);
}

//==============================================================================
// Hardware changes.

void DeviceControl::hardwareChanged() { rescanDue = hostNowSeconds() + rescanDelay; }

// The time passed in must be on hostNowSeconds()'s clock, by which hardwareChanged sets the due
// time. Each further change moves that time on, so a burst ends in one scan; 0 means none is due.
void DeviceControl::tickRescan (double now)
{
    // While the engine runs or starts the rescan waits.
    if (rescanDue > 0.0 && now >= rescanDue && ! context.engineRunning() && ! context.engineStarting())
    {
        rescanDue = 0.0;
        logNotice ("The system reported a change in audio hardware - looking at the device list again");
        refreshDevicesThen ({});
    }
}

//==============================================================================
// Device failures and recovery.

void DeviceControl::deviceStoppedUnexpectedly()
{
    // A device that resumes within a moment is left alone.
    juce::Timer::callAfterDelay (stopConfirmMs,
                                 [this, alive = context.aliveToken()]
                                 {
                                     if (alive->load())
                                         confirmDeviceStopped();
                                 });
}

// Runs after the delay and looks at the state afresh: an engine stopped meanwhile, a closed device
// or one that plays again is no failure.
void DeviceControl::confirmDeviceStopped()
{
    auto* device = context.openDevice();
    if (context.engineRunning() && device != nullptr && ! device->isPlaying())
        handleDeviceFailure ("the device stopped");
}

void DeviceControl::deviceFailed (const juce::String& message)
{
    if (context.engineRunning())
        handleDeviceFailure (message);
}

void DeviceControl::handleDeviceFailure (const juce::String& reason)
{
    // Once the engine has stopped, repeated reports of one failure end here and use up no restart
    // attempts.
    if (! context.engineRunning())
        return;

    logNotice ("Device failure while running (" + reason + ") - stopping");

    const auto deviceId = chosen.has_value() ? std::optional<juce::String> (chosen->id) : std::nullopt;

    context.tearDown();

    if (deviceId.has_value())
    {
        scheduleRecovery (*deviceId);
    }
    else
    {
        context.errorMessage() =
            translateText ("The audio device's configuration changed - playback was stopped. Press Start to rebuild the routing.");
        context.notifyChange (false);
    }
}

// Counts the restarts scheduled within recoveryWindow, cancelled ones included, and drops older
// ones. The attempt number is that count and sets the delay: 500 ms for the first, 1000 ms for the
// second. At recoveryLimit the engine stays stopped.
void DeviceControl::scheduleRecovery (const juce::String& deviceId)
{
    const double now = recoveryClock();
    restartTimes.erase (
        std::remove_if (restartTimes.begin(), restartTimes.end(), [now] (double time) { return now - time > recoveryWindow; }),
        restartTimes.end());

    if ((int) restartTimes.size() < recoveryLimit)
    {
        restartTimes.push_back (now);
        const int attempt = (int) restartTimes.size();
        context.noticeMessage() = translateText (utf8 ("The audio device reconfigured itself - restarting playback…"));
        context.notifyChange (false);

        // The generation is captured after handleDeviceFailure has torn the engine down, so that
        // this teardown does not cancel its own recovery.
        juce::Timer::callAfterDelay (attempt * 500,
                                     [this, alive = context.aliveToken(), stopped = stopGeneration, attempt, deviceId]
                                     {
                                         if (alive->load())
                                             recoveryStep (stopped, attempt, deviceId);
                                     });
        return;
    }

    writeLogLine ("error", "Device failed " + juce::String (recoveryLimit) + "x in quick succession - not restarting again");
    context.errorMessage() =
        translateText ("The audio device kept reconfiguring itself, so playback was left stopped. Press Start to try again.");
    context.notifyChange (false);
}

void DeviceControl::recoveryStep (int stopGenerationThen, int attempt, const juce::String& deviceId)
{
    // Any stop, start or other failure since the scheduling cancels the recovery.
    if (stopGenerationThen != stopGeneration)
        return;

    refreshDevicesThen (
        [this, alive = context.aliveToken(), stopGenerationThen, attempt, deviceId]
        {
            if (alive->load())
                recoveryAttempt (stopGenerationThen, attempt, deviceId);
        });
}

void DeviceControl::recoveryAttempt (int stopGenerationThen, int attempt, const juce::String& deviceId)
{
    // Checked a second time because the scan took a while, during which the user may have started
    // or stopped the engine.
    if (stopGenerationThen != stopGeneration)
        return;

    for (const auto& entry : deviceList)
    {
        if (entry.id == deviceId)
        {
            // Taken from the fresh list, as the device's details may have changed when it
            // reconfigured itself.
            chosen = entry;
            logNotice ("Recovery attempt " + juce::String (attempt) + ": restarting on " + quoted (entry.name));
            context.startEngine (true);
            return;
        }
    }

    // What the user sees comes from the scan: it reported the device disconnected.
    logNotice ("Recovery abandoned - the device is no longer present");
}
