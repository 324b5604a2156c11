// The parameter watcher on a processor of the test's own, reached the way a hosted
// plugin reaches it (the processor's listener calls): which parameters count, what a
// value change, a gesture and a program change each mark.
#include "controller/ParameterWatcher.h"

#include <gtest/gtest.h>

namespace
{
class Processor final : public juce::AudioProcessor
{
public:
    Processor()
    {
        addParameter (gain = new juce::AudioParameterFloat ({ "gain", 1 }, "Gain", 0.0f, 1.0f, 0.5f));
        addParameter (meter = new juce::AudioParameterFloat (
                          { "meter", 1 }, "Output", juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f,
                          juce::AudioParameterFloatAttributes().withCategory (juce::AudioProcessorParameter::outputMeter)));
        addParameter (reduction = new juce::AudioParameterFloat (
                          { "reduction", 1 }, "Reduction", juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f,
                          juce::AudioParameterFloatAttributes().withCategory (
                              juce::AudioProcessorParameter::compressorLimiterGainReductionMeter)));
        addParameter (fixed = new juce::AudioParameterFloat ({ "fixed", 1 }, "Fixed", juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withAutomatable (false)));
        addParameter (outputGain = new juce::AudioParameterFloat (
                          { "out", 1 }, "Out", juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f,
                          juce::AudioParameterFloatAttributes().withCategory (juce::AudioProcessorParameter::outputGain)));
    }

    const juce::String getName() const override { return "Watched"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 2; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioParameterFloat* gain;
    juce::AudioParameterFloat* meter;
    juce::AudioParameterFloat* reduction;
    juce::AudioParameterFloat* fixed;
    juce::AudioParameterFloat* outputGain;
};

struct Watched : ::testing::Test
{
    Watched() { processor.addListener (&watcher); }
    ~Watched() override { processor.removeListener (&watcher); }

    void clear()
    {
        dirty = false;
        touched = false;
    }

    std::atomic<bool> dirty { false }, touched { false };
    ParameterWatcher watcher { dirty, touched };
    Processor processor;
};
}

// Guards against meters, gain-reduction readouts and fixed parameters marking the
// session changed or taking the learn and touch-and-turn target, and against a gain
// parameter (group 1) taken for a meter.
TEST_F (Watched, OnlyAutomatableParametersThatAreNoMeterCount)
{
    struct Case
    {
        juce::AudioParameterFloat* parameter;
        bool counts;
    };
    for (const auto& c : { Case { processor.meter, false }, Case { processor.reduction, false }, Case { processor.fixed, false },
                           Case { processor.gain, true }, Case { processor.outputGain, true } })
    {
        SCOPED_TRACE (c.parameter->getName (20));
        clear();
        const int touchesBefore = watcher.touchCount.load();
        c.parameter->beginChangeGesture();
        c.parameter->setValueNotifyingHost (0.75f);
        c.parameter->endChangeGesture();
        EXPECT_EQ (dirty.load(), c.counts);
        EXPECT_EQ (touched.load(), c.counts);
        EXPECT_EQ (watcher.touchCount.load(), touchesBefore + (c.counts ? 1 : 0));
        if (c.counts)
        {
            EXPECT_EQ (watcher.lastProcessor.load(), &processor);
            EXPECT_EQ (watcher.lastIndex.load(), c.parameter->getParameterIndex());
        }
    }
}

// Guards against automation from the plugin itself (a value change without a gesture)
// taken for a touch, and an index outside the list taken for a parameter.
TEST_F (Watched, AValueChangeMarksButIsNoTouch)
{
    processor.gain->setValueNotifyingHost (0.1f);
    EXPECT_TRUE (dirty.load());
    EXPECT_TRUE (touched.load());
    EXPECT_EQ (watcher.touchCount.load(), 0);
    EXPECT_EQ (watcher.lastProcessor.load(), nullptr);
    EXPECT_EQ (watcher.lastIndex.load(), -1);

    clear();
    watcher.audioProcessorParameterChanged (&processor, 99, 0.5f);
    watcher.audioProcessorParameterChangeGestureBegin (&processor, 99);
    watcher.audioProcessorParameterChangeGestureBegin (&processor, -1);
    EXPECT_FALSE (dirty.load());
    EXPECT_EQ (watcher.touchCount.load(), 0);
}

// Guards against a program change that leaves the session unmarked or counts as a
// touch, and latency or parameter-info reports taken for edits.
TEST_F (Watched, AProgramChangeMarksBothFlagsAndIsNoTouch)
{
    using Details = juce::AudioProcessorListener::ChangeDetails;
    struct Case
    {
        const char* name;
        Details details;
        bool marks;
    };
    for (const auto& c : { Case { "latency", Details().withLatencyChanged (true), false },
                           Case { "parameter info", Details().withParameterInfoChanged (true), false },
                           Case { "state", Details().withNonParameterStateChanged (true), false },
                           Case { "program", Details().withProgramChanged (true), true } })
    {
        SCOPED_TRACE (c.name);
        clear();
        processor.updateHostDisplay (c.details);
        EXPECT_EQ (dirty.load(), c.marks);
        EXPECT_EQ (touched.load(), c.marks);
        EXPECT_EQ (watcher.touchCount.load(), 0);
    }
}
