// The LTC decoder: its throughput on one core in multiples of real time (target: at least
// 1000 x at 48 kHz), and how many frames it publishes through each line a stage may give it.

#include "support/LtcSignals.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
/** Ten seconds of 25 fps LTC through a line, fed to a reader in device-sized chunks. */
void decodeTenSeconds (benchmark::State& state, const orvo::test::LtcLine& line)
{
    constexpr int chunk = 256;
    const auto sent = orvo::test::consecutiveFrames ({ 10, 0, 0, 0 }, 250, orvo::timecode::fps25);
    const auto signal = orvo::test::ltcSignal (sent, 25.0, line);
    orvo::timecode::Reader reader;
    reader.ltc.reset (orvo::test::ltcSampleRate);

    for (auto _ : state)
    {
        for (size_t start = 0; start + chunk <= signal.size(); start += chunk)
            reader.processLtc (signal.data() + start, chunk);

        benchmark::DoNotOptimize (reader.time.load());
    }

    const auto audioSeconds = static_cast<double> (signal.size() / chunk * chunk) / orvo::test::ltcSampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = static_cast<double> (reader.frameCount.load()) / static_cast<double> (state.iterations());
}

void ltcThroughputClean (benchmark::State& state)   { decodeTenSeconds (state, {}); }

void ltcThroughputStageLine (benchmark::State& state)
{
    decodeTenSeconds (state, orvo::test::stageConditions().back().line);
}

/** One line at one rate: frames sent and published, and what was published late or wrong. */
void ltcFramesThroughLine (benchmark::State& state, orvo::test::LtcCondition condition, orvo::test::LtcRate rate)
{
    orvo::test::LtcTally tally;

    for (auto _ : state)
        tally = orvo::test::tallyCondition (condition, rate);

    state.counters["sent"] = tally.sent;
    state.counters["decoded"] = tally.decoded;
    state.counters["late"] = tally.late;
    state.counters["wrong"] = tally.wrong;
    state.counters["wrong_rate"] = tally.wrongRate;
}

const bool registered = []
{
    for (const auto& condition : orvo::test::stageConditions())
        for (const auto& rate : orvo::test::ltcRates())
            benchmark::RegisterBenchmark ((std::string ("ltcFramesThroughLine/") + condition.name + "/" + rate.name).c_str(),
                                          ltcFramesThroughLine, condition, rate)
                ->Iterations (1);

    return true;
}();
} // namespace

BENCHMARK (ltcThroughputClean);
BENCHMARK (ltcThroughputStageLine);
