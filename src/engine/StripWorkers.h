#pragma once

#include "platform/WaitableWord.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The real-time threads that share the strips of a sub-block with the audio device's
// thread. Each pass hands out the entries 0 .. count - 1 through one atomic counter,
// so every entry runs exactly once, on whichever thread claims it first; the audio
// thread takes entries too and leaves runAll only when every entry is finished and no
// worker is still inside the claiming loop.
//
// Hand-off: the audio thread moves a pass counter on; a worker waits for the counter to
// leave the number of the pass it last saw, so a worker that finishes a pass early can
// never mistake that pass's wake-up for the next one. Waking a sleeping thread costs
// tens to hundreds of microseconds per pass (far more on a virtual machine), so after
// each pass a worker keeps watching the counter for spinBlocks device blocks, and at
// least minimumSpinMs, and only then sleeps on it (a futex, woken by the audio thread
// only when someone sleeps). While the device calls back steadily, and through the
// late callbacks a loaded machine gives now and then, the workers therefore never sleep:
// a late callback is the one that can least afford to wake them. Once the device stops
// they sleep within that time, waking every 100 ms to look for work.
//
// Workers run with the scheduling of the thread that waits for them: its class and
// real-time priority, or in the normal class its nice value (the audio thread tells its
// own with every pass; a worker switches when it changes). Below it, a worker holding an
// entry could be kept off its CPU by the waiter's spinning; above it, a spinning worker
// could keep the audio thread itself off a CPU. A worker that cannot rise to the
// waiter's scheduling (no privilege) stays out of its passes.
class StripWorkers
{
public:
    class Worker;

    StripWorkers();
    ~StripWorkers();

    StripWorkers (const StripWorkers&) = delete;
    StripWorkers& operator= (const StripWorkers&) = delete;

    // The work for one entry of a pass. Set while no worker runs.
    std::function<void (int)> job;

    // Stops and deletes the workers; then, when count, sampleRate and blockSize are all
    // above 0, starts count workers numbered 1 .. count as real-time threads whose work
    // period is one device block. Not on the audio thread.
    void start (int count, double sampleRate, int blockSize);

    // Stops and deletes every worker (each within stopTimeoutMs).
    void clearWorkers();

    // One pass over count entries, on the audio thread: every entry run once, with the
    // workers when there are any and count is above 1, else in order on this thread.
    void runAll (int count);

    // The claiming loop: run by each worker for a pass and by the audio thread in runAll.
    void shareWork();

    // Workers made by the last start and not deleted since (message thread).
    int size() const noexcept { return (int) workers.size(); }
    const Worker* worker (int index) const noexcept;

    // How long a worker watches the pass counter after a pass before it sleeps, in
    // device blocks; read by start. 0 gives the sleeping hand-off alone.
    double spinBlocks = 1.5;
    // The shortest watch when spinBlocks is above 0. At small blocks one and a half
    // blocks is 2 ms, and callbacks that much late came in about one block of a hundred
    // here: each woke every worker through a system call on the audio thread.
    static constexpr double minimumSpinMs = 10.0;

    static constexpr int stopTimeoutMs = 2000;
    static constexpr int idleWaitMs = 100;
    static constexpr int realtimePriority = 10;   // JUCE's scale, 0..10

private:
    void destroyWorker (std::unique_ptr<Worker> worker);
    unsigned classOfCallingThread() noexcept;

    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<int> running { 0 };   // workers started; read by runAll instead of the vector

    std::atomic<int> total { 0 };     // entries in this pass
    std::atomic<int> next { 0 };      // the next entry to hand out
    std::atomic<int> pending { 0 };   // entries not yet finished
    std::atomic<int> active { 0 };    // threads inside shareWork
    // The scheduling class of the thread in runAll (AudioThreadPriority::currentClass);
    // unknownClass until the first pass.
    std::atomic<unsigned> waiterClass { unknownClass };
    static constexpr unsigned unknownClass = ~0u;
    WaitableWord passes;

    // Only the thread in runAll touches these: its rank, looked up again now and then.
    juce::Thread::ThreadID classifiedThread = nullptr;
    unsigned classifiedThreadClass = 0;
    int passesSinceClassCheck = 0;

    friend class Worker;
};

// One worker thread, named after the product, " strip worker " and its number.
class StripWorkers::Worker final : public juce::Thread
{
public:
    Worker (StripWorkers& owner, int number, std::int64_t spinTicks);
    ~Worker() override;

    void run() override;

    int number() const noexcept { return workerNumber; }
    // The scheduling rank the worker runs at (AudioThreadPriority); -1 until it has
    // started. It follows the waiting thread's once passes come.
    int rank() const noexcept { return ownRank.load(); }
    // Whether it runs in a real-time class.
    bool isRealtimeNow() const noexcept { return ownRank.load() > 0; }

private:
    StripWorkers& owner;
    const int workerNumber;
    const std::int64_t spinTicks;   // PerformanceCounter ticks
    std::atomic<int> ownRank { -1 };
};
