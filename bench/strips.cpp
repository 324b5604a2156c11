// The main window's meter frames: one page of 24 strips (1549 px high at scale 1) in
// the real main window with a real host controller, every one of the 48 shown meters
// moving in every frame (the level store raised before each tick, as the engine would),
// against the same window idle and beside a repaint of the whole window per frame, all
// in one run, at interface scales 1 and 2 (and at scale 2 in a window no higher than a
// 1600 px screen, which shows only some of the strips).
//
// A frame is driven directly, as the 33 ms timer and the window's repaint would: the
// meter tick, then the window peer's performAnyPendingRepaintsNow (the framework's
// painting and the upload to the X server). Its cost is the message thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID) over the two; the message loop never runs in between.
//
// Run it on an X server without the shared-memory extension, so that every frame's
// upload is made in the frame (with shared memory the framework skips a paint while
// the server has not yet taken the last one), large enough for the window at scale 2:
//
//   Xvfb :62 -screen 0 2400x3400x24 -nolisten tcp -extension MIT-SHM &
//   DISPLAY=:62 build/<dir>/bench/bench_strips
//
// Counters, milliseconds per frame: idle_ms (nothing changes), meters_ms (48 meters
// move), whole_ms (the whole window repainted), above_idle_ms = meters - idle, and
// above_idle_core = above_idle_ms / 33.3 ms, the share of one core above idle at 30 Hz.
#include "app/MainWindow.h"
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "ui/kit/ScaledHolder.h"
#include "ui/kit/Theme.h"
#include "ui/main/MainComponent.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <iostream>

extern "C" void tenvoraPrepareXlibForTests (void);

namespace
{
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

struct Window
{
    Window()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (home.home().getChildFile ("Bench.settings"), options);
        host = std::make_unique<HostController>();
        window = std::make_unique<MainWindow> (*host, monitor, settings.get());
        window->setChannelsPerPage (24);
        testing_support::runMessageLoopUntil ([this] { return window->isShowing(); });
        testing_support::runMessageLoopFor (300);
    }

    ~Window()
    {
        window.reset();
        const auto alive = host->aliveToken();
        host.reset();
        testing_support::runMessageLoopUntil ([&alive] { return alive.use_count() == 1; });
    }

    MainComponent& view() { return window->mainComponent(); }

    void raiseMeters (int frame)
    {
        auto& levels = host->routingEngine().levels;
        for (int c = 0; c < HostController::numChannels; ++c)
        {
            const float v = 0.3f + 0.25f * std::sin (0.37f * (float) frame + 0.5f * (float) c);
            for (int m = 0; m < LevelStore::numMeters; ++m)
                levels.raise (m, c, v, v * 0.7f);
        }
    }

    // One frame; its thread CPU time in seconds.
    double frame()
    {
        const double start = threadSeconds();
        view().timerTick();
        if (auto* peer = window->getPeer())
            peer->performAnyPendingRepaintsNow();
        return threadSeconds() - start;
    }

    testing_support::TempHome home;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainWindow> window;
};

Window* shown = nullptr;

void MeterFrames (benchmark::State& state)
{
    auto& w = *shown;
    const float scale = (float) state.range (0) / 100.0f;
    // The window's height on the screen: 0 for the whole page, else at most that many
    // pixels, as on a screen of that height where only some strips are shown.
    const int screenHeight = (int) state.range (1);
    w.window->setScale (scale);
    // The window only ever shrinks by itself: it is given the height of the whole page.
    const int frameHeight = w.window->getHeight() - w.window->scaledHolder().getHeight();
    const int pageHeight = juce::roundToInt ((float) w.view().getIdealHeight() * scale) + frameHeight;
    w.window->setSize (w.window->getWidth(), screenHeight > 0 ? juce::jmin (pageHeight, screenHeight) : pageHeight);
    testing_support::runMessageLoopFor (300);
    int shownStrips = 0;
    for (int c = 0; c < HostController::numChannels; ++c)
        shownStrips += w.view().getStrip (c).isShowing()
                           && w.view().getStrip (c).getScreenBounds().intersects (w.window->getScreenBounds()) ? 1 : 0;

    constexpr int framesPerKind = 60;
    double idle = 0.0, meters = 0.0, whole = 0.0;
    int frameNumber = 0;
    for (auto _ : state)
    {
        double spent = 0.0;
        for (int i = 0; i < framesPerKind; ++i)
        {
            w.raiseMeters (frameNumber++);
            const double s = w.frame();
            meters += s;
            spent += s;
        }
        // The meters fall back to rest (0.94 a tick), not timed.
        for (int i = 0; i < 120; ++i)
            w.frame();
        for (int i = 0; i < framesPerKind; ++i)
        {
            const double s = w.frame();
            idle += s;
            spent += s;
        }
        for (int i = 0; i < framesPerKind; ++i)
        {
            w.view().repaint();
            const double s = w.frame();
            whole += s;
            spent += s;
        }
        state.SetIterationTime (spent);
    }

    const double frames = (double) framesPerKind * (double) state.iterations();
    const double idleMs = idle / frames * 1000.0, metersMs = meters / frames * 1000.0, wholeMs = whole / frames * 1000.0;
    state.counters["idle_ms"] = idleMs;
    state.counters["meters_ms"] = metersMs;
    state.counters["whole_ms"] = wholeMs;
    state.counters["above_idle_ms"] = metersMs - idleMs;
    state.counters["above_idle_core"] = (metersMs - idleMs) / (1000.0 / 30.0);
    state.counters["strips_shown"] = shownStrips;
    state.SetLabel (("scale " + juce::String (scale, 2) + ", window " + juce::String (w.window->getWidth()) + "x"
                     + juce::String (w.window->getHeight()) + ", view " + juce::String (w.view().getWidth()) + "x"
                     + juce::String (w.view().getHeight())).toStdString());
}
}

// Scale 1 and 2 with the whole page, and scale 2 in a window as high as a 1600 px screen.
BENCHMARK (MeterFrames)->Args ({ 100, 0 })->Args ({ 200, 0 })->Args ({ 200, 1600 })->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    tenvoraPrepareXlibForTests();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "no X display: run it under Xvfb (see the top of bench/strips.cpp)\n";
        return 1;
    }

    Theme::LookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        Window window;
        shown = &window;
        benchmark::RunSpecifiedBenchmarks();
        shown = nullptr;
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    benchmark::Shutdown();
    return 0;
}
