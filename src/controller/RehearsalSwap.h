#pragma once

#include "controller/PendingBuild.h"
#include "engine/RoutingGraph.h"
#include "model/ChannelStrip.h"

#include <memory>
#include <utility>
#include <vector>

// The two halves of swapping a rehearsal build in while the engine runs. Made before
// the audio thread is held, it sizes everything of the new graph that would allocate:
// room in every strip's slot list, the processing order, the strips' buffers, the taps
// of every sidechain source and the delay lines (for the latencies the chains will
// have once the running instances are moved over). assemble, called while the audio
// thread is held, then only moves slots and sets flags: the reused slots out of the
// running graph and the new ones out of the build into their strips, in chain order,
// and wires bypass, sidechains and tempo ratios from the live slots. Its buffer and
// delay-line steps find everything sized and allocate nothing.
//
// Message thread only. The running graph keeps running until the hold, so nothing of
// it is touched before assemble.
class RehearsalSwap
{
public:
    RehearsalSwap (PendingBuild& build, RoutingGraph& running, const std::vector<ChannelStrip>& channels);

    // While the audio thread is held: fills and wires the build's graph.
    void assemble();

    // The compensation delay line capacity prepareDelayLines gives a graph whose
    // largest chain latency is that many samples.
    static int delayLineCapacity (int largestLatency, double sampleRate);

private:
    const PluginSlot* liveSlot (int stripIndex, int slotId) const;
    RoutingGraph::Slot* sourceOf (int slotId);

    PendingBuild& build;
    RoutingGraph& running;
    const std::vector<ChannelStrip>& channels;
    // Taps made for reused sidechain sources that have none yet; handed over in assemble.
    std::vector<std::pair<int, std::unique_ptr<RoutingGraph::Taps>>> preparedTaps;
};
