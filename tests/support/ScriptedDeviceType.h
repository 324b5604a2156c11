#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace testing_support
{
// One device of a ScriptedDeviceType, as the type lists it and its devices report it.
struct ScriptedDevice
{
    juce::String name;
    int inputs = 2;
    int outputs = 2;
    bool listedAsOutput = true;    // among the type's output device names
    bool listedAsInput = true;     // among its input device names
    bool makeable = true;          // false: listed, but createDevice makes none
    juce::Array<int> bufferSizes { 64, 128, 256, 512 };
    int defaultBufferSize = 256;
    juce::Array<double> sampleRates { 44100.0, 48000.0 };
    bool controlPanel = false;

    // How opening and starting go; by default every open and start succeeds.
    double currentSampleRate = 0.0;        // the rate reported before the first open
    double runsAt = 0.0;                   // above 0: every open runs at this rate, whatever is asked
    int acceptedInputs = -1;               // -1: any; else an open asking for more inputs is refused
    int acceptedOutputs = -1;              // the same for outputs
    juce::Array<int> refusedBufferSizes;   // an open at one of these sizes is refused
    juce::String openError { "the driver refused" };   // what a refused open returns
    bool plays = true;                     // false: start() leaves the device stopped
    juce::String lastError;                // what getLastError reports
    std::shared_ptr<std::atomic<int>> xruns;   // when set, the missed deadlines the device reports
    // Above 0: after an open the device reports no active channels for this many reads
    // of its active inputs, as JUCE's JACK device does until it has taken in its port
    // connections.
    int channelsLateByReads = 0;
    // When set: the nice value of the thread that closed the device last while it was
    // open, so a test sees the process priority the device was stopped under.
    std::shared_ptr<std::atomic<int>> niceWhenClosed;
};

// A device type that does what a test scripts, for what a real JACK server cannot be
// made to do: devices listed only as inputs, devices without channels, drivers that
// make none, slow construction. It counts what is asked of it. Thread-safe: the
// device layer calls it from background jobs and the message thread at once.
//
// Devices it made stay valid after the type is gone.
class ScriptedDeviceType final : public juce::AudioIODeviceType
{
public:
    ScriptedDeviceType (const juce::String& nameOfType, std::vector<ScriptedDevice> devices);
    ~ScriptedDeviceType() override;

    // Takes effect at the next scan, as a driver's list would.
    void setScript (std::vector<ScriptedDevice> devices);

    // The next construction of the named device blocks until releaseHeldConstruction;
    // waitForHeldConstruction tells when it has begun.
    void holdNextConstruction (const juce::String& deviceName);
    bool waitForHeldConstruction (int timeoutMs);
    void releaseHeldConstruction();

    // What a driver does on its own to the open device of that name, without being
    // asked by its owner; false when no open device has that name (or, but for
    // resumePlaying, it is not started). Message thread: the device's callback posts
    // what it learns, as it does when a driver calls it from a thread of its own.
    bool stopPlaying (const juce::String& deviceName);                    // stops calling back: audioDeviceStopped
    bool resumePlaying (const juce::String& deviceName);                  // plays again after stopPlaying
    bool reportError (const juce::String& deviceName, const juce::String& message);
    bool restartAt (const juce::String& deviceName, double sampleRate, int bufferSize);   // runs on at new figures
    // The callback the started device plays to, for a test thread that calls it as the
    // device's audio thread would (and stops calling it before the device is stopped);
    // null when not started.
    juce::AudioIODeviceCallback* callbackOf (const juce::String& deviceName) const;
    // The next close of the open device of that name runs the function first, on the
    // closing thread: a driver that runs the message loop while it closes.
    void runWhenClosed (const juce::String& deviceName, std::function<void()> function);

    int constructions (const juce::String& deviceName) const;   // devices made, held ones included
    int liveDevices() const;                                    // made and not yet deleted
    int scans() const;
    int controlPanelsShown() const;

    // What happened, in order: "scan", "begin <name>", "end <name>" around each
    // construction, "delete <name>".
    juce::StringArray events() const;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    struct State;

private:
    std::shared_ptr<State> state;
};

// Puts a device type into a list of types (SystemAudioDevices::types()) for the
// scope, at the front or the end, scanned once as the types in that list are, and
// takes it out and deletes it afterwards. A type at the front shadows a real type of
// the same name.
class ScopedDeviceType
{
public:
    enum class Where { front, back };

    ScopedDeviceType (juce::OwnedArray<juce::AudioIODeviceType>& types,
                      std::unique_ptr<ScriptedDeviceType> type,
                      Where where = Where::back);
    ~ScopedDeviceType();

    ScriptedDeviceType& operator*() const { return *type; }
    ScriptedDeviceType* operator->() const { return type; }

private:
    juce::OwnedArray<juce::AudioIODeviceType>& list;
    ScriptedDeviceType* type;
    JUCE_DECLARE_NON_COPYABLE (ScopedDeviceType)
};
}
