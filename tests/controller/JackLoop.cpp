/*
 * Feeds a computed signal into a JACK device client and records what comes out, using two
 * callbacks that JACK calls on its own threads. open() has to succeed before connect(), which
 * joins the ports that open() registered. startRecording() then hands over to the recorder
 * callback through atomics, and waitForFrames() polls the frame count that callback publishes. The
 * recordings keep their size from construction on, so the callback only copies into them.
 */
#include "JackLoop.h"

#include <jack/jack.h>

#include <cerrno>

#include <thread>

namespace controller_test
{
namespace
{
// The device client of the program's JACK device type.
constexpr const char* deviceClient = "JUCEJack";

juce::String portName (jack_port_t* port) { return juce::String (juce::CharPointer_UTF8 (jack_port_name (port))); }
}

// Room is counted at 48000 frames a second, so the default of 8 seconds holds 384000 frames per
// channel.
JackLoop::JackLoop (int sourceChannels, int recordedChannels, int recordSeconds)
    : sources (sourceChannels), recordedCount (recordedChannels),
      recordings ((size_t) (recordedChannels + sourceChannels), std::vector<float> ((size_t) recordSeconds * 48000, 0.0f))
{
}

JackLoop::~JackLoop()
{
    for (auto* client : { source, recorder })
    {
        if (client != nullptr)
        {
            // Ends the callbacks before the members they use are destroyed. After an open() that
            // failed halfway, one client may still be null.
            jack_deactivate (client);
            jack_client_close (client);
        }
    }
}

bool JackLoop::open()
{
    jack_status_t status {};
    source = jack_client_open ("tenvora-test-source", JackNoStartServer, &status);
    recorder = jack_client_open ("tenvora-test-recorder", JackNoStartServer, &status);
    if (source == nullptr || recorder == nullptr)
    {
        lastError = "the JACK server refused the test's clients (status " + juce::String ((int) status) + ")";
        return false;
    }

    for (int i = 0; i < sources; ++i)
        sourcePorts.push_back (jack_port_register (source, ("out_" + juce::String (i + 1)).toRawUTF8(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    // With 2 outputs and 2 sources, in_1 and in_2 take the outputs and in_3 and in_4 the monitors,
    // the same order as the recordings.
    for (int i = 0; i < recordedCount + sources; ++i)
        recorderPorts.push_back (jack_port_register (recorder, ("in_" + juce::String (i + 1)).toRawUTF8(),
                                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

    // Callbacks have to be set before activation, and the port lists filled, because cycles may
    // run from then on.
    jack_set_process_callback (source, processSource, this);
    jack_set_process_callback (recorder, processRecorder, this);
    jack_set_xrun_callback (recorder, countXrun, this);   // the server tells every client of each xrun
    if (jack_activate (source) != 0 || jack_activate (recorder) != 0)
    {
        lastError = "the test's clients could not be activated";
        return false;
    }
    return true;
}

bool JackLoop::connect()
{
    for (int i = 0; i < sources; ++i)
    {
        const juce::String input = juce::String (deviceClient) + ":in_" + juce::String (i + 1);
        const juce::String capture = "system:capture_" + juce::String (i + 1);
        // JACK mixes everything connected to an input, so a capture port left on would add to the
        // signal. The result is ignored because there may be no such connection.
        jack_disconnect (source, capture.toRawUTF8(), input.toRawUTF8());
        const auto from = portName (sourcePorts[(size_t) i]);
        const auto monitor = portName (recorderPorts[(size_t) (recordedCount + i)]);
        for (const auto& to : { input, monitor })
        {
            const int result = jack_connect (source, from.toRawUTF8(), to.toRawUTF8());
            // EEXIST means the connection is already there, so connect() can be repeated.
            if (result != 0 && result != EEXIST)
            {
                lastError = "cannot connect to " + to;
                return false;
            }
        }
    }
    for (int i = 0; i < recordedCount; ++i)
    {
        const juce::String output = juce::String (deviceClient) + ":out_" + juce::String (i + 1);
        const int result = jack_connect (recorder, output.toRawUTF8(), portName (recorderPorts[(size_t) i]).toRawUTF8());
        if (result != 0 && result != EEXIST)
        {
            lastError = "cannot connect from " + output;
            return false;
        }
    }
    return true;
}

float JackLoop::signal (int channel, juce::uint32 frame) noexcept
{
    // Depends only on channel and frame, so any sample can be computed again later. The arithmetic
    // wraps at 32 bits, and the low 16 bits map 0 to -0.5 and 65535 to 0.5.
    auto x = (juce::uint32) frame * 2654435761u + (juce::uint32) channel * 40503u + 0x9e3779b9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (float) (x & 0xffff) / 65535.0f - 0.5f;
}

void JackLoop::startRecording()
{
    // A cycle already past its recording check can still store an old count after the zero written
    // here, so restart makes the callback zero it again. It is set before recording, so that the
    // new take does not continue the old one.
    recording = false;
    written = 0;
    xrunsAtStart = xruns.load();
    restart = true;
    recording = true;
}

int JackLoop::countXrun (void* self)
{
    ++static_cast<JackLoop*> (self)->xruns;
    return 0;
}

// The count stops at the end of the buffers, so waiting for more frames than they hold times out.
bool JackLoop::waitForFrames (int frames, int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (written.load() < frames)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

int JackLoop::processSource (unsigned int frames, void* self)
{
    auto& loop = *static_cast<JackLoop*> (self);
    // Taking the position from JACK's clock keeps the signal tied to it after a missed cycle: 256
    // frames from frame 1000 carry signal values 1000 to 1255.
    const auto frame = jack_last_frame_time (loop.source);
    for (int c = 0; c < loop.sources; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (loop.sourcePorts[(size_t) c], frames));
        for (unsigned int i = 0; i < frames; ++i)
            out[i] = signal (c, frame + i);
    }
    return 0;
}

int JackLoop::processRecorder (unsigned int frames, void* self)
{
    auto& loop = *static_cast<JackLoop*> (self);
    if (! loop.recording.load())
        return 0;

    if (loop.restart.exchange (false))
        loop.written = 0;

    const int at = loop.written.load();
    const int room = (int) loop.recordings.front().size() - at;
    // The last block is cut to fit: at 383900 of 384000 frames, 100 of 256 are kept, and later
    // cycles add nothing.
    const int count = juce::jmin ((int) frames, room);
    if (count <= 0)
        return 0;

    for (int c = 0; c < (int) loop.recorderPorts.size(); ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (loop.recorderPorts[(size_t) c], frames));
        std::copy (in, in + count, loop.recordings[(size_t) c].data() + at);
    }
    // Published after every channel is copied, so a reader that sees this count finds that many
    // frames in each recording.
    loop.written = at + count;
    return 0;
}
}
