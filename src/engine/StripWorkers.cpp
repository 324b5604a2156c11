#include "engine/StripWorkers.h"

#include "model/Constants.h"
#include "platform/AudioThreadPriority.h"
#include "platform/PerformanceCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
inline void cpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__ ("yield");
#endif
}

// Spins until done() holds, with a few pause instructions between checks and a yield
// now and then: an equal-ranked thread waiting on this CPU (a worker holding an entry)
// gets its turn, and a normal-class spinner does not throw its time slice away on every
// check, as a yield per check would.
template <typename Done>
void spinUntil (Done&& done) noexcept
{
    for (int checks = 0; ! done(); ++checks)
    {
        for (int i = 0; i < 4; ++i)
            cpuRelax();
        if ((checks & 127) == 127)
            std::this_thread::yield();
    }
}

constexpr int classRecheckPasses = 256;
}

//==============================================================================
StripWorkers::StripWorkers() = default;

StripWorkers::~StripWorkers()
{
    clearWorkers();
    job = nullptr;
}

const StripWorkers::Worker* StripWorkers::worker (int index) const noexcept
{
    return index >= 0 && index < (int) workers.size() ? workers[(size_t) index].get() : nullptr;
}

std::optional<int> StripWorkers::takingPart() const noexcept
{
    int count = 0;
    for (const auto& w : workers)
    {
        const int joins = w->joins();
        if (joins < 0)
            return std::nullopt;
        count += joins;
    }
    return count;
}

//==============================================================================
void StripWorkers::HelpRule::reset (std::int64_t engageTicks, std::int64_t releaseTicks, std::int64_t holdPasses,
                                     std::int64_t probePasses) noexcept
{
    engage = engageTicks;
    release = releaseTicks;
    hold = holdPasses;
    probeEvery = probePasses;
    pass = 0;
    // Spinning from the start, so that a heavy session never begins on the audio thread
    // alone; the first probe comes after probePasses.
    help = true;
    probeDue = false;
    lastProbe = 0;
    lastHeavy = heavyBefore = -holdPasses - 1;
}

void StripWorkers::HelpRule::noteShared() noexcept
{
    ++pass;
    if (help && pass - lastProbe >= probeEvery)
        probeDue = true;
}

void StripWorkers::HelpRule::noteAlone (bool calledForHelp, std::int64_t work, std::int64_t beyondLongest) noexcept
{
    ++pass;
    if (help)
    {
        // A probe: the workers may sleep once a pass alone stayed light.
        probeDue = false;
        lastProbe = pass;
        if (! calledForHelp && work < release)
            help = false;
        return;
    }

    if (calledForHelp && beyondLongest >= engage)
    {
        heavyBefore = lastHeavy;
        lastHeavy = pass;
        // Two within the hold, not one: the audio thread kept off its CPU twice in one
        // pass is rarer still, but it happens.
        if (pass - heavyBefore <= hold)
        {
            help = true;
            lastProbe = pass;
        }
    }
}

void StripWorkers::start (int count, double sampleRate, int blockSize)
{
    clearWorkers();
    if (count <= 0 || sampleRate <= 0.0 || blockSize <= 0)
        return;

    const double blockSeconds = blockSize / sampleRate;
    const double spinSeconds = spinBlocks > 0.0 ? juce::jmax (spinBlocks * blockSeconds, minimumSpinMs / 1000.0) : 0.0;
    const auto spinTicks = (std::int64_t) (spinSeconds * (double) PerformanceCounter::frequency());

    const double blockTicks = blockSeconds * (double) clockFrequency;
    callTicks = (std::int64_t) std::ceil (engageShare * blockTicks);
    const auto inPasses = [blockSeconds] (double seconds) { return juce::jmax ((std::int64_t) 1, (std::int64_t) std::llround (seconds / blockSeconds)); };
    // Heavy: half the call's threshold beyond the longest entry. A pass calls as soon as
    // it reaches the threshold, so its work beyond the longest entry is still short of it
    // then, and the woken workers may take every entry left.
    rule.reset (callTicks / 2, (std::int64_t) std::ceil (releaseShare * blockTicks), inPasses (holdSeconds), inPasses (probeSeconds));
    helpingNow.store (true);
    juce::Thread::RealtimeOptions options;
    options.priority = realtimePriority;
    options.workDurationMs = (std::uint32_t) juce::jmax (1.0, std::round (blockSeconds * 1000.0));

    for (int n = 1; n <= count; ++n)
    {
        auto made = std::make_unique<Worker> (*this, n, spinTicks);
        // Refused without the privilege: then a normal thread, which asks for a
        // real-time class itself, else for the highest normal priority.
        if (made->startRealtimeThread (options) || made->startThread (juce::Thread::Priority::highest))
            workers.push_back (std::move (made));
    }
    running.store ((int) workers.size());
}

void StripWorkers::clearWorkers()
{
    running.store (0);
    while (! workers.empty())
    {
        auto last = std::move (workers.back());
        workers.pop_back();
        destroyWorker (std::move (last));
    }
}

void StripWorkers::destroyWorker (std::unique_ptr<Worker> worker)
{
    if (worker == nullptr)
        return;
    worker->signalThreadShouldExit();
    // Moving the counter on wakes a sleeping worker at once; the others find no work.
    passes.advance();
    worker->stopThread (stopTimeoutMs);
}

unsigned StripWorkers::classOfCallingThread() noexcept
{
    const auto self = juce::Thread::getCurrentThreadId();
    if (self != classifiedThread || ++passesSinceClassCheck >= classRecheckPasses)
    {
        classifiedThread = self;
        classifiedThreadClass = AudioThreadPriority::currentClass();
        passesSinceClassCheck = 0;
    }
    return classifiedThreadClass;
}

void StripWorkers::runAll (int count)
{
    if (count < 1 || ! job)
        return;

    if (running.load (std::memory_order_relaxed) == 0)
    {
        for (int i = 0; i < count; ++i)
            job (i);
        return;
    }

    // Told with every pass, shared or not: sleeping workers read it when they wake.
    waiterClass.store (classOfCallingThread(), std::memory_order_relaxed);
    if (count == 1)
    {
        job (0);
        return;
    }

    const bool share = policy.load (std::memory_order_relaxed) == Policy::alwaysHelp || rule.shareNext();

    // The caller has written what the entries read; pending is stored last, and the
    // pass counter after it, so a worker that sees either sees everything before.
    const auto start = clock();
    total.store (count, std::memory_order_relaxed);
    next.store (0, std::memory_order_relaxed);
    pending.store (count, std::memory_order_seq_cst);

    AlonePass alone;
    if (share)
    {
        passes.advance();
        shareWork();
    }
    else
    {
        alone = runAlone (count, start);
    }

    spinUntil ([this] { return pending.load (std::memory_order_seq_cst) == 0; });
    // No worker may still be inside the loop (between a claim past the end and leaving)
    // when the next pass is published.
    spinUntil ([this] { return active.load (std::memory_order_seq_cst) == 0; });

    if (share)
        rule.noteShared();
    else
        rule.noteAlone (alone.called, alone.work, alone.work - alone.longest);
    // At once, so that workers no longer wanted stop spinning now.
    tellWorkers();
}

StripWorkers::AlonePass StripWorkers::runAlone (int count, std::int64_t start)
{
    // As shareWork, with a look at the clock after each entry. The workers sleep, or spin
    // on the pass counter, which stays until they are called.
    AlonePass result;
    auto entryStart = start;
    active.fetch_add (1, std::memory_order_seq_cst);
    while (pending.load (std::memory_order_seq_cst) > 0)
    {
        const int i = next.fetch_add (1, std::memory_order_relaxed);
        if (i >= count)
            break;
        job (i);
        pending.fetch_sub (1, std::memory_order_acq_rel);

        const auto now = clock();
        result.longest = std::max (result.longest, now - entryStart);
        entryStart = now;
        if (! result.called && now - start >= callTicks && next.load (std::memory_order_relaxed) < count)
        {
            result.called = true;
            passes.advance();
        }
    }
    result.work = entryStart - start;
    active.fetch_sub (1, std::memory_order_seq_cst);
    return result;
}

void StripWorkers::tellWorkers() noexcept
{
    const bool help = policy.load (std::memory_order_relaxed) == Policy::alwaysHelp || rule.helping();
    if (help != helpingNow.load (std::memory_order_relaxed))
        helpingNow.store (help, std::memory_order_relaxed);
}

void StripWorkers::shareWork()
{
    active.fetch_add (1, std::memory_order_seq_cst);
    while (pending.load (std::memory_order_seq_cst) > 0)
    {
        const int i = next.fetch_add (1, std::memory_order_relaxed);
        if (i >= total.load (std::memory_order_relaxed))
            break;
        job (i);
        pending.fetch_sub (1, std::memory_order_acq_rel);
    }
    active.fetch_sub (1, std::memory_order_seq_cst);
}

//==============================================================================
StripWorkers::Worker::Worker (StripWorkers& workersOwner, int n, std::int64_t ticksToSpin)
    : juce::Thread (productName + " strip worker " + juce::String (n)),
      owner (workersOwner),
      workerNumber (n),
      spinTicks (ticksToSpin)
{
}

StripWorkers::Worker::~Worker()
{
    stopThread (stopTimeoutMs);
}

void StripWorkers::Worker::run()
{
    juce::ScopedNoDenormals noDenormals;

    // Linux keeps at most 15 bytes of a thread's name, too few for the full one;
    // this one shows in top and the debugger.
    juce::Thread::setCurrentThreadName ("strip worker " + juce::String (workerNumber));

    auto task = AudioThreadPriority::enterProAudio();
    auto myClass = AudioThreadPriority::currentClass();
    ownRank.store (AudioThreadPriority::rankOfClass (myClass));

    // Runs as the waiting thread does, where the system allows it, and takes part in
    // its passes only then.
    auto followedClass = unknownClass;
    bool fitsWaiter = true;
    const auto followWaiter = [&]
    {
        const auto wanted = owner.waiterClass.load (std::memory_order_relaxed);
        if (wanted == followedClass || wanted == unknownClass)
            return;
        followedClass = wanted;
        if (wanted != myClass)
        {
            AudioThreadPriority::switchTo (wanted);
            myClass = AudioThreadPriority::currentClass();
        }
        ownRank.store (AudioThreadPriority::rankOfClass (myClass));
        fitsWaiter = myClass == wanted;
        joinsPasses.store (fitsWaiter ? 1 : 0);
    };

    auto& passes = owner.passes;
    std::uint32_t seen = passes.value();
    auto lastPass = PerformanceCounter::now();

    while (! threadShouldExit())
    {
        if (passes.value() == seen)
        {
            // While the workers help; once the audio thread runs the passes alone it
            // publishes none, and the workers sleep at once.
            if (spinTicks > 0 && fitsWaiter && owner.helping())
            {
                spinUntil ([&] {
                    return passes.value() != seen || threadShouldExit() || ! owner.helping()
                        || PerformanceCounter::now() - lastPass > spinTicks;
                });
            }
            if (passes.value() == seen && ! threadShouldExit())
                passes.waitWhileEqual (seen, idleWaitMs);
        }

        if (threadShouldExit())
            break;

        // Also after a time-out, so that a sleeping worker learns the waiter's scheduling.
        followWaiter();

        // Only for a pass that called: a pass the audio thread runs alone is its own.
        if (const auto now = passes.value(); now != seen)
        {
            seen = now;
            lastPass = PerformanceCounter::now();
            if (fitsWaiter)
                owner.shareWork();
        }
    }

    task.reset();
}
