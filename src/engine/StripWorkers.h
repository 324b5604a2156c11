#pragma once

#include "platform/PerformanceCounter.h"
#include "platform/WaitableWord.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// tens to hundreds of microseconds per pass (far more on a virtual machine), so while
// the workers help, each keeps watching the counter after a pass for spinBlocks device
// blocks, and at least minimumSpinMs, and only then sleeps on it (a futex, woken by the
// audio thread only when someone sleeps). While the device calls back steadily, and
// through the late callbacks a loaded machine gives now and then, helping workers
// therefore never sleep: a late callback is the one that can least afford to wake them.
//
// When they help (Policy::helpWhenNeeded): spinning workers keep their cores busy all
// the time, which pays only while the strips' work takes a real share of every block.
// Otherwise the audio thread starts each pass alone, with the workers asleep, and calls
// them in (moving the counter on, which wakes them) only when the pass is still running
// after engageShare of a block: light passes cost no other core, and a heavy one, or a
// heavy one now and then (plugins that work in larger blocks of their own), still gets
// help. The workers spin again once two passes within holdSeconds that called had half
// of engageShare of work beyond their longest entry: work that others could have taken,
// where the delay of waking them counts. While they spin, every probeSeconds a pass is
// run that way alone (a probe), and one that stays under releaseShare without calling
// for help lets them sleep.
//
// Only passes the audio thread runs alone are judged, and those are short when the
// work is light: a worker kept off its CPU while it holds an entry (a loaded machine,
// or the kernel throttling real-time threads that spin) makes a shared pass look long,
// and a rule that judged shared passes would keep the spinning that caused it. For the
// same reason the longest entry of a pass does not count towards spinning: a thread
// kept off its CPU makes one entry long, and one long entry gains nothing from helpers
// anyway. The HelpRule holds these decisions; Policy::alwaysHelp shares every pass.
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

    enum class Policy : int
    {
        helpWhenNeeded,   // light passes alone, long ones call the workers, heavy strips keep them spinning
        alwaysHelp        // every pass goes to the workers; they spin after each one
    };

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

    // One pass over count entries, on the audio thread: every entry run once. With
    // workers and more than one entry, shared with them from the start while they spin,
    // else started on this thread and shared once it runs long; without workers, or for
    // one entry, in order on this thread.
    void runAll (int count);

    // The claiming loop: run by each worker for a pass and by the audio thread in runAll.
    void shareWork();

    // Workers made by the last start and not deleted since (message thread).
    int size() const noexcept { return (int) workers.size(); }
    const Worker* worker (int index) const noexcept;

    // Of those, the workers that run at the scheduling of the thread that calls runAll
    // and so take part in its passes whenever they are shared or call for help; empty
    // until every worker has learnt that thread's scheduling (within idleWaitMs of its
    // first pass). Message thread.
    std::optional<int> takingPart() const noexcept;

    // Whether the workers are wanted between passes (they spin), or sleep until a pass
    // calls them. Any thread.
    bool helping() const noexcept { return helpingNow.load (std::memory_order_relaxed); }
    // Workers asleep on the pass counter now. Any thread.
    int sleeping() const noexcept { return passes.sleepers(); }

    // The policy; may be changed at any time, and counts from the next pass.
    std::atomic<Policy> policy { Policy::helpWhenNeeded };

    // How long a worker watches the pass counter after a pass before it sleeps, in
    // device blocks; read by start. 0 gives the sleeping hand-off alone.
    double spinBlocks = 1.5;
    // The shortest watch when spinBlocks is above 0. At small blocks one and a half
    // blocks is 2 ms, and callbacks that much late came in about one block of a hundred
    // here: each woke every worker through a system call on the audio thread.
    static constexpr double minimumSpinMs = 10.0;

    // The help rule's thresholds, read by start (see the class comment). Strips that take
    // less than a tenth of the block leave the audio thread nine tenths of it: spreading
    // them would win little time and cost every worker its whole core. A probe of heavy
    // strips delays its pass by at most engageShare of a block, so probes can come often
    // and a spell of spinning set off by chance ends soon.
    double engageShare = 0.1;
    double releaseShare = 0.05;
    double holdSeconds = 0.5;
    double probeSeconds = 0.1;

    // The clock that times the passes the audio thread starts alone, and its ticks per
    // second; tests give their own. Set while no worker runs.
    std::int64_t (*clock)() noexcept = &PerformanceCounter::now;
    std::int64_t clockFrequency = PerformanceCounter::frequency();

    static constexpr int stopTimeoutMs = 2000;
    static constexpr int idleWaitMs = 100;
    static constexpr int realtimePriority = 10;   // JUCE's scale, 0..10

    // The decisions of Policy::helpWhenNeeded, pass by pass, from what the passes did:
    // plain arithmetic on pass numbers, no clock.
    class HelpRule
    {
    public:
        // Thresholds in ticks (work beyond the longest entry that makes a pass alone heavy,
        // and the most a probe may take to let the workers sleep), the hold and the probes'
        // spacing in passes; starts with the workers spinning.
        void reset (std::int64_t engageTicks, std::int64_t releaseTicks, std::int64_t holdPasses,
                    std::int64_t probePasses) noexcept;
        // A pass shared with spinning workers went by.
        void noteShared() noexcept;
        // A pass the waiting thread started alone went by: whether it called for help,
        // the time its own entries took, and that time less its longest entry.
        void noteAlone (bool calledForHelp, std::int64_t workTicks, std::int64_t beyondLongestTicks) noexcept;

        // Whether the workers are wanted spinning, and whether the next pass goes to them
        // (not while a probe is due).
        bool helping() const noexcept { return help; }
        bool shareNext() const noexcept { return help && ! probeDue; }

    private:
        std::int64_t engage = 0, release = 0, hold = 0, probeEvery = 0;
        std::int64_t pass = 0;
        std::int64_t lastProbe = 0;                   // or the start of the spinning
        std::int64_t lastHeavy = 0, heavyBefore = 0;  // the last two heavy passes alone
        bool help = true, probeDue = false;
    };

private:
    void destroyWorker (std::unique_ptr<Worker> worker);
    unsigned classOfCallingThread() noexcept;
    // Tells the workers whether they are wanted between passes.
    void tellWorkers() noexcept;
    // A pass the calling thread runs alone until it has taken callTicks; then it calls
    // the workers in for the entries left.
    struct AlonePass
    {
        bool called = false;
        std::int64_t work = 0;      // this thread's entries, in ticks
        std::int64_t longest = 0;   // the longest of them
    };
    AlonePass runAlone (int count, std::int64_t start);

    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<int> running { 0 };   // workers started; read by runAll instead of the vector

    std::atomic<int> total { 0 };     // entries in this pass
    std::atomic<int> next { 0 };      // the next entry to hand out
    std::atomic<int> pending { 0 };   // entries not yet finished
    std::atomic<int> active { 0 };    // threads inside shareWork
    std::atomic<bool> helpingNow { true };      // whether the workers spin between passes
    std::int64_t callTicks = 0;                 // engageShare of a block, in clock ticks
    // The scheduling class of the thread in runAll (AudioThreadPriority::currentClass);
    // unknownClass until the first pass.
    std::atomic<unsigned> waiterClass { unknownClass };
    static constexpr unsigned unknownClass = ~0u;
    WaitableWord passes;

    // Only the thread in runAll touches these: its rank, looked up again now and then.
    juce::Thread::ThreadID classifiedThread = nullptr;
    unsigned classifiedThreadClass = 0;
    int passesSinceClassCheck = 0;
    HelpRule rule;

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
    // 1 when it runs at the waiting thread's scheduling and takes part in its passes, 0
    // when it stays out of them, -1 until it has learnt that scheduling.
    int joins() const noexcept { return joinsPasses.load(); }

private:
    StripWorkers& owner;
    const int workerNumber;
    const std::int64_t spinTicks;   // PerformanceCounter ticks
    std::atomic<int> ownRank { -1 };
    std::atomic<int> joinsPasses { -1 };
};
