#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace testing_support
{
// The bundles of the project's own test plugins, built into the build tree:
// "TenvoraTestGain", "TenvoraTestDelay", "TenvoraTestSidechain", and the faulty
// "TenvoraTestCrash" and "TenvoraTestHang", which misbehave as soon as they are loaded.
juce::File testPluginBundle (const juce::String& name);
juce::File testPluginFolder();

// A Debian-packaged third-party bundle (zam-plugins), e.g. "ZamComp".
juce::File systemPluginBundle (const juce::String& name);

// Describes and creates a VST3 plugin from its bundle on the message thread, the way
// the host does; prepares it for the given rate and block. Empty with a message on failure.
struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;
};

LoadedPlugin loadVst3 (const juce::File& bundle, double sampleRate = 48000.0, int blockSize = 256);
}
