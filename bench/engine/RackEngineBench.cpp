// The cost of the audio callback: the engine's own overhead per rack, and the gain from
// processing racks on the workers.

#include "support/EngineFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;

namespace
{
/** Seconds per rack and chunk, from the benchmark's own time. */
benchmark::Counter perRackAndChunk (int numRacks)
{
    return benchmark::Counter ((double) numRacks,
                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

// The engine's own work for racks without plug-ins: routing, gain, meters and mixing. Each
// callback is one chunk. Target: at most 0.5 us per rack for a 256-sample chunk.
static void callbackWithEmptyRacks (benchmark::State& state)
{
    const auto numRacks = (int) state.range (0);
    const auto numSamples = (int) state.range (1);

    EngineHarness harness (2, 2, numSamples);
    harness.engine.setMulticore (state.range (2) != 0);

    for (int i = 0; i < numRacks; ++i)
        harness.addRack (i % 2, 0);

    harness.process (numSamples);

    for (auto _ : state)
        harness.process (numSamples);

    state.counters["per_rack_chunk"] = perRackAndChunk (numRacks);
}

BENCHMARK (callbackWithEmptyRacks)
    ->ArgNames ({ "racks", "samples", "multicore" })
    ->ArgsProduct ({ { 1, 8, 32, 128 }, { 64, 256 }, { 0, 1 } })
    ->UseRealTime();

//==============================================================================
// Eight racks whose plug-in burns a fixed amount of arithmetic per sample (about 0.5 ms per
// rack and 256-sample chunk here), with and without the workers. The parallel run also times
// the same engine serially beforehand and reports the speed-up. Target: at least
// 0.85 x min (cores, 8).
static void eightBurningRacks (benchmark::State& state)
{
    static constexpr int numRacks = 8, numSamples = 256, burnPerSample = 1000;
    const bool multicore = state.range (0) != 0;

    EngineHarness harness (2, 2, numSamples);

    for (int i = 0; i < numRacks; ++i)
    {
        auto processor = std::make_unique<TestProcessor>();
        processor->burnPerSample = burnPerSample;
        harness.install (harness.addRack (i % 2, 0), 0, std::move (processor));
    }

    const auto secondsPerCallback = [&] (int numCallbacks)
    {
        const auto start = juce::Time::getHighResolutionTicks();

        for (int i = 0; i < numCallbacks; ++i)
            harness.process (numSamples);

        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) / numCallbacks;
    };

    harness.engine.setMulticore (false);
    const auto serialSeconds = multicore ? secondsPerCallback (100) : 0.0;
    harness.engine.setMulticore (multicore);
    harness.process (numSamples);

    const auto start = juce::Time::getHighResolutionTicks();

    for (auto _ : state)
        harness.process (numSamples);

    const auto loopSeconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);

    state.counters["per_rack_chunk"] = perRackAndChunk (numRacks);

    if (multicore && state.iterations() > 0)
    {
        const auto cores = RackEngine::usableCores();
        state.counters["speedup"] = serialSeconds / (loopSeconds / (double) state.iterations());
        state.counters["target"] = 0.85 * juce::jmin (cores, numRacks);
        state.counters["workers"] = harness.engine.getWorkers().size();
    }
}

BENCHMARK (eightBurningRacks)
    ->ArgName ("multicore")
    ->Arg (0)
    ->Arg (1)
    ->UseRealTime()
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// What MULTICORE costs and saves: the same engine, paced like a device (each callback starts
// one period after the last, or at once when it overran), alternating rounds of callbacks
// with the workers off and on, so that the load of the rest of the machine falls on both
// alike. The CPU figures are the whole process's CPU time (every thread: callback and
// workers) per callback, less that of the pacing alone, medians over the rounds:
// "cpu_ratio" is on / off (target: at most 1.1, and at most 1.0 for empty or light racks),
// "speedup" the callback's wall time off / on, "wakeups" the workers woken per callback.
namespace
{
struct Load
{
    const char* name;
    int racks, pluginsPerRack, burnPerSample;
    bool mda = false;   // the distribution's mda LV2 plug-ins instead of test plug-ins
};

// The loads of the host comparison, with trivial plug-ins (the engine's own work shows) and
// with heavy ones (here about 30 % of the period for the chain of 8, 45 % for the 32 racks
// and 75 % for the 8 heavy racks).
constexpr Load loads[] {
    { "1 empty rack", 1, 0, 0 },
    { "32 empty racks", 32, 0, 0 },
    { "1 x 8 trivial", 1, 8, 0 },
    { "1 x 8 heavy", 1, 8, 100 },
    { "32 x 4 trivial", 32, 4, 0 },
    { "32 x 4 heavy", 32, 4, 40 },
    { "8 x 1 heavy", 8, 1, 1000 },
    { "1 x 8 mda", 1, 8, 0, true },
    { "32 x 4 mda", 32, 4, 0, true },
};

/** An mda plug-in of the chain's position, as the comparison with other hosts uses them;
    nullptr when the package is not installed. Message thread. */
std::unique_ptr<juce::AudioPluginInstance> createMda (juce::AudioPluginFormat& format, int position)
{
    static const char* const names[] { "Delay", "Ambience", "Overdrive", "Limiter" };
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String ("http://drobilla.net/plugins/mda/") + names[position % 4]);

    if (found.isEmpty())
        return nullptr;

    juce::String error;
    return format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
}

double processCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

struct Round
{
    double cpuPerCallback, wallPerCallback;
};

/** Runs callbacks paced at the device's period (none with a null harness: the pacing's own
    cost); the process CPU and wall time per callback, the wall time counting only the
    callbacks themselves. */
Round pacedCallbacks (EngineHarness* harness, int numSamples, int numCallbacks)
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (numSamples / 48000.0));
    auto due = Clock::now();
    double wall = 0.0;
    const auto cpuBefore = processCpuSeconds();

    for (int i = 0; i < numCallbacks; ++i)
    {
        std::this_thread::sleep_until (due);
        const auto start = Clock::now();

        if (harness != nullptr)
            harness->process (numSamples);

        const auto end = Clock::now();
        wall += std::chrono::duration<double> (end - start).count();
        due = std::max (due + period, end);
    }

    return { (processCpuSeconds() - cpuBefore) / numCallbacks, wall / numCallbacks };
}
} // namespace

static void multicoreOffAndOn (benchmark::State& state)
{
    const auto& load = loads[state.range (0)];
    const auto numSamples = (int) state.range (1);
    static constexpr int callbacksPerRound = 60;

    state.SetLabel (load.name);
    EngineHarness harness (2, 2, numSamples);
    juce::LV2PluginFormat lv2;

    for (int i = 0; i < load.racks; ++i)
    {
        auto& rack = harness.addRack (RackEngine::firstInputPair, 0);

        for (int slot = 0; slot < load.pluginsPerRack; ++slot)
        {
            if (load.mda)
            {
                auto instance = createMda (lv2, slot);

                if (instance == nullptr)
                {
                    state.SkipWithError ("the mda-lv2 package is not installed");
                    return;
                }

                const auto description = instance->getPluginDescription();
                harness.engine.installPlugin (rack, slot, std::move (instance), description);
                continue;
            }

            auto processor = std::make_unique<TestProcessor>();
            processor->burnPerSample = load.burnPerSample;
            harness.install (rack, slot, std::move (processor));
        }
    }

    // The pacing's own CPU (sleeping and waking the callback's thread) is taken out: it
    // would dilute the difference between the two modes.
    std::vector<double> cpuOff, cpuOn, wallOff, wallOn, ratios;
    const auto wakeUpsBefore = harness.workerWakeUps();

    for (auto _ : state)
    {
        const auto idle = pacedCallbacks (nullptr, numSamples, callbacksPerRound).cpuPerCallback;
        harness.engine.setMulticore (false);
        const auto off = pacedCallbacks (&harness, numSamples, callbacksPerRound);
        harness.engine.setMulticore (true);
        const auto on = pacedCallbacks (&harness, numSamples, callbacksPerRound);

        cpuOff.push_back (off.cpuPerCallback - idle);
        cpuOn.push_back (on.cpuPerCallback - idle);
        wallOff.push_back (off.wallPerCallback);
        wallOn.push_back (on.wallPerCallback);
        ratios.push_back (cpuOn.back() / cpuOff.back());
    }

    state.counters["cpu_off_us"] = 1.0e6 * median (cpuOff);
    state.counters["cpu_on_us"] = 1.0e6 * median (cpuOn);
    state.counters["cpu_ratio"] = median (ratios);
    state.counters["wall_off_us"] = 1.0e6 * median (wallOff);
    state.counters["wall_on_us"] = 1.0e6 * median (wallOn);
    state.counters["speedup"] = median (wallOff) / median (wallOn);
    state.counters["wakeups"] = (double) (harness.workerWakeUps() - wakeUpsBefore) / (double) (callbacksPerRound * state.iterations());
}

BENCHMARK (multicoreOffAndOn)
    ->ArgNames ({ "load", "samples" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, (int) std::size (loads) - 1, 1), { 64, 256 } })
    ->Iterations (9)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);

//==============================================================================
// The cost of timing a rack: the clock reading that ends it (and starts the next) and the
// smoothing, paid for every rack in every chunk (and once more per callback for the CPU figure).
static void timingOneRack (benchmark::State& state)
{
    orvo::TickClock::calibrate();
    orvo::LoadMeter meter;
    auto mark = orvo::TickClock::now();

    for (auto _ : state)
    {
        mark = meter.addSince (mark, 256);
        benchmark::DoNotOptimize (meter);
    }
}

BENCHMARK (timingOneRack);
