// The main() of every test program: the main thread becomes JUCE's message thread
// for the whole run, as it is in the application, so that plugin hosting, timers and
// callAsync behave as they do there.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

extern "C" void tenvoraPrepareXlibForTests (void);

int main (int argc, char** argv)
{
    tenvoraPrepareXlibForTests();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
