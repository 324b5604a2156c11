#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Bus layouts of a newly made plugin instance, negotiated on the message thread
// before the instance is prepared.

// Tries to give the plugin the wanted main input and output widths (1 or 2) and
// sidechain width (0, 1 or 2), falling back step by step: sidechain widths wanted,
// then 1 when 2 was wanted, then 0; for each, the channel pairs (I, O), (I, I),
// (O, O), (2, 2), (1, 1), (1, 2). Buses past the main pair and the sidechain are
// switched off. The first layout the plugin accepts is applied; when none is, the
// plugin keeps its own. Returns whether the plugin has more than one input bus,
// whatever the outcome.
bool setUpBuses (juce::AudioProcessor& processor, int mainInputs, int mainOutputs, int sidechainWidth);
