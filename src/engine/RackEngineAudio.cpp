// The engine's real-time path.
//
// Rules for everything called from audioDeviceIOCallbackWithContext and processRack:
// no allocation, no lock that is waited for (the engine lock and the rack locks are only
// try-locked; a failed try costs one chunk of silence for that part), no call into the
// message thread. Control values are atomics read once per chunk.

#include "RackEngine.h"

namespace
{
float peakOfStereo (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;

    return juce::jmax (buffer.getMagnitude (0, 0, numSamples), buffer.getMagnitude (1, 0, numSamples));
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

        for (auto& slot : rack->slots)
        {
            if (slot == nullptr || slot->instance == nullptr)
                continue;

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

        for (auto& slot : rack->slots)
            if (slot != nullptr && slot->instance != nullptr)
                slot->instance->releaseResources();
    }
}

//==============================================================================
void RackEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels,
                                                   float* const* outputs, int numOutputChannels,
                                                   int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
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

    const bool parallel = racks.size() >= 2 && multicore.load() && ! workers.isEmpty();
    const auto chunk = blockSize.load();

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = juce::jmin (numSamples - start, chunk);

        if (parallel)
            processRacksInParallel (inputs, numInputChannels, start, n, anySolo);
        else
            for (auto* rack : racks)
                processRack (*rack, inputs, numInputChannels, start, n, anySolo);

        for (auto* rack : racks)
            mixRack (*rack, outputs, numOutputChannels, start, n);
    }
}

void RackEngine::mixRack (Rack& rack, float* const* outputs, int numOutputChannels,
                          int startSample, int numSamples) noexcept
{
    const auto pair = rack.output.load();

    if (! rack.processed || pair < 0)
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
void RackEngine::processRack (Rack& rack, const float* const* inputs, int numInputChannels,
                              int startSample, int numSamples, bool anySolo) noexcept
{
    rack.processed = false;

    const juce::ScopedTryLock sl (rack.lock);

    if (! sl.isLocked())
        return;

    auto& buffer = rack.buffer;

    // Only the rack's own pair needs clearing here: channels 2 and up are cleared before
    // any plug-in wide enough to see them, and nothing else reads them.
    if (! buffer.hasBeenCleared())
    {
        buffer.clear (0, 0, numSamples);
        buffer.clear (1, 0, numSamples);
    }

    // Writing through a write pointer marks the buffer as not clear.
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    const auto input = rack.input.load();

    if (input >= firstInputPair)
    {
        const auto first = firstChannelOfPair (input - firstInputPair);

        if (const auto* leftInput = deviceChannel (inputs, numInputChannels, first))
            juce::FloatVectorOperations::copy (left, leftInput + startSample, numSamples);

        if (const auto* rightInput = deviceChannel (inputs, numInputChannels, first + 1))
            juce::FloatVectorOperations::copy (right, rightInput + startSample, numSamples);
    }
    else if (const auto* monoInput = deviceChannel (inputs, numInputChannels, input))
    {
        juce::FloatVectorOperations::copy (left, monoInput + startSample, numSamples);
        juce::FloatVectorOperations::copy (right, monoInput + startSample, numSamples);
    }

    raisePeak (rack.inPeak, peakOfStereo (buffer, numSamples));

    for (auto& slot : rack.slots)
    {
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
            juce::FloatVectorOperations::add (left, right, numSamples);
            juce::FloatVectorOperations::multiply (left, 0.5f, numSamples);

            if (channels >= 2)
                juce::FloatVectorOperations::clear (right, numSamples);
        }

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), width, numSamples);
        rack.midi.clear();
        instance.processBlock (view, rack.midi);

        if (slot->mainOuts == 1)
            juce::FloatVectorOperations::copy (right, left, numSamples);
    }

    float target = 0.0f;

    if (! rack.mute.load() && ! muteAll.load() && ! (anySolo && ! rack.solo.load()))
        target = gainForDecibels (rack.gainDb.load());

    buffer.applyGainRamp (0, 0, numSamples, rack.lastGain, target);
    buffer.applyGainRamp (1, 0, numSamples, rack.lastGain, target);
    rack.lastGain = target;

    raisePeak (rack.outPeak, peakOfStereo (buffer, numSamples));
    rack.processed = true;
}
