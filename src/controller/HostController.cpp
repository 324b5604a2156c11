#include "controller/HostController.h"

#include "catalogue/PluginCatalog.h"
#include "controller/PluginBuses.h"
#include "controller/RehearsalSwap.h"
#include "controller/StartChoices.h"
#include "engine/DelayCompensation.h"
#include "engine/RoutePlanner.h"
#include "model/Log.h"
#include "model/TranslateWithArgs.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }

// Texts with characters beyond ASCII (the typographic quotes) are written as UTF-8.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

void logNotice (const juce::String& message) { writeLogLine ("notice", message); }

juce::BigInteger firstChannels (int count)
{
    juce::BigInteger bits;
    if (count > 0)
        bits.setRange (0, count, true);
    return bits;
}

void recompensate (RoutingEngine& engine)
{
    if (auto* graph = engine.installedGraph())
        engine.roomExceeded = updateDelayCompensation (*graph, engine.delayCompensation);
}
}

//==============================================================================
HostController::HostController()
{
    levels.clear();

    channels.reserve (numChannels);
    for (int i = 0; i < numChannels; ++i)
        channels.emplace_back (i);
    meterDisplay.assign (numChannels, MeterDisplay {});

    formatManager.addFormat (new juce::VST3PluginFormat());

    // The watcher calls back on the message thread; the timer rescans once things
    // have been quiet for 1.5 s.
    changeWatcher = SystemAudioDevices::watchChanges ([this] { rescanDue = nowSeconds() + 1.5; });

    PluginCatalog::getInstance().requestAudioUnitList ([] (bool) {});

    startTimer (100);
}

HostController::~HostController()
{
    aliveToken->store (false);

    stopTimer();
    changeWatcher.reset();

    ++generation;
    pendingBuild.reset();

    if (device != nullptr)
    {
        if (running)
            engine.fadeOutAndWait();
        engine.stopAnnounced = true;
        device->close();
    }

    engine.clearWorkers();
    engine.takeGraph().reset();
    device.reset();
    if (openDeviceId.isNotEmpty())
    {
        SystemAudioDevices::releaseDevice (openDeviceId);
        openDeviceId.clear();
    }
    purgeRetiredGraphs (true);

    if (priorityRaised)
    {
        restoreProcessPriority (priorityRaised);
        priorityRaised = false;
    }
}

//==============================================================================
double HostController::nowSeconds()
{
    static const double ticksPerSecond = (double) juce::Time::getHighResolutionTicksPerSecond();
    return (double) juce::Time::getHighResolutionTicks() * 1000.0 / ticksPerSecond / 1000.0;
}

juce::String HostController::formatHz (double rate)
{
    return juce::String ((juce::int64) std::round (rate)) + " Hz";
}

//==============================================================================
void HostController::notifyChange (bool edited)
{
    // The MIDI inputs and the console's snapshot list follow the model here once they
    // are held by the controller.
    sendChangeMessage();

    if (! edited)
        return;

    const double now = nowSeconds();
    autosaveDue = now + 1.0;
    if (rehearsalMode && running && ! starting && pendingBuild == nullptr)
        rehearsalRebuildDue = now + 0.3;
}

void HostController::setRehearsalMode (bool on)
{
    if (rehearsalMode == on)
        return;

    if (on)
    {
        if (! running || starting)
            return;
        rehearsalMode = true;
        rehearsalRebuildDue = nowSeconds() + 0.05;
    }
    else
    {
        rehearsalMode = false;
        rehearsalRebuildDue = 0.0;
    }
    notifyChange (false);
}

bool HostController::updateMeterDisplay()
{
    bool changed = std::exchange (metersChanged, false);

    for (int i = 0; i < numChannels; ++i)
    {
        for (int m = 0; m < LevelStore::numMeters; ++m)
        {
            const auto taken = levels.take (m, i);
            auto& shown = meterDisplay[(size_t) i].meters[(size_t) m];

            float decayed = shown.peak * 0.94f;
            if (decayed < 0.005f)
                decayed = 0.0f;
            const float peak = juce::jmax (decayed, taken.peak);

            float rms;
            if (taken.rms > shown.rms)
            {
                rms = shown.rms + (taken.rms - shown.rms) * 0.6f;
            }
            else
            {
                rms = shown.rms * 0.94f;
                if (rms < 0.005f)
                    rms = 0.0f;
            }

            if (peak != shown.peak || rms != shown.rms)
                changed = true;
            shown.peak = peak;
            shown.rms = rms;
        }
    }
    return changed;
}

void HostController::zeroLoadFigures()
{
    dropouts = 0;
    dropoutRecent = false;
    worstBlockLoad = 0.0;
    engine.loadAverage = 0.0;
    engine.loadPeak = 0.0;
    engine.lateCount = 0;
    engine.overlongCount = 0;
    engine.lastCallbackStart = 0;
    lateRecent = 0;
    lastLateCount = 0;
}

void HostController::resetLoadStatistics()
{
    zeroLoadFigures();
    overTimeAtLine = 0;
    lastLateSeen = 0;
    notifyChange (false);
}

//==============================================================================
void HostController::dismissLoadFailure()
{
    pendingLoadFailure.reset();
    notifyChange (false);
}

void HostController::retryLoadFailure()
{
    const auto failure = std::exchange (pendingLoadFailure, std::nullopt);

    // A failure while a chosen plugin was looked at is retried by probing it again,
    // which comes with the probing of chosen plugins.
    if (failure.has_value() && failure->whenChosen)
        return;

    if (running)
        rehearsalRebuildDue = nowSeconds() + 0.05;
    else
        startEngine (false);
}

void HostController::removeFailedPlugin()
{
    const auto failure = std::exchange (pendingLoadFailure, std::nullopt);
    if (! failure.has_value())
        return;

    if (failure->channel >= 0 && failure->channel < numChannels)
    {
        auto& channel = channels[(size_t) failure->channel];
        const int index = channel.indexOfSlot (failure->slotId);
        if (index >= 0)
            channel.setSlotPlugin (std::nullopt, index);
    }
    notifyChange (true);

    if (! failure->whenChosen && ! running)
        startEngine (false);
}

//==============================================================================
void HostController::startEngine (bool keepRestartHistory)
{
    if (! selectedDevice.has_value())
    {
        errorMessage = translateText ("Select an audio device.");
        notifyChange (false);
        return;
    }

    if (! keepRestartHistory)
        restartTimes.clear();

    captureStateAndTearDown();

    errorMessage.clear();
    noticeMessage.clear();
    pendingLoadFailure.reset();

    const int startGeneration = ++generation;
    const DeviceEntry chosen = *selectedDevice;

    starting = true;
    notifyChange (false);

    // Making the device. The start waits for the probe lock at most 4 s and then goes ahead.
    auto made = SystemAudioDevices::createDevice (chosen.id);
    if (made == nullptr)
    {
        failStart (utf8 ("“") + chosen.name + utf8 ("” couldn't be opened."));
        return;
    }

    const auto rate = chooseSampleRate (made->getAvailableSampleRates(), sampleRate, made->getCurrentSampleRate());
    startRate = rate.rate;

    const auto buffer = chooseBufferSize (made->getAvailableBufferSizes(), bufferSize, made->getDefaultBufferSize());
    if (buffer.range.has_value())
    {
        supportedBufferRange = buffer.range;
        if (buffer.replaced)
            logNotice ("The driver offers " + juce::String (buffer.range->first) + " - " + juce::String (buffer.range->second)
                       + ", not " + juce::String (bufferSize) + " - using " + juce::String (buffer.size));
    }

    // Opening: all listed channels first, then only what the strips use, then that at
    // the device's default buffer size.
    auto error = openDevice (*made, chosen.inputChannels, chosen.outputChannels, buffer.size);
    if (error.isNotEmpty())
    {
        const auto [neededInputs, neededOutputs] = neededChannels (channels, chosen.inputChannels, chosen.outputChannels);
        if (neededInputs < chosen.inputChannels || neededOutputs < chosen.outputChannels)
            error = openDevice (*made, neededInputs, neededOutputs, buffer.size);

        const int defaultSize = made->getDefaultBufferSize();
        if (error.isNotEmpty() && defaultSize > 0 && defaultSize != buffer.size)
            error = openDevice (*made, neededInputs, neededOutputs, defaultSize);
    }

    if (error.isNotEmpty())
    {
        made.reset();
        SystemAudioDevices::releaseDevice (chosen.id);
        failStart (translateWith2 (utf8 ("Couldn't open “%1”: %2"), chosen.name, error));
        return;
    }

    device = std::move (made);
    openDeviceId = chosen.id;

    awaitActiveChannels (startGeneration, chosen, rate.offered, nowSeconds() + activeChannelWaitMs / 1000.0);
}

void HostController::awaitActiveChannels (int startGeneration, const DeviceEntry& chosen, bool rateOffered,
                                          double giveUpAt)
{
    if (startGeneration != generation || device == nullptr)
        return;

    // Some devices take in the channels they were opened with only a moment after open
    // returns (JUCE's JACK device learns of its port connections from the server and
    // takes them in on the message thread): until then they report fewer, or none. The
    // start gives them a short while, without holding up the message thread, and then
    // goes on with what they report.
    const int activeInputs = device->getActiveInputChannels().countNumberOfSetBits();
    const int activeOutputs = device->getActiveOutputChannels().countNumberOfSetBits();
    if ((activeInputs < requestedInputs || activeOutputs < requestedOutputs) && nowSeconds() < giveUpAt)
    {
        juce::Timer::callAfterDelay (activeChannelPollMs, [this, alive = aliveToken, startGeneration, chosen, rateOffered, giveUpAt]
        {
            if (alive->load())
                awaitActiveChannels (startGeneration, chosen, rateOffered, giveUpAt);
        });
        return;
    }

    continueStart (startGeneration, chosen, rateOffered);
}

void HostController::continueStart (int startGeneration, const DeviceEntry& chosen, bool rateOffered)
{
    const double actualRate = device->getCurrentSampleRate();
    const int actualBuffer = device->getCurrentBufferSizeSamples();
    const int activeInputs = device->getActiveInputChannels().countNumberOfSetBits();
    const int activeOutputs = device->getActiveOutputChannels().countNumberOfSetBits();

    if (activeInputs < 1 || activeOutputs < 1)
    {
        failStart (translateText ("The selected device reports no input or no output channels. Try a different device or sample rate."));
        return;
    }

    if (std::abs (actualRate - sampleRate) >= 1.0)
    {
        noticeMessage = rateOffered
                            ? translateWith2 ("The device stayed at %1 instead of the requested %2 - the routing runs at the device's rate.",
                                              formatHz (actualRate), formatHz (sampleRate))
                            : translateWith2 ("The device doesn't support %1 and runs at %2 instead.",
                                              formatHz (sampleRate), formatHz (actualRate));
    }

    const auto plan = planRoutes (routeRequests(), activeInputs, activeOutputs);
    if (plan.routes.empty())
    {
        failStart (translateText ("No channel has both an input and an output channel selected (within what the device offers)."));
        return;
    }

    openedInputs = activeInputs;
    openedOutputs = activeOutputs;
    pendingBuild = makePendingBuild (plan, actualRate, actualBuffer, chosen, nullptr);
    runningSignature = pendingBuild->signature;

    logNotice ("Starting on " + quoted (chosen.name) + " - " + juce::String (activeInputs) + " in / "
               + juce::String (activeOutputs) + " out @ " + juce::String (actualRate) + " Hz, buffer "
               + juce::String (actualBuffer) + ", " + juce::String ((int) plan.routes.size()) + " active strips, "
               + juce::String ((int) pendingBuild->plugins.size()) + " plugins");

    instantiateNext (startGeneration);
}

juce::String HostController::openDevice (juce::AudioIODevice& toOpen, int inputs, int outputs, int frames)
{
    const auto error = toOpen.open (firstChannels (inputs), firstChannels (outputs), startRate, frames);
    if (error.isEmpty())
    {
        requestedInputs = inputs;
        requestedOutputs = outputs;
    }

    logNotice ("Opening " + quoted (toOpen.getName()) + ": " + juce::String (inputs) + " in / " + juce::String (outputs)
               + " out @ " + juce::String (startRate) + " Hz, buffer " + juce::String (frames) + " - "
               + (error.isEmpty() ? juce::String ("ok") : "failed: " + error));
    return error;
}

void HostController::finishStart (int startGeneration)
{
    if (startGeneration != generation || pendingBuild == nullptr || device == nullptr)
        return;

    auto graph = std::move (pendingBuild->graph);
    if (graph == nullptr)
        return;

    // The slots' settings that the graph holds as atomics.
    for (const auto& strip : graph->strips)
    {
        const auto& channel = channels[(size_t) strip->route.stripId];
        for (const auto& slot : channel.slots)
        {
            if (auto* graphSlot = graph->findSlot (slot.id))
            {
                graphSlot->bypass = slot.bypass;
                graphSlot->sidechainSource = slot.sidechainSource != 0 ? -2 : slot.sidechainInput;
                graphSlot->playHead->tempoRatio = slot.tempoRatio;
                // Tempo sources of a plugin's own are not held yet: every plugin follows the host tempo.
                graphSlot->playHead->ownTempo = 0.0;
            }
        }
    }

    graph->prepare (graph->sampleRate, graph->maxBlockSize);

    for (const auto& strip : graph->strips)
    {
        auto& channel = channels[(size_t) strip->route.stripId];
        for (auto& slot : channel.slots)
        {
            if (auto* graphSlot = graph->findSlot (slot.id); graphSlot != nullptr && graphSlot->instance != nullptr)
                slot.probedLatency = juce::jmax (0, graphSlot->instance->getLatencySamples());
        }
        for (const auto& slot : channel.slots)
            if (slot.sidechainSource != 0)
                graph->connectSidechain (slot.id, slot.sidechainSource);
    }

    for (const auto& plugin : pendingBuild->plugins)
    {
        if (plugin.state.getSize() == 0)
            continue;
        if (auto* graphSlot = graph->findSlot (plugin.slotId); graphSlot != nullptr && graphSlot->instance != nullptr)
            graphSlot->instance->setStateInformation (plugin.state.getData(), (int) plugin.state.getSize());
    }

    for (const auto& strip : graph->strips)
        for (auto& slot : strip->slots)
            if (slot.instance != nullptr)
                slot.instance->addListener (&parameterWatcher);

    int largest = 0;
    for (const auto& strip : graph->strips)
        largest = juce::jmax (largest, strip->pluginLatency());
    const double rate = graph->sampleRate;
    const int block = graph->maxBlockSize;
    const double pluginLatency = rate > 0.0 ? (double) largest / rate : 0.0;

    graph->prepareDelayLines();

    engine.setGraph (std::move (graph));
    device->start (&engine);

    if (! device->isPlaying())
    {
        const auto deviceError = device->getLastError();
        failStart (deviceError.isNotEmpty() ? translateWith ("Failed to start the audio device: %1", deviceError)
                                            : translateText ("Failed to start the audio device."));
        return;
    }

    const DeviceEntry startedOn = pendingBuild->device;
    pendingBuild.reset();
    running = true;
    starting = false;
    engineStartTime = nowSeconds();

    deviceSampleRate = rate;
    deviceBufferSize = block;
    EngineInfo info;
    info.sampleRate = rate;
    info.bufferSize = block;
    info.inputLatency = juce::jmax (device->getInputLatencyInSamples() - block, 0);
    info.outputLatency = juce::jmax (device->getOutputLatencyInSamples() - block, 0);
    info.deviceOutputs = startedOn.outputChannels;
    info.pluginLatency = pluginLatency;
    info.delayCompensation = engine.delayCompensation;
    engineInfo = info;

    zeroLoadFigures();
    dspLoad = 0.0;
    if (rate > 0.0)
        engine.lateSlack = juce::jmax (0.9 * juce::jmax (device->getOutputLatencyInSamples() - block, 0) / rate, 0.002);
    lastXrunCount = device->getXRunCount();
    statisticsResetPending = 1.0;
    latencyNoticeShown = false;

    // Raised only now that the device plays; a start whose device does not play never raises it.
    if (priorityRaised)
        restoreProcessPriority (priorityRaised);
    priorityRaised = raiseProcessPriority();

    logNotice ("Engine started on " + quoted (startedOn.name) + " - channels "
               + (engine.parallel ? "in parallel on " + juce::String (engine.workerCount() + 1) + " threads"
                                  : juce::String ("one after another on the audio thread")));

    // Editor windows of instances that are gone close here once the controller holds them.
    notifyChange (false);
}

void HostController::failStart (const juce::String& message)
{
    logNotice ("Start failed: " + message);
    captureStateAndTearDown();
    errorMessage = message;
    notifyChange (false);
}

void HostController::captureStateAndTearDown()
{
    ++generation;
    ++stopGeneration;
    pendingBuild.reset();
    starting = false;
    statisticsResetPending = 0.0;

    if (device != nullptr)
    {
        if (running)
            engine.fadeOutAndWait();
        engine.stopAnnounced = true;
        device->stop();
        device->close();
    }

    // Plugin editor windows close here once the controller holds them.

    engine.clearWorkers();

    if (auto graph = engine.takeGraph())
    {
        for (const auto& strip : graph->strips)
        {
            for (const auto& slot : strip->slots)
            {
                if (slot.instance == nullptr)
                    continue;
                const auto found = findSlot (slot.slotId);
                if (! found.has_value())
                    continue;
                auto& live = channels[(size_t) found->first].slots[(size_t) found->second];
                // A slot whose plugin was replaced keeps its own state.
                if (live.plugin.has_value() && live.plugin->isSamePlugin (slot.component))
                {
                    live.state.reset();
                    slot.instance->getStateInformation (live.state);
                }
            }
        }
        graph->releaseAll();
        retiredGraphs.push_back ({ std::move (graph), nowSeconds() + retiredGraphLifetime });
    }

    device.reset();
    if (openDeviceId.isNotEmpty())
    {
        SystemAudioDevices::releaseDevice (openDeviceId);
        openDeviceId.clear();
    }

    if (priorityRaised)
    {
        restoreProcessPriority (priorityRaised);
        priorityRaised = false;
    }

    levels.clear();
    for (auto& entry : meterDisplay)
        entry = MeterDisplay {};
    metersChanged = true;

    if (running)
        logNotice ("Engine stopped");

    running = false;
    rehearsalMode = false;
    rehearsalRebuildDue = 0.0;
    dspLoad = 0.0;
    worstBlockLoad = 0.0;
    deviceBufferSize.reset();
    deviceSampleRate.reset();
    engineInfo.reset();

    notifyChange (true);
}

void HostController::purgeRetiredGraphs (bool all)
{
    const double now = nowSeconds();
    for (auto it = retiredGraphs.begin(); it != retiredGraphs.end();)
    {
        if (all || now >= it->deleteAt)
            it = retiredGraphs.erase (it);
        else
            ++it;
    }
}

//==============================================================================
std::vector<RouteRequest> HostController::routeRequests() const
{
    return GraphCompiler::routeRequests (channels);
}

juce::String HostController::routingSignature (const RoutePlan& plan) const
{
    return GraphCompiler::routingSignature (channels, plan);
}

std::unique_ptr<PendingBuild> HostController::makePendingBuild (const RoutePlan& plan, double rate, int maxBlockSize,
                                                                const DeviceEntry& forDevice, RoutingGraph* current) const
{
    return GraphCompiler::makePendingBuild (channels, plan, rate, maxBlockSize, forDevice, current);
}

//==============================================================================
void HostController::instantiateNext (int buildGeneration)
{
    if (buildGeneration != generation || pendingBuild == nullptr)
        return;

    auto& build = *pendingBuild;

    if (build.madeCount >= (int) build.plugins.size())
    {
        if (build.rehearsal)
            finishRehearsalRebuild (buildGeneration);
        else
            finishStart (buildGeneration);
        return;
    }

    auto& entry = build.plugins[(size_t) build.madeCount];

    if (entry.reuse)
    {
        ++build.madeCount;
        instantiateNext (buildGeneration);
        return;
    }

    const int channel = build.graph->strips[(size_t) entry.stripIndex]->route.stripId;

    if (entry.component.format != PluginComponent::vst3)
    {
        logNotice ("Plugin " + quoted (entry.component.name) + " is an Audio Unit, which this build does not host");
        pluginLoadFailed ({ channel, entry.slotId, entry.component.name,
                            translateText ("This is an Audio Unit. This build hosts VST3 plugins - choose the VST3 version of it, if there is one."),
                            false });
        return;
    }

    const auto description = PluginCatalog::getInstance().describe (entry.component);
    formatManager.createPluginInstanceAsync (
        description, build.graph->sampleRate, build.graph->maxBlockSize,
        [this, alive = aliveToken, buildGeneration] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            {
                if (alive->load())
                    pluginCreated (buildGeneration, std::move (instance), error);
                return;
            }

            // Dropped with its instance when the controller is gone by then.
            auto holder = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
            juce::MessageManager::callAsync ([this, alive, buildGeneration, holder, error]
            {
                if (alive->load())
                    pluginCreated (buildGeneration, std::move (*holder), error);
            });
        });
}

void HostController::pluginCreated (int buildGeneration, std::unique_ptr<juce::AudioPluginInstance> instance,
                                    const juce::String& error)
{
    if (! aliveToken->load() || buildGeneration != generation || pendingBuild == nullptr)
        return;

    auto& build = *pendingBuild;
    if (build.madeCount >= (int) build.plugins.size())
        return;

    auto& entry = build.plugins[(size_t) build.madeCount];
    auto& strip = *build.graph->strips[(size_t) entry.stripIndex];
    const int channel = strip.route.stripId;
    auto* live = liveSlot (channel, entry.slotId);
    const auto& name = entry.component.name;

    if (instance == nullptr)
    {
        logNotice ("Plugin " + quoted (name) + " failed to load on channel " + juce::String (channel + 1) + ": " + error);
        pluginLoadFailed ({ channel, entry.slotId, name, error.isNotEmpty() ? error : translateText ("Unknown error"), false });
        return;
    }

    const int sidechainWidth = live != nullptr ? GraphCompiler::wantedSidechainChannels (*live) : 0;
    const bool hasSidechainBus = setUpBuses (*instance, entry.mainInputs, entry.mainOutputs, sidechainWidth);

    if (sidechainWidth > 0)
    {
        const int sidechainChannels = busChannelCount (*instance, true, 1);
        juce::String line = "Sidechain of " + quoted (name) + " on channel " + juce::String (channel + 1);
        if (instance->getBusCount (true) < 2 || sidechainChannels == 0)
            line << ": the plugin would not switch it on";
        else
            line << (live->sidechainSource != 0 ? juce::String (": another plugin's output")
                                                : ": input " + juce::String (live->sidechainInput + 1))
                 << " into " << sidechainChannels << " channel(s)";
        logNotice (line);
    }

    if (live != nullptr)
    {
        live->probedInputs = busChannelCount (*instance, true, 0);
        live->probedOutputs = busChannelCount (*instance, false, 0);
        if (hasSidechainBus != live->sidechainCapable)
        {
            live->sidechainCapable = hasSidechainBus;
            if (! hasSidechainBus)
            {
                live->sidechainInput = -1;
                live->sidechainSource = 0;
            }
        }
    }

    RoutingGraph::Slot slot (entry.slotId, entry.component, std::move (instance), entry.mainInputs, entry.mainOutputs,
                             sidechainWidth);
    slot.settleBlocks = RoutingGraph::initialSettleBlocks;

    if (! build.rehearsal)
    {
        // finishStart prepares the whole graph and restores the states.
        strip.slots.push_back (std::move (slot));
    }
    else
    {
        build.graph->preparePlugin (slot);
        if (entry.state.getSize() > 0)
            slot.instance->setStateInformation (entry.state.getData(), (int) entry.state.getSize());
        slot.instance->addListener (&parameterWatcher);
        if (live != nullptr)
            live->probedLatency = juce::jmax (0, slot.instance->getLatencySamples());
        entry.made.emplace (std::move (slot));
    }

    ++build.madeCount;
    instantiateNext (buildGeneration);
}

void HostController::pluginLoadFailed (const LoadFailure& failure)
{
    // A failure in a rehearsal rebuild leaves the running graph alone. A start ends here.
    if (pendingBuild != nullptr && pendingBuild->rehearsal)
    {
        rehearsalFailed (failure.message, failure);
        return;
    }

    captureStateAndTearDown();
    pendingLoadFailure = failure;
    notifyChange (false);
}

//==============================================================================
void HostController::setDelayCompensation (bool on)
{
    if (on == engine.delayCompensation)
        return;

    engine.delayCompensation = on;
    recompensate (engine);
    if (engineInfo.has_value())
        engineInfo->delayCompensation = on;
    notifyChange (false);
}

void HostController::setParallelStrips (bool on)
{
    if (on == engine.parallel.load())
        return;

    engine.parallel = on;
    if (running || starting)
    {
        captureStateAndTearDown();
        startEngine (false);
    }
    notifyChange (false);
}

//==============================================================================
bool HostController::isEditLocked() const noexcept
{
    return starting || (running && ! rehearsalMode);
}

juce::AudioPluginInstance* HostController::findInstance (int slotId) const
{
    auto* graph = engine.installedGraph();
    if (! running || graph == nullptr)
        return nullptr;

    auto* slot = graph->findSlot (slotId);
    if (slot == nullptr || slot->instance == nullptr)
        return nullptr;

    const auto found = findSlot (slotId);
    if (! found.has_value())
        return nullptr;

    const auto& live = channels[(size_t) found->first].slots[(size_t) found->second];
    if (! live.plugin.has_value() || ! live.plugin->isSamePlugin (slot->component))
        return nullptr;

    return slot->instance.get();
}

std::optional<std::pair<int, int>> HostController::findSlot (int slotId) const
{
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        const int index = channels[(size_t) c].indexOfSlot (slotId);
        if (index >= 0)
            return std::make_pair (c, index);
    }
    return std::nullopt;
}

PluginSlot* HostController::liveSlot (int channel, int slotId)
{
    if (channel < 0 || channel >= (int) channels.size())
        return nullptr;
    auto& strip = channels[(size_t) channel];
    const int index = strip.indexOfSlot (slotId);
    return index >= 0 ? &strip.slots[(size_t) index] : nullptr;
}

int HostController::largestStripLatency() const
{
    int largest = 0;
    if (const auto* graph = engine.installedGraph())
        for (const auto& strip : graph->strips)
            largest = juce::jmax (largest, strip->latency());
    return largest;
}

//==============================================================================
// Rehearsal rebuild.

void HostController::rebuildWhileRunning()
{
    auto* current = engine.installedGraph();
    if (current == nullptr)
        return;

    const auto requests = routeRequests();
    const auto plan = planRoutes (requests, openedInputs, openedOutputs);

    if (selectedDevice.has_value())
    {
        const auto full = planRoutes (requests, selectedDevice->inputChannels, selectedDevice->outputChannels);
        if (full.routes.size() != plan.routes.size())
        {
            const auto notice = translateText ("A channel the device was not opened with can only be used after the next Stop and Start.");
            if (noticeMessage != notice)
            {
                noticeMessage = notice;
                notifyChange (false);
            }
        }
    }

    if (routingSignature (plan) == runningSignature)
        return;

    const int buildGeneration = ++generation;
    pendingBuild = makePendingBuild (plan, current->sampleRate, current->maxBlockSize,
                                     selectedDevice.value_or (DeviceEntry {}), current);
    pendingBuild->rehearsal = true;

    int toMake = 0;
    for (const auto& plugin : pendingBuild->plugins)
        toMake += plugin.reuse ? 0 : 1;

    logNotice ("Rehearsal: putting the graph together again - " + juce::String ((int) plan.routes.size())
               + " active strips, " + juce::String (toMake) + " of " + juce::String ((int) pendingBuild->plugins.size())
               + " plugins to make");

    instantiateNext (buildGeneration);
}

void HostController::finishRehearsalRebuild (int buildGeneration)
{
    if (buildGeneration != generation || pendingBuild == nullptr || ! pendingBuild->rehearsal)
        return;

    auto* current = engine.installedGraph();
    if (! rehearsalMode || ! running || current == nullptr || pendingBuild->graph == nullptr)
    {
        pendingBuild.reset();
        return;
    }

    // Everything that allocates is done now, while the old graph still plays.
    RehearsalSwap swap (*pendingBuild, *current, channels);

    if (! engine.holdAudioThread())
    {
        rehearsalFailed (translateText ("The audio device did not answer, so the change was not made."), std::nullopt);
        return;
    }

    // Held: the output is silent and the audio thread touches nothing. Editor windows
    // of the remade plugins are noted here, and reopened below, once the controller
    // holds them.
    swap.assemble();

    std::unique_ptr<RoutingGraph> old;
    engine.swapGraph (old, std::move (pendingBuild->graph));
    engine.startFadeIn (RoutingEngine::swapFadeInSeconds);

    runningSignature = pendingBuild->signature;
    pendingBuild.reset();

    if (engineInfo.has_value())
    {
        const double rate = deviceSampleRate.value_or (sampleRate);
        engineInfo->pluginLatency = rate > 0.0 ? (double) largestStripLatency() / rate : 0.0;
    }

    if (old != nullptr)
    {
        // The reused instances have left it; what remains is released and deleted later.
        old->releaseAll();
        retiredGraphs.push_back ({ std::move (old), nowSeconds() + retiredGraphLifetime });
    }

    logNotice ("Rehearsal: the graph was put together again");
    notifyChange (true);
}

void HostController::rehearsalFailed (const juce::String& reason, std::optional<LoadFailure> failure)
{
    logNotice ("Rehearsal: the change was not made - " + reason);
    pendingBuild.reset();

    if (failure.has_value())
        pendingLoadFailure = std::move (failure);
    else
        errorMessage = reason;

    notifyChange (false);
}

//==============================================================================
// Device list, device choice and buffer sizes.

void HostController::refreshDevicesThen (std::function<void()> then)
{
    if (then)
        deviceScanContinuations.push_back (std::move (then));

    if (deviceScanRunning)
    {
        deviceScanAgain = true;
        return;
    }

    deviceScanRunning = true;
    deviceScanAgain = false;

    // The job touches nothing of the controller; its result is dropped once the
    // controller is gone.
    juce::Thread::launch ([this, alive = aliveToken]
    {
        auto list = SystemAudioDevices::listDevices();
        juce::MessageManager::callAsync ([this, alive, list = std::move (list)]() mutable
        {
            if (alive->load())
                deviceScanFinished (std::move (list));
        });
    });
}

void HostController::deviceScanFinished (std::vector<DeviceEntry> list)
{
    applyDeviceList (std::move (list));
    deviceScanRunning = false;

    if (deviceScanAgain)
    {
        // The queued continuations wait for this further scan.
        refreshDevicesThen ({});
        return;
    }

    auto continuations = std::exchange (deviceScanContinuations, {});
    for (auto& continuation : continuations)
        continuation();
}

void HostController::applyDeviceList (std::vector<DeviceEntry> list)
{
    bool differs = list.size() != devices.size();
    for (size_t i = 0; ! differs && i < list.size(); ++i)
        differs = list[i].id != devices[i].id;
    if (differs)
        logNotice ("Device list changed: " + juce::String ((int) devices.size()) + " -> " + juce::String ((int) list.size())
                   + " devices");
    devices = std::move (list);

    const auto listed = [this] (const juce::String& id) -> const DeviceEntry*
    {
        for (const auto& entry : devices)
            if (entry.id == id)
                return &entry;
        return nullptr;
    };

    if (selectedDevice.has_value())
    {
        const auto* entry = listed (selectedDevice->id);
        if (entry == nullptr)
        {
            const bool wasActive = running || starting;
            const auto name = selectedDevice->name;
            logNotice ("Selected device " + quoted (name) + " (uid " + selectedDevice->id + ") is missing from a device list of "
                       + juce::String ((int) devices.size()) + " - running: " + (wasActive ? "true" : "false"));
            if (wasActive)
            {
                captureStateAndTearDown();
                errorMessage = translateWith (utf8 ("“%1” was disconnected - playback was stopped."), name);
            }
            else
            {
                errorMessage = translateWith (utf8 ("“%1” was disconnected."), name);
            }
            selectedDevice.reset();
            ++deviceQueryGeneration;
            supportedBufferRange.reset();
        }
        else if (*entry != *selectedDevice)
        {
            selectedDevice = *entry;
            updateSupportedBufferRange();
        }
    }
    else if (! wantedDeviceId.has_value())
    {
        if (! devices.empty())
            selectDevice (devices.front());
    }
    else if (const auto* entry = listed (*wantedDeviceId))
    {
        selectedDevice = *entry;
        wantedDeviceName = entry->name;
        updateSupportedBufferRange();
        errorMessage.clear();
        noticeMessage.clear();
    }

    notifyChange (false);
}

void HostController::selectDevice (std::optional<DeviceEntry> chosen)
{
    const bool wasActive = running || starting;

    selectedDevice = chosen;
    if (chosen.has_value())
    {
        wantedDeviceId = chosen->id;
        wantedDeviceName = chosen->name;
    }
    else
    {
        wantedDeviceId.reset();
        wantedDeviceName.reset();
    }
    noticeMessage.clear();

    // Choosing no device leaves the strips' routing as it is, so that choosing the
    // device again finds it.
    if (autoRouting && chosen.has_value())
        autoRoute (0);

    updateSupportedBufferRange();
    notifyChange (true);

    if (wasActive)
    {
        if (chosen.has_value())
            startEngine (false);
        else
            captureStateAndTearDown();
    }
}

void HostController::autoRoute (int firstChannel)
{
    if (! selectedDevice.has_value())
        return;

    for (int i = juce::jmax (0, firstChannel); i < numChannels; ++i)
    {
        auto& channel = channels[(size_t) i];
        channel.inputChannel = i < selectedDevice->inputChannels ? std::optional<int> (i) : std::nullopt;
        channel.outputChannel = i < selectedDevice->outputChannels ? std::optional<int> (i) : std::nullopt;
        channel.inputFromAbove = false;
    }
}

void HostController::updateSupportedBufferRange()
{
    const int queryGeneration = ++deviceQueryGeneration;

    if (! selectedDevice.has_value())
    {
        supportedBufferRange.reset();
        return;
    }

    juce::Thread::launch ([this, alive = aliveToken, queryGeneration, id = selectedDevice->id]
    {
        const auto range = SystemAudioDevices::bufferSizeRange (id);
        juce::MessageManager::callAsync ([this, alive, queryGeneration, range]
        {
            if (! alive->load() || queryGeneration != deviceQueryGeneration)
                return;
            if (range.has_value())
                supportedBufferRange = std::make_pair (range->min, range->max);
            else
                supportedBufferRange.reset();
            logNotice ("Buffer sizes the device offers: "
                       + (range.has_value() ? juce::String (range->min) + " - " + juce::String (range->max)
                                            : juce::String ("unknown")));
            notifyChange (false);
        });
    });
}

void HostController::setSampleRate (double rate)
{
    sampleRate = rate;
    notifyChange (true);
}

void HostController::setBufferSize (int frames)
{
    bufferSize = frames;
    notifyChange (true);
}

void HostController::audioDeviceListChanged()
{
    refreshDevicesThen ({});
}

//==============================================================================
// Device events and recovery.

void HostController::engineDeviceRestarted (double newSampleRate, int newBufferSize)
{
    if (! running)
        return;

    logNotice ("Device restarted itself at " + juce::String (newSampleRate) + " Hz, buffer " + juce::String (newBufferSize));

    deviceSampleRate = newSampleRate;
    deviceBufferSize = newBufferSize;
    if (engineInfo.has_value())
    {
        engineInfo->sampleRate = newSampleRate;
        engineInfo->bufferSize = newBufferSize;
    }

    if (std::abs (newSampleRate - sampleRate) >= 1.0)
        noticeMessage = translateWith ("The device switched to %1 - the routing now runs at that rate.", formatHz (newSampleRate));

    notifyChange (false);
}

void HostController::engineDeviceStoppedUnexpectedly()
{
    // A device that resumes within 300 ms is left alone.
    juce::Timer::callAfterDelay (300, [this, alive = aliveToken]
    {
        if (alive->load())
            confirmDeviceStopped();
    });
}

void HostController::confirmDeviceStopped()
{
    if (running && device != nullptr && ! device->isPlaying())
        handleDeviceFailure ("the device stopped");
}

void HostController::engineDeviceFailed (const juce::String& message)
{
    if (running)
        handleDeviceFailure (message);
}

void HostController::handleDeviceFailure (const juce::String& reason)
{
    if (! running)
        return;

    logNotice ("Device failure while running (" + reason + ") - stopping");

    const auto deviceId = selectedDevice.has_value() ? std::optional<juce::String> (selectedDevice->id) : std::nullopt;

    captureStateAndTearDown();

    if (deviceId.has_value())
    {
        scheduleRecovery (*deviceId);
    }
    else
    {
        errorMessage = translateText ("The audio device's configuration changed - playback was stopped. Press Start to rebuild the routing.");
        notifyChange (false);
    }
}

void HostController::scheduleRecovery (const juce::String& deviceId)
{
    const double now = recoveryClock();
    restartTimes.erase (std::remove_if (restartTimes.begin(), restartTimes.end(),
                                        [this, now] (double time) { return now - time > recoveryWindow; }),
                        restartTimes.end());

    if ((int) restartTimes.size() < recoveryLimit)
    {
        restartTimes.push_back (now);
        const int attempt = (int) restartTimes.size();
        noticeMessage = translateText (utf8 ("The audio device reconfigured itself - restarting playback…"));
        notifyChange (false);

        juce::Timer::callAfterDelay (attempt * 500, [this, alive = aliveToken, stopped = stopGeneration, attempt, deviceId]
        {
            if (alive->load())
                recoveryStep (stopped, attempt, deviceId);
        });
        return;
    }

    writeLogLine ("error", "Device failed " + juce::String (recoveryLimit) + "x in quick succession - not restarting again");
    errorMessage = translateText ("The audio device kept reconfiguring itself, so playback was left stopped. Press Start to try again.");
    notifyChange (false);
}

void HostController::recoveryStep (int stopGenerationThen, int attempt, const juce::String& deviceId)
{
    // Any stop, start or other failure since the scheduling cancels the recovery.
    if (stopGenerationThen != stopGeneration)
        return;

    refreshDevicesThen ([this, alive = aliveToken, stopGenerationThen, attempt, deviceId]
    {
        if (alive->load())
            recoveryAttempt (stopGenerationThen, attempt, deviceId);
    });
}

void HostController::recoveryAttempt (int stopGenerationThen, int attempt, const juce::String& deviceId)
{
    if (stopGenerationThen != stopGeneration)
        return;

    for (const auto& entry : devices)
    {
        if (entry.id == deviceId)
        {
            selectedDevice = entry;
            logNotice ("Recovery attempt " + juce::String (attempt) + ": restarting on " + quoted (entry.name));
            startEngine (true);
            return;
        }
    }

    // What the user sees comes from the scan: it reported the device disconnected.
    logNotice ("Recovery abandoned - the device is no longer present");
}

//==============================================================================
void HostController::timerCallback()
{
    const double now = nowSeconds();

    if (rescanDue > 0.0 && now >= rescanDue && ! running && ! starting)
    {
        rescanDue = 0.0;
        logNotice ("The system reported a change in audio hardware - looking at the device list again");
        refreshDevicesThen ({});
    }

    if (running && device != nullptr)
        updateLoadStatistics (now);

    if (dropoutRecent && now - lastDropoutTime > 1.5)
    {
        dropoutRecent = false;
        notifyChange (false);
    }

    if (statisticsResetPending > 0.0 && engine.settled.load())
        resetStatisticsAfterSettling();

    // The snapshot-modified check, the console's touch-and-turn target and the
    // MIDI-learn step come here with their parts of the controller.

    if (rehearsalRebuildDue > 0.0 && now >= rehearsalRebuildDue)
    {
        rehearsalRebuildDue = 0.0;
        if (rehearsalMode && running && ! starting && pendingBuild == nullptr && device != nullptr
            && engine.installedGraph() != nullptr)
            rebuildWhileRunning();
    }

    // Then, with their parts of the controller: the MIDI-clock freshness, the console's
    // snapshot list and the autosaves.

    if (! retiredGraphs.empty())
        purgeRetiredGraphs (false);
}

void HostController::updateLoadStatistics (double now)
{
    dspLoad = engine.loadAverage.load();
    worstBlockLoad = engine.loadPeak.load();

    const int xruns = device->getXRunCount();

    const int late = engine.lateCount.load();
    lateRecent += juce::jmax (0, late - lastLateCount);
    lastLateCount = late;
    if (now > lateWindowEnd)
        lateRecent = 0;
    if (late != lastLateSeen)
    {
        lastLateSeen = late;
        lateWindowEnd = now + 0.5;
    }

    if (xruns > lastXrunCount)
    {
        const int missed = xruns - lastXrunCount;

        float signal = 0.0f;
        for (const auto& entry : meterDisplay)
            for (const auto& meter : entry.meters)
                signal = juce::jmax (signal, meter.peak);

        int counted = 0;
        juce::String verdict;
        if (now - engineStartTime < 4.0)
        {
            verdict = "not counted: still settling";
        }
        else if (signal >= 0.003f)
        {
            counted = juce::jmin (lateRecent, missed);
            verdict = counted > 0 ? "counted " + juce::String (counted)
                                  : juce::String ("not counted: the engine saw nothing late");
        }
        else
        {
            verdict = "not counted: nothing was playing";
        }

        const int overlong = engine.overlongCount.load();
        logNotice ("Core Audio reports " + juce::String (missed) + " missed deadline(s) - " + "DSP "
                   + juce::String (juce::roundToInt (dspLoad * 100.0)) + "% (worst block "
                   + juce::String (juce::roundToInt (worstBlockLoad * 100.0)) + "%), signal "
                   + juce::String (signal, 3) + ", engine saw " + juce::String (lateRecent) + " late ("
                   + juce::String (overlong - overTimeAtLine) + " blocks over their time since the last line), buffer "
                   + juce::String (deviceBufferSize.value_or (0)) + ", running for "
                   + juce::String (now - engineStartTime, 1) + " s - " + verdict);
        overTimeAtLine = overlong;

        if (counted > 0)
        {
            lateRecent -= counted;
            dropouts += counted;
            dropoutRecent = true;
            lastDropoutTime = now;
            notifyChange (false);
        }
    }

    lastXrunCount = xruns;

    // Plugin latency watch: a plugin that changed its latency while running gets the
    // compensation recomputed.
    if (engine.delayCompensation && now - lastLatencyCheck >= 0.5)
    {
        lastLatencyCheck = now;
        const auto* graph = engine.installedGraph();
        if (graph != nullptr && compensationLatenciesChanged (*graph))
        {
            recompensate (engine);
            if (engineInfo.has_value())
            {
                const double rate = deviceSampleRate.value_or (sampleRate);
                engineInfo->pluginLatency = rate > 0.0 ? (double) largestStripLatency() / rate : 0.0;
            }
            if (engine.delayCompensation && engine.roomExceeded && ! latencyNoticeShown)
            {
                latencyNoticeShown = true;
                noticeMessage = translateText ("A plugin's latency has grown past what delay compensation has room for. Stop and start the engine to make room.");
            }
            notifyChange (false);
        }
    }
}

void HostController::resetStatisticsAfterSettling()
{
    statisticsResetPending = 0.0;
    // What plugins change while they take in their state is no edit.
    dirty.store (false);
    parametersTouched.store (false);
    dirtyGraceUntil = nowSeconds() + 1.5;

    if (! running)
        return;

    zeroLoadFigures();
    dspLoad = 0.0;
    levels.clear();
    for (auto& entry : meterDisplay)
        entry = MeterDisplay {};
    lastXrunCount = device != nullptr ? device->getXRunCount() : 0;
    overTimeAtLine = 0;
    lastLateSeen = 0;
    notifyChange (false);
}
