// The device side on its own, over a context that records what it is asked and says
// the engine is stopped: the scans that collapse into one, and the device a session
// asked for, taken once a scan lists it. The devices are a scripted type named like
// the exclusive ALSA type; scans run on their background jobs as in the program.
#include "ControllerTestSupport.h"
#include "controller/DeviceControl.h"
#include "engine/SystemAudioDevices.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedDeviceType;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
ScriptedDevice scripted (const juce::String& name)
{
    ScriptedDevice d;
    d.name = name;
    d.currentSampleRate = 48000.0;
    return d;
}

struct StoppedEngine final : DeviceControl::Context
{
    StoppedEngine()
    {
        for (int i = 0; i < 24; ++i)
            strips.emplace_back (i);
    }

    bool engineRunning() const override { return false; }
    bool engineStarting() const override { return false; }
    juce::AudioIODevice* openDevice() const override { return nullptr; }
    void startEngine (bool) override { ++starts; }
    void tearDown() override { ++teardowns; }
    std::vector<ChannelStrip>& channels() override { return strips; }
    juce::String& errorMessage() override { return error; }
    juce::String& noticeMessage() override { return notice; }
    void notifyChange (bool) override { ++changes; }
    const AliveToken& aliveToken() const override { return alive; }

    std::vector<ChannelStrip> strips;
    juce::String error, notice;
    int starts = 0, teardowns = 0, changes = 0;
    AliveToken alive = std::make_shared<std::atomic<bool>> (true);
};

class DeviceSide : public ::testing::Test
{
protected:
    ~DeviceSide() override
    {
        // The jobs use the scripted type and post to the device side: both go only once
        // every job is done.
        const auto alive = context.alive;
        runMessageLoopUntil ([&alive] { return alive.use_count() == 2; });
        context.alive->store (false);
    }

    bool scan()
    {
        bool done = false;
        devices.refreshDevicesThen ([&done] { done = true; });
        return runMessageLoopUntil ([&done] { return done; });
    }

    testing_support::TempHome home;
    ScopedDeviceType type { SystemAudioDevices::types(),
                            std::make_unique<ScriptedDeviceType> ("ALSA", std::vector { scripted ("Box") }),
                            ScopedDeviceType::Where::front };
    StoppedEngine context;
    DeviceControl devices { context };
};
}

// Guards against a scan per request while one runs, continuations that run before the
// scan that answers them or out of order, and a scan state left busy afterwards.
TEST_F (DeviceSide, ThreeRequestsDuringABlockedScanGiveExactlyOneMoreScanThenEveryContinuationInOrder)
{
    devices.setWantedDevice (juce::String ("ALSA:Elsewhere"), juce::String ("Elsewhere"));   // nothing chosen: no probes
    type->holdNextConstruction ("Box");
    juce::StringArray ran;
    devices.refreshDevicesThen ([&ran] { ran.add ("first"); });
    ASSERT_TRUE (type->waitForHeldConstruction (testing_support::patientMs));

    devices.refreshDevicesThen ([&ran] { ran.add ("second"); });
    devices.refreshDevicesThen ({});
    devices.refreshDevicesThen ([&ran] { ran.add ("third"); });
    const int scansBefore = type->scans();

    type->releaseHeldConstruction();
    ASSERT_TRUE (runMessageLoopUntil ([&ran] { return ran.size() == 3; }));
    EXPECT_EQ (ran.joinIntoString (","), "first,second,third");
    EXPECT_EQ (type->scans() - scansBefore, 1);   // the blocked one had scanned already
    runMessageLoopFor (100);
    EXPECT_EQ (type->scans() - scansBefore, 1);

    // Nothing is left running: the next request scans at once and answers by itself.
    EXPECT_TRUE (scan());
    EXPECT_EQ (type->scans() - scansBefore, 2);
    EXPECT_EQ (ran.size(), 3);
}

// Guards against the awaited device being replaced by the first listed one while it is
// missing, being started when it comes back, or coming back without its buffer sizes.
TEST_F (DeviceSide, TheDeviceASessionAskedForIsTakenOnceItIsListedWithoutStarting)
{
    devices.setWantedDevice (juce::String ("ALSA:Stage"), juce::String ("Stage box"));
    context.error = "old error";
    context.notice = "old notice";

    ASSERT_TRUE (scan());
    EXPECT_FALSE (devices.selectedDevice().has_value());   // Box is listed, but not asked for
    EXPECT_EQ (devices.wantedDeviceId().value_or (""), "ALSA:Stage");
    EXPECT_EQ (context.error, "old error");

    type->setScript ({ scripted ("Box"), scripted ("Stage") });
    ASSERT_TRUE (scan());
    ASSERT_TRUE (devices.selectedDevice().has_value());
    EXPECT_EQ (devices.selectedDevice()->id, "ALSA:Stage");
    EXPECT_EQ (devices.wantedDeviceName().value_or (""), "Stage");   // the listed name
    EXPECT_TRUE (context.error.isEmpty());
    EXPECT_TRUE (context.notice.isEmpty());
    EXPECT_EQ (context.starts, 0);
    EXPECT_EQ (context.teardowns, 0);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return devices.supportedBufferRange().has_value(); }));
    EXPECT_EQ (countLogLines ("Buffer sizes the device offers: 64 - 512"), 1);
}
