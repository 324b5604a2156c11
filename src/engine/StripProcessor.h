#pragma once

#include "engine/RoutingGraph.h"

class LevelStore;

// What happens to one strip of the installed graph in one sub-block: its input from
// the device or the strip above, its plugin chain with each plugin's sidechain, the
// hand-down to the strip below, the compensation delay and the cost measurement; and
// afterwards, on the audio thread, its output meters and its mix into the device
// outputs. Runs on the audio device thread or a strip worker; never locks or allocates.
//
// Channel rules: a strip's signal is 1 or 2 channels wide. A plugin with one main
// input gets the strip's signal folded to mono; a plugin with two or more main inputs
// gets it as stereo on its first two channels (a mono strip's signal on both), and
// every further input channel silent.
class StripProcessor
{
public:
    // The current sub-block, written by the audio thread before the strips of the
    // sub-block are handed out and only read until they are all processed.
    struct BlockContext
    {
        const float* const* inputs = nullptr;   // the device's input channels
        int inputCount = 0;
        int offset = 0;      // first sample of the sub-block in the device buffers
        int length = 0;      // at most the graph's maxBlockSize
        int tapParity = 0;   // 0 or 1, flipped once per sub-block
    };

    // The strip worker job: the strip at position index of the graph's processing order,
    // then its child. Nothing when index is past the end of the order.
    static void stripJob (RoutingGraph& graph, int index, const BlockContext& context, LevelStore& levels);

    static void processStrip (RoutingGraph& graph, RoutingGraph::Strip& strip, const BlockContext& context,
                              LevelStore& levels);

    // Writes the strip's current signal (width channels of work) into the slot's tap of
    // the current parity; nothing when the slot is no sidechain source.
    static void writeSlotTap (RoutingGraph::Slot& slot, const juce::AudioBuffer<float>& work, int width,
                              const BlockContext& context) noexcept;

    // After every strip of the sub-block is processed (audio thread): folds or spreads
    // the strip's signal to its output width, raises its output meters and, when it
    // goes to the device, adds it into the output channels at the sub-block's offset.
    static void mixStripOutput (RoutingGraph::Strip& strip, const BlockContext& context, float* const* outputs,
                                int outputCount, LevelStore& levels) noexcept;

    // The width a strip's signal leaves with: what it hands down when it feeds the strip
    // below, else its output width.
    static int outputWidth (const RoutePlan::Route& route) noexcept;
};
