#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace orvo
{

/** The device callbacks an engine has run, and those of them that were late: that took longer
    than the time their samples last at the device's rate, so that the device would have had
    to wait for them. Counted by the audio thread, read by any thread. */
struct CallbackCounts
{
    std::atomic<juce::int64> callbacks { 0 };
    std::atomic<juce::int64> late { 0 };
};

/** Times one device callback from its construction to its destruction and counts it; only
    reads the clock and increments atomics, so it is fit for the audio thread. */
class CallbackTimer
{
public:
    CallbackTimer (CallbackCounts& countsIn, int numSamples, double sampleRate) noexcept
        : counts (countsIn),
          start (juce::Time::getHighResolutionTicks()),
          period (sampleRate > 0.0 ? (juce::int64) ((double) numSamples / sampleRate * (double) juce::Time::getHighResolutionTicksPerSecond())
                                   : 0)
    {
    }

    ~CallbackTimer()
    {
        counts.callbacks.fetch_add (1, std::memory_order_relaxed);

        if (period > 0 && juce::Time::getHighResolutionTicks() - start > period)
            counts.late.fetch_add (1, std::memory_order_relaxed);
    }

private:
    CallbackCounts& counts;
    const juce::int64 start, period;

    JUCE_DECLARE_NON_COPYABLE (CallbackTimer)
};

} // namespace orvo
