/*
 * Lets tests drive a RoutingEngine by hand: channel buffers kept here are passed to its device
 * callback, a listener turns its notifications into strings, and graphs of probe plugins give it
 * strips to process. Changes that a process cannot take back, such as a dropped user, belong in a
 * forked child, whose answer comes back as text through a pipe. The help switcher puts a counter
 * in place of the workers' clock, so a test decides which passes look heavy.
 */
#include "EngineRig.h"

#include "EngineTestSupport.h"
#include "ProbeProcessor.h"

#include <gtest/gtest.h>

#include <atomic>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace engine_test
{
ManualDevice::ManualDevice (double sampleRate, int blockSize)
    : juce::AudioIODevice ("Manual", "Manual"), rate (sampleRate), block (blockSize)
{
}

void ManualDevice::setFormat (double sampleRate, int blockSize)
{
    rate = sampleRate;
    block = blockSize;
}

void RecordingListener::engineDeviceRestarted (double sampleRate, int bufferSize)
{
    calls.add ("restarted " + juce::String (sampleRate) + " " + juce::String (bufferSize));
}

void RecordingListener::engineDeviceStoppedUnexpectedly() { calls.add ("stopped"); }

void RecordingListener::engineDeviceFailed (const juce::String& message) { calls.add ("failed " + message); }

DeviceBuffers::DeviceBuffers (int inputCount, int outputCount, int capacity)
    : inputs ((size_t) inputCount, std::vector<float> ((size_t) capacity, 0.0f)),
      outputs ((size_t) outputCount, std::vector<float> ((size_t) capacity, 0.0f))
{
    // The pointers are taken once and reused by every call, so a test may overwrite the samples
    // but must not resize or replace a channel's vector: the engine would get stale addresses.
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());
}

void DeviceBuffers::call (RoutingEngine& engine, int numSamples)
{
    jassert (inputs.empty() || numSamples <= (int) inputs.front().size());
    engine.audioDeviceIOCallbackWithContext (inputPointers.data(), (int) inputPointers.size(), outputPointers.data(),
                                             (int) outputPointers.size(), numSamples, {});
}

void DeviceBuffers::fillInputs (float value)
{
    for (auto& channel : inputs)
        std::fill (channel.begin(), channel.end(), value);
}

void DeviceBuffers::fillInputsWithPattern (int block)
{
    // The sample index runs on from block to block by the full capacity: with 256 samples a
    // channel, block 1 starts at 256, where block 0 ended. Channel c runs c + 1 times as fast and
    // sits 0.01 * c higher, so swapped channels show.
    for (size_t c = 0; c < inputs.size(); ++c)
        for (size_t i = 0; i < inputs[c].size(); ++i)
            inputs[c][i] = 0.5f * std::sin (0.001f * (float) ((size_t) block * inputs[c].size() + i) * (float) (c + 1))
                         + 0.01f * (float) c;
}

EngineRig::EngineRig() : engine (std::make_unique<RoutingEngine> (levels, listener)) {}

EngineRig::~EngineRig() = default;

std::unique_ptr<RoutingGraph> probeGraph (int count, int maxBlockSize, double sampleRate, float gain, int inputs,
                                          int outputs)
{
    auto graph = std::make_unique<RoutingGraph>();
    for (int s = 0; s < count; ++s)
    {
        auto& strip = graph->addStrip (deviceRoute (s, s % inputs, false, s % outputs, false));
        ProbeProcessor::Options options;
        options.mainInputs = 1;
        options.mainOutputs = 1;
        options.gain = gain;
        addSlot (strip, s + 1, std::make_unique<ProbeProcessor> (options));
    }
    graph->linkChainedStrips();
    graph->resetOrder();
    graph->prepare (sampleRate, maxBlockSize);
    graph->prepareDelayLines();
    return graph;
}

ProbeProcessor& probeOf (RoutingGraph& graph, int strip, int slot)
{
    return dynamic_cast<ProbeProcessor&> (*graph.strips[(size_t) strip]->slots[(size_t) slot].instance);
}

bool callUntilFadeState (RoutingEngine& engine, DeviceBuffers& buffers, int numSamples, int state, int maxCalls)
{
    for (int i = 0; i < maxCalls; ++i)
    {
        if (engine.fadeState.load() == state)
            return true;
        buffers.call (engine, numSamples);
    }
    return engine.fadeState.load() == state;
}

std::string inChildProcess (const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0)
    {
        ::close (fds[0]);
        const auto text = body();
        [[maybe_unused]] const auto written = ::write (fds[1], text.data(), text.size());
        ::_exit (0);
    }
    ::close (fds[1]);
    // The pipe is emptied before the child is waited for: a text larger than the pipe holds would
    // block the child in write() while the parent waited for its end. Reading stops once the
    // child's copy of the write end closes.
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    ::close (fds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        ADD_FAILURE() << "the child ended with status " << status;
        return {};
    }
    return text;
}

bool dropPrivileges (long realtimeLimit, long niceLimit)
{
    const rlimit realtime { (rlim_t) realtimeLimit, (rlim_t) realtimeLimit };
    const rlimit nice { (rlim_t) niceLimit, (rlim_t) niceLimit };
    // The limits come before the change of user, since raising a hard limit takes a privilege that
    // is gone afterwards.
    if (::setrlimit (RLIMIT_RTPRIO, &realtime) != 0 || ::setrlimit (RLIMIT_NICE, &nice) != 0)
        return false;
    // The group goes first, because once the user id has changed the process may no longer change
    // its group. A process that is not root has nothing to give up and succeeds.
    return ::geteuid() != 0 || (::setgid (65534) == 0 && ::setuid (65534) == 0);
}

namespace
{
// Each reading moves the reading thread's own count on by the step: with a step of one,
// every entry takes a whole tick, and at one tick a second every threshold of a block is
// one tick or none, so each pass called for help and counts as heavy, whoever takes its
// entries; with a step of none, every pass is light.
std::atomic<std::int64_t> workStep { 0 };
thread_local std::int64_t ticks = 0;
std::int64_t steppingClock() noexcept { return ticks += workStep.load (std::memory_order_relaxed); }
}

HelpSwitcher::HelpSwitcher (RoutingEngine& engine, int callbacksPerTurn)
    : workers (engine.workers), perTurn (callbacksPerTurn)
{
    // The step is shared, so one left at 1 by an earlier switcher is put back to light passes.
    workStep = 0;
    workers.policy = StripWorkers::Policy::helpWhenNeeded;
    workers.clock = &steppingClock;
    workers.clockFrequency = 1;
    workers.holdSeconds = workers.probeSeconds = 0.0;   // one pass: the help stops at the first light probe
}

void HelpSwitcher::afterCallback() noexcept
{
    if (workers.helping() != wasHelping)
    {
        wasHelping = ! wasHelping;
        ++turns;
    }
    // With perTurn at 3 the passes are light for callbacks 1 to 3, heavy for 4 to 6, and so on;
    // perTurn must not be 0, as it divides.
    if (++callbacks % perTurn == 0)
        workStep = workStep.load() == 0 ? 1 : 0;
}
}
