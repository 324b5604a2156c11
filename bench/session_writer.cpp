// The controller's session writer on the large show: 24 strips of 4 plugins with 64 KiB
// states and 200 snapshots holding a 64 KiB state for each of the 96 plugins (about
// 1.6 GiB of text), engine stopped.
//
//   build/<dir>/bench/bench_session_writer [--folder=<dir>]
//
// For each background save and autosave: how long the message thread is held (the
// capture and the hand-over to the writer thread), the whole write until its result,
// and the peer measured in the same iteration: writing the same number of bytes from
// memory through a temporary (16384-byte buffered stream, flush with its sync, rename).
// Also the peak memory a save adds and the time of hasUnsavedChanges.
//
// The files go to --folder (default /dev/shm, since the show's file is 1.6 GiB and a
// busy disk may not have room for it and its temporary); the figure to read is the
// ratio to the peer written to the same folder.
#include "controller/HostController.h"
#include "model/Log.h"

#include "LargeShow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
juce::File folder { "/dev/shm" };

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

using bench_shows::largeShow;

long statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string wanted = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (wanted, 0) == 0)
            return std::atol (line.c_str() + wanted.size());
    return 0;
}

void resetPeakMemory()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
}

HostController& controller()
{
    static std::unique_ptr<HostController> made;
    if (made == nullptr)
    {
        made = std::make_unique<HostController>();
        made->setPeriodicAutosave (false);
        made->apply (largeShow(), "the benchmark", false);
        while (made->applyingSession())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return *made;
}

void waitForWriter (HostController& c)
{
    while (c.writerBusy())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

// The same number of bytes written through a temporary as the writer does it.
double rawWrite (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto temporary = target.getSiblingFile (".raw-peer.part");
    const auto start = Clock::now();
    {
        juce::FileOutputStream out (temporary, 16384);
        const auto* data = static_cast<const char*> (bytes.getData());
        for (size_t done = 0; done < bytes.getSize(); done += 65536)
            out.write (data + done, juce::jmin ((size_t) 65536, bytes.getSize() - done));
        out.flush();
    }
    std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8());
    const double seconds = secondsSince (start);
    target.deleteFile();
    return seconds;
}

template <typename Ask>
void measureWrite (benchmark::State& state, const juce::File& written, Ask ask)
{
    auto& c = controller();
    double held = 0.0, whole = 0.0, peer = 0.0, peakMiB = 0.0;
    juce::MemoryBlock peerBytes;

    for (auto _ : state)
    {
        const long rssBefore = statusKiB ("VmRSS");
        resetPeakMemory();
        const auto start = Clock::now();
        ask (c);
        const double messageThread = secondsSince (start);
        waitForWriter (c);
        const double all = secondsSince (start);
        peakMiB = juce::jmax (peakMiB, (double) (statusKiB ("VmHWM") - rssBefore) / 1024.0);

        const auto size = (size_t) written.getSize();
        written.deleteFile();   // room for the peer
        if (peerBytes.getSize() != size)
        {
            peerBytes.setSize (size, false);
            peerBytes.fillWith ('A');
        }
        const double raw = rawWrite (written, peerBytes);

        state.SetIterationTime (messageThread);
        held += messageThread;
        whole += all;
        peer += raw;
    }

    const auto n = (double) state.iterations();
    state.counters["messageThreadMs"] = 1000.0 * held / n;
    state.counters["writeSeconds"] = whole / n;
    state.counters["rawWriteSeconds"] = peer / n;
    state.counters["writeToRaw"] = whole / peer;
    state.counters["peakMiB"] = peakMiB;
    state.counters["fileMiB"] = (double) peerBytes.getSize() / (1024.0 * 1024.0);
}

void BackgroundSave (benchmark::State& state)
{
    const auto file = folder.getChildFile ("Large Show.json");
    measureWrite (state, file, [&file] (HostController& c) { c.writeSessionFileInBackground (file); });
}

void Autosave (benchmark::State& state)
{
    measureWrite (state, HostController::autosaveFile(), [] (HostController& c) { c.autosave(); });
}

// The capture alone, the larger part of what a save holds the message thread for.
void Capture (benchmark::State& state)
{
    auto& c = controller();
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto session = c.captureSession();
        state.SetIterationTime (secondsSince (start));
        benchmark::DoNotOptimize (session);
    }
}

void HasUnsavedChanges (benchmark::State& state)
{
    auto& c = controller();
    const auto file = folder.getChildFile ("Large Show.json");
    if (c.sessionFile() != file)
    {
        c.writeSessionFileInBackground (file);
        waitForWriter (c);
    }
    file.deleteFile();   // the check reads no file; the space is given back

    bool unsaved = true;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        unsaved = c.hasUnsavedChanges();
        state.SetIterationTime (secondsSince (start));
    }
    state.counters["unsaved"] = unsaved ? 1.0 : 0.0;
}
}

BENCHMARK (BackgroundSave)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (Autosave)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (Capture)->Iterations (20)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (HasUnsavedChanges)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // The settings folder, and with it the autosave, goes to the chosen folder too.
    const auto home = bench_shows::useBenchFolder (argc, argv, folder, "tenvora-bench-home");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
