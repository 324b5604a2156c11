#pragma once

#include "controller/MidiInputs.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support
{
// MIDI inputs made by the test, in place of the system's: inputs appear, vanish or
// refuse to open when the test says so, count how often they are opened, and send
// messages from a thread of their own per input, as a MIDI driver does. Messages keep
// the time stamps the test gave them.
class TestMidiInputs : public MidiInputs
{
public:
    TestMidiInputs() = default;
    ~TestMidiInputs() override;

    // The input is listed from now on, after those listed already.
    void add (const juce::String& identifier, const juce::String& name);
    // No longer listed; its open handles stay but receive nothing more.
    void remove (const juce::String& identifier);
    // Opening it fails while set (it stays listed).
    void setRefusesOpen (const juce::String& identifier, bool refuses);

    int openRequests (const juce::String& identifier) const;   // every open asked for
    int opens (const juce::String& identifier) const;          // the ones that succeeded
    int openNow (const juce::String& identifier) const;        // handles not yet destroyed
    int listings() const;                                      // calls of availableInputs

    // Hands the messages to the input's thread and returns at once.
    void queue (const juce::String& identifier, std::vector<juce::MidiMessage> messages);
    // Returns once the input's thread has delivered everything queued so far.
    void flush (const juce::String& identifier);
    // queue, then flush: when it returns every callback for these messages has run.
    void send (const juce::String& identifier, std::vector<juce::MidiMessage> messages);

    std::vector<Device> availableInputs() override;
    std::unique_ptr<OpenInput> open (const juce::String& identifier, Callback callback) override;

private:
    struct Input;
    class Handle;

    std::shared_ptr<Input> find (const juce::String& identifier) const;

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Input>> inputs;   // every input ever added; listed ones in order
    int listingCount = 0;
};

// Runs the message loop until every call posted to it before now has run, and the
// calls those posted in turn.
void runPostedCalls();
}
