// The address space received: every message is shown as the last one, and those whose
// address begins with "/orvorack/" act through the show's operations, as the window's
// controls do. Message thread only. Numbers that cannot be used (out of range, not numbers,
// not finite) are ignored without a report.

#include "OscRemote.h"

#include "OscAddressSpace.h"
#include "show/FaderRange.h"

#include <cstring>

namespace orvo
{
namespace
{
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
            showControls.setMuteAll (osc::isOn (*value));
    }
    else if (area == "tc" && parts[1] == "chase")
    {
        if (const auto value = osc::valueOf (message))
            showScenes.setChaseOn (osc::isOn (*value));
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
            showScenes.recallScene (osc::sceneIndexFor (*value));
    }
    else if (command == "name")
    {
        recallSceneNamed (message);
    }
    else if (command == "next")
    {
        showScenes.recallNextScene();
    }
    else if (command == "prev")
    {
        showScenes.recallPreviousScene();
    }
    else if (command == "store")
    {
        showScenes.storeNewScene();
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
            showScenes.recallScene (i);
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

    const auto rackId = racks.getUnchecked (rackNumber - 1)->id;
    const auto& control = parts[2];

    if (control == "gain")
        showControls.setGain (rackId, juce::jmax ((float) orvo::fader::lowestDb, *value));
    else if (control == "mute")
        showControls.setMute (rackId, osc::isOn (*value));
    else if (control == "solo")
        showControls.setSolo (rackId, osc::isOn (*value));
    else if (control == "slot" && parts[4] == "bypass")
        showControls.setSlotBypass (rackId, osc::numberIn (parts[3]) - 1, osc::isOn (*value));
}
} // namespace orvo
