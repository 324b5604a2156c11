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
// feeds each of its inputs a known signal, and a recorder that takes each of its
// outputs, frame by frame. The source runs before the device and the recorder after
// it in every cycle, so the recorded frame t answers the signal of frame t (plus the
// latency the chains add). Connects to the server JACK_DEFAULT_SERVER names.
class JackLoop
{
public:
    JackLoop (int sourceChannels, int recordedChannels, int recordSeconds = 8);
    ~JackLoop();

    // Opens and activates both clients; false with error() when the server refuses.
    bool open();
    // Connects source port k to the device client's input k and the device's output k
    // to recorder port k, taking the device's inputs off the server's capture ports.
    bool connect();

    // The signal of a source channel at a frame: a non-periodic pseudo-random
    // sequence in -0.5..0.5, so that a delay shows as a unique shift.
    static float signal (int channel, juce::uint32 frame) noexcept;

    // Starts recording from the next cycle; what was recorded before is dropped.
    void startRecording();
    // Frames recorded so far on every channel.
    int recordedFrames() const noexcept { return written.load(); }
    // Waits (pumping nothing) until the frames have been recorded; false on time-out.
    bool waitForFrames (int frames, int timeoutMs = 10000) const;
    // The recorded samples of a channel; frame i of the recording is frame firstFrame() + i.
    const std::vector<float>& recorded (int channel) const { return recordings[(size_t) channel]; }
    juce::uint32 firstFrame() const noexcept { return startFrame.load(); }

    const juce::String& error() const noexcept { return lastError; }

private:
    static int processSource (unsigned int frames, void* self);
    static int processRecorder (unsigned int frames, void* self);

    const int sources;
    const int recordedCount;
    jack_client_t* source = nullptr;
    jack_client_t* recorder = nullptr;
    std::vector<jack_port_t*> sourcePorts;
    std::vector<jack_port_t*> recorderPorts;
    std::vector<std::vector<float>> recordings;
    std::atomic<bool> recording { false };
    std::atomic<bool> restart { false };
    std::atomic<int> written { 0 };
    std::atomic<juce::uint32> startFrame { 0 };
    juce::String lastError;
};
}
