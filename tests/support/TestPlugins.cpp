/*
 * Locates plugin bundles and turns one into a prepared instance. Loading scans the bundle, takes
 * the first plugin type found, creates it and prepares it; a failed step leaves the instance null
 * and sets the error text.
 */
#include "support/TestPlugins.h"

namespace testing_support
{
juce::File testPluginFolder() { return juce::File (TENVORA_TEST_PLUGIN_DIR); }

juce::File testPluginBundle (const juce::String& name)
{
    return testPluginFolder().getChildFile (name + ".vst3");
}

juce::File systemPluginBundle (const juce::String& name)
{
    return juce::File ("/usr/lib/vst3").getChildFile (name + ".vst3");
}

LoadedPlugin loadVst3 (const juce::File& bundle, double sampleRate, int blockSize)
{
    LoadedPlugin result;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        result.error = "no plugin found in " + bundle.getFullPathName();
        return result;
    }

    // Copied, as found owns its descriptions and goes with this function. It stays filled in even
    // when creation then fails.
    result.description = *found.getFirst();
    juce::String error;
    result.instance = format.createInstanceFromDescription (result.description, sampleRate, blockSize, error);
    if (result.instance == nullptr)
    {
        result.error = error.isEmpty() ? juce::String ("creation failed") : error;
        return result;
    }

    result.instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    result.instance->prepareToPlay (sampleRate, blockSize);
    return result;
}
}
