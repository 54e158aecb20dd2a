// The time to fill a show's racks with plug-ins: 64 instances of the test VST3 gain, created
// through the format manager and installed into 8 racks (8 each), as loads from the menu or
// a session would, with or without audio running meanwhile.

#include "plugins/TestPlugins.h"
#include "support/EngineFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int numRacks = 8;
constexpr int pluginsPerRack = RackEngine::numSlots;
} // namespace

static void install64GainPlugins (benchmark::State& state)
{
    const auto description = orvo::test::describeVst3 (orvo::test::plugins::bundle (orvo::test::plugins::gain));

    if (description.name.isEmpty())
    {
        state.SkipWithError ("the test plug-in Orvo Test Gain has not been built");
        return;
    }

    const bool withAudio = state.range (0) != 0;

    for (auto _ : state)
    {
        // Each pass builds a new harness outside the timing, so every load goes into an empty slot
        // and none replaces an earlier plug-in.
        state.PauseTiming();
        auto harness = std::make_unique<orvo::test::EngineHarness> (2, 2, 256);
        harness->formats.addFormat (new juce::VST3PluginFormat());

        for (int r = 0; r < numRacks; ++r)
            harness->addRack (RackEngine::firstInputPair, 0);

        // Audio already runs when the timing starts, so starting the device is not part of the
        // figure.
        auto device = withAudio ? std::make_unique<orvo::test::RunningDevice> (*harness, 256) : nullptr;
        int installed = 0, failed = 0;
        state.ResumeTiming();

        for (auto* rack : harness->engine.getRacks())
            for (int slot = 0; slot < pluginsPerRack; ++slot)
                harness->engine.loadPlugin (*rack, slot, description, [&] (bool loaded, const juce::String&)
                {
                    ++(loaded ? installed : failed);
                });

        // Failures count too: 60 installed and 4 failed end the wait at once instead of running
        // into the limit. The callbacks write to this pass's locals, which must outlive them.
        orvo::test::pumpUntil ([&] { return installed + failed == numRacks * pluginsPerRack; }, 60000);

        state.PauseTiming();

        if (installed != numRacks * pluginsPerRack)
            state.SkipWithError ("not every plug-in was installed");

        // The device was given a reference to the harness, so it has to go first.
        device.reset();
        harness.reset();
        // The benchmark loop stops the timer itself after the last pass and expects it to be
        // running.
        state.ResumeTiming();
    }

    // Inverting the rate gives seconds per plug-in: a pass of 640 ms over 64 plug-ins reads as 10
    // ms.
    state.counters["per_plugin"] = benchmark::Counter ((double) (numRacks * pluginsPerRack),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
    state.counters["cores"] = (double) juce::SystemStats::getNumCpus();
}

BENCHMARK (install64GainPlugins)
    ->ArgName ("audio")
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
