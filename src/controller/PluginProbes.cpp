/*
 * Loads a chosen slot's plugin for a moment, notes its widths, latency and sidechain in the slot
 * and lets the instance go. queueProbe() takes requests, runNextProbe() starts one and returns,
 * and reportProbe() finishes it and starts the next, so at most one load is in flight. A marker
 * file exists during the load; rescueAfterCrash() takes one left over from an earlier run as a
 * crash and empties the slots with that plugin. It has to run before the first probe, which would
 * overwrite the marker.
 */
#include "controller/PluginProbes.h"

#include "catalogue/PluginCatalog.h"
#include "engine/RoutingGraph.h"
#include "model/Log.h"
#include "model/RoutingSession.h"
#include "model/TranslateWithArgs.h"

#include <utility>

namespace
{
juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }
}

PluginProbes::PluginProbes (Context& owner, Create creator) : context (owner), create (std::move (creator)) {}

PluginProbes::~PluginProbes()
{
    // The plugin in flight has not begun loading or has finished: it brought nothing down.
    if (inFlight)
        markerFile().deleteFile();
}

juce::File PluginProbes::markerFile() { return appDataFolder().getChildFile ("probe-in-progress"); }

// Searches every strip, because by the time a load ends the slot may sit in another channel than
// the one it was queued under.
std::optional<std::pair<int, int>> PluginProbes::findSlot (int slotId) const
{
    const auto& channels = std::as_const (context).channels();
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        const int index = channels[(size_t) c].indexOfSlot (slotId);
        if (index >= 0)
            return std::make_pair (c, index);
    }
    return std::nullopt;
}

//==============================================================================
void PluginProbes::queueProbe (int channel, int slotId)
{
    if (context.engineBusy())
        return;   // in rehearsal mode the rebuild makes the instance anyway
    // An id stays in the set from queueing until its report, so a repeated request for a waiting
    // or loading slot is dropped.
    if (slots.count (slotId) > 0)
        return;

    auto& channels = context.channels();
    if (channel < 0 || channel >= (int) channels.size())
        return;
    const int index = channels[(size_t) channel].indexOfSlot (slotId);
    if (index < 0 || channels[(size_t) channel].slots[(size_t) index].isEmpty())
        return;

    slots.insert (slotId);
    queue.emplace_back (channel, slotId);
    context.notifyChange (false);

    // While a probe is running, reportProbe() carries on with the queue itself.
    if (! isProbing)
        runNextProbe();
}

void PluginProbes::runNextProbe()
{
    // Passed-over entries go round the loop; the first one that can be loaded leaves it, and its
    // callback continues the queue.
    for (;;)
    {
        if (queue.empty())
        {
            isProbing = false;
            return;
        }

        // Set before any call out of this class, so a queueProbe() made from one of them only
        // queues and starts no second load.
        isProbing = true;
        const auto [channel, slotId] = queue.front();
        queue.pop_front();

        auto& channels = context.channels();
        // The strips may have changed since queueing, so the channel is checked against its range
        // again; -1 covers both a lost channel and a lost slot.
        const int index = channel >= 0 && channel < (int) channels.size() ? channels[(size_t) channel].indexOfSlot (slotId) : -1;
        const PluginSlot* slot = index >= 0 ? &channels[(size_t) channel].slots[(size_t) index] : nullptr;

        // A slot that has gone or emptied, a start, or an Audio Unit, which this build
        // does not host: passed over.
        if (slot == nullptr || context.engineBusy() || slot->isEmpty() || slot->plugin->format != PluginComponent::vst3)
        {
            slots.erase (slotId);
            context.notifyChange (false);
            continue;
        }

        // A copy, because the slot may change or vanish while the plugin loads.
        const PluginComponent plugin = *slot->plugin;
        // The marker has to be on disk before the load starts, since the load may end the process.
        writeMarker (plugin);

        const auto description = PluginCatalog::getInstance().describe (plugin);
        const double rate = context.sampleRate() > 0.0 ? context.sampleRate() : 48000.0;
        const int block = context.bufferSize();

        // Set before create(), which may call back before it returns; set afterwards, the flag
        // would stay on with nothing loading.
        inFlight = true;
        inFlightPlugin = plugin;
        create (description, rate, block,
                [this, alive = context.aliveToken(), slotId = slotId, rate, block] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                                    const juce::String& error)
                {
                    // The callback may come on another thread, but the report changes the slots
                    // and the queue, so it is moved to the message thread.
                    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                    {
                        // Once the owner is going, the instance is deleted here and nothing else happens.
                        if (alive->load())
                            reportProbe (slotId, rate, block, std::move (instance), error);
                        return;
                    }

                    // Dropped with its instance when the owner is gone by the time it runs.
                    auto holder = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
                    // callAsync takes a std::function, which must be copyable; a unique_ptr is
                    // not, so it travels inside a shared holder.
                    juce::MessageManager::callAsync (
                        [this, alive, slotId, rate, block, holder, error]
                        {
                            if (alive->load())
                                reportProbe (slotId, rate, block, std::move (*holder), error);
                        });
                });
        return;
    }
}

void PluginProbes::writeMarker (const PluginComponent& plugin)
{
    // A marker that cannot be written is no reason not to probe.
    const auto file = markerFile();
    file.getParentDirectory().createDirectory();
    // Key on the first line, name on the second: rescueAfterCrash() reads them in this order.
    file.replaceWithText (pluginKey (plugin) + "\n" + plugin.name, false, false, "\r\n");
}

void PluginProbes::reportProbe (int slotId, double rate, int block, std::unique_ptr<juce::AudioPluginInstance> instance,
                                const juce::String& error)
{
    // The load has returned: the marker goes before anything else is done with the instance.
    inFlight = false;
    markerFile().deleteFile();
    // Released before the checks below, so the slot can be queued again.
    slots.erase (slotId);

    const auto found = findSlot (slotId);
    auto* slot = found.has_value() ? &context.channels()[(size_t) found->first].slots[(size_t) found->second] : nullptr;

    // What was learnt belongs to the plugin that was made; a slot that holds another one
    // by now is looked at again, for that plugin.
    if (slot != nullptr && slot->isEmpty())
    {
        slot = nullptr;
    }
    else if (slot != nullptr && ! slot->plugin->isSamePlugin (inFlightPlugin))
    {
        // The null pointer keeps these results out of the slot. The new entry uses the channel the
        // slot is in now, and the call at the end picks it up.
        slot = nullptr;
        slots.insert (slotId);
        queue.emplace_back (found->first, slotId);
    }

    if (instance != nullptr)
    {
        if (slot != nullptr)
        {
            instance->setRateAndBufferSizeDetails (rate, block);
            // A plugin may settle its latency only when it is prepared, so the values are read
            // after this and before the resources are released.
            instance->prepareToPlay (rate, block);
            slot->sidechainCapable = instance->getBusCount (true) > 1;
            // A negative latency counts as 0.
            slot->probedLatency = juce::jmax (0, instance->getLatencySamples());
            slot->probedInputs = RoutingGraph::busChannels (*instance, true, 0);
            slot->probedOutputs = RoutingGraph::busChannels (*instance, false, 0);
            instance->releaseResources();

            juce::String line;
            line << "Plugin " << quoted (slot->displayName()) << " looked at: " << slot->probedInputs << " in / " << slot->probedOutputs
                 << " out, latency " << slot->probedLatency << " samples";
            if (slot->sidechainCapable)
                line << ", has a sidechain";
            writeLogLine ("notice", line);
        }

        // A probe never keeps its instance.
        instance.reset();
        context.notifyChange (true);
    }
    else
    {
        // When the slot has gone, was emptied or holds another plugin, the failure is not
        // reported, as it no longer concerns what the user sees.
        if (slot != nullptr)
        {
            const auto name = slot->displayName();
            writeLogLine ("notice", "Plugin " + quoted (name) + " failed to load when chosen: " + error);
            context.loadFailed ({ found->first, slotId, name, error.isNotEmpty() ? error : translateText ("Unknown error"), true });
        }
        context.notifyChange (false);
    }

    // Reached after success and failure alike, so a plugin that will not load does not hold up the
    // rest; with an empty queue this call ends the probing.
    runNextProbe();
}

//==============================================================================
void PluginProbes::rescueAfterCrash()
{
    const auto file = markerFile();
    if (! file.existsAsFile())
        return;

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    // Deleted before anything is done with its content, so one crash is acted on once at most.
    file.deleteFile();
    // A marker without both key and name is incomplete and changes nothing.
    if (lines.size() < 2)
        return;

    const auto& key = lines[0];
    bool changed = false;
    for (auto& channel : context.channels())
    {
        // Going backwards keeps the indexes still to be visited valid, even if clearing a slot
        // shortens the list.
        for (int i = (int) channel.slots.size() - 1; i >= 0; --i)
        {
            const auto& slot = channel.slots[(size_t) i];
            if (slot.plugin.has_value() && pluginKey (*slot.plugin) == key)
            {
                channel.setSlotPlugin (std::nullopt, i);
                changed = true;
            }
        }
    }

    // One notice covers all the slots that were emptied, and there is none when no slot holds the
    // plugin any more.
    if (changed)
        context.showNotice (
            translateWith ("\"%1\" brought the app down while it was being loaded, so it was taken out of the channels.", lines[1]));
}
