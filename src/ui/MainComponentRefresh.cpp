// The periodic refresh, orvo::refreshRateHz (30) times a second on the message thread: it
// polls what the audio thread publishes (meter peaks, device figures), drives the autosave
// counters, keeps the audio device open and repaints only what changed.

#include "MainComponent.h"

#include "RefreshRate.h"
#include "app/MicPermission.h"

namespace
{
constexpr int micRecheckTicks = orvo::refreshTicks (2000);
} // namespace

void MainComponent::timerCallback()
{
    refreshRackViews();
    showGlobalMute();
    tickAutosaveCounters();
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
    auto text = deviceKeeper.statusText();

    if (micBlocked)
        recheckMicPermission();

    if (micBlocked)
        text = "macOS blocks audio inputs: click here, then allow Orvo Rack";

    if (statusText.isNotEmpty())
    {
        if (juce::Time::getMillisecondCounter() < statusUntil)
            text = statusText;
        else
            statusText.clear();
    }

    return text;
}
