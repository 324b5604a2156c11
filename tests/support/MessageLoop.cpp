/*
 * Pumps JUCE's message loop for a test, in short slices until a condition holds or once for a
 * fixed time.
 */
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

namespace testing_support
{
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        // Asked again because another thread may have fulfilled it since the check above.
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
}
