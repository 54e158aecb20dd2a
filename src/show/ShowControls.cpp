// The write path of the rack and slot controls: every input's change is brought into range
// here, stored into the engine's atomics and told to the listeners once. Message thread.

#include "ShowControls.h"

#include <cmath>

namespace orvo
{
namespace
{
/** A fader setting within the engine's range; nothing for a value that is not a finite number. */
std::optional<float> gainInRange (float gainDb) noexcept
{
    if (! std::isfinite (gainDb))
        return std::nullopt;

    return juce::jlimit (RackEngine::lowestGainDb, RackEngine::highestGainDb, gainDb);
}
} // namespace

ShowControls::ShowControls (RackEngine& engineToUse)
    : engine (engineToUse)
{
}

void ShowControls::addListener (Listener* listener)       { listeners.add (listener); }
void ShowControls::removeListener (Listener* listener)    { listeners.remove (listener); }

RackEngine::Rack* ShowControls::rackToChange (int rackId) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return engine.rackToChange (rackId);
}

void ShowControls::tell (int rackId, Control control, int slot)
{
    listeners.call ([&] (Listener& l) { l.rackControlChanged (rackId, control, slot); });
}

void ShowControls::setGain (int rackId, float gainDb)
{
    const auto gain = gainInRange (gainDb);

    if (auto* rack = rackToChange (rackId); rack != nullptr && gain.has_value())
    {
        rack->gainDb = *gain;
        tell (rackId, Control::gain);
    }
}

void ShowControls::setMute (int rackId, bool on)
{
    if (auto* rack = rackToChange (rackId))
    {
        rack->mute = on;
        tell (rackId, Control::mute);
    }
}

void ShowControls::setSolo (int rackId, bool on)
{
    if (auto* rack = rackToChange (rackId))
    {
        rack->solo = on;
        tell (rackId, Control::solo);
    }
}

void ShowControls::setInput (int rackId, int choice)
{
    if (auto* rack = rackToChange (rackId))
    {
        rack->input = RackEngine::readInt (choice, RackEngine::noInput, RackEngine::lastInputChoice, RackEngine::noInput);
        tell (rackId, Control::input);
    }
}

void ShowControls::setOutput (int rackId, int choice)
{
    if (auto* rack = rackToChange (rackId))
    {
        rack->output = RackEngine::readInt (choice, RackEngine::noOutput, RackEngine::lastOutputPair, RackEngine::noOutput);
        tell (rackId, Control::output);
    }
}

void ShowControls::setName (int rackId, const juce::String& name)
{
    if (auto* rack = rackToChange (rackId))
    {
        rack->name = name.substring (0, RackEngine::maxRackNameLength);
        tell (rackId, Control::name);
    }
}

void ShowControls::setSlotBypass (int rackId, int slotIndex, bool bypassed)
{
    auto* rack = rackToChange (rackId);

    if (rack == nullptr || ! juce::isPositiveAndBelow (slotIndex, RackEngine::numSlots))
        return;

    // Only the message thread changes slot entries, so reading one here needs no lock.
    auto* slot = rack->slots[(size_t) slotIndex].get();

    if (slot == nullptr)
        return;

    slot->bypass = bypassed;

    // The user has switched it on again: scene recalls may bypass it from now on.
    if (! bypassed)
        slot->bypassHeld = false;

    tell (rackId, Control::slotBypass, slotIndex);
}

void ShowControls::setMuteAll (bool muted)
{
    JUCE_ASSERT_MESSAGE_THREAD
    engine.setMuteAll (muted);
    listeners.call ([muted] (Listener& l) { l.muteAllChanged (muted); });
}

void ShowControls::recallScene (const juce::ValueTree& scene)
{
    JUCE_ASSERT_MESSAGE_THREAD
    engine.recallScene (scene);
    listeners.call ([] (Listener& l) { l.sceneControlsRecalled(); });
}
} // namespace orvo
