/*
 * Takes the audio engine through start, running, rebuild and stop. A start opens the device, waits
 * for its channels, plans the routes, makes the plugins one after another and then installs the
 * graph and plays it; a rehearsal rebuild uses the same plugin chain but swaps its graph in while
 * the device keeps running. Both share pendingBuild and the generation counter, which each
 * teardown and each new build raises so that late callbacks carrying an older number do nothing. A
 * teardown writes the plugins' state back into the strips before the graph is retired.
 */
#include "controller/EngineLifecycle.h"

#include "catalogue/PluginCatalog.h"
#include "controller/GraphAssembly.h"
#include "controller/GraphCompiler.h"
#include "controller/PluginBuses.h"
#include "controller/StartChoices.h"
#include "engine/DelayCompensation.h"
#include "engine/RoutePlanner.h"
#include "engine/SystemAudioDevices.h"
#include "model/Log.h"
#include "model/TranslateWithArgs.h"

#include <cmath>
#include <utility>

namespace
{
juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }

// Texts with characters beyond ASCII (the typographic quotes) are written as UTF-8.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

void logNotice (const juce::String& message) { writeLogLine ("notice", message); }

juce::BigInteger firstChannels (int count)
{
    // A count of 2 sets bits 0 and 1. Zero or a negative count gives an empty set, which asks the
    // device for no channels in that direction.
    juce::BigInteger bits;
    if (count > 0)
        bits.setRange (0, count, true);
    return bits;
}

}

// The clock passed in times only the deletion of retired graphs; the channel wait and the rebuild
// delays are measured with hostNowSeconds() or the time given by the caller.
EngineLifecycle::EngineLifecycle (Context& owner, RoutingEngine& routingEngine, juce::AudioPluginFormatManager& formats,
                                  juce::AudioProcessorListener& watcher, int channelWaitMs, std::function<double()> clock)
    : context (owner)
    , engine (routingEngine)
    , formatManager (formats)
    , parameterWatcher (watcher)
    , activeChannelWaitMs (channelWaitMs)
    , retireClock (std::move (clock))
{
}

//==============================================================================
// Starting.

void EngineLifecycle::start (const DeviceEntry& chosen, double requestedRate, int requestedBufferSize)
{
    // Comes first so that the previous device is released before another is made, and so that the
    // running plugins' state is in the strips when the new build is prepared from them.
    captureStateAndTearDown();

    context.errorMessage().clear();
    context.noticeMessage().clear();
    context.forgetLoadFailure();

    // Taken after the teardown has raised the counter. From 4, the teardown makes it 5 and this
    // start is 6; a second start ends at 8, and callbacks still carrying 6 then stop at their
    // generation check.
    const int startGeneration = ++generation;

    isStarting = true;
    context.notifyChange (false);

    // Making the device. The start waits for the probe lock at most 4 s and then goes ahead.
    auto made = SystemAudioDevices::createDevice (chosen.id);
    // isStarting is still set here; failStart() clears it through the teardown.
    if (made == nullptr)
    {
        failStart (utf8 ("“") + chosen.name + utf8 ("” couldn't be opened."));
        return;
    }

    // Kept in a member because every attempt in openDeviceAt() opens at this rate.
    const auto rate = chooseSampleRate (made->getAvailableSampleRates(), requestedRate, made->getCurrentSampleRate());
    startRate = rate.rate;

    // Only a list of sizes that yields a range is reported to the owner. A replaced size is
    // written to the log and not shown as a notice.
    const auto buffer = chooseBufferSize (made->getAvailableBufferSizes(), requestedBufferSize, made->getDefaultBufferSize());
    if (buffer.range.has_value())
    {
        context.bufferRangeFound (*buffer.range);
        if (buffer.replaced)
            logNotice ("The driver offers " + juce::String (buffer.range->first) + " - " + juce::String (buffer.range->second) + ", not "
                       + juce::String (requestedBufferSize) + " - using " + juce::String (buffer.size));
    }

    // Opening: all listed channels first, then only what the strips use, then that at
    // the device's default buffer size.
    auto error = openDeviceAt (*made, chosen.inputChannels, chosen.outputChannels, buffer.size);
    if (error.isNotEmpty())
    {
        // If a device lists 32 in and 32 out but the strips need 2 and 2, the second attempt opens
        // just those. It is skipped when the needs equal the full lists, as it would repeat the
        // call that has just failed.
        const auto [neededInputs, neededOutputs] = neededChannels (context.channels(), chosen.inputChannels, chosen.outputChannels);
        if (neededInputs < chosen.inputChannels || neededOutputs < chosen.outputChannels)
            error = openDeviceAt (*made, neededInputs, neededOutputs, buffer.size);

        // The last attempt keeps the reduced channels and changes the buffer size, provided the
        // default is a real size other than the one already tried. The error reported is that of
        // the last attempt made.
        const int defaultSize = made->getDefaultBufferSize();
        if (error.isNotEmpty() && defaultSize > 0 && defaultSize != buffer.size)
            error = openDeviceAt (*made, neededInputs, neededOutputs, defaultSize);
    }

    if (error.isNotEmpty())
    {
        // The device is still local at this point, so the teardown inside failStart() would not
        // release it. The object is deleted before its id is released, as in the teardown.
        made.reset();
        SystemAudioDevices::releaseDevice (chosen.id);
        failStart (translateWith2 (utf8 ("Couldn't open “%1”: %2"), chosen.name, error));
        return;
    }

    // From here on the device belongs to this object, and each teardown closes it and releases its
    // id.
    openDevice = std::move (made);
    openDeviceId = chosen.id;

    // The deadline is an absolute time, so repeated polls do not extend it: a wait of 1500 ms
    // gives up 1.5 s from now.
    awaitActiveChannels (startGeneration, chosen, rate.offered, requestedRate, hostNowSeconds() + activeChannelWaitMs / 1000.0);
}

juce::String EngineLifecycle::openDeviceAt (juce::AudioIODevice& toOpen, int inputs, int outputs, int frames)
{
    const auto error = toOpen.open (firstChannels (inputs), firstChannels (outputs), startRate, frames);
    // Only a successful attempt records its counts, since awaitActiveChannels() must compare
    // against what was really opened and not against what the device lists.
    if (error.isEmpty())
    {
        requestedInputs = inputs;
        requestedOutputs = outputs;
    }

    logNotice ("Opening " + quoted (toOpen.getName()) + ": " + juce::String (inputs) + " in / " + juce::String (outputs) + " out @ "
               + juce::String (startRate) + " Hz, buffer " + juce::String (frames) + " - "
               + (error.isEmpty() ? juce::String ("ok") : "failed: " + error));
    return error;
}

void EngineLifecycle::awaitActiveChannels (int startGeneration, const DeviceEntry& chosen, bool rateOffered, double requestedRate,
                                           double giveUpAt)
{
    // A stop or a newer start during the wait ends the polling here.
    if (startGeneration != generation || openDevice == nullptr)
        return;

    // Some devices take in the channels they were opened with only a moment after open
    // returns (JUCE's JACK device learns of its port connections from the server and
    // takes them in on the message thread): until then they report fewer, or none. The
    // start gives them a short while, without holding up the message thread, and then
    // goes on with what they report.
    const int activeInputs = openDevice->getActiveInputChannels().countNumberOfSetBits();
    const int activeOutputs = openDevice->getActiveOutputChannels().countNumberOfSetBits();
    // One direction falling short is enough to wait: opened with 8 in and 2 out but reporting 0
    // and 2, the device is asked again until the deadline.
    if ((activeInputs < requestedInputs || activeOutputs < requestedOutputs) && hostNowSeconds() < giveUpAt)
    {
        // The device entry is captured by value, because the caller's reference may be gone when
        // the timer fires.
        juce::Timer::callAfterDelay (activeChannelPollMs,
                                     [this, alive = context.aliveToken(), startGeneration, chosen, rateOffered, requestedRate, giveUpAt]
                                     {
                                         if (alive->load())
                                             awaitActiveChannels (startGeneration, chosen, rateOffered, requestedRate, giveUpAt);
                                     });
        return;
    }

    continueStart (startGeneration, chosen, rateOffered, requestedRate);
}

void EngineLifecycle::continueStart (int startGeneration, const DeviceEntry& chosen, bool rateOffered, double requestedRate)
{
    // Rate, buffer and channels are read back from the device, and the build uses these figures in
    // place of the requested ones.
    const double actualRate = openDevice->getCurrentSampleRate();
    const int actualBuffer = openDevice->getCurrentBufferSizeSamples();
    const int activeInputs = openDevice->getActiveInputChannels().countNumberOfSetBits();
    const int activeOutputs = openDevice->getActiveOutputChannels().countNumberOfSetBits();

    if (activeInputs < 1 || activeOutputs < 1)
    {
        failStart (translateText ("The selected device reports no input or no output channels. Try a different device or sample rate."));
        return;
    }

    // Differences below 1 Hz count as the same rate: 44099.6 against 44100 stays quiet, 44100
    // against 48000 gives a notice. The start goes on either way; rateOffered only picks the
    // wording.
    if (std::abs (actualRate - requestedRate) >= 1.0)
    {
        context.noticeMessage() =
            rateOffered ? translateWith2 ("The device stayed at %1 instead of the requested %2 - the routing runs at the device's rate.",
                                          hostFormatHz (actualRate), hostFormatHz (requestedRate))
                        : translateWith2 ("The device doesn't support %1 and runs at %2 instead.", hostFormatHz (requestedRate),
                                          hostFormatHz (actualRate));
    }

    auto& channels = context.channels();
    // Planned within the active channels, so a strip set to a channel that the device lists but
    // did not open gets no route.
    const auto plan = planRoutes (GraphCompiler::routeRequests (channels), activeInputs, activeOutputs);
    if (plan.routes.empty())
    {
        failStart (translateText ("No channel has both an input and an output channel selected (within what the device offers)."));
        return;
    }

    // Kept for rebuilds, which must plan within the same channels because the device is not
    // reopened for them.
    inputsOpened = activeInputs;
    outputsOpened = activeOutputs;
    pendingBuild = GraphCompiler::makePendingBuild (channels, plan, actualRate, actualBuffer, chosen, nullptr);
    // The callbacks decide how the shared plugin chain ends: a start goes to finishStart() or
    // startFailedToLoad(), a rebuild to its own pair.
    pendingBuild->whenAllMade = [this, startGeneration] { finishStart (startGeneration); };
    pendingBuild->whenLoadFailed = [this] (const LoadFailure& failure) { startFailedToLoad (failure); };
    // Copied out because the build is discarded once running; rebuildWhileRunning() compares
    // against it to see whether the routing changed.
    signature = pendingBuild->signature;

    logNotice ("Starting on " + quoted (chosen.name) + " - " + juce::String (activeInputs) + " in / " + juce::String (activeOutputs)
               + " out @ " + juce::String (actualRate) + " Hz, buffer " + juce::String (actualBuffer) + ", "
               + juce::String ((int) plan.routes.size()) + " active strips, " + juce::String ((int) pendingBuild->plugins.size())
               + " plugins");

    makeNextPlugin (startGeneration);
}

void EngineLifecycle::applySourceTempos (RoutingGraph& graph)
{
    // Each new play head follows its slot's own source from its first block on.
    for (const auto& channel : context.channels())
        for (const auto& slot : channel.slots)
            if (auto* running = graph.findSlot (slot.id))
                running->playHead->ownTempo.store (context.sourceTempo (slot));
}

void EngineLifecycle::finishStart (int startGeneration)
{
    // Each of these can have gone while the last plugin was loading, so all are tested before any
    // is used.
    if (startGeneration != generation || pendingBuild == nullptr || pendingBuild->graph == nullptr || openDevice == nullptr)
        return;

    // The device is not playing yet: the graph is put together in one go.
    GraphAssembly assembly (*pendingBuild, nullptr, context.channels());
    assembly.assemble();
    applySourceTempos (*pendingBuild->graph);
    logLatenciesBeyondCompensation (*pendingBuild->graph);

    // Copied because the build that holds it is reset before markRunning() needs it.
    const DeviceEntry startedOn = pendingBuild->device;
    auto graph = std::move (pendingBuild->graph);
    // Moving the unique_ptr changes the owner and not the address, so this reference stays good
    // while the engine holds the graph.
    const auto& installed = *graph;
    installAndPlay (std::move (graph));

    if (! openDevice->isPlaying())
    {
        // Read before failStart(), whose teardown deletes the device along with its error text.
        const auto deviceError = openDevice->getLastError();
        failStart (deviceError.isNotEmpty() ? translateWith ("Failed to start the audio device: %1", deviceError)
                                            : translateText ("Failed to start the audio device."));
        return;
    }

    // Must be cleared, because editMade() and tickRebuild() do nothing while a build is pending.
    pendingBuild.reset();
    markRunning (startedOn, installed);
}

void EngineLifecycle::installAndPlay (std::unique_ptr<RoutingGraph> graph)
{
    // The graph goes in before the device starts, so the first audio callback already finds it.
    engine.setGraph (std::move (graph));
    openDevice->start (&engine);
}

void EngineLifecycle::markRunning (const DeviceEntry& startedOn, const RoutingGraph& graph)
{
    // Set before the owner is called below, since findInstance() answers null until isRunning is
    // true.
    isRunning = true;
    isStarting = false;

    const double rate = graph.sampleRate;
    const int block = graph.maxBlockSize;
    runningRate = rate;
    runningBlock = block;

    EngineInfo figures;
    figures.sampleRate = rate;
    figures.bufferSize = block;
    // One block is taken off the reported latency, never going below zero: 700 samples with a
    // block of 256 gives 444, and 128 gives 0.
    figures.inputLatency = juce::jmax (openDevice->getInputLatencyInSamples() - block, 0);
    figures.outputLatency = juce::jmax (openDevice->getOutputLatencyInSamples() - block, 0);
    figures.deviceOutputs = startedOn.outputChannels;
    // Converted from samples to seconds: 480 samples at 48000 Hz is 0.01 s. A rate of zero gives 0
    // instead of a division by zero.
    figures.pluginLatency = rate > 0.0 ? (double) graph.largestPluginLatency() / rate : 0.0;
    figures.delayCompensation = engine.delayCompensation;
    info = figures;

    context.engineStarted (*openDevice, rate, block);

    // Raised only now that the device plays; a start whose device does not play never raises it.
    restorePriority();
    // The result is kept so that restorePriority() undoes only a raise that took effect.
    priorityRaised = raiseProcessPriority();

    // In parallel, the line counts the workers that take part in the audio thread's
    // passes, which they know only once they have seen its scheduling.
    if (engine.parallel)
    {
        // If the workers cannot be counted yet, the line stays pending; a later call writes it, at
        // the latest the one at teardown.
        pendingStartLine = startedOn.name;
        startLineDue = hostNowSeconds() + startLineWaitSeconds;
        logStartLine (false);
    }
    else
    {
        logNotice ("Engine started on " + quoted (startedOn.name) + " - channels one after another on the audio thread");
    }

    context.closeStaleEditors();
    context.notifyChange (false);
}

void EngineLifecycle::logStartLine (bool final)
{
    if (! pendingStartLine.has_value())
        return;

    // The audio thread itself adds one: three workers give "4 threads". A final call without an
    // answer counts no workers and writes 1. Clearing the pending name afterwards keeps the line
    // from being written twice.
    const auto takingPart = engine.workersTakingPart();
    if (! takingPart.has_value() && ! final)
        return;

    logNotice ("Engine started on " + quoted (*pendingStartLine) + " - channels in parallel on "
               + juce::String (takingPart.value_or (0) + 1) + " threads");
    pendingStartLine.reset();
}

void EngineLifecycle::failStart (const juce::String& message)
{
    logNotice ("Start failed: " + message);
    // The teardown notifies the owner itself, so the message is set after it and the notification
    // below is the one that carries it.
    captureStateAndTearDown();
    context.errorMessage() = message;
    context.notifyChange (false);
}

void EngineLifecycle::startFailedToLoad (const LoadFailure& failure)
{
    // This resets the build whose callback led here, which works because the callers invoke a copy
    // of that callback.
    captureStateAndTearDown();
    context.loadFailed (failure);
    context.notifyChange (false);
}

void EngineLifecycle::logLatenciesBeyondCompensation (const RoutingGraph& graph) const
{
    // Without a valid rate the limit would be zero and every plugin with latency would be logged.
    if (graph.sampleRate <= 0.0)
        return;

    // The limit is turned into samples to match what plugins report. Going beyond it is only
    // logged; the start or rebuild continues.
    const double limit = RoutingGraph::maxCompensatedSeconds * graph.sampleRate;
    for (const auto& strip : graph.strips)
    {
        for (const auto& slot : strip->slots)
        {
            if (slot.instance == nullptr)
                continue;
            const int latency = slot.instance->getLatencySamples();
            if ((double) latency > limit)
                writeLogLine ("error", "Plugin " + quoted (slot.component.name) + " on channel " + juce::String (strip->route.stripId + 1)
                                           + " reports a latency of " + juce::String (latency) + " samples, more than "
                                           + juce::String (RoutingGraph::maxCompensatedSeconds, 0)
                                           + " s - delay compensation goes no further than that");
        }
    }
}

//==============================================================================
// Making the build's plugins.

void EngineLifecycle::makeNextPlugin (int buildGeneration)
{
    // Ends the chain for a build that was cancelled or replaced between two plugins.
    if (buildGeneration != generation || pendingBuild == nullptr)
        return;

    auto& build = *pendingBuild;

    // The running instances a rebuild keeps are not made again.
    while (build.madeCount < (int) build.plugins.size() && build.plugins[(size_t) build.madeCount].reuse)
        ++build.madeCount;

    // madeCount is the index of the next entry and also moves past reused ones. For reused, new,
    // reused it goes to 1, then to 2 once that plugin is made, then to 3, which ends the chain.
    if (build.madeCount >= (int) build.plugins.size())
    {
        // Called through a copy, because the callback resets pendingBuild and would otherwise
        // destroy the function while it runs.
        auto done = build.whenAllMade;
        done();
        return;
    }

    const auto& entry = build.plugins[(size_t) build.madeCount];
    // stripIndex is a position in the graph, which may leave out strips without a route; stripId
    // is the channel's index in the model.
    const int channel = build.graph->strips[(size_t) entry.stripIndex]->route.stripId;

    if (entry.component.format != PluginComponent::vst3)
    {
        logNotice ("Plugin " + quoted (entry.component.name) + " is an Audio Unit, which this build does not host");
        // Copied for the same reason as whenAllMade: the failure handlers discard the build.
        auto failed = build.whenLoadFailed;
        failed ({ channel, entry.slotId, entry.component.name,
                  translateText ("This is an Audio Unit. This build hosts VST3 plugins - choose the VST3 version of it, if there is one."),
                  false });
        return;
    }

    const auto description = PluginCatalog::getInstance().describe (entry.component);
    // The instance arrives later through the callback, and pluginMade() then asks for the next
    // one, so one plugin is in the making at a time. The generation travels along to recognise a
    // result that comes too late.
    formatManager.createPluginInstanceAsync (description, build.graph->sampleRate, build.graph->maxBlockSize,
                                             [this, alive = context.aliveToken(), buildGeneration] (
                                                 std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
                                             {
                                                 if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                                                 {
                                                     if (alive->load())
                                                         pluginMade (buildGeneration, std::move (instance), error);
                                                     return;
                                                 }

                                                 // Dropped with its instance when the controller is gone by then.
                                                 auto holder =
                                                     std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
                                                 // The instance travels in a shared holder because
                                                 // callAsync takes a copyable function, and a
                                                 // captured unique_ptr would make the lambda
                                                 // uncopyable.
                                                 juce::MessageManager::callAsync (
                                                     [this, alive, buildGeneration, holder, error]
                                                     {
                                                         if (alive->load())
                                                             pluginMade (buildGeneration, std::move (*holder), error);
                                                     });
                                             });
}

void EngineLifecycle::pluginMade (int buildGeneration, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
{
    // An instance that arrives for an abandoned build is deleted as this returns, since nothing
    // has taken it over.
    if (buildGeneration != generation || pendingBuild == nullptr)
        return;

    auto& build = *pendingBuild;
    if (build.madeCount >= (int) build.plugins.size())
        return;

    auto& entry = build.plugins[(size_t) build.madeCount];
    const int channel = build.graph->strips[(size_t) entry.stripIndex]->route.stripId;
    // Null when the slot was removed from its strip while the plugin loaded. The plugin is still
    // made for the build, and only the updates to the model are skipped.
    auto* live = liveSlot (channel, entry.slotId);
    const auto& name = entry.component.name;

    if (instance == nullptr)
    {
        // A single plugin that fails ends the whole build: the chain is not continued, and the
        // build's own handler decides what happens to the engine.
        logNotice ("Plugin " + quoted (name) + " failed to load on channel " + juce::String (channel + 1) + ": " + error);
        auto failed = build.whenLoadFailed;
        failed ({ channel, entry.slotId, name, error.isNotEmpty() ? error : translateText ("Unknown error"), false });
        return;
    }

    // The wanted width is read from the model now, zero if the slot has gone. The buses are
    // arranged before preparePlugin(), because a JUCE processor's layout has to be settled before
    // it is prepared.
    const int sidechainWidth = live != nullptr ? GraphCompiler::wantedSidechainChannels (*live) : 0;
    const bool hasSidechainBus = setUpBuses (*instance, entry.mainInputs, entry.mainOutputs, sidechainWidth);

    if (sidechainWidth > 0)
    {
        // Bus 1 is the second input bus, after the main input. The live pointer can be used below
        // because a width above zero requires it to be set.
        const int sidechainChannels = RoutingGraph::busChannels (*instance, true, 1);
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
        // The model gets the channel counts the instance really ended up with, which can differ
        // from those asked for.
        live->probedInputs = RoutingGraph::busChannels (*instance, true, 0);
        live->probedOutputs = RoutingGraph::busChannels (*instance, false, 0);
        if (hasSidechainBus != live->sidechainCapable)
        {
            live->sidechainCapable = hasSidechainBus;
            // A plugin found to have no sidechain loses the one chosen for it: -1 stands for no
            // input and 0 for no source plugin.
            if (! hasSidechainBus)
            {
                live->sidechainInput = -1;
                live->sidechainSource = 0;
            }
        }
    }

    // Prepared for the graph and holding its state as soon as it exists, so that the
    // assembly only has to move it into place.
    RoutingGraph::Slot slot (entry.slotId, entry.component, std::move (instance), entry.mainInputs, entry.mainOutputs, sidechainWidth);
    slot.settleBlocks = RoutingGraph::initialSettleBlocks;
    // The order matters: prepare, restore the state, then add the listener. Changes made while the
    // state is being restored then do not reach the parameter watcher as if they were edits.
    build.graph->preparePlugin (slot);
    if (entry.state.getSize() > 0)
        slot.instance->setStateInformation (entry.state.getData(), (int) entry.state.getSize());
    slot.instance->addListener (&parameterWatcher);
    // Measured after the state is restored, because a plugin's settings can change its latency.
    if (live != nullptr)
        live->probedLatency = juce::jmax (0, slot.instance->getLatencySamples());
    entry.made.emplace (std::move (slot));

    ++build.madeCount;
    // The build reference must not be used after this call, which may finish the build and discard
    // it.
    makeNextPlugin (buildGeneration);
}

//==============================================================================
// Tearing down.

void EngineLifecycle::captureStateAndTearDown()
{
    // Written first, while the workers it counts still exist; clearWorkers() follows below.
    logStartLine (true);
    // Raised before anything is taken apart, so that callbacks still on their way from timers and
    // plugin loading find themselves outdated.
    ++generation;
    pendingBuild.reset();
    isStarting = false;

    if (openDevice != nullptr)
    {
        // Only a running engine is faded; a start that failed after opening the device has nothing
        // playing yet.
        if (isRunning)
            engine.fadeOutAndWait();
        // Set before stop(), which calls back into the engine, so that the callback finds the stop
        // announced.
        engine.stopAnnounced = true;
        openDevice->stop();
        openDevice->close();
    }

    // The editors go while their plugin instances still exist, and the workers go before the graph
    // they process is taken out.
    context.closeAllEditors();
    engine.clearWorkers();

    // Null when a start failed before its graph was installed; then there is no state to save.
    if (auto graph = engine.takeGraph())
    {
        auto& channels = context.channels();
        for (const auto& strip : graph->strips)
        {
            for (const auto& slot : strip->slots)
            {
                if (slot.instance == nullptr)
                    continue;
                // Searched by id through all channels, so a slot moved to another strip since the
                // graph was built still gets its state back.
                const auto found = findLiveSlot (slot.slotId);
                if (! found.has_value())
                    continue;
                auto& live = channels[(size_t) found->first].slots[(size_t) found->second];
                // A slot whose plugin was replaced keeps its own state.
                if (live.plugin.has_value() && live.plugin->isSamePlugin (slot.component))
                {
                    juce::MemoryBlock now;
                    slot.instance->getStateInformation (now);
                    live.state = SharedBlock (std::move (now));
                }
            }
        }
        // Its resources are released now, but the instances are deleted only after a delay.
        retire (std::move (graph));
    }

    openDevice.reset();
    if (openDeviceId.isNotEmpty())
    {
        SystemAudioDevices::releaseDevice (openDeviceId);
        openDeviceId.clear();
    }

    restorePriority();

    // Logged before the flag is cleared below, so ending a start that never ran does not claim
    // that the engine stopped.
    if (isRunning)
        logNotice ("Engine stopped");

    isRunning = false;
    // Rehearsal mode does not outlast a stop, and a due time of zero means that no rebuild is
    // waiting.
    rehearsal = false;
    rebuildDue = 0.0;
    runningBlock.reset();
    runningRate.reset();
    info.reset();

    // The owner is told last, when the flags and figures already describe a stopped engine.
    context.engineStopped();
    context.notifyChange (true);
}

void EngineLifecycle::shutDown()
{
    // Unlike captureStateAndTearDown(), this saves no plugin state and calls nothing on the owner,
    // and it deletes the graph at once instead of retiring it. State still wanted must be captured
    // beforehand.
    ++generation;
    pendingBuild.reset();

    if (openDevice != nullptr)
    {
        if (isRunning)
            engine.fadeOutAndWait();
        engine.stopAnnounced = true;
        openDevice->close();
    }

    engine.clearWorkers();
    if (auto graph = engine.takeGraph())
    {
        graph->releaseAll();
        graph.reset();
    }
    openDevice.reset();
    if (openDeviceId.isNotEmpty())
    {
        SystemAudioDevices::releaseDevice (openDeviceId);
        openDeviceId.clear();
    }
    // Passing true ignores the deletion times, so no retired plugin outlives the shutdown.
    purgeRetiredGraphs (true);

    restorePriority();
    isRunning = false;
    isStarting = false;
}

void EngineLifecycle::retire (std::unique_ptr<RoutingGraph> graph)
{
    // Released straight away; the deletion time counts from now, and purgeRetiredGraphs() deletes
    // the graph on the first call at or after it.
    graph->releaseAll();
    retiredGraphs.push_back ({ std::move (graph), retireClock() + retiredGraphLifetime });
}

void EngineLifecycle::restorePriority()
{
    // The flag makes repeated calls harmless, as a start calls this both in its teardown and again
    // before raising the priority.
    if (priorityRaised)
    {
        restoreProcessPriority (priorityRaised);
        priorityRaised = false;
    }
}

void EngineLifecycle::purgeRetiredGraphs (bool all)
{
    const double now = retireClock();
    for (auto it = retiredGraphs.begin(); it != retiredGraphs.end();)
    {
        if (all || now >= it->deleteAt)
            it = retiredGraphs.erase (it);
        else
            ++it;
    }
}

//==============================================================================
// Rehearsal mode and the rebuild while running.

bool EngineLifecycle::setRehearsalMode (bool on)
{
    // The result tells whether the mode changed; it is also false when switching on is refused
    // because the engine is not running.
    if (rehearsal == on)
        return false;

    if (on)
    {
        if (! isRunning || isStarting)
            return false;
        rehearsal = true;
        // Schedules a first rebuild so that edits made before the switch are taken in. If there
        // were none, the signature comparison ends it early.
        rebuildDue = hostNowSeconds() + switchOnRebuildDelay;
    }
    else
    {
        rehearsal = false;
        // Cancels a rebuild that is still waiting. One whose plugins are already being made is
        // dropped in finishRehearsalRebuild().
        rebuildDue = 0.0;
    }
    return true;
}

void EngineLifecycle::editMade (double now)
{
    // Each edit moves the due time: edits at 10.0 and 10.2 s lead to one rebuild, editRebuildDelay
    // after 10.2.
    if (rehearsal && isRunning && ! isStarting && pendingBuild == nullptr)
        rebuildDue = now + editRebuildDelay;
}

void EngineLifecycle::scheduleRebuild (double delay) { rebuildDue = hostNowSeconds() + delay; }

void EngineLifecycle::tickRebuild (double now)
{
    if (rebuildDue > 0.0 && now >= rebuildDue)
    {
        // Cleared before the conditions are tested, so a rebuild that falls due at a moment when
        // it cannot run is dropped and not tried on every tick.
        rebuildDue = 0.0;
        if (rehearsal && isRunning && ! isStarting && pendingBuild == nullptr && openDevice != nullptr
            && engine.installedGraph() != nullptr)
            rebuildWhileRunning();
    }
}

void EngineLifecycle::rebuildWhileRunning()
{
    auto* current = engine.installedGraph();
    if (current == nullptr)
        return;

    auto& channels = context.channels();
    const auto requests = GraphCompiler::routeRequests (channels);
    // Uses the channels the device was opened with, because it plays on during the rebuild.
    const auto plan = planRoutes (requests, inputsOpened, outputsOpened);

    const auto& selected = context.selectedDevice();
    if (selected.has_value())
    {
        // A second plan with everything the device lists shows what is missing. With 2 of 8 inputs
        // opened and a strip on input 5, it has one route more than the first plan, and the notice
        // appears.
        const auto full = planRoutes (requests, selected->inputChannels, selected->outputChannels);
        if (full.routes.size() != plan.routes.size())
        {
            const auto notice = translateText ("A channel the device was not opened with can only be used after the next Stop and Start.");
            // Compared first so that repeated rebuilds do not notify the owner again about the
            // same text.
            if (context.noticeMessage() != notice)
            {
                context.noticeMessage() = notice;
                context.notifyChange (false);
            }
        }
    }

    // With an unchanged routing the running graph stays, and no plugin is made again.
    if (GraphCompiler::routingSignature (channels, plan) == signature)
        return;

    const int buildGeneration = ++generation;
    // Takes rate and block size from the running graph, and passes that graph along so that its
    // instances can be reused.
    pendingBuild = GraphCompiler::makePendingBuild (channels, plan, current->sampleRate, current->maxBlockSize,
                                                    selected.value_or (DeviceEntry {}), current);
    pendingBuild->rehearsal = true;
    pendingBuild->whenAllMade = [this, buildGeneration] { finishRehearsalRebuild (buildGeneration); };
    pendingBuild->whenLoadFailed = [this] (const LoadFailure& failure) { rehearsalFailed (failure.message, failure); };

    int toMake = 0;
    for (const auto& plugin : pendingBuild->plugins)
        toMake += plugin.reuse ? 0 : 1;

    logNotice ("Rehearsal: putting the graph together again - " + juce::String ((int) plan.routes.size()) + " active strips, "
               + juce::String (toMake) + " of " + juce::String ((int) pendingBuild->plugins.size()) + " plugins to make");

    makeNextPlugin (buildGeneration);
}

void EngineLifecycle::finishRehearsalRebuild (int buildGeneration)
{
    if (buildGeneration != generation || pendingBuild == nullptr)
        return;

    auto* current = engine.installedGraph();
    // Rehearsal may have been switched off while the plugins loaded. The build is then dropped
    // without a message, and the running graph plays on.
    if (! rehearsal || ! isRunning || current == nullptr || pendingBuild->graph == nullptr)
    {
        pendingBuild.reset();
        return;
    }

    // Everything that allocates is done now, while the old graph still plays.
    GraphAssembly assembly (*pendingBuild, current, context.channels());

    // When the audio thread cannot be held, assemble() has not run yet, so the reused instances
    // are still in the running graph and it stays whole.
    if (! engine.holdAudioThread())
    {
        rehearsalFailed (translateText ("The audio device did not answer, so the change was not made."), std::nullopt);
        return;
    }

    // Held: the output is silent and the audio thread touches nothing.
    std::vector<int> remade;
    for (const auto& plugin : pendingBuild->plugins)
        if (! plugin.reuse)
            remade.push_back (plugin.slotId);
    // The owner hears of this before the swap, while the instances about to be replaced are still
    // installed.
    context.remakingPlugins (remade);

    assembly.assemble();
    applySourceTempos (*pendingBuild->graph);

    std::unique_ptr<RoutingGraph> old;
    // The former graph comes back in old. It must stay alive until the owner has closed the
    // windows of the instances left in it.
    engine.swapGraph (old, std::move (pendingBuild->graph));
    engine.startFadeIn (RoutingEngine::swapFadeInSeconds);

    // Updated only after a successful swap: a failed rebuild leaves the old signature, so the next
    // attempt still sees the difference.
    signature = pendingBuild->signature;
    pendingBuild.reset();

    if (auto* installed = engine.installedGraph())
        logLatenciesBeyondCompensation (*installed);

    if (info.has_value())
    {
        const double rate = runningRate.value_or (0.0);
        // Reused and new plugins may add up differently, so the figure is worked out again from
        // the installed graph.
        info->pluginLatency = rate > 0.0 ? (double) largestStripLatency() / rate : 0.0;
    }

    // The windows of the instances left in the old graph go before it is released.
    context.pluginsRemade();

    // The reused instances have left it; what remains is released and deleted later.
    if (old != nullptr)
        retire (std::move (old));

    logNotice ("Rehearsal: the graph was put together again");
    context.notifyChange (true);
}

void EngineLifecycle::rehearsalFailed (const juce::String& reason, std::optional<LoadFailure> failure)
{
    // The running graph is left alone.
    logNotice ("Rehearsal: the change was not made - " + reason);
    pendingBuild.reset();

    // A load failure is handed over whole, with its channel and slot; other reasons reach the
    // owner only as an error text.
    if (failure.has_value())
        context.loadFailed (*failure);
    else
        context.errorMessage() = reason;

    context.notifyChange (false);
}

//==============================================================================
// Settings and events while running.

void EngineLifecycle::setDelayCompensation (bool on)
{
    // Stored on the engine even when no graph is installed, so that the next start reports it; an
    // installed graph is recalculated at once.
    engine.delayCompensation = on;
    if (auto* graph = engine.installedGraph())
        engine.roomExceeded = updateDelayCompensation (*graph, engine.delayCompensation);
    if (info.has_value())
        info->delayCompensation = on;
}

void EngineLifecycle::deviceRestarted (double newSampleRate, int newBufferSize, double requestedRate)
{
    if (! isRunning)
        return;

    logNotice ("Device restarted itself at " + juce::String (newSampleRate) + " Hz, buffer " + juce::String (newBufferSize));

    // Only the reported figures change here; the graph itself is not touched.
    runningRate = newSampleRate;
    runningBlock = newBufferSize;
    if (info.has_value())
    {
        info->sampleRate = newSampleRate;
        info->bufferSize = newBufferSize;
    }

    // The same tolerance of 1 Hz as at a start, so rounding in the reported rate raises no notice.
    if (std::abs (newSampleRate - requestedRate) >= 1.0)
        context.noticeMessage() =
            translateWith ("The device switched to %1 - the routing now runs at that rate.", hostFormatHz (newSampleRate));

    context.notifyChange (false);
}

bool EngineLifecycle::refreshPluginLatency (double requestedRate)
{
    if (! info.has_value())
        return false;
    // Falls back to the requested rate when no running rate is known. The result tells the caller
    // whether the displayed figure has changed.
    const double rate = runningRate.value_or (requestedRate);
    const double latency = rate > 0.0 ? (double) largestStripLatency() / rate : 0.0;
    const bool changed = latency != info->pluginLatency;
    info->pluginLatency = latency;
    return changed;
}

//==============================================================================
// Lookups.

juce::AudioPluginInstance* EngineLifecycle::findInstance (int slotId) const
{
    auto* graph = engine.installedGraph();
    // A graph can be installed before the engine counts as running; until then no instance is
    // given out.
    if (! isRunning || graph == nullptr)
        return nullptr;

    auto* slot = graph->findSlot (slotId);
    if (slot == nullptr || slot->instance == nullptr)
        return nullptr;

    // The strip may already name another plugin while the graph still runs the old one. Comparing
    // the two keeps callers from getting an instance that no longer matches the slot.
    const auto found = findLiveSlot (slotId);
    if (! found.has_value())
        return nullptr;

    const auto& live = context.channels()[(size_t) found->first].slots[(size_t) found->second];
    if (! live.plugin.has_value() || ! live.plugin->isSamePlugin (slot->component))
        return nullptr;

    return slot->instance.get();
}

std::int64_t EngineLifecycle::largestStripLatency() const
{
    // The strips run side by side, so the largest latency counts and not the sum: strips of 512
    // and 64 samples give 512. Without a graph the result is 0.
    std::int64_t largest = 0;
    if (const auto* graph = engine.installedGraph())
        for (const auto& strip : graph->strips)
            largest = std::max (largest, strip->latency());
    return largest;
}

std::optional<std::pair<int, int>> EngineLifecycle::findLiveSlot (int slotId) const
{
    // as_const selects the read-only channels() of the context. The pair returned is the channel
    // index and the slot's position in it, valid until the strips are edited.
    const auto& channels = std::as_const (context).channels();
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        const int index = channels[(size_t) c].indexOfSlot (slotId);
        if (index >= 0)
            return std::make_pair (c, index);
    }
    return std::nullopt;
}

PluginSlot* EngineLifecycle::liveSlot (int channel, int slotId)
{
    // Looks only in the channel given, unlike findLiveSlot(). The pointer allows changes to the
    // slot but must not be kept once the strip's slots change.
    auto& channels = context.channels();
    if (channel < 0 || channel >= (int) channels.size())
        return nullptr;
    auto& strip = channels[(size_t) channel];
    const int index = strip.indexOfSlot (slotId);
    return index >= 0 ? &strip.slots[(size_t) index] : nullptr;
}
