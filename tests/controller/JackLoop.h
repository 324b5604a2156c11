#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace controller_test
{
// Two JACK clients of the test's own around the program's JACK device: a source that
// feeds each of the device's inputs a known signal, and a recorder that takes each of
// the device's outputs and, beside them, the source's signals themselves. The source
// runs before the device and the recorder after it in every cycle, so recorded frame
// i of an output answers recorded frame i of the input (plus the latency the chains
// add): what the device was given, even in a cycle that a client missed on a busy
// machine (the server runs without real-time priority). Connects to the server
// JACK_DEFAULT_SERVER names.
class JackLoop
{
public:
    JackLoop (int sourceChannels, int recordedChannels, int recordSeconds = 8);
    ~JackLoop();

    // Opens and activates both clients; false with error() when the server refuses.
    bool open();
    // Connects source port k to the device client's input k and to the recorder's
    // input monitor k, and the device's output k to the recorder's output k, taking the
    // device's inputs off the server's capture ports.
    bool connect();

    // The signal of a source channel at a frame: a non-periodic pseudo-random
    // sequence in -0.5..0.5, so that a delay shows as a unique shift.
    static float signal (int channel, juce::uint32 frame) noexcept;

    // Starts recording from the next cycle; what was recorded before is dropped.
    void startRecording();
    // Cycles the server reported as missed (xruns) since the recording started. On a
    // loaded machine a client misses its cycle now and then (the server runs without
    // real-time priority), and the blocks around it may show anything.
    int xrunsWhileRecording() const noexcept { return xruns.load() - xrunsAtStart.load(); }
    // The blocks of 256 recorded frames that may differ from what is expected: at most
    // this many for each xrun the server reported while recording, none without one. A
    // missed cycle spoils up to two blocks where it happens, and a strip that delays its
    // input (a plugin's latency, compensation) carries the spoilt input blocks to its
    // output later, which spoils up to two more.
    static constexpr int spoiltBlocksPerXrun = 4;
    int spoiltBlocksAllowed() const noexcept { return spoiltBlocksPerXrun * xrunsWhileRecording(); }
    // Frames recorded so far on every channel.
    int recordedFrames() const noexcept { return written.load(); }
    // Waits (pumping nothing) until the frames have been recorded; false on time-out.
    bool waitForFrames (int frames, int timeoutMs = 10000) const;
    // The recorded samples of a device output, and of a source channel as the device got it.
    const std::vector<float>& recorded (int output) const { return recordings[(size_t) output]; }
    const std::vector<float>& recordedInput (int channel) const { return recordings[(size_t) (recordedCount + channel)]; }

    const juce::String& error() const noexcept { return lastError; }

private:
    static int processSource (unsigned int frames, void* self);
    static int processRecorder (unsigned int frames, void* self);
    static int countXrun (void* self);

    const int sources;
    const int recordedCount;
    jack_client_t* source = nullptr;
    jack_client_t* recorder = nullptr;
    std::vector<jack_port_t*> sourcePorts;
    std::vector<jack_port_t*> recorderPorts;
    std::vector<std::vector<float>> recordings;   // the device's outputs, then the source's channels
    std::atomic<bool> recording { false };
    std::atomic<bool> restart { false };
    std::atomic<int> written { 0 };
    std::atomic<int> xruns { 0 }, xrunsAtStart { 0 };
    juce::String lastError;
};
}
