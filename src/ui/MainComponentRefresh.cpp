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
    tickAutosaveCounters();

    const auto incoming = readIncomingTimecode();
    const auto scenes = timedScenes (incoming.rate);
    showTimecode (incoming, scenes);
    chaseTimecode (incoming, scenes);
    sendOscFeedback();

    deviceKeeper.tick();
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
MainComponent::IncomingTimecode MainComponent::readIncomingTimecode() const
{
    const auto& reader = engine.getTimecodeReader();
    const auto rate = reader.rate.load();
    const auto time = orvo::timecode::unpack (reader.time.load());

    return { reader.statusAt (timecodeClockMs()), time, rate,
             { reader.frameCount.load(), orvo::frameNumber (time, rate),
               static_cast<juce::uint32> (reader.lastFrameMs.load()), orvo::timecode::framesPerSecond (rate) } };
}

// Scenes whose time does not parse are left out: they never fire and are never shown as next.
std::vector<orvo::TimedScene> MainComponent::timedScenes (int rate) const
{
    std::vector<orvo::TimedScene> timed;
    const auto scenes = engine.getScenes();

    for (int i = 0; i < scenes.getNumChildren(); ++i)
    {
        const auto* text = scenes.getChild (i).getPropertyPointer (orvo::session::tc);
        orvo::timecode::Time time;

        if (text != nullptr && orvo::timecode::parse (text->toString().toStdString(), time))
            timed.push_back ({ i, orvo::frameNumber (time, rate) });
    }

    return timed;
}

void MainComponent::showTimecode (const IncomingTimecode& incoming, const std::vector<orvo::TimedScene>& scenes)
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

// While timecode runs, the chase follows the latest scene reached. A frame that disagrees with
// its neighbours is not acted on until the next frame confirms it (TimecodeChase::trusts).
void MainComponent::chaseTimecode (const IncomingTimecode& incoming, const std::vector<orvo::TimedScene>& scenes)
{
    if (incoming.status != orvo::timecode::Status::running)
        return;

    // Followed even while the chase is off, so that switching it on acts at once.
    if (! timecodeChase.trusts (incoming.frame) || ! chaseButton.getToggleState())
        return;

    const auto reached = orvo::TimecodeChase::sceneReachedAt (scenes, incoming.frame.frame);

    if (const auto due = orvo::TimecodeChase::sceneToRecall (reached, lastChased, currentScene); due >= 0)
        recallScene (due);
}

// What changed since the last tick goes to the remote surface, after the chase so that its
// recall is reported in the same tick.
void MainComponent::sendOscFeedback()
{
    osc.sendFeedback (currentScene, timecodeClockMs(), noticeClockMs());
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
        deviceManager.closeAudioDevice();
        deviceManager.restartLastAudioDevice();
    }
}

juce::String MainComponent::currentStatusText()
{
    auto text = deviceKeeper.statusText (engine.getCpuLoad());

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
