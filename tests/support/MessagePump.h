#pragma once

// Running the message loop from a test or a benchmark on the message thread, so that what
// the code under test has posted (async calls, timers, plug-in creation) is delivered.

#include <juce_events/juce_events.h>

#include <functional>

namespace orvo::test
{

/** Delivers messages for the given time. */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until the condition holds or the deadline has passed; true if it holds. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        pumpMessages (1);
    }

    return true;
}

} // namespace orvo::test
