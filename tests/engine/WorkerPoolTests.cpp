// The parallel rack workers: pool size, which workers are woken, their scheduling, identical
// results with and without them, and stopping them while audio runs.

#include "engine/JobIndices.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

using orvo::test::EngineHarness;
using orvo::test::fastDeviceRate;
using orvo::test::TestProcessor;

namespace
{
/** Racks with different inputs, outputs, chains, gains and costs, so that a rack mixed
    twice, missed or mixed in the wrong order changes the outputs. Returns their plug-ins. */
std::vector<TestProcessor*> buildMixedRacks (EngineHarness& harness, int numRacks)
{
    std::vector<TestProcessor*> processors;

    for (int i = 0; i < numRacks; ++i)
    {
        auto& rack = harness.addRack (i % 3 == 0 ? RackEngine::firstInputPair + (i % 2) : i % 4, i % 2);
        rack.gainDb = -1.5f * (float) i;

        auto processor = std::make_unique<TestProcessor> (i % 5 == 1 ? 1 : 2, 2);
        processor->gain = 0.9f - 0.05f * (float) i;
        processor->offset = 0.001f * (float) i;
        processor->burnPerSample = 100 + 50 * (i % 3);
        processors.push_back (&harness.install (rack, i % 8, std::move (processor)));
    }

    return processors;
}

/** Runs a test's body with the calling thread's affinity narrowed to this many of its cores
    and restores the mask afterwards; false when the thread has fewer. */
template <typename Body>
bool withCores (int numCores, Body&& body)
{
    cpu_set_t original, narrowed;
    CPU_ZERO (&narrowed);

    if (sched_getaffinity (0, sizeof (original), &original) != 0 || CPU_COUNT (&original) < numCores)
        return false;

    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < numCores; ++cpu)
        if (CPU_ISSET ((size_t) cpu, &original))
        {
            CPU_SET ((size_t) cpu, &narrowed);
            ++taken;
        }

    const auto applied = sched_setaffinity (0, sizeof (narrowed), &narrowed) == 0;

    if (applied)
        body();

    sched_setaffinity (0, sizeof (original), &original);
    return applied;
}
} // namespace

TEST (WorkerPool, PoolSizeFollowsTheCoreCount)
{
    struct Case { int cores, workers; };

    for (const auto& test : { Case { 1, 0 }, Case { 2, 1 }, Case { 4, 3 }, Case { 8, 7 },
                              Case { 16, 7 }, Case { 0, 0 }, Case { -2, 0 } })
        EXPECT_EQ (RackEngine::workerCountFor (test.cores), test.workers) << test.cores << " cores";
}

TEST (WorkerPool, PoolSizeFollowsTheCoresTheProcessMayUse)
{
    for (const auto cores : { 1, 2, 3, 5 })
    {
        SCOPED_TRACE (juce::String (cores) + " cores");
        int workers = -1, usable = -1;

        const auto narrowed = withCores (cores, [&]
        {
            usable = RackEngine::usableCores();
            EngineHarness harness (2, 2, 256);
            workers = harness.engine.getWorkers().size();
        });

        if (! narrowed)
            continue;   // a machine with fewer cores

        EXPECT_EQ (usable, cores);
        EXPECT_EQ (workers, cores - 1);
    }
}

TEST (WorkerPool, PrepareBuildsThePoolOnceForThisMachine)
{
    EngineHarness harness (2, 2, 256);
    auto& workers = harness.engine.getWorkers();
    ASSERT_EQ (workers.size(), RackEngine::workerCountFor (RackEngine::usableCores()));

    juce::Array<RackEngine::Worker*> first (workers.begin(), workers.size());

    harness.engine.prepare (44100.0, 128);

    EXPECT_EQ (juce::Array<RackEngine::Worker*> (workers.begin(), workers.size()), first);

    for (auto* worker : workers)
        EXPECT_TRUE (worker->isThreadRunning());
}

TEST (WorkerPool, MulticoreOnAndOffGiveBitIdenticalOutput)
{
    EngineHarness parallel (4, 4, 256, fastDeviceRate), serial (4, 4, 256, fastDeviceRate);
    serial.engine.setMulticore (false);
    const auto parallelProcessors = buildMixedRacks (parallel, 12);
    const auto serialProcessors = buildMixedRacks (serial, 12);

    static constexpr int lengths[] = { 256, 1024, 100, 256, 17, 700 };
    int callback = 0;
    juce::Random random (14);

    for (int round = 0; round < 20; ++round)
    {
        for (const auto numSamples : lengths)
        {
            // Move the faders now and then so that ramps are compared too.
            if (round % 4 == 1)
            {
                parallel.engine.getRackForTests (round % 12).gainDb = -3.0f;
                serial.engine.getRackForTests (round % 12).gainDb = -3.0f;
            }

            // Racks whose cost changes from callback to callback, from nothing to several
            // times the average, so that the number of workers woken changes too (none when
            // the racks are light).
            for (size_t i = 0; i < parallelProcessors.size(); ++i)
                parallelProcessors[i]->burnPerSample = serialProcessors[i]->burnPerSample
                    = random.nextInt (4) == 0 ? 0 : random.nextInt (600);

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

TEST (WorkerPool, WorkersAreWokenOnlyWhereTheyPayForThemselves)
{
    struct Case { const char* name; double workMs, largestRackMs; int racks, workers; double chunkMs; int woken; };
    constexpr double wakeMs = RackEngine::wakeCostSeconds * 1000.0;

    for (const auto& c : { Case { "nothing measured yet", 0.0, 0.0, 8, 7, 5.3, 0 },
                           Case { "light racks", 0.05, 0.002, 32, 7, 5.3, 0 },
                           Case { "one wake-up's worth of work", 15.0 * wakeMs, 0.1, 32, 7, 40.0, 1 },
                           Case { "a tenth of the work pays for two", 32.0 * wakeMs, 0.1, 32, 7, 40.0, 2 },
                           Case { "the wait for the last of few racks eats the tenth", 1.0, 0.25, 4, 7, 5.3, 0 },
                           Case { "deadline at risk: every rack its thread", 3.0, 0.375, 8, 7, 5.3, 7 },
                           Case { "and measured a little unevenly", 3.0, 0.4, 8, 7, 5.3, 7 },
                           Case { "a small pool", 3.0, 0.375, 8, 3, 5.3, 3 },
                           Case { "one thread per rack at most", 3.0, 1.0, 3, 7, 5.3, 2 },
                           Case { "one rack is most of the work", 3.0, 2.2, 8, 7, 5.3, 1 },
                           Case { "one rack is all of it", 3.0, 3.0, 8, 7, 5.3, 0 },
                           Case { "no pool", 3.0, 0.375, 8, 0, 5.3, 0 },
                           Case { "not a number", -1.0, 1.0, 8, 7, 5.3, 0 } })
        EXPECT_EQ (RackEngine::workersWorthWaking (c.workMs / 1000.0, c.largestRackMs / 1000.0, c.racks, c.workers,
                                                   c.chunkMs / 1000.0), c.woken) << c.name;
}

TEST (WorkerPool, HeavyRacksWakeTheFirstWorkersAndLightRacksStayOnTheAudioThread)
{
    static constexpr int callbacks = 25, chunksPerCallback = 4;

    EngineHarness heavy (2, 2, 256, fastDeviceRate);

    for (int i = 0; i < 3; ++i)
    {
        auto processor = std::make_unique<TestProcessor>();
        processor->burnPerSample = 100;
        heavy.install (heavy.addRack (0, 0), 0, std::move (processor));
    }

    EngineHarness light (2, 2, 256);

    for (int i = 0; i < 32; ++i)
        light.addRack (RackEngine::firstInputPair, 0);

    for (int i = 0; i < callbacks; ++i)
    {
        heavy.process (256 * chunksPerCallback);
        light.process (256 * chunksPerCallback);
    }

    // Three racks: at most workers 0 and 1.
    const auto& workers = heavy.engine.getWorkers();

    if (workers.isEmpty())
        GTEST_SKIP() << "a single core";

    EXPECT_GT (workers[0]->getNumJobWakeUps(), 0);

    for (int i = 2; i < workers.size(); ++i)
        EXPECT_EQ (workers[i]->getNumJobWakeUps(), 0) << "worker " << i;

    // Empty racks take well under a microsecond each, nothing near a real chunk's duration:
    // no wake-up is worth it.
    EXPECT_EQ (light.workerWakeUps(), 0);
}

TEST (WorkerPool, WorkersTakeOnTheSchedulingOfTheThreadTheyWorkFor)
{
    struct Case { const char* name; int policy, priority, nice; };

    for (const auto& c : { Case { "normal, nicer", SCHED_OTHER, 0, 4 },
                           Case { "first in, first out", SCHED_FIFO, 3, 0 },
                           Case { "round robin", SCHED_RR, 2, 0 } })
    {
        SCOPED_TRACE (c.name);
        EngineHarness harness (2, 2, 256, fastDeviceRate);
        buildMixedRacks (harness, 8);
        bool applied = false;

        // The device's thread: its first callback tells the workers how it runs.
        std::thread audio ([&]
        {
            const sched_param param { c.priority };
            applied = pthread_setschedparam (pthread_self(), c.policy, &param) == 0
                   && setpriority (PRIO_PROCESS, (id_t) orvo::ThreadScheduling::callingThreadId(), c.nice) == 0;

            for (int i = 0; applied && i < 40; ++i)
                harness.process (1024);
        });

        audio.join();

        if (! applied)
            continue;   // a process without the right to run real-time

        ASSERT_GT (harness.workerWakeUps(), 0);

        for (auto* worker : harness.engine.getWorkers())
        {
            if (worker->getNumJobWakeUps() == 0)
                continue;

            const auto tid = (pid_t) worker->getSystemThreadId();
            sched_param param {};
            const auto readSchedulingOfWorker = [&]
            {
                return sched_getparam (tid, &param) == 0
                    && (sched_getscheduler (tid) & ~SCHED_RESET_ON_FORK) == c.policy
                    && param.sched_priority == c.priority
                    && (c.policy != SCHED_OTHER || getpriority (PRIO_PROCESS, (id_t) tid) == c.nice);
            };

            // A wake-up is counted when the audio thread signals; on a loaded machine the
            // worker of the last callback may not have run yet.
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;

            while (! readSchedulingOfWorker() && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (5);

            EXPECT_EQ (sched_getscheduler (tid) & ~SCHED_RESET_ON_FORK, c.policy);
            EXPECT_EQ (param.sched_priority, c.priority);

            if (c.policy == SCHED_OTHER)
            {
                EXPECT_EQ (getpriority (PRIO_PROCESS, (id_t) tid), c.nice);
            }
        }
    }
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

    EngineHarness harness (0, 2, blockSize, fastDeviceRate);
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

TEST (WorkerPool, TheCpuLoadCountsTheWorkersTimeOnTheCallbacksBehalf)
{
    for (const bool multicore : { true, false })
    {
        SCOPED_TRACE (multicore ? "multicore" : "single core");
        EngineHarness harness (2, 2, 256, fastDeviceRate);
        harness.engine.setMulticore (multicore);
        buildMixedRacks (harness, 8);

        for (int i = 0; i < 40; ++i)
            harness.process (256);

        // Every rack is processed within the callback's time or a worker's, so the load
        // is at least what the racks took together, however many threads shared them.
        float racks = 0.0f;

        for (auto* rack : harness.engine.getRacks())
            racks += harness.engine.getRackLoad (*rack);

        EXPECT_GE (harness.engine.getCpuLoad(), 0.9f * racks);

        if (multicore && ! harness.engine.getWorkers().isEmpty())
        {
            EXPECT_GT (harness.workerWakeUps(), 0);
        }
    }
}
