/*
 * Simulates MIDI inputs, each with a worker thread that takes queued messages one by one and
 * passes them to the callbacks of the open handles. Opening an input registers a delivery with it,
 * and destroying the handle takes that delivery out again. The outer mutex guards the list of
 * inputs and the listing count, while each input's own mutex guards its queue, counters and flags.
 * Where both are held, the outer one is taken first. Tests synchronise through two running totals,
 * queued and delivered, which flush compares.
 */
#include "support/TestMidiInputs.h"

#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace testing_support
{
struct TestMidiInputs::Input
{
    explicit Input (Device d) : device (std::move (d))
    {
        // Started in the body, when every member is already initialised, since run() uses the
        // mutex and queue at once.
        thread = std::thread ([this] { run(); });
    }

    // Messages still pending are delivered before the join returns, because run() leaves only once
    // its queue is empty.
    ~Input()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopping || ! pending.empty(); });
            if (pending.empty())
                return;
            const auto message = pending.front();
            pending.pop_front();
            // A snapshot, so that handles can open or close during delivery without disturbing the
            // loop. An unlisted input gets an empty list: its messages are dropped, yet still
            // counted, so flush does not wait for them forever.
            const auto receivers = listed ? deliveries : std::vector<std::shared_ptr<Delivery>> {};
            // Callbacks run without the mutex, so they may themselves queue messages or open and
            // close handles, which lock it.
            lock.unlock();
            for (const auto& delivery : receivers)
                delivery->deliver (message);
            lock.lock();
            // Counted only after every receiver has returned, which is what lets flush promise
            // that the callbacks have run.
            ++delivered;
            done.notify_all();
        }
    }

    const Device device;
    std::mutex mutex;
    std::condition_variable wake, done;
    std::deque<juce::MidiMessage> pending;
    // Running totals that are never reset; queued minus delivered is what is still pending or
    // being delivered.
    long queued = 0, delivered = 0;
    std::vector<std::shared_ptr<Delivery>> deliveries;
    bool listed = true, refuses = false, stopping = false;
    int openRequests = 0, opens = 0;
    std::thread thread;
};

// Shares ownership of its Input, so the input and its thread outlive the TestMidiInputs for as
// long as a handle is open.
class TestMidiInputs::Handle : public MidiInputs::OpenInput
{
public:
    Handle (std::shared_ptr<Input> in, std::shared_ptr<Delivery> d)
        : input (std::move (in)), delivery (std::move (d))
    {
    }

    ~Handle() override
    {
        // Done before the mutex is taken, so close() never runs while this thread holds the
        // input's lock.
        delivery->close();
        const std::lock_guard<std::mutex> lock (input->mutex);
        auto& list = input->deliveries;
        list.erase (std::remove (list.begin(), list.end(), delivery), list.end());
    }

private:
    std::shared_ptr<Input> input;
    std::shared_ptr<Delivery> delivery;
};

TestMidiInputs::~TestMidiInputs() = default;

// Takes the outer mutex itself, so callers must not hold it. The returned pointer keeps the input
// alive after the lock is gone.
std::shared_ptr<TestMidiInputs::Input> TestMidiInputs::find (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& input : inputs)
        if (input->device.identifier == identifier)
            return input;
    return nullptr;
}

// A known identifier keeps its first name, its counters and its open handles, which receive again.
// With A and B added, removing and re-adding A gives the order B, A.
void TestMidiInputs::add (const juce::String& identifier, const juce::String& name)
{
    if (auto existing = find (identifier))
    {
        // Back again: it goes to the end of the list, as a replugged device does.
        const std::lock_guard<std::mutex> lock (mutex);
        inputs.erase (std::remove (inputs.begin(), inputs.end(), existing), inputs.end());
        inputs.push_back (existing);
        const std::lock_guard<std::mutex> inputLock (existing->mutex);
        existing->listed = true;
        return;
    }
    auto input = std::make_shared<Input> (Device { identifier, name });
    const std::lock_guard<std::mutex> lock (mutex);
    inputs.push_back (std::move (input));
}

void TestMidiInputs::remove (const juce::String& identifier)
{
    if (auto input = find (identifier))
    {
        const std::lock_guard<std::mutex> lock (input->mutex);
        input->listed = false;
    }
}

void TestMidiInputs::setRefusesOpen (const juce::String& identifier, bool refuses)
{
    if (auto input = find (identifier))
    {
        const std::lock_guard<std::mutex> lock (input->mutex);
        input->refuses = refuses;
    }
}

int TestMidiInputs::openRequests (const juce::String& identifier) const
{
    auto input = find (identifier);
    if (input == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock (input->mutex);
    return input->openRequests;
}

int TestMidiInputs::opens (const juce::String& identifier) const
{
    auto input = find (identifier);
    if (input == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock (input->mutex);
    return input->opens;
}

int TestMidiInputs::openNow (const juce::String& identifier) const
{
    auto input = find (identifier);
    if (input == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock (input->mutex);
    return (int) input->deliveries.size();
}

int TestMidiInputs::listings() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return listingCount;
}

// An unknown identifier asserts in debug builds and is otherwise ignored.
void TestMidiInputs::queue (const juce::String& identifier, std::vector<juce::MidiMessage> messages)
{
    auto input = find (identifier);
    jassert (input != nullptr);
    if (input == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock (input->mutex);
        for (auto& message : messages)
            input->pending.push_back (std::move (message));
        // Moving the messages out leaves the vector's size unchanged, so it still gives the number
        // queued.
        input->queued += (long) messages.size();
    }
    input->wake.notify_all();
}

// The target is fixed on entry, so messages queued later do not prolong the wait: with 5 queued
// and 3 delivered it returns at 5, even if 2 more arrive. Must not be called from a callback of
// the same input, whose current message is counted only after that callback returns.
void TestMidiInputs::flush (const juce::String& identifier)
{
    auto input = find (identifier);
    if (input == nullptr)
        return;
    std::unique_lock<std::mutex> lock (input->mutex);
    const auto target = input->queued;
    input->done.wait (lock, [&] { return input->delivered >= target; });
}

void TestMidiInputs::send (const juce::String& identifier, std::vector<juce::MidiMessage> messages)
{
    queue (identifier, std::move (messages));
    flush (identifier);
}

std::vector<MidiInputs::Device> TestMidiInputs::availableInputs()
{
    const std::lock_guard<std::mutex> lock (mutex);
    ++listingCount;
    std::vector<Device> list;
    for (const auto& input : inputs)
    {
        const std::lock_guard<std::mutex> inputLock (input->mutex);
        if (input->listed)
            list.push_back (input->device);
    }
    return list;
}

// A request for an unknown identifier is not counted; one for an unlisted or refusing input counts
// as a request but not as an open.
std::unique_ptr<MidiInputs::OpenInput> TestMidiInputs::open (const juce::String& identifier, Callback callback)
{
    auto input = find (identifier);
    if (input == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> lock (input->mutex);
    ++input->openRequests;
    if (! input->listed || input->refuses)
        return nullptr;
    ++input->opens;
    auto delivery = std::make_shared<Delivery> (identifier, std::move (callback));
    input->deliveries.push_back (delivery);
    return std::make_unique<Handle> (input, std::move (delivery));
}

// The flag is shared with the posted calls, so it stays valid even if they run after this function
// has returned.
void runPostedCalls()
{
    // Two rounds: what the calls posted before now post in turn (a change message, say)
    // runs before the second marker.
    auto ran = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([ran]
    {
        juce::MessageManager::callAsync ([ran] { *ran = true; });
    });
    runMessageLoopUntil ([ran] { return *ran; });
}
}
