#pragma once

#include <functional>

namespace testing_support
{
// Runs the message loop until the condition holds or the time runs out; true when
// the condition held. Must be called on the message thread.
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs the message loop for a while, so that posted calls and timers get their turn.
void runMessageLoopFor (int milliseconds);
}
