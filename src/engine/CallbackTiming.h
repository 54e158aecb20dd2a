#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace orvo
{

/** The device callbacks an engine has run, and those of them that were late: that took longer
    than the time their samples last at the device's rate, so that the device would have had
    to wait for them. Counted by the audio thread (count only increments atomics, so it is fit
    for it), read by any thread. */
struct CallbackCounts
{
    std::atomic<juce::int64> callbacks { 0 };
    std::atomic<juce::int64> late { 0 };

    /** Counts one callback that took this long for this many samples. */
    void count (double busySeconds, int numSamples, double sampleRate) noexcept
    {
        callbacks.fetch_add (1, std::memory_order_relaxed);

        if (sampleRate > 0.0 && busySeconds * sampleRate > (double) numSamples)
            late.fetch_add (1, std::memory_order_relaxed);
    }
};

} // namespace orvo
