// One repaint of the snapshot bar at the main window's natural width (1056 px, offsets
// -3..3), as it happens on every change message of the controller: the places two and
// three steps away go through two offscreen images and their 3 x 3 blur.
//
//   build/<dir>/bench/bench_snapshot_bar
//
// Each iteration paints the bar twice into the same image, one after the other (their
// order alternating from one iteration to the next): the bar as it paints itself, and
// its peer, the same bar with the far places drawn directly, without the images and
// the blur. The iteration time is the bar's; the counters give both means in
// milliseconds and their ratio (bar / peer, from the sums over all iterations).
// Every place holds a snapshot and the current one is the eighth, so all seven boxes
// are drawn with their names.
#include "controller/HostController.h"
#include "support/TempHome.h"
#include "ui/kit/Theme.h"
#include "ui/main/SnapshotBar.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>

namespace
{
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

struct Rig
{
    Rig()
    {
        for (int p = 0; p < (int) host.snapshotPlaces().size(); ++p)
            host.storeSnapshot (p, true);
        host.storeSnapshot (7, true);
        bar.setSize (1056, 44);
    }

    HostController host;
    SnapshotBar bar { host };
};

std::unique_ptr<Rig> rig;

void SnapshotBarRepaint (benchmark::State& state)
{
    auto& bar = rig->bar;
    if (SnapshotBar::visibleReach (bar.getWidth()) != 3 || rig->host.currentPlace() != 7)
    {
        state.SkipWithError ("the bar does not show offsets -3..3 around a current place");
        return;
    }

    juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
    const auto timePaint = [&] (bool softened)
    {
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (image);
            bar.paintBar (g, softened);
        }
        return secondsSince (start);
    };

    double bar_ = 0.0, peer = 0.0;
    long iterations = 0;
    for (auto _ : state)
    {
        const bool barFirst = (iterations % 2) == 0;
        const double first = timePaint (barFirst);
        const double second = timePaint (! barFirst);
        const double subject = barFirst ? first : second;
        bar_ += subject;
        peer += barFirst ? second : first;
        ++iterations;
        state.SetIterationTime (subject);
    }

    if (iterations > 0 && peer > 0.0)
    {
        state.counters["bar_ms"] = 1000.0 * bar_ / (double) iterations;
        state.counters["peer_ms"] = 1000.0 * peer / (double) iterations;
        state.counters["ratio"] = bar_ / peer;
    }
}
}

BENCHMARK (SnapshotBarRepaint)->UseManualTime()->MinTime (2.0)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    // The controller's log and settings go to a temporary home; the bar's texts are
    // drawn in the program's own look.
    testing_support::TempHome home;
    Theme::LookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    rig = std::make_unique<Rig>();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    rig.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
