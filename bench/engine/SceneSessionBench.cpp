// The cost of scenes and sessions for a large show: 64 racks of 8 plug-ins, each with a
// 1 KB state. Targets: a recall under 5 ms beyond the plug-ins' own state calls; building
// and writing the session, and reading and loading it until every plug-in is in its slot,
// under 1 s each.

#include "support/EngineFixtures.h"
#include "show/ShowControls.h"

#include <benchmark/benchmark.h>

#include <chrono>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;
using orvo::test::TestProcessorFormat;

namespace
{
constexpr int numRacks = 64;
constexpr int stateBytes = 1024;

/** A harness whose format manager creates TestProcessors and whose plug-in list knows them. */
struct ShowHarness : EngineHarness
{
    ShowHarness()
    {
        formats.addFormat (new TestProcessorFormat());
        knownPlugins.addType (TestProcessorFormat::description());
    }

    /** Fills every slot of every rack with a processor holding a distinct 1 KB state. */
    void buildShow()
    {
        juce::Random random (42);

        for (int r = 0; r < numRacks; ++r)
        {
            auto& rack = addRack (r % 2, 0);

            for (int s = 0; s < RackEngine::numSlots; ++s)
            {
                auto& processor = install (rack, s, std::make_unique<TestProcessor>());
                processor.savedState.setSize (stateBytes);
                random.fillBitsRandomly (processor.savedState.getData(), stateBytes);
                rack.slots[(size_t) s]->description = TestProcessorFormat::description();
            }
        }
    }

    /** What the plug-ins' own state calls of a recall cost: one decode and one
        setStateInformation per slot, in seconds. */
    double stateCallsOnly (const juce::ValueTree& scene)
    {
        const auto start = std::chrono::steady_clock::now();
        int r = 0;

        for (const auto& rackTree : scene)
        {
            auto& rack = engine.getRackForTests (r++);

            for (const auto& slotTree : rackTree)
            {
                juce::MemoryBlock state;
                state.fromBase64Encoding (slotTree.getProperty ("state").toString());
                rack.slots[(size_t) (int) slotTree.getProperty ("index")]->instance->setStateInformation (state.getData(), (int) state.getSize());
            }
        }

        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
};
} // namespace

//==============================================================================
static void captureScene (benchmark::State& state)
{
    ShowHarness harness;
    harness.buildShow();

    for (auto _ : state)
        benchmark::DoNotOptimize (harness.engine.captureScene ("Scene"));
}

BENCHMARK (captureScene)->Unit (benchmark::kMillisecond)->UseRealTime();

// Reports the plug-ins' own share (decoding and setStateInformation) as state_calls_ms; the
// target is on the difference.
static void recallScene (benchmark::State& state)
{
    ShowHarness harness;
    harness.buildShow();
    const auto scene = harness.engine.captureScene ("Scene");

    double stateCallSeconds = 0.0;
    constexpr int baselineRuns = 20;

    for (int i = 0; i < baselineRuns; ++i)
        stateCallSeconds += harness.stateCallsOnly (scene);

    for (auto _ : state)
        orvo::ShowControls (harness.engine).recallScene (scene);

    state.counters["state_calls_ms"] = stateCallSeconds / baselineRuns * 1000.0;
}

BENCHMARK (recallScene)->Unit (benchmark::kMillisecond)->UseRealTime();

//==============================================================================
static void getSessionAndWrite (benchmark::State& state)
{
    ShowHarness harness;
    harness.buildShow();
    juce::TemporaryFile file (".orvorack");

    for (auto _ : state)
    {
        const auto session = harness.engine.getSession();
        benchmark::DoNotOptimize (session.createXml()->writeTo (file.getFile()));
    }

    state.counters["file_MB"] = (double) file.getFile().getSize() / 1.0e6;
}

BENCHMARK (getSessionAndWrite)->Unit (benchmark::kMillisecond)->UseRealTime();

static void readAndLoadUntilDone (benchmark::State& state)
{
    juce::TemporaryFile file (".orvorack");

    {
        ShowHarness source;
        source.buildShow();
        source.engine.getSession().createXml()->writeTo (file.getFile());
    }

    ShowHarness harness;

    for (auto _ : state)
    {
        const auto session = juce::ValueTree::fromXml (*juce::parseXML (file.getFile()));
        bool done = false;
        harness.engine.loadSession (session, [&done] (juce::StringArray) { done = true; });

        if (! orvo::test::pumpUntil ([&done] { return done; }, 20000))
            state.SkipWithError ("the load never completed");
    }

    int plugins = 0;

    for (auto* rack : harness.engine.getRacks())
        for (auto& slot : rack->slots)
            plugins += slot != nullptr ? 1 : 0;

    state.counters["plugins"] = plugins;
}

BENCHMARK (readAndLoadUntilDone)->Unit (benchmark::kMillisecond)->UseRealTime();

// A session of many racks without plug-ins, loaded and cleared while a device runs: the
// callback holds the engine lock while it processes every rack, so the loader must take it
// once for all racks, not once per rack. Target: under 100 ms for 10 000 racks.
static void loadAndClearManyRacksWhileAudioRuns (benchmark::State& state)
{
    constexpr int numManyRacks = 10000;
    EngineHarness harness;
    juce::ValueTree session ("ORVORACK");

    for (int i = 1; i <= numManyRacks; ++i)
    {
        juce::ValueTree rack ("RACK");
        rack.setProperty ("id", i, nullptr);
        rack.setProperty ("input", 0, nullptr);
        session.appendChild (rack, nullptr);
    }

    orvo::test::RunningDevice device (harness, 256);

    for (auto _ : state)
    {
        harness.engine.loadSession (session, nullptr);
        harness.engine.clearSession();
    }
}

BENCHMARK (loadAndClearManyRacksWhileAudioRuns)->Unit (benchmark::kMillisecond)->UseRealTime();
