#pragma once

#include "controller/ControllerTypes.h"
#include "model/ChannelStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// Looking once at a plugin the user has chosen while the engine is stopped, to learn
// what the rest of the program needs before any start: its latency, its main input
// and output channel counts and whether it has a sidechain input. Probes run one at a
// time from a queue, first in first out, each slot at most once while it is queued.
//
// Loading an untried plugin can bring the whole program down, so a marker file names
// the plugin from the request to create it until the result arrives. A marker found
// later means the program ended while that plugin was being loaded; the crash guard
// then takes the plugin out of every channel and says so. When the program ends
// normally with a probe in flight, the plugin has either not begun loading (JUCE makes
// a VST3 instance inside a message posted to the message thread) or has finished, so
// the marker goes with the probes and is never mistaken for a crash.
//
// Message thread only; the creation may complete on another thread, whose result is
// handed back to the message thread.
class PluginProbes
{
public:
    // What the probes need of their owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual std::vector<ChannelStrip>& channels() = 0;
        virtual const std::vector<ChannelStrip>& channels() const = 0;
        // Running or starting: probes are made only with the engine stopped.
        virtual bool engineBusy() const = 0;
        // The requested rate and buffer size, which a probe prepares its plugin for.
        virtual double sampleRate() const = 0;
        virtual int bufferSize() const = 0;
        virtual void notifyChange (bool edited) = 0;
        virtual void showNotice (const juce::String& text) = 0;
        // A chosen plugin would not load; the load-failure question asks about it.
        virtual void loadFailed (const LoadFailure& failure) = 0;
        virtual const AliveToken& aliveToken() const = 0;
    };

    // Starts making an instance and calls back with it, or with an error, on whatever
    // thread the plugin format completes on.
    using Create = std::function<void (const juce::PluginDescription& description, double sampleRate, int blockSize,
                                       juce::AudioPluginFormat::PluginCreationCallback callback)>;

    PluginProbes (Context& context, Create create);
    ~PluginProbes();

    // Asks for a probe of the slot: nothing while the engine runs or starts, for a slot
    // queued or being probed already, or for a slot that is not in the channel or holds
    // no plugin.
    void queueProbe (int channel, int slotId);
    // Starts the next probe, passing over entries whose slot has gone or emptied. A slot
    // given another plugin while its probe was in flight is probed again for that one.
    void runNextProbe();
    // The crash guard: when a marker names a plugin, every slot holding it is emptied
    // (or removed) in every channel and the notice line says why. The session apply that
    // calls it sends the change message.
    void rescueAfterCrash();

    // The slot ids queued or being probed.
    const std::set<int>& probeSlots() const noexcept { return slots; }
    bool probing() const noexcept { return isProbing; }

    // "probe-in-progress" in the application-data folder.
    static juce::File markerFile();

private:
    void writeMarker (const PluginComponent& plugin);
    void reportProbe (int slotId, double rate, int block, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);
    std::optional<std::pair<int, int>> findSlot (int slotId) const;

    Context& context;
    Create create;
    std::deque<std::pair<int, int>> queue;   // (channel, slot id)
    std::set<int> slots;
    bool isProbing = false;
    bool inFlight = false;            // a creation was asked for and its result has not come
    PluginComponent inFlightPlugin;   // the plugin that creation makes

    JUCE_DECLARE_NON_COPYABLE (PluginProbes)
};
