// Parallel rack processing.
//
// For each chunk the audio thread publishes a job (plain stores, then the atomic counters),
// wakes racks - 1 workers, takes racks from the same job itself and spins, yielding, until
// every rack is done. Each rack index of each job is handed out exactly once by jobIndices,
// which tags the indices with the job's sequence number, so a worker that arrives late never
// acts on a later job. The audio thread's side allocates nothing and waits on no lock; it
// holds the engine lock for the whole callback, so the rack list is stable while workers use it.

#include "RackEngine.h"
#include "recorder/CrashHandler.h"

#include <thread>

int RackEngine::workerCountFor (int numCores) noexcept
{
    return numCores > 0 ? juce::jmin (numCores, 8) - 1 : 0;
}

void RackEngine::resizeWorkerPool()
{
    const auto wanted = workerCountFor (juce::SystemStats::getNumCpus());

    if (workers.size() == wanted)
        return;

    stopWorkers();

    const auto periodMs = (uint32_t) juce::roundToInt (blockSize / sampleRate * 1000.0);

    for (int i = 0; i < wanted; ++i)
    {
        auto* worker = workers.add (new Worker (*this));

        juce::Thread::RealtimeOptions options;
        options.workDurationMs = periodMs;

        if (! worker->startRealtimeThread (options))
            worker->startThread (juce::Thread::Priority::highest);
    }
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
void RackEngine::processRacksInParallel (const float* const* inputs, int numInputChannels,
                                         int startSample, int numSamples, bool anySolo) noexcept
{
    jobInputs = inputs;
    jobNumInputs = numInputChannels;
    jobStart = startSample;
    jobNumSamples = numSamples;
    jobAnySolo = anySolo;
    jobRemaining = racks.size();
    jobIndices.open (racks.size());

    const auto toWake = juce::jmin (racks.size() - 1, workers.size());

    for (int i = 0; i < toWake; ++i)
        workers.getUnchecked (i)->wakeForJob();

    takeJobRacks();

    while (jobRemaining.load() > 0)
        std::this_thread::yield();
}

void RackEngine::takeJobRacks() noexcept
{
    for (;;)
    {
        const auto index = jobIndices.take();

        if (index < 0)
            return;

        processRack (*racks.getUnchecked (index), jobInputs, jobNumInputs, jobStart, jobNumSamples, jobAnySolo);
        --jobRemaining;
    }
}

//==============================================================================
RackEngine::Worker::Worker (RackEngine& owner)
    : juce::Thread ("Orvo Rack worker"), engine (owner)
{
}

void RackEngine::Worker::wakeForJob() noexcept
{
    jobWakeUps.fetch_add (1);
    wake.signal();
}

void RackEngine::Worker::run()
{
    int generationSeen = -1;
    orvo::AudioWorkgroup::Token membership;

    // A plug-in that overflows this thread's stack is still recorded by the crash handler.
    orvo::recorder::useAlternateSignalStack();

    while (! threadShouldExit())
    {
        if (! wake.wait (100))
            continue;

        if (threadShouldExit())
            break;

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
    }

    membership.leave();
}
