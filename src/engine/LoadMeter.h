#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#if defined (__x86_64__) || defined (__i386__)
 #include <cpuid.h>
 #include <x86intrin.h>
 #define ORVO_TICKS_FROM_TIME_STAMP_COUNTER 1
#else
 #define ORVO_TICKS_FROM_TIME_STAMP_COUNTER 0
#endif

namespace orvo
{

/** The clock the load meters read, for every rack in every chunk: the CPU's time-stamp
    counter where it runs at one rate whatever the cores' frequency and sleep states and the
    system keeps it in step across cores (a read costs a fraction of a steady-clock read), the
    steady clock everywhere else. Which of the two is chosen once, at program start.

    Ticks become seconds at the rate calibrate() measured against the steady clock; 0 until
    then, so that nothing is measured. now() and secondsPerTick() are lock-free and make no
    system call: any thread, the audio thread too.
*/
class TickClock
{
public:
    using Ticks = std::uint64_t;
    using SteadyClock = std::chrono::steady_clock;

    static Ticks now() noexcept
    {
       #if ORVO_TICKS_FROM_TIME_STAMP_COUNTER
        if (countsTimeStamps)
            return (Ticks) __rdtsc();
       #endif

        return (Ticks) SteadyClock::now().time_since_epoch().count();
    }

    /** The seconds one tick lasts; 0 before the first calibrate(). */
    static double secondsPerTick() noexcept         { return rate.load (std::memory_order_relaxed); }

    /** The seconds from one reading to a later one; 0 for one that is not later. */
    static double secondsBetween (Ticks earlier, Ticks later) noexcept
    {
        return later > earlier ? (double) (later - earlier) * secondsPerTick() : 0.0;
    }

    /** Measures the tick rate against the steady clock over the time since program start,
        waiting for the rest of minimumSpan if the program is younger. Later calls measure
        over a longer time and so more closely. Not on the audio thread: it may sleep. */
    static void calibrate()
    {
        auto reading = readBoth();

        if (const auto missing = minimumSpan - (reading.steady - origin.steady); missing > SteadyClock::duration::zero())
        {
            std::this_thread::sleep_for (missing);
            reading = readBoth();
        }

        if (const auto measured = secondsPerTickBetween (origin.ticks, origin.steady, reading.ticks, reading.steady); measured > 0.0)
            rate.store (measured, std::memory_order_relaxed);
    }

    /** The seconds per tick of two readings of both clocks; 0 where the later one is not later. */
    static double secondsPerTickBetween (Ticks ticks0, SteadyClock::time_point steady0,
                                         Ticks ticks1, SteadyClock::time_point steady1) noexcept
    {
        const auto seconds = std::chrono::duration<double> (steady1 - steady0).count();
        return ticks1 > ticks0 && seconds > 0.0 ? seconds / (double) (ticks1 - ticks0) : 0.0;
    }

    /** True where the ticks are the time-stamp counter's, false where they are the steady clock's. */
    static bool countsTimeStampCounter() noexcept   { return countsTimeStamps; }

    static constexpr auto minimumSpan = std::chrono::milliseconds (20);

private:
    struct Reading
    {
        Ticks ticks;
        SteadyClock::time_point steady;
    };

    /** A tick reading and the steady time at it: the middle of two steady readings around it,
        of the closest of a few tries (one the thread was preempted in says little). */
    static Reading readBoth() noexcept
    {
        Reading best {};
        auto narrowest = SteadyClock::duration::max();

        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const auto before = SteadyClock::now();
            const auto ticks = now();
            const auto after = SteadyClock::now();

            if (after - before < narrowest)
            {
                narrowest = after - before;
                best = { ticks, before + narrowest / 2 };
            }
        }

        return best;
    }

    /** The counter runs at one rate in every state (the CPU says so) and the kernel, having
        checked it is in step across the cores, keeps its own time by it. */
    static bool timeStampCounterIsReliable()
    {
       #if ORVO_TICKS_FROM_TIME_STAMP_COUNTER
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        constexpr unsigned int invariantCounter = 1u << 8;

        if (__get_cpuid (0x80000007, &eax, &ebx, &ecx, &edx) == 0 || (edx & invariantCounter) == 0)
            return false;

        std::ifstream source ("/sys/devices/system/clocksource/clocksource0/current_clocksource");
        std::string name;
        return static_cast<bool> (source >> name) && name == "tsc";
       #else
        return false;
       #endif
    }

    static inline const bool countsTimeStamps = timeStampCounterIsReliable();
    static inline const Reading origin = readBoth();
    static inline std::atomic<double> rate { 0.0 };
};

/** How long some audio work takes, smoothed over the chunks it ran for: in seconds per
    sample processed, so that chunks of any length compare, and as a share of the time the
    audio lasts (0.25 = a quarter of it).

    The thread doing the work adds each measurement (one thread at a time: the work's own);
    any thread reads. Lock-free and allocation-free: TickClock readings around the work (one
    piece's end is the next one's start where they follow each other) and one atomic store.
*/
class LoadMeter
{
public:
    using Clock = std::chrono::steady_clock;

    /** Takes in one piece of work: busy for this long, over this many samples. */
    void add (Clock::duration busy, int numSamples) noexcept
    {
        addSeconds (std::chrono::duration<double> (busy).count(), numSamples);
    }

    /** Takes in the work from started until now; returns now, the next piece's start. */
    TickClock::Ticks addSince (TickClock::Ticks started, int numSamples) noexcept
    {
        const auto ended = TickClock::now();
        addSeconds (TickClock::secondsBetween (started, ended), numSamples);
        return ended;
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
    void addSeconds (double busy, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;

        const auto measured = (float) (busy / numSamples);
        const auto previous = secondsPerSample.load (std::memory_order_relaxed);

        // The first measurement stands on its own; later ones move the figure a fifth of the way.
        secondsPerSample.store (previous > 0.0f ? previous + smoothing * (measured - previous) : measured,
                                std::memory_order_relaxed);
    }

    static constexpr float smoothing = 0.2f;

    std::atomic<float> secondsPerSample { 0.0f };
};

} // namespace orvo
