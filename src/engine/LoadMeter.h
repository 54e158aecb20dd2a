#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>

namespace orvo
{

/** How long some audio work takes, smoothed over the chunks it ran for: in seconds per
    sample processed, so that chunks of any length compare, and as a share of the time the
    audio lasts (0.25 = a quarter of it).

    The thread doing the work adds each measurement (one thread at a time: the work's own);
    any thread reads. Lock-free and allocation-free: a steady-clock read before and after
    the work and one atomic store.
*/
class LoadMeter
{
public:
    using Clock = std::chrono::steady_clock;

    /** Takes in one piece of work: busy for this long, over this many samples. */
    void add (Clock::duration busy, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;

        const auto measured = std::chrono::duration<float> (busy).count() / (float) numSamples;
        const auto previous = secondsPerSample.load (std::memory_order_relaxed);

        // The first measurement stands on its own; later ones move the figure a fifth of the way.
        secondsPerSample.store (previous > 0.0f ? previous + smoothing * (measured - previous) : measured,
                                std::memory_order_relaxed);
    }

    /** Takes in the work from started until now. */
    void addSince (Clock::time_point started, int numSamples) noexcept
    {
        add (Clock::now() - started, numSamples);
    }

    /** The smoothed time per sample, in seconds; 0 before the first measurement. */
    float getSecondsPerSample() const noexcept      { return secondsPerSample.load (std::memory_order_relaxed); }

    /** The smoothed share of the audio's duration at this sample rate that the work took. */
    float getLoad (double sampleRate) const noexcept
    {
        return sampleRate > 0.0 ? (float) (getSecondsPerSample() * sampleRate) : 0.0f;
    }

    /** Forgets the measurements. */
    void reset() noexcept                           { secondsPerSample.store (0.0f, std::memory_order_relaxed); }

private:
    static constexpr float smoothing = 0.2f;

    std::atomic<float> secondsPerSample { 0.0f };
};

} // namespace orvo
