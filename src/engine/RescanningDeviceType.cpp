/*
 * Forwards device queries to an inner type held by shared pointer, and replaces that type on each
 * scan after the first. The mutex guards just the pointer, the scanned flag and the counter. The
 * factory and the inner types' own calls run outside it, so a slow scan does not hold up a lookup.
 */
#include "engine/RescanningDeviceType.h"

std::unique_ptr<RescanningDeviceType> RescanningDeviceType::create (Factory factory)
{
    if (factory == nullptr)
        return {};

    auto first = factory();
    if (first == nullptr)
        return {};

    return std::unique_ptr<RescanningDeviceType> (new RescanningDeviceType (std::move (factory), std::move (first)));
}

// The base class is initialised first, so the name is read before `first` is moved from.
RescanningDeviceType::RescanningDeviceType (Factory f, std::unique_ptr<juce::AudioIODeviceType> first)
    : juce::AudioIODeviceType (first->getTypeName()), factory (std::move (f)), inner (std::move (first))
{
}

// The returned copy shares ownership, which keeps the type alive through the caller's call even if
// a scan swaps it out.
std::shared_ptr<juce::AudioIODeviceType> RescanningDeviceType::current() const
{
    const std::lock_guard lock (mutex);
    return inner;
}

void RescanningDeviceType::scanForDevices()
{
    std::shared_ptr<juce::AudioIODeviceType> fresh;
    {
        const std::lock_guard lock (mutex);
        // Tested and set under one lock, so two overlapping scans cannot both claim the first
        // type.
        if (! innerScanned)
        {
            // The type made at creation has not been scanned yet: use it.
            innerScanned = true;
            fresh = inner;
        }
    }

    if (fresh != nullptr)
    {
        fresh->scanForDevices();
        return;
    }

    fresh = factory();
    if (fresh == nullptr)
        return;   // keep the last list

    // Scanned before it is published, so readers meet a finished list.
    fresh->scanForDevices();

    // Declared outside the locked block so that the old type is destroyed after the mutex is
    // released.
    std::shared_ptr<juce::AudioIODeviceType> previous;
    {
        const std::lock_guard lock (mutex);
        previous = std::exchange (inner, std::move (fresh));
        ++made;
    }
    // `previous` goes here, or later with the last call still using it.
}

juce::StringArray RescanningDeviceType::getDeviceNames (bool wantInputNames) const
{
    return current()->getDeviceNames (wantInputNames);
}

int RescanningDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return current()->getDefaultDeviceIndex (forInput);
}

int RescanningDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return current()->getIndexOfDevice (device, asInput);
}

bool RescanningDeviceType::hasSeparateInputsAndOutputs() const
{
    return current()->hasSeparateInputsAndOutputs();
}

juce::AudioIODevice* RescanningDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    return current()->createDevice (outputDeviceName, inputDeviceName);
}

int RescanningDeviceType::innerTypesMade() const
{
    const std::lock_guard lock (mutex);
    return made;
}
