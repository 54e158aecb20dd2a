// The address space received: every message is shown as the last one, and those whose
// address begins with "/orvorack/" act through the engine's atomics or the host's own
// operations. Message thread only. Numbers that cannot be used (out of range, not numbers,
// not finite) are ignored without a report.

#include "OscRemote.h"

#include "OscAddressSpace.h"
#include "show/FaderRange.h"

#include <cstring>

namespace orvo
{
namespace
{
template <typename Action, typename... Args>
void perform (const Action& action, Args... args)
{
    if (action != nullptr)
        action (args...);
}

/** The parts of the address after the prefix, split at every "/"; a missing part reads as empty. */
juce::StringArray addressParts (const juce::String& address)
{
    juce::StringArray parts;
    parts.addTokens (address.substring ((int) std::strlen (osc::addressPrefix)), "/", "");
    return parts;
}
} // namespace

void OscRemote::oscMessageReceived (const juce::OSCMessage& message)
{
    handleOsc (message);
}

void OscRemote::oscBundleReceived (const juce::OSCBundle& bundle)
{
    for (const auto& element : bundle)
    {
        if (element.isMessage())
            handleOsc (element.getMessage());
        else if (element.isBundle())
            oscBundleReceived (element.getBundle());
    }
}

void OscRemote::handleOsc (const juce::OSCMessage& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    oscLastMessage = osc::messageText (message);
    const auto address = message.getAddressPattern().toString();

    // Compared as written: wildcard patterns in incoming addresses are not expanded.
    if (! address.startsWith (osc::addressPrefix))
        return;

    const auto parts = addressParts (address);
    const auto& area = parts[0];

    if (area == "scene")
    {
        handleSceneCommand (parts[1], message);
    }
    else if (area == "rack")
    {
        handleRackCommand (parts, message);
    }
    else if (area == "muteall")
    {
        if (const auto value = osc::valueOf (message))
            perform (actions.setMuteAll, osc::isOn (*value));
    }
    else if (area == "tc" && parts[1] == "chase")
    {
        if (const auto value = osc::valueOf (message))
            perform (actions.setChase, osc::isOn (*value));
    }
    else if (area == "ping")
    {
        send (juce::OSCMessage (juce::String (osc::addressPrefix) + "pong"));
    }
}

void OscRemote::handleSceneCommand (const juce::String& command, const juce::OSCMessage& message)
{
    if (command == "recall")
    {
        if (const auto value = osc::valueOf (message))
            perform (actions.recallScene, osc::sceneIndexFor (*value));
    }
    else if (command == "name")
    {
        recallSceneNamed (message);
    }
    else if (command == "next")
    {
        perform (actions.recallNextScene);
    }
    else if (command == "prev")
    {
        perform (actions.recallPreviousScene);
    }
    else if (command == "store")
    {
        perform (actions.storeNewScene);
    }
}

void OscRemote::recallSceneNamed (const juce::OSCMessage& message)
{
    if (message.isEmpty() || ! message[0].isString())
        return;

    const auto name = message[0].getString();
    const auto scenes = engine.getScenes();

    for (int i = 0; i < scenes.getNumChildren(); ++i)
    {
        if (scenes.getChild (i).getProperty (session::name).toString().equalsIgnoreCase (name))
        {
            perform (actions.recallScene, i);
            return;
        }
    }
}

void OscRemote::handleRackCommand (const juce::StringArray& parts, const juce::OSCMessage& message)
{
    const auto& racks = engine.getRacks();
    const auto rackNumber = osc::numberIn (parts[1]);

    if (rackNumber < 1 || rackNumber > racks.size())
        return;

    const auto value = osc::valueOf (message);

    if (! value.has_value())
        return;

    auto& rack = *racks.getUnchecked (rackNumber - 1);
    const auto& control = parts[2];

    if (control == "gain")
    {
        rack.gainDb = juce::jlimit ((float) orvo::fader::lowestDb, (float) orvo::fader::highestDb, *value);
    }
    else if (control == "mute")
    {
        rack.mute = osc::isOn (*value);
    }
    else if (control == "solo")
    {
        rack.solo = osc::isOn (*value);
    }
    else if (control == "slot" && parts[4] == "bypass")
    {
        const auto slotNumber = osc::numberIn (parts[3]);

        if (slotNumber < 1 || slotNumber > RackEngine::numSlots)
            return;

        // Only the message thread changes slot entries, so reading one here needs no lock.
        if (auto& slot = rack.slots[(size_t) (slotNumber - 1)]; slot != nullptr)
        {
            slot->bypass = osc::isOn (*value);
            perform (actions.chainChanged);
        }
    }
}
} // namespace orvo
