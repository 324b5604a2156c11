// A program of the test suite that does what a user does when choosing a plugin: it
// makes a controller (in the HOME it is given), puts the plugin named on its command
// line into channel 1's slot while the engine is stopped, and lets the probe run. A
// plugin that crashes while it loads takes this program down with it, as it would the
// application, and leaves whatever the probe left on disk.
//
//     tenvora_probe_helper <bundle path> <unique id> <name>
//
// It says "probe finished" (exit code 0) or "probe never finished" (3) when it ends
// by itself, and nothing when the plugin brought it down; 2 for bad arguments.
#include "controller/HostController.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    int result = 3;
    {
        HostController controller;

        PluginComponent plugin;
        plugin.format = PluginComponent::vst3;
        plugin.identifier = juce::String::fromUTF8 (argv[1]);
        plugin.uniqueId = juce::String (argv[2]).getIntValue();
        plugin.name = juce::String::fromUTF8 (argv[3]);
        controller.setPlugin (0, 0, plugin);

        for (int waited = 0; waited < 30000 && controller.probing(); waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        if (! controller.probing())
            result = 0;
    }
    std::cout << (result == 0 ? "probe finished" : "probe never finished") << std::endl;
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
