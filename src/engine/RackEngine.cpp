#include "RackEngine.h"

RackEngine::RackEngine (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownPlugins)
    : formatManager (formats), knownPluginList (knownPlugins)
{
    // A rescan that adds a plug-in a session could not create loads it into its slot.
    knownPluginList.addChangeListener (this);

    // The load meters count from the first callback on, before any device start.
    orvo::TickClock::calibrate();
}

RackEngine::~RackEngine()
{
    knownPluginList.removeChangeListener (this);
    *alive = false;
    stopWorkers();
    clearSession();
}

//==============================================================================
int RackEngine::Rack::latencySamples() const
{
    int total = 0;

    for (auto& slot : slots)
        if (slot != nullptr && slot->instance != nullptr && ! slot->bypass.load())
            total += slot->instance->getLatencySamples();

    return total;
}

float RackEngine::gainForDecibels (float gainDb) noexcept
{
    // A NaN fails the comparison and is silent too.
    if (! (gainDb > lowestGainDb))
        return 0.0f;

    // Whatever a file or a remote stored, never more than the fader's top: a huge or
    // infinite setting must not turn the outputs into inf or NaN.
    return std::pow (10.0f, juce::jmin (gainDb, highestGainDb) * 0.05f);
}

//==============================================================================
void RackEngine::sizeRackBuffers (Rack& rack)
{
    if (rack.buffer.getNumChannels() != rackChannels || rack.buffer.getNumSamples() != blockSize)
        rack.buffer.setSize (rackChannels, blockSize, false, true);

    rack.midi.ensureSize (4096);
}

void RackEngine::addRack (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto existing = racks.size();
    auto rack = std::make_unique<Rack> (nextRackId++);

    rack->name = name.isNotEmpty() ? name : "Rack " + juce::String (existing + 1);
    rack->input = juce::jmin (numInputs - 1, existing);
    sizeRackBuffers (*rack);

    const juce::ScopedLock sl (lock);
    racks.add (rack.release());
}

void RackEngine::removeRack (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::unique_ptr<Rack> rack;

    {
        const juce::ScopedLock sl (lock);

        if (! juce::isPositiveAndBelow (index, racks.size()))
            return;

        rack.reset (racks.removeAndReturn (index));
    }

    retireSlots (*rack);
    rack.reset();

    if (onChainChanged != nullptr)
        onChainChanged();
}

void RackEngine::removeAllRacks()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (racks.isEmpty())
        return;

    // One round of the engine lock for all of them: the audio thread holds it for a whole
    // callback, so a round per rack would make a large show take minutes to go.
    juce::OwnedArray<Rack> removed;

    {
        const juce::ScopedLock sl (lock);
        removed.swapWith (racks);
    }

    // Last first, each rack's plug-ins retired on the message thread; one notification.
    for (int i = removed.size(); --i >= 0;)
        retireSlots (*std::unique_ptr<Rack> (removed.removeAndReturn (i)));

    if (onChainChanged != nullptr)
        onChainChanged();
}

//==============================================================================
juce::StringArray RackEngine::inputChoices (juce::Array<int>& values) const
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto inputs = getNumInputs();
    juce::StringArray names { "No input" };
    values = { noInput };

    for (int i = 0; i < inputs; ++i)
    {
        names.add ("In " + juce::String (i + 1));
        values.add (i);
    }

    for (int k = 0; 2 * k + 1 < inputs; ++k)
    {
        names.add ("In " + juce::String (2 * k + 1) + "+" + juce::String (2 * k + 2));
        values.add (firstInputPair + k);
    }

    return names;
}

juce::StringArray RackEngine::outputChoices (juce::Array<int>& values) const
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto outputs = getNumOutputs();
    juce::StringArray names { "No output" };
    values = { noOutput };

    for (int k = 0; 2 * k < outputs; ++k)
    {
        names.add (2 * k + 1 < outputs ? "Out " + juce::String (2 * k + 1) + "+" + juce::String (2 * k + 2)
                                       : "Out " + juce::String (2 * k + 1));
        values.add (k);
    }

    return names;
}

//==============================================================================
void RackEngine::setMuteAll (bool shouldMute)
{
    JUCE_ASSERT_MESSAGE_THREAD
    muteAll = shouldMute;
}

void RackEngine::setMulticore (bool shouldUseWorkers)
{
    JUCE_ASSERT_MESSAGE_THREAD
    multicore = shouldUseWorkers;
}

void RackEngine::setProgramChangeRecall (bool shouldRecall)
{
    JUCE_ASSERT_MESSAGE_THREAD
    midiPC = shouldRecall;
}

void RackEngine::setDeviceChannels (int inputs, int outputs) noexcept
{
    numInputs = inputs;
    numOutputs = outputs;
}
