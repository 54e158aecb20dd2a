// Scene snapshots: capture and recall of every rack's gain and mute and every plug-in's
// state and bypass. Message thread only. Nothing here takes the engine lock or a slot lock:
// the racks and slot entries are only ever changed on this same thread, and what the audio
// thread reads (gain, mute, bypass) is atomic.

#include "RackEngine.h"
#include "SessionReader.h"

#include <cmath>
#include <limits>

juce::ValueTree RackEngine::slotState (Slot& slot, int rackId, int slotIndex)
{
    juce::ValueTree tree (orvo::session::slotType);
    tree.setProperty (orvo::session::bypass, slot.bypass.load(), nullptr);

    if (slot.instance != nullptr)
    {
        juce::MemoryBlock state;

        {
            const orvo::recorder::CallScope call (rackId, slotIndex, slot.recorderPlugin, orvo::recorder::Call::getState);
            slot.instance->getStateInformation (state);
        }

        tree.setProperty (orvo::session::state, state.toBase64Encoding(), nullptr);
        tree.setProperty (orvo::session::uid, slot.description.createIdentifierString(), nullptr);
    }
    else if (slot.isMissing())
    {
        // Its state cannot have changed since it was saved, or last recalled.
        tree.setProperty (orvo::session::state, slot.savedSlot.getProperty (orvo::session::state), nullptr);
        tree.setProperty (orvo::session::uid, slot.description.createIdentifierString(), nullptr);
    }

    return tree;
}

juce::ValueTree RackEngine::captureScene (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::ValueTree scene (orvo::session::sceneType);
    scene.setProperty (orvo::session::name, name, nullptr);

    for (auto* rack : racks)
    {
        juce::ValueTree rackTree (orvo::session::rackType);
        rackTree.setProperty (orvo::session::id, rack->id, nullptr);
        rackTree.setProperty (orvo::session::gain, (double) rack->gainDb.load(), nullptr);
        rackTree.setProperty (orvo::session::mute, rack->mute.load(), nullptr);

        for (int i = 0; i < numSlots; ++i)
        {
            auto& slot = rack->slots[(size_t) i];

            if (slot != nullptr && (slot->instance != nullptr || slot->isMissing()))
            {
                auto slotTree = slotState (*slot, rack->id, i);
                slotTree.setProperty (orvo::session::index, i, nullptr);
                rackTree.appendChild (slotTree, nullptr);
            }
        }

        scene.appendChild (rackTree, nullptr);
    }

    return scene;
}

void RackEngine::recallScene (const juce::ValueTree& scene)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (const auto& rackTree : orvo::session::racksOf (scene))
    {
        // Only looked up: any identity a rack can have is fine here.
        auto* rack = rackToChange (readInt (rackTree.getProperty (orvo::session::id, 0), 1, std::numeric_limits<int>::max(), 0));

        if (rack == nullptr)
            continue;

        rack->gainDb = gainOf (rackTree);
        rack->mute = (bool) rackTree.getProperty (orvo::session::mute, false);

        for (const auto& slotTree : orvo::session::slotsOf (rackTree))
        {
            const auto index = orvo::session::slotIndexOf (slotTree);

            if (index < 0)
                continue;

            auto* slot = rack->slots[(size_t) index].get();

            // A different plug-in in that position keeps both its state and its bypass.
            if (slot == nullptr || (slot->instance == nullptr && ! slot->isMissing())
                || slot->description.createIdentifierString() != slotTree.getProperty (orvo::session::uid).toString())
                continue;

            const auto stateText = slotTree.getProperty (orvo::session::state).toString();
            juce::MemoryBlock state;

            if (decodeState (stateText, state))
            {
                // A missing plug-in is loaded with the state of the scene recalled last.
                if (slot->instance != nullptr)
                {
                    const orvo::recorder::CallScope call (rack->id, index, slot->recorderPlugin, orvo::recorder::Call::setState);
                    slot->instance->setStateInformation (state.getData(), (int) state.getSize());
                }
                else
                {
                    slot->savedSlot.setProperty (orvo::session::state, stateText, nullptr);
                }
            }

            // A plug-in that took the host down stays off until the user switches it on.
            slot->bypass = slot->bypassHeld || (bool) slotTree.getProperty (orvo::session::bypass, false);
        }
    }
}

juce::ValueTree RackEngine::getScenes() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return scenes;
}

//==============================================================================
bool RackEngine::holdsReadableFrameworkXml (const juce::MemoryBlock& state)
{
    // The framework's own state form, as its VST3 host writes it: a magic number, the text's
    // length, the XML text. Its reader takes the text as UTF-8 without looking: damaged bytes
    // would reach its string code. Any other state is the plug-in's own to judge.
    constexpr juce::uint32 frameworkXmlMagic = 0x21324356;

    if (state.getSize() <= 8 || juce::ByteOrder::littleEndianInt (state.getData()) != frameworkXmlMagic)
        return true;

    const auto claimed = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (state.getData(), 4));
    const auto length = juce::jmin (claimed, state.getSize() - 8);
    return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (state.getData()) + 8, (int) length);
}

bool RackEngine::decodeState (const juce::String& text, juce::MemoryBlock& block)
{
    // The framework's form is "<byte count>.<base64>"; its decoder would allocate whatever
    // count a damaged file claims, so the count must fit the characters that follow.
    const auto dot = text.indexOfChar ('.');
    const auto count = text.substring (0, dot);

    if (dot <= 0 || dot > 10 || ! count.containsOnly ("0123456789"))
        return false;

    const auto encodedChars = (juce::int64) (text.length() - dot - 1);

    if (count.getLargeIntValue() > encodedChars * 6 / 8)
        return false;

    juce::MemoryBlock decoded;

    if (! decoded.fromBase64Encoding (text) || ! holdsReadableFrameworkXml (decoded))
        return false;

    block.swapWith (decoded);
    return true;
}

float RackEngine::gainOf (const juce::ValueTree& rackTree)
{
    // Everything at or below the lowest gain is silence, so the clamp changes no sound there.
    const auto gain = (double) rackTree.getProperty (orvo::session::gain, 0.0);
    return std::isfinite (gain) ? (float) juce::jlimit ((double) lowestGainDb, (double) highestGainDb, gain) : 0.0f;
}

int RackEngine::readInt (const juce::var& value, int lowest, int highest, int outside)
{
    // Read as a double, which any text of digits fits without overflowing on the way.
    const auto number = (double) value;

    if (! (number >= (double) lowest && number <= (double) highest))
        return outside;

    return (int) number;
}
