// The periodic refresh, orvo::refreshRateHz (30) times a second on the message thread: it
// polls what the audio and MIDI threads publish (meter peaks, incoming timecode, device
// figures), drives the autosave counters, recalls the scene the timecode has reached, sends
// remote control's feedback, keeps the audio device open and repaints only what changed.

#include "MainComponent.h"

#include "show/RefreshRate.h"
#include "engine/MicPermission.h"
#include "engine/SessionFormat.h"

namespace
{
constexpr int micRecheckTicks = orvo::refreshTicks (2000);

juce::String sourceName (const orvo::timecode::Reader& reader)
{
    if (reader.source.load() == orvo::timecode::Reader::sourceMtc)
        return "MTC";

    return "LTC IN " + juce::String (reader.ltcChannel.load() + 1);
}

juce::String stateWord (const orvo::timecode::Status status, int rate)
{
    switch (status)
    {
        case orvo::timecode::Status::running:  return orvo::timecode::rateLabel (rate);
        case orvo::timecode::Status::stopped:  return "STOPPED";
        case orvo::timecode::Status::noSignal: break;
    }

    return "NO SIGNAL";
}
} // namespace

void MainComponent::timerCallback()
{
    refreshTick();
}

void MainComponent::refreshTick()
{
    JUCE_ASSERT_MESSAGE_THREAD

    refreshRackViews();
    showGlobalMute();
    show.tickAutosave();

    const auto incoming = showScenes.readIncomingTimecode (timecodeClockMs());
    const auto scenes = showScenes.timedScenes (incoming.rate);
    showTimecode (incoming, scenes);
    showScenes.chaseTimecode (incoming, scenes);
    sendOscFeedback();

    show.getDeviceKeeper().tick();
    const auto text = currentStatusText();

    if (text != statusLine)
    {
        statusLine = text;
        repaint (statusArea);
    }
}

void MainComponent::refreshRackViews()
{
    for (auto* controls : shownRackControls())
        controls->refreshFromEngine();
}

void MainComponent::showGlobalMute()
{
    // A session load, NEW or a remote command may have changed it: the toggle always shows
    // what the engine does.
    const auto muted = engine.isMuteAllOn();

    if (muteAllButton.getToggleState() != muted)
    {
        muteAllButton.setToggleState (muted, juce::dontSendNotification);
        repaint();   // the mute tint
    }
}

//==============================================================================
void MainComponent::showTimecode (const orvo::ShowScenes::IncomingTimecode& incoming, const std::vector<orvo::TimedScene>& scenes)
{
    const auto& reader = engine.getTimecodeReader();
    juce::String time { orvo::timecode::noTimeText }, status { "TC OFF" }, next;

    if (reader.source.load() != orvo::timecode::Reader::sourceOff)
    {
        if (incoming.status != orvo::timecode::Status::noSignal && incoming.frame.count != 0)
            time = orvo::timecode::toString (incoming.time);

        status = sourceName (reader) + "   " + stateWord (incoming.status, incoming.rate);
    }

    // Whatever the source: the operator sees which scene comes next before timecode runs.
    if (const auto index = orvo::TimecodeChase::sceneAfter (scenes, incoming.frame.frame); index >= 0)
        next = "NEXT " + juce::String (index + 1) + "  " + engine.getScenes().getChild (index).getProperty (orvo::session::tc).toString();

    if (time != tcText || status != tcStatus || next != nextText)
    {
        tcText = time;
        tcStatus = status;
        nextText = next;
        repaint (tcArea);
    }
}

// What changed since the last tick goes to the remote surface, after the chase so that its
// recall is reported in the same tick.
void MainComponent::sendOscFeedback()
{
    osc.sendFeedback (timecodeClockMs(), noticeClockMs());
}

//==============================================================================
void MainComponent::recheckMicPermission()
{
    if (micCheckTicks++ < micRecheckTicks - 1)
        return;

    micCheckTicks = 0;

    if (orvo::permission::currentStatus() == orvo::permission::Status::authorised)
    {
        micBlocked = false;
        show.getDeviceManager().closeAudioDevice();
        show.getDeviceManager().restartLastAudioDevice();
    }
}

juce::String MainComponent::currentStatusText()
{
    auto text = show.getDeviceKeeper().statusText (engine.getCpuLoad());

    if (micBlocked)
        recheckMicPermission();

    if (micBlocked)
        text = "macOS blocks audio inputs: click here, then allow Orvo Rack";

    if (statusText.isNotEmpty())
    {
        if (noticeClockMs() < statusUntil)
            text = statusText;
        else
            statusText.clear();
    }

    return text;
}
