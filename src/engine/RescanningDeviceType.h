#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <mutex>

// A device type whose every scan starts from a freshly made JUCE type.
//
// JUCE's ALSA type enumerates the sound cards at its first scan only, so a card
// plugged in later would never be listed, nor could it be opened. Here each scan
// makes a new inner type and scans it; the previous one stays alive for as long as a
// call that began on it is still running, so a device can be made on one thread
// while another scans. An inner type is never scanned twice, so its lists never
// change under a reader.
//
// Suitable for types whose devices do not refer back to the type that made them and
// that report no list changes of their own (both hold for ALSA).
class RescanningDeviceType final : public juce::AudioIODeviceType
{
public:
    using Factory = std::function<std::unique_ptr<juce::AudioIODeviceType>()>;

    // Null when the factory makes no type. The type takes the inner type's name.
    static std::unique_ptr<RescanningDeviceType> create (Factory factory);

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    // How many inner types have been made so far (the first one included).
    int innerTypesMade() const;

private:
    RescanningDeviceType (Factory factory, std::unique_ptr<juce::AudioIODeviceType> first);
    std::shared_ptr<juce::AudioIODeviceType> current() const;

    const Factory factory;
    mutable std::mutex mutex;
    std::shared_ptr<juce::AudioIODeviceType> inner;
    bool innerScanned = false;
    int made = 1;
};
