// A pass-through plugin that misbehaves on purpose, chosen by the name of the bundle
// it was loaded from: a copy named TenvoraTestCrash crashes the process as soon as
// the module is loaded, one named TenvoraTestHang never returns from loading (it
// sleeps), one named TenvoraTestBusy never returns either and keeps a core busy. The
// scanner's tests use these to show that a bad plugin cannot take the program down.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace
{
void faultMarker() {}

struct FaultOnLoad
{
    FaultOnLoad()
    {
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&faultMarker), &info) == 0 || info.dli_fname == nullptr)
            return;

        const std::string path (info.dli_fname);
        if (path.find ("TenvoraTestCrash") != std::string::npos)
            std::raise (SIGSEGV);

        if (path.find ("TenvoraTestHang") != std::string::npos)
            for (;;)
                ::sleep (3600);

        if (path.find ("TenvoraTestBusy") != std::string::npos)
            for (std::atomic<unsigned long> spins { 0 };;)
                spins.fetch_add (1, std::memory_order_relaxed);
    }
};

const FaultOnLoad faultOnLoad;
}

class FaultyProcessor final : public juce::AudioProcessor
{
public:
    FaultyProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Tenvora Test Faulty"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new FaultyProcessor(); }
