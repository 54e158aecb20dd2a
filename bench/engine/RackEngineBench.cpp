// The cost of the audio callback: the engine's own overhead per rack, and the gain from
// processing racks on the workers.

#include "support/EngineFixtures.h"

#include <benchmark/benchmark.h>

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
        const auto cores = juce::SystemStats::getNumCpus();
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
