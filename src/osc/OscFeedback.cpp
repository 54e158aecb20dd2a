#include "OscFeedback.h"

#include "OscAddressSpace.h"

#include <cmath>

namespace orvo
{
namespace
{
/** Reports a switch when it differs from its last report; address makes its address. */
template <typename AddressMaker>
void sendSwitch (const OscFeedback::Send& send, const AddressMaker& address, std::optional<bool>& lastSent, bool now)
{
    if (lastSent == now)
        return;

    lastSent = now;
    send (juce::OSCMessage (address(), (juce::int32) (now ? 1 : 0)));
}
} // namespace

OscFeedback::OscFeedback (Send sendToTarget)
    : send (std::move (sendToTarget))
{
}

void OscFeedback::reset()
{
    lastSentScene.reset();
    lastSentMuteAll.reset();
    rackFeedback.clear();
    lastTcSendMs.reset();
}

void OscFeedback::sendChanges (const RackEngine& engine, int currentScene, juce::uint32 timecodeNowMs, juce::uint32 counterNowMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    sendScene (engine, currentScene);
    sendMuteAll (engine);
    sendRacks (engine, counterNowMs);
    sendTimecode (engine, timecodeNowMs, counterNowMs);
}

void OscFeedback::sendScene (const RackEngine& engine, int currentScene)
{
    if (lastSentScene == currentScene)
        return;

    lastSentScene = currentScene;

    if (currentScene < 0)
        return;

    const auto name = engine.getScenes().getChild (currentScene).getProperty (session::name).toString();
    send (juce::OSCMessage (juce::String (osc::addressPrefix) + "scene/current", (juce::int32) (currentScene + 1), name));
}

void OscFeedback::sendMuteAll (const RackEngine& engine)
{
    sendSwitch (send, [] { return juce::String (osc::addressPrefix) + "muteall"; }, lastSentMuteAll, engine.isMuteAllOn());
}

// By position: after a rack is removed, the racks behind it are compared with the reports of
// the racks that stood there before, and their differences go out now. Addresses are built
// only for what is sent.
void OscFeedback::sendRacks (const RackEngine& engine, juce::uint32 counterNowMs)
{
    const auto& racks = engine.getRacks();
    rackFeedback.resize ((size_t) racks.size());

    for (int i = 0; i < racks.size(); ++i)
    {
        const auto& rack = *racks.getUnchecked (i);
        auto& reported = rackFeedback[(size_t) i];
        const auto address = [i] (const char* control)
        {
            return juce::String (osc::addressPrefix) + "rack/" + juce::String (i + 1) + "/" + control;
        };

        if (const auto gain = rack.gainDb.load(); ! reported.gain.has_value() || std::abs (*reported.gain - gain) > gainStepDb)
        {
            reported.gain = gain;
            send (juce::OSCMessage (address ("gain"), gain));
        }

        sendSwitch (send, [&] { return address ("mute"); }, reported.mute, rack.mute.load());
        sendSwitch (send, [&] { return address ("solo"); }, reported.solo, rack.solo.load());

        if (const auto load = engine.getRackLoadPercent (rack); isLoadToReport (reported, load, counterNowMs))
        {
            reported.loadPercent = load;
            reported.loadSentMs = counterNowMs;
            send (juce::OSCMessage (address ("load"), (juce::int32) *load));
        }
    }
}

bool OscFeedback::isLoadToReport (const RackFeedback& reported, std::optional<int> loadPercent, juce::uint32 counterNowMs)
{
    if (! loadPercent.has_value())
        return false;

    if (! reported.loadPercent.has_value())
        return true;

    // Unsigned, so that the interval stays right when the counter wraps.
    return counterNowMs - *reported.loadSentMs >= loadIntervalMs && isLoadChangeWorthReporting (*reported.loadPercent, *loadPercent);
}

// The measured load wanders by a point or two from chunk to chunk; a surface needs to see
// real moves, and at once when a rack gets close to running out of time.
bool OscFeedback::isLoadChangeWorthReporting (int lastSentPercent, int nowPercent)
{
    const auto isHot = [] (int percent) { return percent >= hotLoadPercent; };

    return std::abs (nowPercent - lastSentPercent) >= loadStepPercent || isHot (nowPercent) != isHot (lastSentPercent);
}

void OscFeedback::sendTimecode (const RackEngine& engine, juce::uint32 timecodeNowMs, juce::uint32 counterNowMs)
{
    const auto& reader = engine.getTimecodeReader();

    if (reader.statusAt (timecodeNowMs) != timecode::Status::running)
        return;

    // Unsigned, so that the interval stays right when the counter wraps.
    if (lastTcSendMs.has_value() && counterNowMs - *lastTcSendMs <= reportIntervalMs)
        return;

    lastTcSendMs = counterNowMs;
    send (juce::OSCMessage (juce::String (osc::addressPrefix) + "tc",
                            juce::String (timecode::toString (timecode::unpack (reader.time.load())))));
}
} // namespace orvo
