#pragma once

#include <functional>

namespace testing_support
{
// How long a test waits for something that is bound to happen: only a safety net for
// a test that would otherwise hang, long enough for a heavily loaded machine (the wait
// ends as soon as the condition holds, so it costs nothing when all is well).
constexpr int patientMs = 30000;

// Runs the message loop until the condition holds or the time runs out; true when
// the condition held. Must be called on the message thread.
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = patientMs);

// Runs the message loop for a while, so that posted calls and timers get their turn.
void runMessageLoopFor (int milliseconds);
}
