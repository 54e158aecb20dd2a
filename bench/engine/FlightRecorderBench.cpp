// The flight recorder's cost on the audio path: the callback of 128 racks with eight trivial
// plug-ins each, with the recorder mapped and without one. The two are timed in alternating
// rounds of the same engine (the order swapped each round), so that load from elsewhere on the
// machine falls on both alike; the medians of the rounds are compared. Target: at most 1 % more.
//
// The per-rack load meter cannot be switched off; its own work (two steady-clock reads and
// one smoothing step per rack and chunk) is timed in the same rounds for 128 racks and given
// as a share of the callback without the recorder.

#include "support/EngineFixtures.h"
#include "support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

        harness.process (numSamples);     // every thread claims its record outside the timing
        const auto start = juce::Time::getHighResolutionTicks();

        for (int i = 0; i < callbacksPerRound; ++i)
            harness.process (numSamples);

        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) / callbacksPerRound;
    };

    // What the engine does around each rack for its load meter, for every rack of a callback.
    std::vector<orvo::LoadMeter> meters ((size_t) numRacks);

    const auto meterSecondsPerCallback = [&]
    {
        const auto start = juce::Time::getHighResolutionTicks();

        for (int i = 0; i < callbacksPerRound; ++i)
            for (auto& meter : meters)
                meter.addSince (orvo::LoadMeter::Clock::now(), numSamples);

        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) / callbacksPerRound;
    };

    std::vector<double> on, off, meter;
    bool onFirst = true;

    for (auto _ : state)
    {
        meter.push_back (meterSecondsPerCallback());

        if (onFirst)
        {
            on.push_back (secondsPerCallback (true));
            off.push_back (secondsPerCallback (false));
        }
        else
        {
            off.push_back (secondsPerCallback (false));
            on.push_back (secondsPerCallback (true));
        }

        onFirst = ! onFirst;
    }

    orvo::recorder::stop();

    const auto medianOn = median (on), medianOff = median (off);
    state.counters["on_us"] = medianOn * 1.0e6;
    state.counters["off_us"] = medianOff * 1.0e6;
    state.counters["overhead_percent"] = medianOff > 0.0 ? (medianOn / medianOff - 1.0) * 100.0 : 0.0;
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
