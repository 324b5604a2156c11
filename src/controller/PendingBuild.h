#pragma once

#include "controller/ControllerTypes.h"
#include "engine/DeviceEntry.h"
#include "engine/RoutingGraph.h"
#include "model/PluginComponent.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A graph under construction: the unprepared RoutingGraph compiled from the live
// strips, and the plugins still to be made for it, in route order and chain order.
// The engine's lifecycle holds at most one, from the moment a start or a rehearsal
// rebuild has planned its routes until that start or rebuild finishes; every teardown
// drops it with everything it made. Its two completions say how it ends.
struct PendingBuild
{
    struct Plugin
    {
        int stripIndex = 0;   // index of its strip in graph->strips
        int slotId = 0;
        PluginComponent component;                // a copy of the slot's entry
        juce::MemoryBlock state;                  // the slot's saved state, or a running instance's current one
        int mainInputs = 1;                       // wanted: the strip's input width
        int mainOutputs = 1;                      // wanted: the input width, the strip's output width for the last plugin
        bool reuse = false;                       // the running instance moves into the new graph
        int sidechainChannels = 0;                // wanted sidechain width (0 none)
        std::optional<RoutingGraph::Slot> made;   // prepared and holding its state, waiting for the assembly
    };

    std::unique_ptr<RoutingGraph> graph;
    std::vector<Plugin> plugins;
    int madeCount = 0;        // plugins dealt with so far
    DeviceEntry device;       // the selected device, empty when none
    bool rehearsal = false;   // a rebuild while running, not a start
    juce::String signature;   // routing signature of the plan it was made from

    // Once every plugin exists (reused or made), and when one would not load.
    std::function<void()> whenAllMade;
    std::function<void (const LoadFailure&)> whenLoadFailed;
};
