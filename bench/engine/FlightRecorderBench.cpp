// The flight recorder's cost on the audio path: the callback of 128 racks with eight trivial
// plug-ins each, with the recorder mapped and without one. The two are timed in alternating
// rounds of the same engine (the order swapped each round), so that load from elsewhere on the
// machine falls on both alike. Reported: the medians of the rounds, and the median of the
// ratio of each round's pair (the figure to compare with the target: neighbours in time share
// the machine's load). Without the workers the callback's own thread CPU time is taken too,
// which preemption by other processes does not lengthen. Target: at most 1 % more.
//
// The per-rack load meter cannot be switched off; its own work (one clock reading and one
// smoothing step per rack and chunk) is timed in the same rounds for 128 racks and given as a
// share of the callback without the recorder.

#include "support/EngineFixtures.h"
#include "support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;

namespace
{
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) (values.size() / 2), values.end());
    return values[values.size() / 2];
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** Wall and thread CPU seconds per callback of one round. */
struct Round
{
    double wall = 0.0, cpu = 0.0;
};
} // namespace

static void callbackWithAndWithoutTheRecorder (benchmark::State& state)
{
    static constexpr int numRacks = 128, numSamples = 256, callbacksPerRound = 20;

    orvo::test::TemporaryFolder folder ("orvo-recorder-bench");
    const auto file = folder.getFolder().getChildFile (orvo::recorder::fileName);
    orvo::recorder::start (file);

    EngineHarness harness (2, 2, numSamples);
    harness.engine.setMulticore (state.range (0) != 0);

    for (int r = 0; r < numRacks; ++r)
    {
        auto& rack = harness.addRack (r % 2, 0);

        for (int s = 0; s < RackEngine::numSlots; ++s)
        {
            auto& processor = harness.install (rack, s, std::make_unique<TestProcessor>());
            rack.slots[(size_t) s]->recorderPlugin = orvo::recorder::pluginIndexFor (processor.getPluginDescription());
        }
    }

    const auto secondsPerCallback = [&] (bool recorderOn)
    {
        if (recorderOn)
            orvo::recorder::start (file);
        else
            orvo::recorder::stop();

        for (int i = 0; i < 5; ++i)     // every thread claims its record, and the caches settle, outside the timing
            harness.process (numSamples);

        const auto start = juce::Time::getHighResolutionTicks();
        const auto cpuStart = threadCpuSeconds();

        for (int i = 0; i < callbacksPerRound; ++i)
            harness.process (numSamples);

        return Round { juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) / callbacksPerRound,
                       (threadCpuSeconds() - cpuStart) / callbacksPerRound };
    };

    // What the engine does around each rack for its load meter, for every rack of a callback.
    std::vector<orvo::LoadMeter> meters ((size_t) numRacks);

    const auto meterSecondsPerCallback = [&]
    {
        const auto start = juce::Time::getHighResolutionTicks();

        for (int i = 0; i < callbacksPerRound; ++i)
        {
            auto mark = orvo::TickClock::now();

            for (auto& meter : meters)
                mark = meter.addSince (mark, numSamples);
        }

        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) / callbacksPerRound;
    };

    std::vector<double> on, off, wallRatios, cpuRatios, meter;
    bool onFirst = true;

    for (auto _ : state)
    {
        meter.push_back (meterSecondsPerCallback());
        Round withRecorder, without;

        if (onFirst)
        {
            withRecorder = secondsPerCallback (true);
            without = secondsPerCallback (false);
        }
        else
        {
            without = secondsPerCallback (false);
            withRecorder = secondsPerCallback (true);
        }

        on.push_back (withRecorder.wall);
        off.push_back (without.wall);
        wallRatios.push_back (withRecorder.wall / without.wall);
        cpuRatios.push_back (withRecorder.cpu / without.cpu);
        onFirst = ! onFirst;
    }

    orvo::recorder::stop();

    const auto medianOff = median (off);
    state.counters["on_us"] = median (on) * 1.0e6;
    state.counters["off_us"] = medianOff * 1.0e6;
    state.counters["overhead_percent"] = (median (wallRatios) - 1.0) * 100.0;

    if (state.range (0) == 0)
        state.counters["cpu_overhead_percent"] = (median (cpuRatios) - 1.0) * 100.0;

    state.counters["target_percent"] = 1.0;
    state.counters["load_meter_percent"] = medianOff > 0.0 ? median (meter) / medianOff * 100.0 : 0.0;
}

BENCHMARK (callbackWithAndWithoutTheRecorder)
    ->ArgName ("multicore")
    ->Arg (0)
    ->Arg (1)
    ->Iterations (200)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
