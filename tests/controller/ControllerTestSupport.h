#pragma once

#include "model/ChannelStrip.h"
#include "model/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class HostController;

namespace controller_test
{
// The catalogue entry of one of the project's test bundles ("TenvoraTestGain", ...) or
// of a Debian bundle ("ZamComp"), as the catalogue would list it.
PluginComponent testPlugin (const juce::String& bundleName);
PluginComponent systemPlugin (const juce::String& bundleName);

// An instance of a bundle, made on the message thread and not prepared.
std::unique_ptr<juce::AudioPluginInstance> makeInstance (const PluginComponent& plugin);

// What the instance gives as its state, as a slot holds it.
inline SharedBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return SharedBlock (std::move (state));
}

// Sets a hosted parameter found by its name to a normalised value; false when missing.
bool setParameter (juce::AudioProcessor& processor, const juce::String& name, float normalised);
// The normalised value of a hosted parameter found by its name.
std::optional<float> parameterValue (const juce::AudioProcessor& processor, const juce::String& name);

// The delay plugin's "Latency" choice for a latency in samples (0, 64, 480, 1024, 2048).
float delayLatencyValue (int latency);

// Routes a strip from one device input to one device output (mono, 0-based).
void route (ChannelStrip& channel, int input, int output, bool stereo = false);

// Puts the plugin into the strip's empty first slot, else appends it; its slot id.
int addPlugin (ChannelStrip& channel, const PluginComponent& plugin);

// An Audio Unit entry, which this build cannot host: a start with it in a routed slot
// fails at once with the load-failure question.
PluginComponent audioUnit (const juce::String& name);

// Destroys the controller and waits until every background job and delayed call that
// carries its alive token is done, so that what they use (a scripted device type, a
// JACK server) may go next, however long a loaded machine takes.
void release (std::unique_ptr<HostController>& controller);

// Runs one step of the controller's 100 ms timer, as the timer does.
void tick (HostController& controller);

// Counts the change messages a broadcaster sends.
struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// The messages of the log file so far, without time and level.
juce::StringArray logMessages();
// How many log messages begin with the text.
int countLogLines (const juce::String& beginning);
}
