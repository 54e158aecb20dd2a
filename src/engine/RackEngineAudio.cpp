// The engine's real-time path.
//
// Rules for everything called from audioDeviceIOCallbackWithContext and processRack:
// no allocation, no lock that is waited for (the engine lock and the rack locks are only
// try-locked; a failed try costs one chunk of silence for that part), no call into the
// message thread. Control values are atomics read once per chunk. The flight recorder's
// CallScope around each plug-in call is two relaxed stores into memory mapped at start.

#include "RackEngine.h"

#include <utility>

namespace
{
/** The peak of the rack's pair; of its left side alone when both are known to be equal. */
float peakOfStereo (const juce::AudioBuffer<float>& buffer, int numSamples, bool sidesEqual) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;

    const auto leftPeak = buffer.getMagnitude (0, 0, numSamples);
    return sidesEqual ? leftPeak : juce::jmax (leftPeak, buffer.getMagnitude (1, 0, numSamples));
}

/** One side of a rack: a copy of its device input from the chunk's start, or silence. */
void copyOrClear (float* side, const float* deviceInput, int startSample, int numSamples) noexcept
{
    if (deviceInput != nullptr)
        juce::FloatVectorOperations::copy (side, deviceInput + startSample, numSamples);
    else
        juce::FloatVectorOperations::clear (side, numSamples);
}

void raisePeak (std::atomic<float>& peak, float value) noexcept
{
    if (value > peak.load())
        peak.exchange (value);
}

/** The first device channel of a stereo pair, in 64 bits: a pair number can be any stored
    int, and twice it must neither overflow nor wrap into a valid channel. */
juce::int64 firstChannelOfPair (int pair) noexcept
{
    return 2 * (juce::int64) pair;
}

/** The device channel at this index, or nullptr when the device has no such channel. */
template <typename Sample>
Sample* deviceChannel (Sample* const* channels, int numChannels, juce::int64 index) noexcept
{
    return juce::isPositiveAndBelow (index, (juce::int64) numChannels) ? channels[index] : nullptr;
}
} // namespace

//==============================================================================
void RackEngine::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (lock);

    sampleRate = newSampleRate;
    blockSize = juce::jmax (16, newBlockSize);
    reader.ltc.reset (sampleRate);

    for (auto* rack : racks)
    {
        const juce::ScopedLock rackLock (rack->lock);
        sizeRackBuffers (*rack);

        for (int i = 0; i < numSlots; ++i)
        {
            auto& slot = rack->slots[(size_t) i];

            if (slot == nullptr || slot->instance == nullptr)
                continue;

            const orvo::recorder::CallScope call (rack->id, i, slot->recorderPlugin, orvo::recorder::Call::prepare);
            slot->instance->releaseResources();
            slot->instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
            slot->instance->prepareToPlay (sampleRate, blockSize);
        }
    }

    resizeWorkerPool();
}

void RackEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    numInputs = device->getActiveInputChannels().countNumberOfSetBits();
    numOutputs = device->getActiveOutputChannels().countNumberOfSetBits();

    workgroup = orvo::AudioWorkgroup::of (device);
    ++workgroupGeneration;
    toReadAudioThreadScheduling = true;
    callbackTime.reset();   // a figure of the device before says nothing about this one
    orvo::TickClock::calibrate();

    prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void RackEngine::audioDeviceStopped()
{
    // The framework's JACK device reports the loss of its server from JACK's own thread, where
    // no plug-in may be called (VST3 wants the message thread for this): the plug-ins stay
    // prepared, and the next start releases and prepares them again on the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const juce::ScopedLock sl (lock);

    for (auto* rack : racks)
    {
        const juce::ScopedLock rackLock (rack->lock);

        for (int i = 0; i < numSlots; ++i)
        {
            if (auto& slot = rack->slots[(size_t) i]; slot != nullptr && slot->instance != nullptr)
            {
                const orvo::recorder::CallScope call (rack->id, i, slot->recorderPlugin, orvo::recorder::Call::release);
                slot->instance->releaseResources();
            }
        }
    }
}

//==============================================================================
void RackEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels,
                                                   float* const* outputs, int numOutputChannels,
                                                   int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
{
    const auto started = orvo::TickClock::now();

    // Once per device start (and at the first callback ever): the workers follow this thread.
    if (toReadAudioThreadScheduling.load (std::memory_order_relaxed) && toReadAudioThreadScheduling.exchange (false))
        audioThreadScheduling = orvo::ThreadScheduling::ofCallingThread().pack();

    processCallback (inputs, numInputChannels, outputs, numOutputChannels, numSamples);

    const auto onItsBehalf = workerTicks.load (std::memory_order_relaxed) != 0 ? workerTicks.exchange (0) : 0;
    const auto ended = callbackTime.addSince (started - onItsBehalf, numSamples);   // as if it had started that much earlier
    callbackCounts.count (orvo::TickClock::secondsBetween (started, ended), numSamples, sampleRate.load());
}

void RackEngine::processCallback (const float* const* inputs, int numInputChannels,
                                  float* const* outputs, int numOutputChannels, int numSamples) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (reader.source.load() == orvo::timecode::Reader::sourceLtc)
    {
        const auto channel = reader.ltcChannel.load();

        if (juce::isPositiveAndBelow (channel, numInputChannels) && inputs[channel] != nullptr && numSamples > 0)
            reader.processLtc (inputs[channel], numSamples);
    }

    for (int ch = 0; ch < numOutputChannels; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

    const juce::ScopedTryLock sl (lock);

    if (! sl.isLocked())
        return;

    bool anySolo = false;

    for (auto* rack : racks)
        anySolo = anySolo || rack->solo.load();

    const bool mayUseWorkers = racks.size() >= 2 && multicore.load() && ! workers.isEmpty();
    const auto chunk = blockSize.load();

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = juce::jmin (numSamples - start, chunk);

        if (const auto toWake = mayUseWorkers ? workersWorthWakingFor (n) : 0; toWake > 0)
            processRacksInParallel (inputs, numInputChannels, start, n, anySolo, toWake);
        else
            processRacksInTurn (inputs, numInputChannels, start, n, anySolo);

        for (auto* rack : racks)
            mixRack (*rack, outputs, numOutputChannels, start, n);
    }
}

void RackEngine::processRacksInTurn (const float* const* inputs, int numInputChannels,
                                     int startSample, int numSamples, bool anySolo) noexcept
{
    auto mark = orvo::TickClock::now();

    for (auto* rack : racks)
        mark = processRack (*rack, inputs, numInputChannels, startSample, numSamples, anySolo, mark);
}

void RackEngine::mixRack (Rack& rack, float* const* outputs, int numOutputChannels,
                          int startSample, int numSamples) noexcept
{
    const auto pair = rack.output.load();

    if (! rack.processed || rack.silent || pair < 0)
        return;

    const auto* left = rack.buffer.getReadPointer (0);
    const auto* right = rack.buffer.getReadPointer (1);
    const auto first = firstChannelOfPair (pair);
    auto* firstOutput = deviceChannel (outputs, numOutputChannels, first);

    if (first + 1 < numOutputChannels)
    {
        if (firstOutput != nullptr)
            juce::FloatVectorOperations::add (firstOutput + startSample, left, numSamples);

        if (auto* secondOutput = deviceChannel (outputs, numOutputChannels, first + 1))
            juce::FloatVectorOperations::add (secondOutput + startSample, right, numSamples);
    }
    else if (firstOutput != nullptr)
    {
        // Only the first channel of the pair exists: fold the rack down to mono.
        juce::FloatVectorOperations::addWithMultiply (firstOutput + startSample, left, 0.5f, numSamples);
        juce::FloatVectorOperations::addWithMultiply (firstOutput + startSample, right, 0.5f, numSamples);
    }
}

//==============================================================================
orvo::TickClock::Ticks RackEngine::processRack (Rack& rack, const float* const* inputs, int numInputChannels,
                                                int startSample, int numSamples, bool anySolo,
                                                orvo::TickClock::Ticks started) noexcept
{
    rack.processed = false;

    const juce::ScopedTryLock sl (rack.lock);

    if (! sl.isLocked())
        return started;

    processRackChain (rack, inputs, numInputChannels, startSample, numSamples, anySolo);
    rack.processed = true;
    return rack.processingTime.addSince (started, numSamples);
}

void RackEngine::processRackChain (Rack& rack, const float* const* inputs, int numInputChannels,
                                   int startSample, int numSamples, bool anySolo) noexcept
{
    auto& buffer = rack.buffer;

    // Writing through a write pointer marks the buffer as not clear.
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // Only the rack's own pair is filled here: channels 2 and up are cleared before any
    // plug-in wide enough to see them, and nothing else reads them. A side without input
    // is cleared; one with input is overwritten.
    const auto input = rack.input.load();
    const float* leftInput = nullptr;
    const float* rightInput = nullptr;

    if (input >= firstInputPair)
    {
        const auto first = firstChannelOfPair (input - firstInputPair);
        leftInput = deviceChannel (inputs, numInputChannels, first);
        rightInput = deviceChannel (inputs, numInputChannels, first + 1);
    }
    else
    {
        leftInput = rightInput = deviceChannel (inputs, numInputChannels, input);
    }

    copyOrClear (left, leftInput, startSample, numSamples);
    copyOrClear (right, rightInput, startSample, numSamples);

    // While both sides carry the same samples (a mono input, or none), one side tells
    // what both would: its peak, and that folding it to mono changes nothing.
    bool sidesEqual = leftInput == rightInput;
    const auto inputPeak = peakOfStereo (buffer, numSamples, sidesEqual);
    raisePeak (rack.inPeak, inputPeak);

    bool chainRan = false;
    auto* recorded = orvo::recorder::CallScope::threadRecord();

    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = rack.slots[(size_t) i];

        if (slot == nullptr || slot->instance == nullptr || slot->bypass.load())
            continue;

        auto& instance = *slot->instance;
        const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        const auto width = channels < 2 ? 1 : juce::jmin (channels, rackChannels);

        if (channels >= 3 && ! buffer.hasBeenCleared())
            for (int ch = 2; ch < width; ++ch)
                buffer.clear (ch, 0, numSamples);

        if (slot->mainIns == 1)
        {
            // The average of two equal sides is either side.
            if (! sidesEqual)
            {
                juce::FloatVectorOperations::add (left, right, numSamples);
                juce::FloatVectorOperations::multiply (left, 0.5f, numSamples);
            }

            if (channels >= 2)
                juce::FloatVectorOperations::clear (right, numSamples);
        }

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), width, numSamples);
        rack.midi.clear();

        {
            const orvo::recorder::CallScope call (recorded, { rack.id, i, slot->recorderPlugin, orvo::recorder::Call::process });
            instance.processBlock (view, rack.midi);
        }

        chainRan = true;
        sidesEqual = slot->mainOuts == 1;

        if (slot->mainOuts == 1)
            juce::FloatVectorOperations::copy (right, left, numSamples);
    }

    float target = 0.0f;

    if (! rack.mute.load() && ! muteAll.load() && ! (anySolo && ! rack.solo.load()))
        target = gainForDecibels (rack.gainDb.load());

    const auto startGain = std::exchange (rack.lastGain, target);

    // Silent throughout (muted, or faded out): nothing to scale, meter or mix.
    rack.silent = startGain == 0.0f && target == 0.0f;

    if (rack.silent)
        return;

    buffer.applyGainRamp (0, 0, numSamples, startGain, target);
    buffer.applyGainRamp (1, 0, numSamples, startGain, target);

    // A signal only scaled by a steady positive gain peaks at the scaled input peak, to the bit.
    raisePeak (rack.outPeak, ! chainRan && startGain == target ? inputPeak * target
                                                                : peakOfStereo (buffer, numSamples, sidesEqual));
}
