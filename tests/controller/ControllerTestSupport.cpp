/*
 * Turns plugin bundles into catalogue components and live instances, and gives controller tests
 * shortcuts for strips, parameters, teardown and the log. A bundle is scanned into a
 * PluginComponent, which can go into a strip's slot or through makeInstance to become a processor
 * whose parameters are then found by name. Failed lookups are reported as test failures but still
 * return a value, so callers must check before using it. The log helpers keep no state and read
 * the file afresh on each call.
 */
#include "ControllerTestSupport.h"

#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "model/Log.h"
#include "support/MessageLoop.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

namespace controller_test
{
namespace
{
PluginComponent componentIn (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    EXPECT_FALSE (found.isEmpty()) << "no plugin in " << bundle.getFullPathName();
    // EXPECT_FALSE only records the failure and carries on, so this return keeps getFirst from
    // giving a null pointer to dereference.
    if (found.isEmpty())
        return {};
    return componentFromDescription (*found.getFirst());
}
}

PluginComponent testPlugin (const juce::String& bundleName)
{
    return componentIn (testing_support::testPluginBundle (bundleName));
}

PluginComponent systemPlugin (const juce::String& bundleName)
{
    return componentIn (testing_support::systemPluginBundle (bundleName));
}

std::unique_ptr<juce::AudioPluginInstance> makeInstance (const PluginComponent& plugin)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (PluginCatalog::getInstance().describe (plugin), 48000.0, 256, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

bool setParameter (juce::AudioProcessor& processor, const juce::String& name, float normalised)
{
    for (auto* parameter : processor.getParameters())
    {
        if (parameter->getName (100) == name)
        {
            // Unlike a plain setValue, this also informs the parameter's listeners.
            parameter->setValueNotifyingHost (normalised);
            return true;
        }
    }
    return false;
}

std::optional<float> parameterValue (const juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (100) == name)
            return parameter->getValue();
    // An empty result keeps a missing parameter apart from one at 0; callers can substitute -1,
    // which lies outside the normalised range.
    return std::nullopt;
}

float delayLatencyValue (int latency)
{
    const int choices[] = { 0, 64, 480, 1024, 2048 };
    // Five choices spread evenly over 0 to 1: 480 is at index 2, so it gives 2 / 4 = 0.5.
    for (int i = 0; i < 5; ++i)
        if (choices[i] == latency)
            return (float) i / 4.0f;
    ADD_FAILURE() << "no latency choice " << latency;
    return 0.0f;
}

void route (ChannelStrip& channel, int input, int output, bool stereo)
{
    channel.inputChannel = input;
    channel.outputChannel = output;
    channel.inputStereo = stereo;
    channel.outputStereo = stereo;
    channel.inputFromAbove = false;
}

int addPlugin (ChannelStrip& channel, const PluginComponent& plugin)
{
    if (channel.slots.size() == 1 && channel.slots[0].isEmpty())
        channel.slots[0].plugin = plugin;
    else
        channel.appendPlugin (plugin);
    // Both branches leave the plugin in the last slot, since the first one runs only when there is
    // a single slot.
    return channel.slots.back().id;
}

PluginComponent audioUnit (const juce::String& name)
{
    PluginComponent unit;
    unit.format = PluginComponent::audioUnit;
    unit.componentType = 0x61756678;   // 'aufx'
    unit.name = name;
    return unit;
}

void release (std::unique_ptr<HostController>& controller)
{
    if (controller == nullptr)
        return;
    // This copy must be taken before the reset. Once the controller is gone, a use count of 1
    // means that only this copy is left and no job still holds the token.
    const auto alive = controller->aliveToken();
    controller.reset();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&alive] { return alive.use_count() == 1; }))
        << "a background job of the controller never ended";
}

void tick (HostController& controller)
{
    static_cast<juce::Timer&> (controller).timerCallback();
}

juce::StringArray logMessages()
{
    juce::StringArray lines;
    lines.addLines (appDataFolder().getChildFile ("Log.txt").loadFileAsString());
    juce::StringArray messages;
    // The date, time and their spaces fill 20 characters, so substring (20) starts at the level,
    // and cutting after the next space leaves the message.
    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;
        // "YYYY-MM-DD HH:MM:SS level message"
        messages.add (line.substring (20).fromFirstOccurrenceOf (" ", false, false));
    }
    return messages;
}

// The match is case-sensitive and covers the whole file, so a test interested in new lines
// compares counts from before and after.
int countLogLines (const juce::String& beginning)
{
    int count = 0;
    for (const auto& message : logMessages())
        if (message.startsWith (beginning))
            ++count;
    return count;
}
}
