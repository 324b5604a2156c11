#pragma once

#include "controller/PendingBuild.h"
#include "engine/RoutingGraph.h"
#include "model/ChannelStrip.h"

#include <memory>
#include <utility>
#include <vector>

// Puts a pending build's graph together once every plugin it needs exists, in two
// halves, the same for a first start and for a rehearsal rebuild.
//
// Made first, it sizes everything of the new graph that would allocate: room in every
// strip's slot list, the processing order, the strips' buffers, the taps of every
// sidechain source and the delay lines (for the latencies the chains will have once
// every plugin is in place). assemble then only moves slots and sets flags: the
// plugins made for the build, and in a rebuild the running graph's reused ones, into
// their strips in chain order, and the live slots' settings (bypass, sidechains, tempo
// ratios) into them. Its buffer and delay-line steps find everything sized and
// allocate nothing, so a rebuild calls it while the audio thread is held.
//
// Message thread only. A running graph keeps running until assemble, which is the
// first thing to touch it.
class GraphAssembly
{
public:
    // running: the installed graph whose instances the build reuses; null for a start.
    GraphAssembly (PendingBuild& build, RoutingGraph* running, const std::vector<ChannelStrip>& channels);

    // Fills and wires the build's graph.
    void assemble();

private:
    const PluginSlot* liveSlot (int stripIndex, int slotId) const;
    RoutingGraph::Slot* sourceOf (int slotId);

    PendingBuild& build;
    RoutingGraph* running;
    const std::vector<ChannelStrip>& channels;
    // Taps made for reused sidechain sources that have none yet; handed over in assemble.
    std::vector<std::pair<int, std::unique_ptr<RoutingGraph::Taps>>> preparedTaps;
};
