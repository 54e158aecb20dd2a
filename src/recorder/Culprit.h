#pragma once

#include "engine/FlightRecorder.h"

#include <optional>

/** The plug-in that took the previous run down, as the recorder of that run and the
    session it was playing tell it; and what the crash dialog says about it. Message thread. */
namespace orvo::recorder
{
struct Culprit
{
    int rackId = 0;
    int slotIndex = 0;          // 0 ... 7
    juce::String pluginName, rackName, identifier;
    Call call = Call::none;     // what it was doing; none when only its binary is known
};

/** The culprit of a recorded crash signal, if it is still in the session: the plug-in the
    dying thread was calling; else the plug-in whose binary held the faulting instruction,
    when one of its editors was open or the session holds it in one slot only. Nothing
    without a recorded crash signal (a SIGKILL blames nobody), and nothing when the rack,
    the slot or the plug-in named is not in the session. */
std::optional<Culprit> findCulprit (const LastRun&, const juce::ValueTree& session);

/** "Orvo Rack stopped inside "xfade" (rack "Keys", slot 3) while it was processing audio." */
juce::String describe (const Culprit&);

/** The session with the culprit's slot bypassed and its bypass held against scene recalls
    (the "SLOT"'s bypassHeld), everything else as it was. */
juce::ValueTree withCulpritBypassed (const juce::ValueTree& session, const Culprit&);
} // namespace orvo::recorder
