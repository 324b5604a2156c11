/*
 * Opens the MIDI inputs, sorts what arrives on their threads and passes the results to the hooks.
 * Clock ticks go to handleClock(), which can feed an input's own tempo and the host clock's from
 * the same tick; messages that are kept go to onMessage. While active, a timer compares the
 * available inputs with the opened ones. The mutex covers the clock state alone, so the list of
 * open inputs is left to the message thread.
 */
#include "controller/PluginMidi.h"

PluginMidi::PluginMidi (MidiInputs& inputs, int interval, std::function<double()> nowMs)
    : midiInputs (inputs), intervalMs (interval), clockMs (std::move (nowMs))
{
}

PluginMidi::~PluginMidi()
{
    // Posted calls find the flag cleared; closing waits for an input thread still in
    // the callback, so none touches this object afterwards.
    alive->store (false);
    stopTimer();
    openedInputs.clear();
}

double PluginMidi::nowMilliseconds() const
{
    if (clockMs)
        return clockMs();
    return juce::Time::getMillisecondCounterHiRes();
}

void PluginMidi::setActive (bool on)
{
    if (on == isActive)
        return;
    isActive = on;
    if (on)
    {
        openInputs();
        startTimer (intervalMs);
    }
    else
    {
        stopTimer();
        openedInputs.clear();
        opened.clear();
    }
}

void PluginMidi::openInputs()
{
    // Everything is closed first, so inputs that were already open are reopened as well and both
    // lists are filled in the same order.
    openedInputs.clear();
    opened.clear();
    for (const auto& input : midiInputs.availableInputs())
    {
        auto handle = midiInputs.open (input.identifier, [this] (const juce::String& identifier, const juce::MidiMessage& message)
        {
            handleIncomingMidiMessage (identifier, message);
        });
        // One that will not open is tried again by the timer, as the lists then differ.
        if (handle == nullptr)
            continue;
        opened.add (input.identifier);
        openedInputs.push_back (std::move (handle));
    }
}

void PluginMidi::timerCallback()
{
    if (! isActive)
        return;
    juce::StringArray available;
    for (const auto& input : midiInputs.availableInputs())
        available.add (input.identifier);
    // The comparison takes order into account, so an input added, removed or moved in the list
    // reopens them all.
    if (available != opened)
        openInputs();
}

void PluginMidi::setAppClock (bool follow, const juce::String& input)
{
    const std::lock_guard<std::mutex> lock (mutex);
    appFollowsClock = follow;
    appClockInput = input;
    // Ticks gathered so far may come from another input, so the estimate starts afresh and the
    // next accepted tick picks the driving input.
    drivingInput = {};
    appTicks.clear();
    appEstimateCount = 0;
}

void PluginMidi::setSourceClocks (const juce::StringArray& identifiers)
{
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto it = sourceClocks.begin(); it != sourceClocks.end();)
        it = identifiers.contains (it->first) ? std::next (it) : sourceClocks.erase (it);
    // try_emplace leaves an existing entry untouched; assigning one would throw its ticks away.
    for (const auto& identifier : identifiers)
        sourceClocks.try_emplace (identifier);
}

bool PluginMidi::clockRecentlyActive() const
{
    // The stored time starts far in the past, so no clock counts as running before the first
    // accepted tick.
    return nowMilliseconds() - lastAppTickMs.load() < clockSilenceMs;
}

void PluginMidi::post (std::function<void()> call)
{
    // The lambda shares ownership of the flag, so the flag can still be read after this object has
    // gone.
    juce::MessageManager::callAsync ([flag = alive, call = std::move (call)]
    {
        if (flag->load())
            call();
    });
}

void PluginMidi::handleIncomingMidiMessage (const juce::String& identifier, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    if (message.getRawDataSize() < 1)
        return;
    const int status = data[0];

    // Ticks are handled on the arriving thread, since waiting in the message queue would delay the
    // time taken for the silence check.
    if (status == 0xF8)
    {
        handleClock (identifier, message.getTimeStamp());
        return;
    }

    // Status bytes for note off and on, controllers and pitch bend, on all 16 channels: 0x93 is
    // kept, a program change such as 0xC0 is dropped.
    const bool kept = (status >= 0x80 && status <= 0x9F) || (status >= 0xB0 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF);
    if (! kept)
        return;

    post ([this, identifier, message]
    {
        if (onMessage)
            onMessage (identifier, message);
    });
}

void PluginMidi::handleClock (const juce::String& identifier, double timeStamp)
{
    const double nowMs = nowMilliseconds();

    std::optional<double> inputTempo;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (auto found = sourceClocks.find (identifier); found != sourceClocks.end())
        {
            auto& clock = found->second;
            // A tick that yields no estimate does not count. The counter is raised before the
            // test, so estimates 6, 12, 18 and so on are reported.
            if (const auto bpm = clock.ticks.add (timeStamp))
                if (++clock.estimateCount % 6 == 0)
                    inputTempo = roundTempo (*bpm);
        }
    }
    if (inputTempo.has_value())
        post ([this, identifier, bpm = *inputTempo]
        {
            if (onInputTempo)
                onInputTempo (identifier, bpm);
        });

    std::optional<double> appTempo;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (! appFollowsClock || (appClockInput.isNotEmpty() && appClockInput != identifier))
            return;

        // If the driving input last ticked at 5000 ms, another one is ignored at 5600 ms and takes
        // over at 6000 ms.
        if (identifier != drivingInput)
        {
            // Another input drives the host clock until it has been silent for a second.
            if (drivingInput.isNotEmpty() && nowMs - lastAppTickMs.load() < clockSilenceMs)
                return;
            drivingInput = identifier;
            appTicks.clear();
            appEstimateCount = 0;
        }

        // Only accepted ticks refresh this time, so an ignored input cannot prolong the hold of
        // one that has gone silent.
        lastAppTickMs.store (nowMs);
        if (const auto bpm = appTicks.add (timeStamp))
            if (++appEstimateCount % 6 == 0)
                appTempo = roundTempo (*bpm);
    }
    if (appTempo.has_value())
        post ([this, bpm = *appTempo]
        {
            if (onClockTempo)
                onClockTempo (bpm);
        });
}
