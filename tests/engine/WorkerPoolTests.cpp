// The parallel rack workers: pool size, which workers are woken, identical results with and
// without them, and stopping them while audio runs.

#include "engine/JobIndices.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;

namespace
{
/** Racks with different inputs, outputs, chains and gains, so that a rack mixed twice,
    missed or mixed in the wrong order changes the outputs. */
void buildMixedRacks (EngineHarness& harness, int numRacks)
{
    for (int i = 0; i < numRacks; ++i)
    {
        auto& rack = harness.addRack (i % 3 == 0 ? RackEngine::firstInputPair + (i % 2) : i % 4, i % 2);
        rack.gainDb = -1.5f * (float) i;

        auto processor = std::make_unique<TestProcessor> (i % 5 == 1 ? 1 : 2, 2);
        processor->gain = 0.9f - 0.05f * (float) i;
        processor->offset = 0.001f * (float) i;
        processor->burnPerSample = 4;
        harness.install (rack, i % 8, std::move (processor));
    }
}
} // namespace

TEST (WorkerPool, PoolSizeFollowsTheCoreCount)
{
    struct Case { int cores, workers; };

    for (const auto& test : { Case { 1, 0 }, Case { 2, 1 }, Case { 4, 3 }, Case { 8, 7 },
                              Case { 16, 7 }, Case { 0, 0 }, Case { -2, 0 } })
        EXPECT_EQ (RackEngine::workerCountFor (test.cores), test.workers) << test.cores << " cores";
}

TEST (WorkerPool, PrepareBuildsThePoolOnceForThisMachine)
{
    EngineHarness harness (2, 2, 256);
    auto& workers = harness.engine.getWorkers();
    ASSERT_EQ (workers.size(), RackEngine::workerCountFor (juce::SystemStats::getNumCpus()));

    juce::Array<RackEngine::Worker*> first (workers.begin(), workers.size());

    harness.engine.prepare (44100.0, 128);

    EXPECT_EQ (juce::Array<RackEngine::Worker*> (workers.begin(), workers.size()), first);

    for (auto* worker : workers)
        EXPECT_TRUE (worker->isThreadRunning());
}

TEST (WorkerPool, MulticoreOnAndOffGiveBitIdenticalOutput)
{
    EngineHarness parallel (4, 4, 256), serial (4, 4, 256);
    serial.engine.setMulticore (false);
    buildMixedRacks (parallel, 12);
    buildMixedRacks (serial, 12);

    static constexpr int lengths[] = { 256, 1024, 100, 256, 17, 700 };
    int callback = 0;

    for (int round = 0; round < 20; ++round)
    {
        for (const auto numSamples : lengths)
        {
            // Move the faders now and then so that ramps are compared too.
            if (round % 4 == 1)
            {
                parallel.engine.getRacks()[round % 12]->gainDb = -3.0f;
                serial.engine.getRacks()[round % 12]->gainDb = -3.0f;
            }

            parallel.process (numSamples);
            serial.process (numSamples);

            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ (std::memcmp (parallel.outputs.getReadPointer (ch), serial.outputs.getReadPointer (ch),
                                        (size_t) numSamples * sizeof (float)), 0)
                    << "callback " << callback << ", output " << ch;

            ++callback;
        }
    }

    EXPECT_EQ (serial.workerWakeUps(), 0);

    if (! parallel.engine.getWorkers().isEmpty())
    {
        EXPECT_GT (parallel.workerWakeUps(), 0);
    }
}

TEST (WorkerPool, NoWorkerIsWokenForOneRackOrWithMulticoreOff)
{
    EngineHarness oneRack (2, 2, 256);
    buildMixedRacks (oneRack, 1);

    EngineHarness multicoreOff (2, 2, 256);
    multicoreOff.engine.setMulticore (false);
    buildMixedRacks (multicoreOff, 8);

    for (int i = 0; i < 50; ++i)
    {
        oneRack.process (1024);
        multicoreOff.process (1024);
    }

    EXPECT_EQ (oneRack.workerWakeUps(), 0);
    EXPECT_EQ (multicoreOff.workerWakeUps(), 0);
    EXPECT_TRUE (multicoreOff.engine.getRacks().getLast()->processed);
}

TEST (WorkerPool, ThreeRacksWakeTwoWorkersPerChunk)
{
    EngineHarness harness (2, 2, 256);
    buildMixedRacks (harness, 3);
    const auto& workers = harness.engine.getWorkers();

    static constexpr int callbacks = 25, chunksPerCallback = 4;

    for (int i = 0; i < callbacks; ++i)
        harness.process (256 * chunksPerCallback);

    // With a pool of 7 (8 or more cores) this is workers 0 and 1, once per chunk each.
    const auto woken = juce::jmin (2, workers.size());

    for (int i = 0; i < workers.size(); ++i)
        EXPECT_EQ (workers[i]->getNumJobWakeUps(), i < woken ? callbacks * chunksPerCallback : 0) << "worker " << i;
}

TEST (WorkerPool, AnIndexTakenLateNeverCountsForTheNextJob)
{
    orvo::JobIndices jobs;
    EXPECT_EQ (jobs.take(), -1);   // a stray wake-up before the first job

    jobs.open (2);
    EXPECT_EQ (jobs.take(), 0);
    EXPECT_EQ (jobs.take(), 1);

    // A worker claims past the end of a job, and compares only after the audio thread has
    // opened the next, larger job (a rack was added between the two callbacks).
    const auto late = jobs.claim();
    jobs.open (4);

    EXPECT_EQ (jobs.indexOf (late), -1);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (jobs.take(), i);

    EXPECT_EQ (jobs.take(), -1);
}

TEST (WorkerPool, RacksAddedAndRemovedBetweenCallbacksAreProcessedOncePerChunk)
{
    // Many short chunks per callback and racks of unequal cost, so that workers often arrive
    // after the audio thread has finished a job; each rack sounds a constant, so the outputs
    // show a rack missed or mixed before it was done.
    static constexpr int blockSize = 16, samplesPerCallback = 256, chunks = samplesPerCallback / blockSize;
    static constexpr int rounds = 1000, callbacksPerRound = 2, maxRacks = 12;
    static constexpr float level = 0.25f;

    EngineHarness harness (0, 2, blockSize);
    auto& engine = harness.engine;
    juce::Random random (8);
    std::vector<TestProcessor*> processors;   // one per rack, in rack order

    for (int round = 0; round < rounds; ++round)
    {
        const auto numRacks = engine.getRacks().size();

        if (numRacks < 2 || (numRacks < maxRacks && random.nextBool()))
        {
            auto processor = std::make_unique<TestProcessor> (2, 2);
            processor->offset = level;
            processor->burnPerSample = random.nextInt (24);
            processors.push_back (&harness.install (harness.addRack (RackEngine::noInput, 0), 0, std::move (processor)));
        }
        else
        {
            const auto index = random.nextInt (numRacks);
            engine.removeRack (index);
            processors.erase (processors.begin() + index);
        }

        for (int callback = 0; callback < callbacksPerRound; ++callback)
        {
            std::vector<int> blocksBefore;

            for (auto* processor : processors)
                blocksBefore.push_back (processor->blocksProcessed.load());

            harness.process (samplesPerCallback);

            for (size_t i = 0; i < processors.size(); ++i)
                ASSERT_EQ (processors[i]->blocksProcessed.load(), blocksBefore[i] + chunks)
                    << "round " << round << ", rack " << i << " of " << processors.size();

            const auto expected = level * (float) processors.size();

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < samplesPerCallback; ++i)
                    ASSERT_EQ (harness.outputs.getSample (ch, i), expected)
                        << "round " << round << ", output " << ch << ", sample " << i;
        }
    }

    if (! engine.getWorkers().isEmpty())
    {
        EXPECT_GT (harness.workerWakeUps(), 0);
    }
}

TEST (WorkerPool, StopWorkersReturnsPromptlyWhileCallbacksRun)
{
    EngineHarness harness (2, 2, 64);
    buildMixedRacks (harness, 8);

    std::atomic<bool> running { true };
    std::atomic<int> callbacks { 0 };

    std::thread audio ([&]
    {
        while (running)
        {
            harness.process (64);
            ++callbacks;

            // A device waits for its next buffer between callbacks.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    while (callbacks < 200)
        std::this_thread::yield();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    harness.engine.stopWorkers();
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

    // Audio goes on, on the callback's thread alone.
    const auto stoppedAt = callbacks.load();

    while (callbacks < stoppedAt + 200)
        std::this_thread::yield();

    running = false;
    audio.join();

    EXPECT_TRUE (harness.engine.getWorkers().isEmpty());
    EXPECT_LT (elapsedMs, 500.0);

    for (auto* rack : harness.engine.getRacks())
        EXPECT_TRUE (rack->processed);
}
