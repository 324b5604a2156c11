// The device layer against scripted device types: listing, ids, the caches and open
// counts of exclusive (ALSA) devices, and the probe lock between background probes
// and the engine's start.
#include "engine/RescanningDeviceType.h"
#include "engine/SystemAudioDevices.h"
#include "support/ScriptedDeviceType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
std::unique_ptr<ScriptedDeviceType> scripted (const juce::String& typeName, std::vector<ScriptedDevice> devices)
{
    return std::make_unique<ScriptedDeviceType> (typeName, std::move (devices));
}

// The listed devices of the types whose names are given (the real ALSA and JACK types
// are in the list too, and list whatever this machine has).
std::vector<DeviceEntry> listedUnder (std::initializer_list<const char*> typeNames)
{
    std::vector<DeviceEntry> result;
    for (const auto& entry : SystemAudioDevices::listDevices())
        for (const char* typeName : typeNames)
            if (entry.id.startsWith (juce::String (typeName) + ":"))
                result.push_back (entry);
    return result;
}

std::optional<DeviceEntry> findListed (const juce::String& id)
{
    for (const auto& entry : SystemAudioDevices::listDevices())
        if (entry.id == id)
            return entry;
    return std::nullopt;
}

ScriptedDevice device (const char* name, int inputs, int outputs)
{
    ScriptedDevice d;
    d.name = name;
    d.inputs = inputs;
    d.outputs = outputs;
    return d;
}

ScriptedDevice inputOnly (ScriptedDevice d)
{
    d.listedAsOutput = false;
    return d;
}

ScriptedDevice outputOnly (ScriptedDevice d)
{
    d.listedAsInput = false;
    return d;
}

ScriptedDevice withBufferSizes (ScriptedDevice d, juce::Array<int> sizes)
{
    d.bufferSizes = std::move (sizes);
    return d;
}
}

TEST (SystemAudioDevices, OffersAlsaThenJack)
{
    juce::StringArray names;
    for (auto* type : SystemAudioDevices::types())
        names.add (type->getTypeName());

    EXPECT_EQ (names, juce::StringArray ({ "ALSA", "JACK" }));
    EXPECT_EQ (SystemAudioDevices::deviceId ("JACK", "system"), "JACK:system");
    EXPECT_TRUE (SystemAudioDevices::isExclusive ("ALSA:hw:1,0"));
    EXPECT_FALSE (SystemAudioDevices::isExclusive ("JACK:system"));
}

TEST (SystemAudioDevices, ListsOutputsThenInputOnlyDevicesOncePerTypeAndLeavesOutSilentOnes)
{
    auto ghost = device ("Ghost", 2, 2);
    ghost.makeable = false;

    ScopedDeviceType first (SystemAudioDevices::types(),
                            scripted ("ListA", { inputOnly (device ("Mic Pre", 4, 0)),
                                                 device ("Desk", 8, 8),
                                                 device ("Dead", 0, 0),
                                                 ghost,
                                                 outputOnly (device ("Monitor", 0, 2)) }));
    ScopedDeviceType second (SystemAudioDevices::types(), scripted ("ListB", { device ("Desk", 2, 6) }));

    const std::vector<DeviceEntry> expected {
        { "ListA:Desk", "Desk", 8, 8 },
        { "ListA:Monitor", "Monitor", 0, 2 },
        { "ListA:Mic Pre", "Mic Pre", 4, 0 },   // only an input name: after the outputs
        { "ListB:Desk", "Desk", 2, 6 },         // same name, other type, other id
    };
    EXPECT_EQ (listedUnder ({ "ListA", "ListB" }), expected);

    // Every probe device was deleted again; the one that makes none was asked once.
    EXPECT_EQ (first->liveDevices(), 0);
    EXPECT_EQ (first->constructions ("Desk"), 1);
    EXPECT_EQ (first->constructions ("Ghost"), 0);
}

TEST (SystemAudioDevices, AnIdOfNoTypeGivesNothing)
{
    EXPECT_EQ (SystemAudioDevices::createDevice ("Nowhere:Box"), nullptr);
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("Nowhere:Box"), std::nullopt);
    EXPECT_FALSE (SystemAudioDevices::showControlPanel ("Nowhere:Box"));
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("Nowhere:Box"));
    SystemAudioDevices::releaseDevice ("Nowhere:Box");   // harmless
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("Nowhere:Box"));
}

TEST (SystemAudioDevices, BufferSizeRangeIsTheFirstAndLastOfferedSize)
{
    ScopedDeviceType sizes (SystemAudioDevices::types(),
                            scripted ("Sizes", { withBufferSizes (device ("Wide", 2, 2), { 32, 64, 1024 }),
                                                 withBufferSizes (device ("None", 2, 2), {}) }));
    // Two types of one name: a device that offers no sizes under the first is asked
    // under the next.
    ScopedDeviceType twinA (SystemAudioDevices::types(), scripted ("Twin", { withBufferSizes (device ("Box", 2, 2), {}) }));
    ScopedDeviceType twinB (SystemAudioDevices::types(), scripted ("Twin", { withBufferSizes (device ("Box", 2, 2), { 128, 256 }) }));

    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("Sizes:Wide"), (SystemAudioDevices::BufferRange { 32, 1024 }));
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("Sizes:None"), std::nullopt);
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("Sizes:Missing"), std::nullopt);
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("Twin:Box"), (SystemAudioDevices::BufferRange { 128, 256 }));
    EXPECT_EQ (sizes->liveDevices(), 0);
}

TEST (SystemAudioDevices, ASharedDeviceIsNeverCountedOpen)
{
    ScopedDeviceType shared (SystemAudioDevices::types(), scripted ("Shared", { device ("Bus", 2, 2) }));

    auto made = SystemAudioDevices::createDevice ("Shared:Bus");
    ASSERT_NE (made, nullptr);
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("Shared:Bus"));

    // Probes of a shared device make another instance, as they would of a JACK one.
    EXPECT_TRUE (findListed ("Shared:Bus").has_value());
    EXPECT_EQ (shared->constructions ("Bus"), 2);

    made.reset();
    SystemAudioDevices::releaseDevice ("Shared:Bus");
}

TEST (SystemAudioDevices, ShowsTheDriversControlPanelWithATemporaryDevice)
{
    auto withPanel = device ("Mixer", 2, 2);
    withPanel.controlPanel = true;
    ScopedDeviceType panel (SystemAudioDevices::types(), scripted ("Panel", { withPanel, device ("Plain", 2, 2) }));

    EXPECT_TRUE (SystemAudioDevices::showControlPanel ("Panel:Mixer"));
    EXPECT_FALSE (SystemAudioDevices::showControlPanel ("Panel:Plain"));
    EXPECT_EQ (panel->controlPanelsShown(), 1);
    EXPECT_EQ (panel->liveDevices(), 0);
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("Panel:Mixer"));
}

//==============================================================================
// ALSA devices are exclusive. A scripted type named "ALSA" in front of the real one
// stands in for a sound card. The caches are process-wide: each test has its own card.
namespace
{
std::unique_ptr<ScopedDeviceType> soundCard (ScriptedDevice card)
{
    return std::make_unique<ScopedDeviceType> (SystemAudioDevices::types(), scripted ("ALSA", { std::move (card) }),
                                               ScopedDeviceType::Where::front);
}
}

TEST (ExclusiveDevices, WhileOpenProbesAreAnsweredFromTheCachesUntilTheLastRelease)
{
    const auto alsa = soundCard (withBufferSizes (device ("Card", 2, 4), { 64, 128, 512 }));
    const DeviceEntry card { "ALSA:Card", "Card", 2, 4 };
    const SystemAudioDevices::BufferRange range { 64, 512 };

    EXPECT_EQ (findListed ("ALSA:Card"), card);
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("ALSA:Card"), range);
    EXPECT_EQ ((*alsa)->constructions ("Card"), 2);

    auto first = SystemAudioDevices::createDevice ("ALSA:Card");
    auto second = SystemAudioDevices::createDevice ("ALSA:Card");
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (SystemAudioDevices::isDeviceOpen ("ALSA:Card"));
    EXPECT_EQ ((*alsa)->constructions ("Card"), 4);

    // Answered from the caches: no further instance of the card is made.
    EXPECT_EQ (findListed ("ALSA:Card"), card);
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange ("ALSA:Card"), range);
    EXPECT_EQ ((*alsa)->constructions ("Card"), 4);

    second.reset();
    SystemAudioDevices::releaseDevice ("ALSA:Card");
    EXPECT_TRUE (SystemAudioDevices::isDeviceOpen ("ALSA:Card"));
    EXPECT_EQ (findListed ("ALSA:Card"), card);
    EXPECT_EQ ((*alsa)->constructions ("Card"), 4);

    first.reset();
    SystemAudioDevices::releaseDevice ("ALSA:Card");
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("ALSA:Card"));
    EXPECT_EQ (findListed ("ALSA:Card"), card);
    EXPECT_EQ ((*alsa)->constructions ("Card"), 5);

    // A release too many changes nothing.
    SystemAudioDevices::releaseDevice ("ALSA:Card");
    EXPECT_FALSE (SystemAudioDevices::isDeviceOpen ("ALSA:Card"));
}

TEST (ExclusiveDevices, ADeviceOpenedBeforeAnyProbeIsLeftOutUntilReleased)
{
    // A name of its own for every run: a card probed once stays in the caches.
    static int run = 0;
    const juce::String name = "Fresh " + juce::String (++run);
    const juce::String id = "ALSA:" + name;
    const auto alsa = soundCard (device (name.toRawUTF8(), 2, 2));

    auto opened = SystemAudioDevices::createDevice (id);
    ASSERT_NE (opened, nullptr);

    EXPECT_EQ (findListed (id), std::nullopt);
    EXPECT_EQ (SystemAudioDevices::bufferSizeRange (id), std::nullopt);
    EXPECT_EQ ((*alsa)->constructions (name), 1);

    opened.reset();
    SystemAudioDevices::releaseDevice (id);
    EXPECT_EQ (findListed (id), (DeviceEntry { id, name, 2, 2 }));
}

//==============================================================================
TEST (SystemAudioDevices, TheStartGoesAheadPastAProbeThatHoldsTheLockWhileOtherProbesWait)
{
    ScopedDeviceType slow (SystemAudioDevices::types(), scripted ("Slow", { device ("Box", 2, 2) }));
    slow->holdNextConstruction ("Box");

    // A device scan whose driver takes its time, holding the probe lock.
    std::atomic<bool> scanDone { false };
    std::thread scan ([&] { SystemAudioDevices::listDevices(); scanDone = true; });
    ASSERT_TRUE (slow->waitForHeldConstruction (10000));

    // The engine's start waits for the lock for a while, then makes its device anyway.
    const auto wait = std::chrono::milliseconds (200);
    const auto began = std::chrono::steady_clock::now();
    auto started = SystemAudioDevices::createDevice ("Slow:Box", wait);
    EXPECT_GE (std::chrono::steady_clock::now() - began, wait);
    ASSERT_NE (started, nullptr);
    EXPECT_FALSE (scanDone);

    // Other probes wait for the lock.
    auto range = std::async (std::launch::async, [] { return SystemAudioDevices::bufferSizeRange ("Slow:Box"); });
    auto listing = std::async (std::launch::async, [] { return listedUnder ({ "Slow" }); });
    EXPECT_EQ (range.wait_for (std::chrono::milliseconds (150)), std::future_status::timeout);
    EXPECT_EQ (listing.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);
    EXPECT_EQ (slow->constructions ("Box"), 2);

    const auto beforeRelease = slow->events();
    slow->releaseHeldConstruction();
    scan.join();
    EXPECT_EQ (range.get(), (SystemAudioDevices::BufferRange { 64, 512 }));
    EXPECT_EQ (listing.get(), (std::vector<DeviceEntry> { { "Slow:Box", "Box", 2, 2 } }));

    // Up to the release only the scan's and the start's own work had happened.
    EXPECT_EQ (beforeRelease, juce::StringArray ({ "scan", "scan", "begin Box", "scan", "begin Box", "end Box" }));
    const auto after = slow->events();
    ASSERT_GT (after.size(), 8);
    EXPECT_EQ (after[6], "end Box");      // the held construction finishes first
    EXPECT_EQ (after[7], "delete Box");   // and is deleted before the lock goes to a waiting probe

    started.reset();
}

TEST (ExclusiveDevices, AProbeThatWaitedForTheLockWhileTheStartOpenedTheDeviceMakesNoSecondInstance)
{
    ScopedDeviceType alsa (SystemAudioDevices::types(),
                           scripted ("ALSA", { device ("Sluggish", 2, 2), device ("Stage", 2, 2) }),
                           ScopedDeviceType::Where::front);
    alsa->holdNextConstruction ("Sluggish");
    std::thread scan ([] { SystemAudioDevices::listDevices(); });
    ASSERT_TRUE (alsa->waitForHeldConstruction (10000));

    // A buffer-size probe finds the card closed and waits for the lock...
    auto range = std::async (std::launch::async, [] { return SystemAudioDevices::bufferSizeRange ("ALSA:Stage"); });
    EXPECT_EQ (range.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);

    // ...while the start goes ahead and opens it.
    auto opened = SystemAudioDevices::createDevice ("ALSA:Stage", std::chrono::milliseconds (50));
    ASSERT_NE (opened, nullptr);

    alsa->releaseHeldConstruction();
    scan.join();
    EXPECT_EQ (range.get(), std::nullopt);   // nothing cached yet for the open card
    EXPECT_EQ (alsa->constructions ("Stage"), 1);

    opened.reset();
    SystemAudioDevices::releaseDevice ("ALSA:Stage");
}

//==============================================================================
TEST (RescanningDeviceType, EachScanSeesTheDevicesAsTheyAreNow)
{
    std::vector<ScriptedDevice> hardware { device ("Onboard", 2, 2) };
    int typesMade = 0;

    auto type = RescanningDeviceType::create ([&] {
        ++typesMade;
        return std::make_unique<ScriptedDeviceType> ("Cards", hardware);
    });
    ASSERT_NE (type, nullptr);
    EXPECT_EQ (type->getTypeName(), "Cards");

    type->scanForDevices();
    EXPECT_EQ (type->getDeviceNames(), juce::StringArray ({ "Onboard" }));
    std::unique_ptr<juce::AudioIODevice> onboard (type->createDevice ("Onboard", "Onboard"));
    ASSERT_NE (onboard, nullptr);

    hardware.push_back (device ("USB Interface", 8, 8));
    type->scanForDevices();
    EXPECT_EQ (type->getDeviceNames (true), juce::StringArray ({ "Onboard", "USB Interface" }));
    std::unique_ptr<juce::AudioIODevice> usb (type->createDevice ("USB Interface", "USB Interface"));
    ASSERT_NE (usb, nullptr);
    EXPECT_EQ (usb->getInputChannelNames().size(), 8);

    // A device made before the rescan outlives the type that made it.
    EXPECT_EQ (onboard->getOutputChannelNames().size(), 2);
    EXPECT_EQ (typesMade, 2);
    EXPECT_EQ (type->innerTypesMade(), 2);

    EXPECT_EQ (RescanningDeviceType::create ([] { return std::unique_ptr<juce::AudioIODeviceType>(); }), nullptr);
}
