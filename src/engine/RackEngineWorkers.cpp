// Parallel rack processing.
//
// For each chunk the audio thread adds up the racks' measured times and wakes only as many
// workers as pay for themselves (none for light racks, which stay on the audio thread: a
// wake-up costs more than they take). With workers, it publishes a job (plain stores, then
// the atomic counters), wakes them without a lock (a futex each, only for a sleeping one),
// takes racks from the same job itself and spins, yielding, until every rack is done. Each
// rack index of each job is handed out exactly once by jobIndices, which tags the indices
// with the job's sequence number, so a worker that arrives late never acts on a later job.
// The audio thread's side allocates nothing and waits on no lock; it holds the engine lock
// for the whole callback, so the rack list is stable while workers use it.

#include "RackEngine.h"
#include "CrashHandler.h"

#include <sched.h>

#include <cmath>
#include <thread>

int RackEngine::workerCountFor (int numCores) noexcept
{
    return numCores > 0 ? juce::jmin (numCores, 8) - 1 : 0;
}

int RackEngine::usableCores() noexcept
{
    cpu_set_t mask;
    CPU_ZERO (&mask);

    if (sched_getaffinity (0, sizeof (mask), &mask) == 0 && CPU_COUNT (&mask) > 0)
        return CPU_COUNT (&mask);

    return juce::SystemStats::getNumCpus();
}

int RackEngine::workersWorthWaking (double workSeconds, double largestRackSeconds, int numRacks,
                                    int numWorkers, double chunkSeconds) noexcept
{
    if (! (workSeconds > 0.0) || ! (largestRackSeconds > 0.0) || numRacks < 2 || numWorkers < 1)
        return 0;

    // Threads beyond work / slowest rack would only wait for it (a little slack for uneven
    // measurements of equal racks).
    const auto threads = juce::jmin ((double) numRacks, numWorkers + 1.0,
                                     std::ceil (workSeconds / largestRackSeconds - 0.25));
    const auto useful = threads - 1.0;

    if (useful < 1.0)
        return 0;

    if (workSeconds > 0.5 * chunkSeconds)
        return (int) useful;

    const auto waitForTheLastRack = 0.5 * workSeconds / numRacks;
    const auto affordable = std::floor ((0.1 * workSeconds - waitForTheLastRack) / wakeCostSeconds);
    return (int) juce::jlimit (0.0, useful, affordable);
}

void RackEngine::resizeWorkerPool()
{
    const auto wanted = workerCountFor (usableCores());

    if (workers.size() == wanted)
        return;

    stopWorkers();

    // Started in the normal class: each worker takes on the audio thread's scheduling
    // before its first job, so it never pre-empts the thread it works for.
    for (int i = 0; i < wanted; ++i)
        workers.add (new Worker (*this))->startThread();
}

void RackEngine::stopWorkers()
{
    // The callback reads the pool under the engine lock; holding it here keeps a running
    // callback from waking a worker that is being destroyed (it gets a silent callback instead).
    const juce::ScopedLock sl (lock);

    for (auto* worker : workers)
        worker->signalThreadShouldExit();

    for (auto* worker : workers)
    {
        worker->wake.signal();
        worker->stopThread (1000);
    }

    workers.clear (true);
}

//==============================================================================
int RackEngine::workersWorthWakingFor (int numSamples) const noexcept
{
    double work = 0.0, largest = 0.0;

    for (auto* rack : racks)
    {
        const auto seconds = (double) rack->processingTime.getSecondsPerSample();
        work += seconds;
        largest = juce::jmax (largest, seconds);
    }

    return workersWorthWaking (work * numSamples, largest * numSamples, racks.size(), workers.size(),
                               numSamples / sampleRate.load());
}

void RackEngine::processRacksInParallel (const float* const* inputs, int numInputChannels,
                                         int startSample, int numSamples, bool anySolo, int numWorkersToWake) noexcept
{
    jobInputs = inputs;
    jobNumInputs = numInputChannels;
    jobStart = startSample;
    jobNumSamples = numSamples;
    jobAnySolo = anySolo;
    jobRemaining = racks.size();
    jobIndices.open (racks.size());

    for (int i = 0; i < numWorkersToWake; ++i)
        workers.getUnchecked (i)->wakeForJob();

    takeJobRacks();

    while (jobRemaining.load() > 0)
        std::this_thread::yield();
}

void RackEngine::takeJobRacks() noexcept
{
    for (auto mark = orvo::TickClock::now();;)
    {
        const auto index = jobIndices.take();

        if (index < 0)
            return;

        mark = processRack (*racks.getUnchecked (index), jobInputs, jobNumInputs, jobStart, jobNumSamples, jobAnySolo, mark);
        --jobRemaining;
    }
}

//==============================================================================
RackEngine::Worker::Worker (RackEngine& owner)
    : juce::Thread ("Orvo worker"), engine (owner)   // Linux keeps 15 characters of a thread name
{
}

void RackEngine::Worker::wakeForJob() noexcept
{
    jobWakeUps.fetch_add (1);
    wake.signal();
}

void RackEngine::Worker::followAudioThreadScheduling() noexcept
{
    const auto wanted = engine.audioThreadScheduling.load();

    if (wanted < 0 || wanted == schedulingTaken)
        return;

    orvo::ThreadScheduling::unpack (wanted).applyToCallingThread();
    schedulingTaken = wanted;
}

void RackEngine::Worker::run()
{
    int generationSeen = -1;
    orvo::AudioWorkgroup::Token membership;
    systemThreadId = orvo::ThreadScheduling::callingThreadId();

    // A plug-in that overflows this thread's stack is still recorded by the crash handler.
    orvo::recorder::useAlternateSignalStack();

    while (! threadShouldExit())
    {
        if (! wake.wait (100))
            continue;

        if (threadShouldExit())
            break;

        const auto woken = orvo::TickClock::now();
        followAudioThreadScheduling();

        const auto generation = engine.workgroupGeneration.load();

        if (generation != generationSeen)
        {
            if (! engine.workgroup.isValid())
                membership.leave();
            else if (! membership.isMemberOf (engine.workgroup))
                engine.workgroup.join (membership);
        }

        engine.takeJobRacks();
        generationSeen = generation;

        if (const auto done = orvo::TickClock::now(); done > woken)
            engine.workerTicks.fetch_add (done - woken);
    }

    membership.leave();
}
