// The load statistics on their own: the statistics line and its verdicts, dropout
// counting, the dropout indicator, the fresh start once the engine has settled and
// the meter display. A real RoutingEngine and LevelStore whose figures the test sets
// as the audio thread would, a scripted device whose missed deadlines it sets, a
// clock of its own and a context that records what the statistics ask of it; each
// timer step is called directly with its time.
#include "ControllerTestSupport.h"
#include "controller/LoadStatistics.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using controller_test::countLogLines;
using controller_test::logMessages;
using testing_support::ScriptedDevice;
using testing_support::ScriptedDeviceType;

namespace
{
struct RecordingContext final : LoadStatistics::Context
{
    void notifyChange (bool edited) override { ++(edited ? edits : changes); }
    void showNotice (const juce::String& text) override { notices.add (text); }
    void pluginLatencyChanged() override { ++latencyChanges; }
    void engineSettled() override { ++settled; }
    int deviceBufferSize() const override { return 256; }

    int changes = 0, edits = 0, latencyChanges = 0, settled = 0;
    juce::StringArray notices;
};

struct NoEvents final : RoutingEngine::Listener
{
    void engineDeviceRestarted (double, int) override {}
    void engineDeviceStoppedUnexpectedly() override {}
    void engineDeviceFailed (const juce::String&) override {}
};

class Statistics : public ::testing::Test
{
protected:
    Statistics()
    {
        ScriptedDevice box;
        box.name = "Box";
        box.xruns = xruns;
        type = std::make_unique<ScriptedDeviceType> ("Scripted", std::vector { box });
        type->scanForDevices();
        device.reset (type->createDevice ("Box", "Box"));
    }

    // The engine started at the clock's time.
    void start()
    {
        statistics.engineStarted (*device, 48000.0, 256);
        ASSERT_TRUE (statistics.resetPending());
    }

    // Meter m of strip 0 shows that peak, as after the audio thread raised it.
    void show (int meter, float peak)
    {
        levels.raise (meter, 0, peak, peak);
        statistics.updateMeterDisplay();
        ASSERT_EQ (statistics.meterDisplay()[0].meters[(size_t) meter].peak, peak);
    }

    void tick (double at) { statistics.tickLoad (device.get(), at); }

    static juce::String lastStatisticsLine()
    {
        juce::String found;
        for (const auto& m : logMessages())
            if (m.startsWith ("Core Audio reports "))
                found = m;
        return found;
    }

    testing_support::TempHome home;
    double now = 1000.0;
    RecordingContext context;
    LevelStore levels { 24 };
    NoEvents events;
    RoutingEngine engine { levels, events };
    LoadStatistics statistics { context, engine, levels, [this] { return now; } };
    std::shared_ptr<std::atomic<int>> xruns = std::make_shared<std::atomic<int>> (0);
    std::unique_ptr<ScriptedDeviceType> type;
    std::unique_ptr<juce::AudioIODevice> device;
};
}

// Guards against missed deadlines counted while the plugins settle in, or a statistics
// line that leaves out or misstates its figures.
TEST_F (Statistics, MissedDeadlinesWhileSettlingAreLoggedButNotCounted)
{
    start();
    show (LevelStore::outputLeft, 0.5f);
    engine.loadAverage = 0.424;
    engine.loadPeak = 0.9;
    xruns->store (2);

    tick (1002.0);
    EXPECT_EQ (lastStatisticsLine(),
               "Core Audio reports 2 missed deadline(s) - DSP 42% (worst block 90%), signal 0.500, engine saw 0 late "
               "(0 blocks over their time since the last line), buffer 256, running for 2.0 s - not counted: still settling");
    EXPECT_EQ (statistics.dropouts(), 0);
    EXPECT_DOUBLE_EQ (statistics.dspLoad(), 0.424);
    EXPECT_DOUBLE_EQ (statistics.worstBlockLoad(), 0.9);

    tick (1002.1);   // no new missed deadlines: no new line
    EXPECT_EQ (countLogLines ("Core Audio reports "), 1);
}

// Guards against dropouts counted while every meter is below the playing level.
TEST_F (Statistics, MissedDeadlinesWithNothingPlayingAreNotCounted)
{
    start();
    show (LevelStore::outputLeft, 0.002f);
    engine.lateCount = 1;
    tick (1009.9);
    engine.lateCount = 2;
    xruns->store (1);
    tick (1010.0);
    EXPECT_TRUE (lastStatisticsLine().endsWith (" - not counted: nothing was playing")) << lastStatisticsLine();
    EXPECT_EQ (statistics.dropouts(), 0);
}

// Guards against dropouts counted for missed deadlines the engine itself saw nothing late of.
TEST_F (Statistics, MissedDeadlinesThatTheEngineSawNothingOfAreNotCounted)
{
    start();
    show (LevelStore::inputRight, 0.01f);
    xruns->store (3);
    tick (1010.0);
    EXPECT_TRUE (lastStatisticsLine().endsWith (" - not counted: the engine saw nothing late")) << lastStatisticsLine();
    EXPECT_EQ (statistics.dropouts(), 0);
}

// Guards against late blocks gathered across gaps longer than half a second.
TEST_F (Statistics, LateBlocksMoreThanHalfASecondApartAreNotGathered)
{
    start();
    show (LevelStore::outputLeft, 0.5f);
    engine.lateCount = 1;
    tick (1009.0);
    engine.lateCount = 2;
    xruns->store (3);
    tick (1009.625);   // past the window the first late block opened
    EXPECT_TRUE (lastStatisticsLine().contains ("engine saw 0 late")) << lastStatisticsLine();
    EXPECT_TRUE (lastStatisticsLine().endsWith (" - not counted: the engine saw nothing late")) << lastStatisticsLine();
    EXPECT_EQ (statistics.dropouts(), 0);
}

// Guards against late blocks counted beyond the missed deadlines, blocks over their
// time counted twice across lines, or an indicator that falls back too early or never.
TEST_F (Statistics, LateBlocksThatKeepComingCountAsDropoutsWithTheMissedDeadlines)
{
    start();
    show (LevelStore::outputLeft, 0.5f);
    engine.overlongCount = 4;

    // A first late block opens the window and is not kept; the next, within 0.5 s, is.
    engine.lateCount = 1;
    tick (1009.875);
    engine.lateCount = 2;
    xruns->store (3);
    const int changesBefore = context.changes;
    tick (1010.0);

    EXPECT_TRUE (lastStatisticsLine().contains ("engine saw 1 late (4 blocks over their time since the last line)"))
        << lastStatisticsLine();
    EXPECT_TRUE (lastStatisticsLine().endsWith (" - counted 1")) << lastStatisticsLine();
    EXPECT_EQ (statistics.dropouts(), 1);
    EXPECT_TRUE (statistics.dropoutRecent());
    EXPECT_EQ (context.changes, changesBefore + 1);

    // The counted late block is used up, and the next line counts only the blocks over
    // their time since this one.
    engine.overlongCount = 6;
    xruns->store (4);
    tick (1010.125);
    EXPECT_TRUE (lastStatisticsLine().contains ("engine saw 0 late (2 blocks over their time since the last line)"))
        << lastStatisticsLine();
    EXPECT_EQ (statistics.dropouts(), 1);

    // The indicator falls back on the first tick more than 1.5 s after the dropout.
    statistics.tickDropoutIndicator (1011.5);
    EXPECT_TRUE (statistics.dropoutRecent());
    statistics.tickDropoutIndicator (1011.625);
    EXPECT_FALSE (statistics.dropoutRecent());
    EXPECT_EQ (context.changes, changesBefore + 2);
}

// Guards against statistics kept from before the plugins settled, a reset before they
// have, a reset that happens twice, or a reset that forgets where the device's count stood.
TEST_F (Statistics, TheFirstSettledBlockStartsTheStatisticsAfresh)
{
    start();
    show (LevelStore::outputLeft, 0.7f);
    // A dropout counted before the engine settled.
    engine.lateCount = 1;
    tick (1009.875);
    engine.lateCount = 2;
    xruns->store (1);
    tick (1010.0);
    ASSERT_EQ (statistics.dropouts(), 1);
    engine.lateCount = 7;
    engine.loadPeak = 0.8;
    levels.raise (LevelStore::outputRight, 3, 0.6f, 0.5f);
    xruns->store (9);

    statistics.tickSettling (device.get());   // not settled yet
    EXPECT_TRUE (statistics.resetPending());
    EXPECT_EQ (context.settled, 0);
    EXPECT_EQ (statistics.dropouts(), 1);

    engine.settled = true;
    const int changesBefore = context.changes;
    statistics.tickSettling (device.get());
    EXPECT_FALSE (statistics.resetPending());
    EXPECT_EQ (context.settled, 1);
    EXPECT_EQ (context.changes, changesBefore + 1);
    EXPECT_EQ (statistics.dropouts(), 0);
    EXPECT_FALSE (statistics.dropoutRecent());
    EXPECT_EQ (statistics.dspLoad(), 0.0);
    EXPECT_EQ (engine.lateCount.load(), 0);
    EXPECT_EQ (engine.loadPeak.load(), 0.0);
    EXPECT_EQ (levels.take (LevelStore::outputRight, 3).peak, 0.0f);
    EXPECT_EQ (statistics.meterDisplay()[0].meters[LevelStore::outputLeft].peak, 0.0f);

    // The device's missed deadlines so far are no news; one more is.
    tick (1010.5);
    EXPECT_EQ (countLogLines ("Core Audio reports "), 1);
    xruns->store (10);
    tick (1010.625);
    EXPECT_TRUE (lastStatisticsLine().startsWith ("Core Audio reports 1 missed deadline(s)")) << lastStatisticsLine();

    statistics.tickSettling (device.get());   // once per start
    EXPECT_EQ (context.settled, 1);
}

// Guards against the running figures being reset when the engine settled after it stopped.
TEST_F (Statistics, SettlingWithoutARunningDeviceOnlyEndsTheEdit)
{
    start();
    show (LevelStore::outputLeft, 0.7f);
    engine.lateCount = 1;
    tick (1009.875);
    engine.lateCount = 2;
    xruns->store (1);
    tick (1010.0);
    ASSERT_EQ (statistics.dropouts(), 1);

    engine.settled = true;
    statistics.tickSettling (nullptr);
    EXPECT_EQ (context.settled, 1);
    EXPECT_FALSE (statistics.resetPending());
    EXPECT_EQ (statistics.dropouts(), 1);
}

// Guards against a meter that decays at another rate, never reaches nothing, or asks
// for repaints when nothing changed.
TEST_F (Statistics, AFullScalePeakDecaysToNothingAfter86Updates)
{
    levels.raise (LevelStore::outputLeft, 3, 1.0f, 0.5f);
    EXPECT_TRUE (statistics.updateMeterDisplay());
    const auto& shown = statistics.meterDisplay()[3].meters[LevelStore::outputLeft];
    EXPECT_EQ (shown.peak, 1.0f);
    EXPECT_FLOAT_EQ (shown.rms, 0.3f);   // rises by 0.6 of the distance

    for (int i = 1; i < 86; ++i)
        ASSERT_TRUE (statistics.updateMeterDisplay()) << i;
    EXPECT_GT (shown.peak, 0.0f);

    EXPECT_TRUE (statistics.updateMeterDisplay());
    EXPECT_EQ (shown.peak, 0.0f);
    EXPECT_EQ (shown.rms, 0.0f);
    EXPECT_FALSE (statistics.updateMeterDisplay());   // nothing left to repaint
}

// Guards against a stop that clears the meters without one repaint, or repaints ever after.
TEST_F (Statistics, AStopClearsTheMetersAndAsksForOneRepaint)
{
    start();
    levels.raise (LevelStore::inputLeft, 5, 0.4f, 0.2f);
    show (LevelStore::outputLeft, 0.5f);
    engine.loadPeak = 0.3;
    tick (1001.0);
    ASSERT_GT (statistics.worstBlockLoad(), 0.0);

    statistics.engineStopped();
    EXPECT_FALSE (statistics.resetPending());
    EXPECT_EQ (statistics.worstBlockLoad(), 0.0);
    EXPECT_EQ (levels.take (LevelStore::inputLeft, 5).peak, 0.0f);
    EXPECT_EQ (statistics.meterDisplay()[0].meters[LevelStore::outputLeft].peak, 0.0f);
    EXPECT_TRUE (statistics.updateMeterDisplay());
    EXPECT_FALSE (statistics.updateMeterDisplay());
}
