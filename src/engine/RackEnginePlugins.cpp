// Plug-ins enter a slot in two steps: asynchronous creation through the format manager,
// then configuration and a swap under the rack's slot lock while audio keeps running.
// Everything here runs on the message thread; the audio thread only ever sees a slot entry
// that is complete, and every entry that leaves a slot (replaced, removed, its rack gone) is
// retired once it has become invisible to it: announced, its instance handed to the retired
// plug-ins, which destroy it when nothing else can still call it.

#include "PluginLibraries.h"
#include "RackEngine.h"

juce::Optional<juce::AudioPlayHead::PositionInfo> RackEngine::HostPlayHead::getPosition() const
{
    PositionInfo position;
    position.setTimeInSamples (0);
    position.setTimeInSeconds (0.0);
    position.setPpqPosition (0.0);
    position.setBpm (120.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    position.setIsPlaying (false);
    position.setIsRecording (false);
    position.setIsLooping (false);
    return position;
}

//==============================================================================
const RackEngine::Rack* RackEngine::findRack (int rackId) const
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto* rack : racks)
        if (rack->id == rackId)
            return rack;

    return nullptr;
}

RackEngine::Rack* RackEngine::rackToChange (int rackId)
{
    const auto* rack = findRack (rackId);
    return rack != nullptr ? &own (*rack) : nullptr;
}

void RackEngine::loadPlugin (const Rack& rack, int slotIndex, const juce::PluginDescription& description,
                             std::function<void (bool, const juce::String&)> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto completion = [this, rackId = rack.id, slotIndex, description,
                       onDone = std::move (onDone)] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                     const juce::String& error)
    {
        auto* target = findRack (rackId);

        if (target != nullptr && instance != nullptr)
        {
            installPlugin (*target, slotIndex, std::move (instance), description);

            if (onDone != nullptr)
                onDone (true, {});

            return;
        }

        instance.reset();

        if (onDone != nullptr)
            onDone (false, error.isNotEmpty() ? error : juce::String ("Rack introuvable"));
    };

    createInstanceAsync (description, rack.id, slotIndex, std::move (completion));
}

void RackEngine::createInstanceAsync (const juce::PluginDescription& description, int rackId, int slotIndex,
                                      std::function<void (std::unique_ptr<juce::AudioPluginInstance>, const juce::String&)> onCreated)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::MessageManager::callAsync ([this, weakAlive = std::weak_ptr<bool> (alive), description, rackId, slotIndex,
                                      onCreated = std::move (onCreated)]
    {
        if (weakAlive.expired())
            return;

        // The binaries that appear while the plug-in is created are its own (with what they
        // pull in), so that a fault in its code is traced to it even when we did not call it.
        const auto plugin = orvo::recorder::pluginIndexFor (description);
        const auto before = orvo::recorder::loadedBinaries();
        juce::String error;
        std::unique_ptr<juce::AudioPluginInstance> instance;

        {
            const orvo::recorder::CallScope call (rackId, slotIndex, plugin, orvo::recorder::Call::create);
            instance = formatManager.createPluginInstance (description, sampleRate, blockSize, error);
        }

        orvo::recorder::recordBinariesSince (before, plugin);
        orvo::keepLoadedLibrariesMapped();
        onCreated (std::move (instance), error);
    });
}

void RackEngine::installPlugin (const Rack& rackToRead, int slotIndex, std::unique_ptr<juce::AudioPluginInstance> instance,
                                const juce::PluginDescription& description, bool bypassed)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& rack = own (rackToRead);

    // The bypass is in place before the audio thread can see the entry, so a plug-in meant
    // to be bypassed never processes a single chunk.
    auto entry = std::make_unique<Slot>();
    entry->description = description;
    entry->bypass = bypassed;
    entry->recorderPlugin = orvo::recorder::pluginIndexFor (description);

    {
        const orvo::recorder::CallScope call (rack.id, slotIndex, entry->recorderPlugin, orvo::recorder::Call::prepare);
        instance->setPlayHead (&playHead);
        instance->setNonRealtime (false);
        configure (*instance, *entry);
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }

    entry->instance = std::move (instance);

    {
        const juce::ScopedLock sl (rack.lock);
        std::swap (rack.slots[(size_t) slotIndex], entry);
    }

    retireSlot (std::move (entry));

    if (onChainChanged != nullptr)
        onChainChanged();
}

void RackEngine::removePlugin (const Rack& rackToRead, int slotIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& rack = own (rackToRead);

    std::unique_ptr<Slot> taken;

    {
        const juce::ScopedLock sl (rack.lock);
        std::swap (taken, rack.slots[(size_t) slotIndex]);
    }

    if (taken == nullptr)
        return;

    retireSlot (std::move (taken));

    if (onChainChanged != nullptr)
        onChainChanged();
}

void RackEngine::swapSlots (const Rack& rackToRead, int slotIndex, int otherSlotIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! juce::isPositiveAndBelow (slotIndex, numSlots) || ! juce::isPositiveAndBelow (otherSlotIndex, numSlots))
        return;

    auto& rack = own (rackToRead);

    {
        const juce::ScopedLock sl (rack.lock);
        std::swap (rack.slots[(size_t) slotIndex], rack.slots[(size_t) otherSlotIndex]);
    }

    if (onChainChanged != nullptr)
        onChainChanged();
}

void RackEngine::retireSlot (std::unique_ptr<Slot> entry)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (entry == nullptr)
        return;

    if (onSlotRemoved != nullptr)
        onSlotRemoved (entry.get());

    retiredPlugins.retire (std::move (entry->instance));
}

void RackEngine::retireSlots (Rack& rack)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The whole chain is announced before the first of its plug-ins goes.
    if (onSlotRemoved != nullptr)
        for (auto& slot : rack.slots)
            if (slot != nullptr)
                onSlotRemoved (slot.get());

    for (auto& slot : rack.slots)
        if (slot != nullptr)
            retiredPlugins.retire (std::move (slot->instance));
}

void RackEngine::configure (juce::AudioPluginInstance& instance, Slot& entry)
{
    auto layout = instance.getBusesLayout();

    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    instance.setBusesLayout (layout);

    const std::pair<juce::AudioChannelSet, juce::AudioChannelSet> tries[] {
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
    };

    for (const auto& [mainIn, mainOut] : tries)
    {
        auto attempt = instance.getBusesLayout();

        if (! attempt.inputBuses.isEmpty())
            attempt.inputBuses.getReference (0) = mainIn;

        if (! attempt.outputBuses.isEmpty())
            attempt.outputBuses.getReference (0) = mainOut;

        if (instance.setBusesLayout (attempt))
            break;
    }

    entry.mainIns = instance.getBusCount (true) > 0 ? instance.getChannelCountOfBus (true, 0) : 0;
    entry.mainOuts = instance.getBusCount (false) > 0 ? instance.getChannelCountOfBus (false, 0) : 0;
}
